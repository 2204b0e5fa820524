// The window's visibility commands and the tray icon's mouse reports, the
// display options (tooltips, low-resolution buttons, hidden picture), and
// the Help, About and Volume Controller commands.
#include "FakeTray.h"
#include "FormTestBase.h"
#include "TestSupport.h"

#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"
#include "platform/mci/Mci.h"
#include "platform/packs/AMAdvLed.h"
#include "platform/packs/AMClock.h"
#include "platform/packs/DRLabel.h"
#include "platform/packs/GradBtn.h"
#include "platform/packs/NetGradient.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Launcher.h"
#include "platform/vcl/Calendar.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QHash>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using testsupport::run;

// The suite's notification area, on its own session bus.
testsupport::FakeTray *g_tray = nullptr;

// Whether the window finds a notification area, once it has learnt what the
// bus says.
bool trayFound(bool present)
{
    return QTest::qWaitFor([&] { return TWinTaskbar::TrayAvailable() == present; }, 5000);
}

// The desktop's notification area as the hide commands find it, for the
// length of a test: a watcher with a host, or a watcher without one.
class TrayPresent
{
public:
    explicit TrayPresent(bool present)
    {
        if (present)
            QVERIFY(g_tray->StartHost());
        QVERIFY(trayFound(present));
    }
    ~TrayPresent() { Remove(); }
    static void Remove()
    {
        g_tray->StopHost(true);
        QVERIFY(trayFound(false));
    }
};

const QString kMissingImage = QStringLiteral("/nonexistent/dawnreel/missing.cue");

// The 32 controls (33 entries) whose ShowHint the two tooltip commands set.
const QStringList kTooltipList = {
    "BitBtn1",  "BitBtn2",   "BitBtn3",   "BitBtn4",   "BitBtn5",   "BitBtn6",   "BitBtn7",   "BitBtn8",
    "Bevel3",   "Bevel4",    "Bevel5",    "GroupBox1", "GroupBox3", "GroupBox2", "DRLabel1",  "GradBtn1",
    "GradBtn3", "GradBtn2",  "GradBtn8",  "GradBtn4",  "GradBtn5",  "GradBtn6",  "GradBtn7",  "Edit1",
    "Edit2",    "SpinEdit1", "SpinEdit2", "SpinEdit3", "SpinEdit4", "CheckBox1", "CheckBox2", "MediaPlayer1"};

} // namespace

class TestFormPresentation : public testsupport::FormTestBase
{
    Q_OBJECT
    sys::SettableClock m_clock;
    QProcess m_bus;
    testsupport::FakeTray m_tray;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("dbus-daemon is missing");
            QSKIP("no dbus-daemon here");
        }
        // A session bus of the suite's own, in place before anything
        // connects, with a notification area's watcher on it.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(m_bus.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return m_bus.canReadLine() || m_bus.waitForReadyRead(100); }, 5000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        g_tray = &m_tray;
        QVERIFY(m_tray.StartWatcher());

        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(3, 4));
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }
    void cleanupTestCase()
    {
        m_tray.StopWatcher();
        g_tray = nullptr;
        m_bus.kill();
        m_bus.waitForFinished(3000);
    }
    void cleanup()
    {
        sys::Clock::Install(nullptr);
        if (!m_tray.WatcherUp())
            QVERIFY(m_tray.StartWatcher());
        TrayPresent::Remove();
        stopDrive(m_cue, false);
    }

    // ---- Hiding and showing the window ---------------------------------------------

    // Each hide command minimises the window and then hides it, taking the
    // task bar button with it; each show command shows it again, restored to
    // its normal size, also when it had been maximised. The menu copies open
    // the device first, the buttons do not.
    void hideAndShow_data()
    {
        QTest::addColumn<QString>("hide");
        QTest::addColumn<QString>("show");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<int>("hideOpens");
        QTest::newRow("pop-up Hide, pop-up Show") << "Hide1"
                                                  << "Show1" << false << 1;
        QTest::newRow("main menu Hide, tray click") << "Hide2"
                                                    << "WinTaskbar1" << false << 1;
        QTest::newRow("Minimize and Hide, tray click") << "GradBtn6"
                                                       << "WinTaskbar1" << false << 0;
        QTest::newRow("bitmap Minimize and Hide, Show") << "BitBtn7"
                                                        << "Show1" << false << 0;
        QTest::newRow("maximised, Minimize and Hide, Show") << "GradBtn6"
                                                            << "Show1" << true << 0;
        QTest::newRow("maximised, pop-up Hide, tray click") << "Hide1"
                                                            << "WinTaskbar1" << true << 1;
    }
    void hideAndShow()
    {
        QFETCH(QString, hide);
        QFETCH(QString, show);
        QFETCH(bool, maximised);
        QFETCH(int, hideOpens);
        TrayPresent tray(true);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        const QSize normalSize = form->size();
        if (maximised) {
            form->setWindowState(Qt::WindowMaximized);
            QTRY_VERIFY(form->isMaximized());
        }
        testsupport::CommandTrace counter(form->MediaPlayer1);
        run(form.get(), hide);
        QVERIFY(!form->isVisible());
        QVERIFY(form->isMinimized()); // the stored state the window comes back in
        QCOMPARE(counter.all.count(QStringLiteral("open")), hideOpens);

        // A second hide changes nothing.
        run(form.get(), hide);
        QVERIFY(!form->isVisible());

        counter.all.clear();
        run(form.get(), show);
        QCOMPARE(counter.all.count(QStringLiteral("open")), 1);
        QVERIFY(form->isVisible());
        QVERIFY(!form->isMinimized());
        QVERIFY(!form->isMaximized());
        QTRY_COMPARE(form->size(), normalSize);

        // Shown again: a show command changes nothing but reopens the device.
        run(form.get(), show);
        QCOMPARE(counter.all.count(QStringLiteral("open")), 2);
        QVERIFY(form->isVisible() && !form->isMinimized());
    }

    // Without a notification area nothing would be left to click: the hide
    // commands leave the window minimised in the task bar. The answer is asked
    // at each command, so a tray that comes later is used.
    void hideWithoutTrayStaysInTheTaskBar_data()
    {
        QTest::addColumn<QString>("hide");
        for (const char *c : {"Hide1", "Hide2", "GradBtn6", "BitBtn7"})
            QTest::newRow(c) << c;
    }
    void hideWithoutTrayStaysInTheTaskBar()
    {
        QFETCH(QString, hide);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        {
            TrayPresent none(false);
            QVERIFY(!form->WinTaskbar1->IconInTray());
            run(form.get(), hide);
            QVERIFY(form->isVisible());
            QVERIFY(form->isMinimized());
            run(form.get(), QStringLiteral("Show1"));
            QVERIFY(form->isVisible() && !form->isMinimized());
        }
        TrayPresent tray(true);
        QVERIFY(form->WinTaskbar1->IconInTray());
        run(form.get(), hide);
        QVERIFY(!form->isVisible());
        if (hide != QLatin1String("GradBtn6"))
            return;
        // The tray goes away while the window is hidden in it: the window
        // comes back, minimised in the task bar.
        QTest::qWait(1200);
        QVERIFY(!form->isVisible());
        g_tray->StopHost(true);
        QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 3000);
        QVERIFY(form->isMinimized());
    }

    // The panel's host ends while the window is hidden in it (a plasmashell
    // that crashed while kded, the watcher, lives), or the watcher ends: the
    // window comes back, minimised in the task bar, whether or not the
    // watcher tells. The watcher's signal from another program on the bus
    // is only a reason to ask: the window stays in the tray.
    void trayEndsWhileHidden_data()
    {
        QTest::addColumn<QString>("host"); // the host's name on the bus
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("back");
        const QString kde = QStringLiteral("org.kde.StatusNotifierHost-4242");
        // A name not of the kind hosts take: only the watcher can tell.
        const QString other = QStringLiteral("org.example.Panel");
        QTest::newRow("the host ends, the watcher tells") << other << "host, told" << true;
        QTest::newRow("the host ends, the watcher is silent") << kde << "host" << true;
        QTest::newRow("the watcher ends") << kde << "watcher" << true;
        QTest::newRow("another program says the host ended") << other << "forged" << false;
    }
    void trayEndsWhileHidden()
    {
        QFETCH(QString, host);
        QFETCH(QString, end);
        QFETCH(bool, back);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        QVERIFY(g_tray->StartHost(host));
        QVERIFY(trayFound(true));
        QTRY_VERIFY(form->WinTaskbar1->IconInTray());
        run(form.get(), QStringLiteral("GradBtn6")); // Minimize and Hide
        QVERIFY(!form->isVisible());
        if (end == QLatin1String("host, told"))
            g_tray->StopHost(true);
        else if (end == QLatin1String("host"))
            g_tray->StopHost(false);
        else if (end == QLatin1String("watcher"))
            g_tray->StopWatcher();
        else
            g_tray->ForgeHostUnregistered();
        if (back) {
            QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 3000);
            QVERIFY(form->isMinimized());
            QVERIFY(!form->WinTaskbar1->IconInTray());
        } else {
            QTest::qWait(500);
            QVERIFY(!form->isVisible());
            QVERIFY(form->WinTaskbar1->IconInTray());
        }
    }

    // A device that can no longer be opened (an image moved away) does not
    // keep the hidden window hidden: the show commands bring it back and the
    // device's error shows.
    void showAfterRefusedOpen_data()
    {
        QTest::addColumn<QString>("show");
        QTest::newRow("pop-up Show") << "Show1";
        QTest::newRow("tray click") << "WinTaskbar1";
    }
    void showAfterRefusedOpen()
    {
        QFETCH(QString, show);
        TrayPresent tray(true);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        run(form.get(), QStringLiteral("GradBtn6"));
        QVERIFY(!form->isVisible());
        m_device.set(kMissingImage);
        bool visibleAtBox = false;
        const auto box = testsupport::expectBox([&] {
            QMetaObject::Connection c = connect(vcl::Application(), &vcl::TApplication::boxShown, this,
                                                [&](QWidget *) { visibleAtBox = form->isVisible(); });
            run(form.get(), show);
            disconnect(c);
        });
        QVERIFY(box.shown);
        QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
        QVERIFY(!box.text.isEmpty());
        QVERIFY(visibleAtBox); // the window is back behind the box
        QVERIFY(form->isVisible());
        QVERIFY(!form->isMinimized());
    }

    // The pop-up menu's Exit ends the program also when the device can't be
    // opened: the error shows, then the window closes.
    void popupExitAfterRefusedOpen()
    {
        TrayPresent tray(true);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        run(form.get(), QStringLiteral("Hide1"));
        QVERIFY(!form->isVisible());
        bool closed = false;
        connect(form.get(), &TForm1::closed, this, [&] { closed = true; });
        m_device.set(kMissingImage);
        const auto box = testsupport::expectBox([&] { run(form.get(), QStringLiteral("Exit2")); });
        QVERIFY(box.shown);
        QVERIFY(closed);
        QVERIFY(!form->Timer1->Enabled());
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Goodbye..."));
    }

    // The tray icon's reports: "T" a click, "D" a double click, "C" the
    // right button, "." lets pending events run. A click runs the show
    // command once, a double click twice, whether the notification area
    // reports the second press as a click before the double click (XEmbed)
    // or reports two activations (StatusNotifierItem hosts).
    void trayMouse_data()
    {
        QTest::addColumn<QString>("reports");
        QTest::addColumn<int>("runs");
        QTest::newRow("click") << "T." << 1;
        QTest::newRow("double click, XEmbed") << "T.TD." << 2;
        QTest::newRow("double click delivered at once") << "TTD." << 2;
        QTest::newRow("double click, two activations") << "T.T." << 2;
        QTest::newRow("two clicks") << "T.T.T." << 3;
        QTest::newRow("right button") << "C." << 0;
    }
    void trayMouse()
    {
        QFETCH(QString, reports);
        QFETCH(int, runs);
        TrayPresent tray(true);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        QSystemTrayIcon *icon = form->WinTaskbar1->TrayIcon();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QStringLiteral("Single or Double Click=MainScreen, RightClick=Menu"));
        run(form.get(), QStringLiteral("GradBtn6"));
        QVERIFY(!form->isVisible());
        QCOMPARE(icon->toolTip(), QStringLiteral("Single or Double Click=MainScreen, RightClick=Menu"));

        QCursor::setPos(120, 90);
        const QPoint pointer = QCursor::pos();
        testsupport::CommandTrace counter(form->MediaPlayer1);
        for (const QChar r : reports) {
            if (r == QLatin1Char('T'))
                emit icon->activated(QSystemTrayIcon::Trigger);
            else if (r == QLatin1Char('D'))
                emit icon->activated(QSystemTrayIcon::DoubleClick);
            else if (r == QLatin1Char('C'))
                emit icon->activated(QSystemTrayIcon::Context);
            else
                QTest::qWait(20);
        }
        QCOMPARE(counter.all.count(QStringLiteral("open")), runs);
        QCOMPARE(form->isVisible(), runs > 0);
        QCOMPARE(form->PopupMenu1->isVisible(), reports.contains(QLatin1Char('C')));
        if (form->PopupMenu1->isVisible()) {
            QCOMPARE(form->PopupMenu1->pos(), pointer);
            form->PopupMenu1->close();
        }
    }

    // While the window is hidden the pop-up menu's CD commands work and
    // leave it hidden, and so does a wake-up.
    void hiddenWindowKeepsWorking()
    {
        TrayPresent tray(true);
        sys::SettableClock clock;
        clock.Hold();
        clock.Set(QDateTime(QDate(2026, 3, 2), QTime(6, 59, 59)));
        sys::Clock::Install(&clock);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        run(form.get(), QStringLiteral("Hide1"));
        QVERIFY(!form->isVisible());

        run(form.get(), QStringLiteral("PlayCd2"));
        QTRY_COMPARE(form->MediaPlayer1->Mode(), vcl::TMediaPlayer::mpPlaying);
        run(form.get(), QStringLiteral("StopCd2"));
        QCOMPARE(form->MediaPlayer1->Mode(), vcl::TMediaPlayer::mpStopped);
        QVERIFY(!form->isVisible());

        form->Edit1->SetText(QStringLiteral("7:00:00 AM"));
        clock.Set(QDateTime(QDate(2026, 3, 2), QTime(7, 0, 0)));
        vcl::Dispatch(form->Timer1->OnTimer, form->Timer1);
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Rise and Shine!"));
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        QVERIFY(!form->isVisible());
        QVERIFY(form->WinTaskbar1->IconInTray());
    }

    // ---- What assistive tools read ---------------------------------------------------

    // The title label's accessible name is the text it shows, so the wake-up's
    // "Rise and Shine!" is what a screen reader hears.
    void titleNameIsItsText()
    {
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        QAccessibleInterface *title = QAccessible::queryAccessibleInterface(form->DRLabel1);
        QVERIFY(title);
        QCOMPARE(title->text(QAccessible::Name), QStringLiteral("Dawnreel 4.0"));
        form->DRLabel1->SetCaption(QStringLiteral("Rise and Shine!"));
        QCOMPARE(title->text(QAccessible::Name), QStringLiteral("Rise and Shine!"));
    }

    // ---- Display options ---------------------------------------------------------------

    // Both tooltip commands switch exactly the controls of the list; the
    // status light and the hintless labels and bevels of the group boxes
    // follow their group box; the pictures, the clock, the calendar, the
    // status bar and Bevel7 keep their tooltips.
    void tooltipCommands()
    {
        auto form = makeForm(Show::Hidden);
        QVERIFY(form);
        QHash<QWidget *, bool> before;
        const auto all = form->findChildren<QWidget *>();
        for (QWidget *w : all)
            before.insert(w, vcl::ShowHint(w));
        // Controls that follow a listed control (rule 4), as the window was built.
        QSet<QWidget *> followers;
        for (QWidget *w : all) {
            for (QWidget *cur = w; vcl::ParentShowHint(cur) && cur->parentWidget();
                 cur = cur->parentWidget()) {
                if (kTooltipList.contains(cur->parentWidget()->objectName())) {
                    followers.insert(w);
                    break;
                }
            }
        }
        QVERIFY(followers.contains(form->AMAdvLed2));
        for (const QString &name : kTooltipList)
            QVERIFY2(form->findChild<QWidget *>(name), qPrintable(name));

        auto expectAll = [&](bool on, const char *command) {
            for (QWidget *w : all) {
                const QString name = w->objectName();
                bool expected = before.value(w);
                if (kTooltipList.contains(name) || followers.contains(w))
                    expected = on;
                QVERIFY2(vcl::ShowHint(w) == expected,
                         qPrintable(QStringLiteral("%1 after %2").arg(name, QLatin1String(command))));
            }
        };
        run(form.get(), QStringLiteral("TooltipHelpOff1"));
        expectAll(false, "ToolTip Help Off");
        QVERIFY(vcl::HintFor(form->SpinEdit4).isEmpty());
        QVERIFY(vcl::HintFor(form->AMAdvLed2).isEmpty());
        QVERIFY(vcl::HintFor(form->BitBtn3).isEmpty());
        for (QWidget *w : {static_cast<QWidget *>(form->Bevel7), static_cast<QWidget *>(form->Image3),
                           static_cast<QWidget *>(form->Image4), static_cast<QWidget *>(form->StatusBar1),
                           static_cast<QWidget *>(form->AMClock1), static_cast<QWidget *>(form->Calendar1)})
            QVERIFY2(!vcl::HintFor(w).isEmpty(), qPrintable(w->objectName()));

        // The bitmap set, switched on while the tooltips are off, shows none.
        run(form.get(), QStringLiteral("LowResControlsOn1"));
        QVERIFY(vcl::HintFor(form->BitBtn3).isEmpty());

        run(form.get(), QStringLiteral("ToolTipHelpOn1"));
        expectAll(true, "ToolTip Help On");
        QVERIFY(!vcl::HintFor(form->BitBtn3).isEmpty());
        QVERIFY(!vcl::HintFor(form->AMAdvLed2).isEmpty());
        QCOMPARE(vcl::HintFor(form->SpinEdit4), vcl::Hint(form->SpinEdit4));

        run(form.get(), QStringLiteral("TooltipHelpOff1"));
        expectAll(false, "ToolTip Help Off, again");
    }

    // The two button sets: which show, which are enabled; "Set Alarm" stays
    // usable beneath its bitmap twin.
    void buttonSets_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("bitmapSet");
        QTest::addColumn<bool>("bitmapEnabled");
        QTest::newRow("Low Res Controls On") << QStringList{"LowResControlsOn1"} << true << true;
        QTest::newRow("Low Res On") << QStringList{"LowResOn1"} << true << true;
        QTest::newRow("on, then Low Res Controls Off")
            << QStringList{"LowResOn1", "LowResControlsOff1"} << false << false;
        QTest::newRow("on, then Low Res Off")
            << QStringList{"LowResControlsOn1", "HiResOn1"} << false << false;
        QTest::newRow("Low Res Off, never on") << QStringList{"HiResOn1"} << false << false;
        QTest::newRow("on twice") << QStringList{"LowResOn1", "LowResControlsOn1"} << true << true;
    }
    void buttonSets()
    {
        QFETCH(QStringList, commands);
        QFETCH(bool, bitmapSet);
        QFETCH(bool, bitmapEnabled);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        for (const QString &c : commands)
            run(form.get(), c);
        // Each gradient button and the bitmap button of the same command over it.
        const int twin[] = {0, 1, 5, 2, 4, 3, 7, 8, 6};
        for (int i = 1; i <= 8; ++i) {
            auto *grad = form->findChild<QWidget *>(QStringLiteral("GradBtn%1").arg(i));
            auto *bit = form->findChild<QWidget *>(QStringLiteral("BitBtn%1").arg(twin[i]));
            QVERIFY(grad->isVisible()); // never hidden
            QCOMPARE(grad->isEnabled(), !bitmapSet || i == 5);
            QCOMPARE(bit->isVisible(), bitmapSet);
            QCOMPARE(bit->isEnabled(), bitmapEnabled);
            if (bitmapSet)
                QCOMPARE(form->childAt(grad->mapTo(form.get(), grad->rect().center())), bit);
        }
        // The entry guidance's focus move reaches "Set Alarm" in either set.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const auto box = testsupport::expectBox([&] { form->CheckBox2->SetChecked(true); }, 500);
        QVERIFY2(!box.shown, qPrintable(box.text));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(form->GradBtn5));
        // Covered or not, its click arms the alarm.
        run(form.get(), QStringLiteral("GradBtn5"));
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Waiting to Ring..."));
    }

    // A click on the bare background of the main or outer panel shows the
    // hidden picture in place of the two small ones; a click on a group box,
    // the title row, the title label or its strips puts them back; a click on
    // a picture does nothing.
    void hiddenPicture_data()
    {
        QTest::addColumn<QString>("restore");
        for (const char *c :
             {"GroupBox1", "GroupBox2", "GroupBox3", "Panel2", "DRLabel1", "NetGradient2", "NetGradient3"})
            QTest::newRow(c) << c;
    }
    void hiddenPicture()
    {
        QFETCH(QString, restore);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        auto pictures = [&] {
            return QString::fromLatin1("%1%2%3")
                .arg(form->Image3->isVisible())
                .arg(form->Image4->isVisible())
                .arg(form->Image5->isVisible());
        };
        QCOMPARE(pictures(), QStringLiteral("110"));
        // A left click on a bare spot of the main panel, as the user makes it.
        QPoint bare(-1, -1);
        for (int y = 1; y < form->Panel3->height() && bare.x() < 0; y += 2)
            for (int x = 1; x < form->Panel3->width() && bare.x() < 0; x += 2)
                if (form->childAt(form->Panel3->mapTo(form.get(), QPoint(x, y))) == form->Panel3)
                    bare = QPoint(x, y);
        QVERIFY(bare.x() >= 0);
        QTest::mouseClick(form->Panel3, Qt::LeftButton, {}, bare);
        QCOMPARE(pictures(), QStringLiteral("001"));
        // A click on the hidden picture itself does nothing.
        QTest::mouseClick(form->Image5, Qt::LeftButton, {}, form->Image5->rect().center());
        QCOMPARE(pictures(), QStringLiteral("001"));
        // The outer panel's click while it shows changes nothing.
        vcl::Dispatch(form->Panel1->OnClick, form->Panel1);
        QCOMPARE(pictures(), QStringLiteral("001"));

        QObject *source = form->findChild<QObject *>(restore);
        QVERIFY(source);
        if (auto *box = qobject_cast<vcl::TGroupBox *>(source))
            vcl::Dispatch(box->OnClick, box);
        else if (auto *panel = qobject_cast<vcl::TPanel *>(source))
            vcl::Dispatch(panel->OnClick, panel);
        else if (auto *label = qobject_cast<TDRLabel *>(source))
            vcl::Dispatch(label->OnClick, label);
        else if (auto *strip = qobject_cast<TNetGradient *>(source))
            vcl::Dispatch(strip->OnClick, strip);
        QCOMPARE(pictures(), QStringLiteral("110"));
        QTest::mouseClick(form->Image3, Qt::LeftButton, {}, form->Image3->rect().center());
        QCOMPARE(pictures(), QStringLiteral("110"));
    }

    // ---- Help, About and volume control ----------------------------------------------

    void helpAndAbout_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("help");
        for (const char *c : {"GradBtn1", "BitBtn1", "Help1", "Help2"})
            QTest::newRow(c) << c << true;
        for (const char *c : {"About1", "About2"})
            QTest::newRow(c) << c << false;
    }
    void helpAndAbout()
    {
        QFETCH(QString, command);
        QFETCH(bool, help);
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        // Armed: the box touches none of the alarm's displays.
        form->Edit1->SetText(QStringLiteral("7:05:00 AM"));
        form->DRLabel1->SetCaption(QStringLiteral("Waiting to Ring..."));
        form->DRLabel1->SetBlink(TDRLabel::blBlink);
        form->AMAdvLed2->SetLedOn(true);
        form->SetCaption(QStringLiteral("Waiting to Ring..."));
        QString captionAtBox;
        const auto box = testsupport::expectBox([&] {
            QMetaObject::Connection c = connect(vcl::Application(), &vcl::TApplication::boxShown, this,
                                                [&](QWidget *) { captionAtBox = form->Caption(); });
            run(form.get(), command);
            disconnect(c);
        });
        QVERIFY(box.shown);
        QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
        if (help)
            QCOMPARE(box.text,
                     QStringLiteral("Just Start at the Track to Wake up to and it will walk you to the next "
                                    "step, then press Set Alarm Time Button... Tooltips are on each item to "
                                    "help guide you as well, so by all means use them to help guide you thru "
                                    "the program and its use"));
        else
            QVERIFY2(box.text.startsWith(QStringLiteral("Dawnreel 4.0 by Quellmore\n")),
                     qPrintable(box.text));
        QCOMPARE(captionAtBox, QStringLiteral("Dawnreel 4.0 by Quellmore"));
        QCOMPARE(form->Caption(), QStringLiteral("Dawnreel 4.0 by Quellmore"));
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Waiting to Ring..."));
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blBlink);
        QVERIFY(form->AMAdvLed2->LedOn());
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:05:00 AM"));
    }

    // The volume command starts the first installed volume control without
    // waiting, once per click; with none installed it says so.
    void volumeControl_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("started"); // program and arguments, or "" for none
        QTest::newRow("pavucontrol") << QStringList{"pavucontrol", "xfce4-mixer"} << "pavucontrol";
        QTest::newRow("GNOME's settings")
            << QStringList{"gnome-control-center", "xfce4-mixer"} << "gnome-control-center sound";
        QTest::newRow("KDE's module") << QStringList{"kcmshell5"} << "kcmshell5 kcm_pulseaudio";
        QTest::newRow("none") << QStringList{} << "";
    }
    void volumeControl()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, started);
        QTemporaryDir bin;
        const QString log = bin.filePath(QStringLiteral("started.log"));
        for (const QString &program : installed) {
            QFile f(bin.filePath(program));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("#!/bin/sh\necho \"%1${1:+ }$*\" >> '%2'\n").arg(program, log).toUtf8());
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        std::optional<testsupport::EnvGuard> path;
        path.emplace("PATH", QFile::encodeName(bin.path()));
        auto form = makeForm(Show::Exposed);
        QVERIFY(form);
        testsupport::BoxSeen box;
        for (const char *button : {"GradBtn7", "BitBtn8"}) {
            box = testsupport::expectBox([&] { run(form.get(), QString::fromLatin1(button)); },
                                         started.isEmpty() ? 5000 : 300);
        }
        path.reset();
        if (started.isEmpty()) {
            QVERIFY(box.shown);
            QCOMPARE(box.caption, QStringLiteral("Dawnreel 4.0"));
            QVERIFY2(box.text.startsWith(QStringLiteral("No volume control was found.")),
                     qPrintable(box.text));
            QVERIFY(box.text.contains(QStringLiteral("pavucontrol")));
            QVERIFY(!QFile::exists(log));
            return;
        }
        QVERIFY2(!box.shown, qPrintable(box.text));
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                QFile r(log);
                r.open(QIODevice::ReadOnly);
                return QString::fromUtf8(r.readAll()).trimmed().split(QLatin1Char('\n'));
            }(),
            (QStringList{started, started}), 5000);
    }
};

QTEST_MAIN(TestFormPresentation)
#include "tst_form_presentation.moc"
