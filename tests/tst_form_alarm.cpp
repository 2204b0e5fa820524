// The alarm through the real window, on a real disc image, with the wall
// clock put where each test needs it: the entry guidance and its cascades,
// Set Alarm's three copies under four locales, the tick that wakes (and the
// tick that catches up a second it missed), the stop commands, the failures,
// and the chime that rings when the music can't be heard.
#include "FormTestBase.h"
#include "MciFixture.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/mci/Chime.h"
#include "platform/packs/AMAdvLed.h"
#include "platform/packs/AMClock.h"
#include "platform/packs/DRLabel.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LocaleTime.h"
#include "platform/vcl/Calendar.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using vcl::TMediaPlayer;

namespace {

const QString kNotOpenText = QStringLiteral("No MCI device open.");
// Set Alarm's button copies write this text with the dots. The menu copy writes "Waiting to Ring"
// without them, so setAlarmFires() spells that one out.
const QString kWaiting = QStringLiteral("Waiting to Ring...");
const QString kIdleCaption = QStringLiteral("Dawnreel 4.0 by Quellmore");
const QString kPickSecond = QStringLiteral("Pick the Second to Wake at...");
const QString kClickCaption = QStringLiteral("Now Click on the \"Set Alarm\" Button in Alarm Activation Box");
const QString kClickTitle = QStringLiteral("Click \"Set Alarm\" Button");
// An arbitrary but fixed date. Tests that cross midnight or reach the next day count from it with
// addDays().
const QDate kDay(2024, 3, 1);

QString U(const char *utf8)
{
    return QString::fromUtf8(utf8);
}
// The player reports its position as one packed track/minute/second/frame number, so a playing
// position changes all the time. Taking out the track gives a value that can be compared while
// music runs.
int trackOf(int tmsf)
{
    return int(mci::TmsfTrack(quint32(tmsf)));
}

// The user's locale for the life of the guard.
class LocaleGuard
{
public:
    explicit LocaleGuard(const QString &name) { QLocale::setDefault(QLocale(name)); }
    ~LocaleGuard() { QLocale::setDefault(QLocale::system()); }
};

// Gives "-" when nothing has the focus, so a failed comparison prints something readable and no
// null widget is touched.
QString focusName()
{
    QWidget *w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("-");
}

// Calls the timer's handler directly, so one call is exactly one tick and no real time has to
// pass. Put the clock where the tick should find it with at() first.
void tick(TForm1 *form)
{
    vcl::Dispatch(form->Timer1->OnTimer, form->Timer1);
}

} // namespace

// Tests share one settable clock and one disc image, while each window is built afresh inside the
// test. The usual course is to make the form, pick() a time, run a command by its object name,
// move the clock with at(), then call tick() and look at the boxes and the player. Only
// holdUpOverTheAlarmSecond() lets the clock and the real timer run.
class TestFormAlarm : public testsupport::FormTestBase
{
    Q_OBJECT
    sys::SettableClock m_clock;

    // A shown, active window whose tick the test runs by hand, the focus in
    // the track box.
    std::unique_ptr<TForm1> activeForm(const QString &cue = QString())
    {
        auto form = makeForm(Show::Active, cue);
        form->SpinEdit4->setFocus(Qt::OtherFocusReason);
        return form;
    }

    void at(const QTime &time, const QDate &day = kDay)
    {
        // Held before it is set, so the time stays where it is put even if an earlier test left
        // the clock running.
        m_clock.Hold();
        m_clock.Set(QDateTime(day, time));
    }

    // The boxes as the user leaves them: track, hour, minute, second and the
    // half of the day ("AM", "PM" or "-" for neither).
    static void pick(TForm1 *form, int track, int hour, int minute, int second, const QString &half)
    {
        form->SpinEdit4->SetText(QString::number(track));
        // The hour goes in before the minute and second, because a change of hour puts those two
        // boxes to 00, as the rows of cascades() show. Filled in the other order, 7:05:00 could
        // end up as 7:00:00.
        form->SpinEdit1->SetText(QString::number(hour));
        form->SpinEdit2->SetText(QString::number(minute));
        form->SpinEdit3->SetText(QString::number(second));
        // For "-" the AM box is unticked and the PM box is left as it is. Neither is ticked
        // afterwards only if PM was clear to begin with, as on a fresh form.
        if (half == QLatin1String("PM"))
            form->CheckBox2->SetChecked(true); // clears AM
        else
            form->CheckBox1->SetChecked(half == QLatin1String("AM"));
    }

private slots:
    void initTestCase()
    {
        // The title has to be in place before the first window is made, since the tests expect
        // "Dawnreel 4.0" in the window's title label.
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(5, 6));
        // The program keeps a pointer to this member, so cleanupTestCase() takes it out again
        // while the test object still exists.
        sys::Clock::Install(&m_clock);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }
    void cleanupTestCase() { sys::Clock::Install(nullptr); }

    // Qt Test runs this before every data row. It brings back en_US after a LocaleGuard, and
    // 6:00:00 lies ahead of the 7:00 and 7:05 alarms, so a row starts with them still to come.
    void init()
    {
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        at(QTime(6, 0, 0));
    }
    void cleanup() { stopDrive(m_cue); }

    // ---- Entry guidance ----------------------------------------------------

    // From a fresh start, each row a run of user actions: "up BOX" (focus the
    // box, press Up), "paste BOX TEXT", "click BOX", "type BOX TEXT" (keys at
    // the end of the text). At the end: caption, title, focus, the texts of the
    // track, hour, minute and second boxes, and the alarm field.
    void cascades_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("boxes");
        QTest::addColumn<QString>("alarm");
        // The rows take longer and longer prefixes of this chain, so each one shows what a single
        // further action adds. A fresh window holds 1 1 0 0; the first Up makes the track 2 and
        // leaves the rest.
        const QStringList chain = {"up SpinEdit4", "up SpinEdit1", "up SpinEdit2", "up SpinEdit3"};
        QTest::newRow("track") << chain.mid(0, 1) << "Pick your Hour to Wake at..."
                               << "Dawnreel 4.0"
                               << "SpinEdit1"
                               << "2 1 0 0"
                               << "Not Set Yet";
        // Up takes the hour from 1 to 2, which rewrites minute and second from 0 to 00. Those
        // rewrites run the boxes' own guidance, so the caption has already moved on to the second
        // while the focus stands in the minute box.
        QTest::newRow("then hour: both boxes cascade")
            << chain.mid(0, 2) << kPickSecond << kClickTitle << "SpinEdit2"
            << "2 2 00 00"
            << "Not Set Yet";
        QTest::newRow("then minute") << chain.mid(0, 3) << kPickSecond << kClickTitle << "SpinEdit3"
                                     << "2 2 1 00"
                                     << "Not Set Yet";
        QTest::newRow("then second") << chain << kClickCaption << kClickTitle << "GradBtn5"
                                     << "2 2 1 1"
                                     << "Not Set Yet";
        QTest::newRow("then PM") << (chain + QStringList{"click CheckBox2"}) << kClickCaption << kClickTitle
                                 << "GradBtn5"
                                 << "2 2 1 1"
                                 << "Not Set Yet";
        // The first Up gives hour 2 and turns both boxes to 00. The second gives hour 3, but
        // writing 00 over 00 changes nothing, so the minute's guidance does not run and the
        // caption stays at the hour's own message.
        QTest::newRow("hour again on 00s: no cascade")
            << QStringList{"up SpinEdit1", "up SpinEdit1"} << "Pick Your Minute to Wake at..." << kClickTitle
            << "SpinEdit2"
            << "1 3 00 00"
            << "Not Set Yet";
        // The limit of 59 is applied when the focus moves on to the second box, not while the text
        // goes in. The title label is not touched on this path.
        QTest::newRow("minute 123 pasted: 59 on leaving")
            << QStringList{"paste SpinEdit2 123"} << kPickSecond << "Dawnreel 4.0"
            << "SpinEdit3"
            << "1 1 59 0"
            << "Not Set Yet";
        // Changing the second box from inside its own change handler runs that handler again. The
        // row checks that this settles at 00 and still ends on the Set Alarm button.
        QTest::newRow("second 007: nested reset")
            << QStringList{"paste SpinEdit3 007"} << kClickCaption << kClickTitle << "GradBtn5"
            << "1 1 0 00"
            << "Not Set Yet";
        // "Not Set Yet" is exactly 11 characters, so one more key goes over the limit. The field
        // then reads Error, minute and second go to 00 and the focus returns to the hour box.
        QTest::newRow("twelfth character in the alarm field")
            << QStringList{"type Edit1 !"} << kClickCaption << kClickTitle << "SpinEdit1"
            << "1 1 00 00"
            << "Error";
    }
    void cascades()
    {
        QFETCH(QStringList, actions);
        QFETCH(QString, caption);
        QFETCH(QString, title);
        QFETCH(QString, focus);
        QFETCH(QString, boxes);
        QFETCH(QString, alarm);
        auto form = activeForm();
        for (const QString &action : actions) {
            // The parts are the verb, the object name and the text. As the split is on spaces, a
            // text to paste or type can't contain one.
            const QStringList a = action.split(QLatin1Char(' '));
            auto *w = form->findChild<QWidget *>(a.at(1));
            QVERIFY2(w, qPrintable(action));
            if (a.at(0) == QLatin1String("click")) {
                // The click lands 6 pixels from the left edge, at mid height, to hit the tick
                // mark's end of the check box. The focus is not set by hand here, so the focus
                // checked at the end is the program's own doing.
                QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
                continue;
            }
            w->setFocus(Qt::MouseFocusReason);
            auto *edit = qobject_cast<vcl::TCustomEdit *>(w);
            QVERIFY(edit);
            if (a.at(0) == QLatin1String("up")) {
                QTest::keyClick(w, Qt::Key_Up);
            } else if (a.at(0) == QLatin1String("paste")) {
                // Replaces the whole text in one go, so the box meets 123 as a single change and
                // not as 1, 12 and 123.
                edit->selectAll();
                edit->insert(a.at(2));
            } else {
                // Moves the cursor to the end without selecting, so the keys are added to the text
                // already there and do not replace it.
                edit->end(false);
                QTest::keyClicks(w, a.at(2));
            }
        }
        QCOMPARE(form->Caption(), caption);
        QCOMPARE(form->DRLabel1->Caption(), title);
        QCOMPARE(focusName(), focus);
        QCOMPARE(QStringList({form->SpinEdit4->Text(), form->SpinEdit1->Text(), form->SpinEdit2->Text(),
                              form->SpinEdit3->Text()})
                     .join(QLatin1Char(' ')),
                 boxes);
        QCOMPARE(form->Edit1->Text(), alarm);
    }

    // The over-long limit: 11 characters, or the locale's longest time text.
    void overLong_data()
    {
        // "12:59:59 PM" is 11 characters and passes. Canadian "12:59:59 p.m." is 13 and passes
        // because that locale's own times are that long. German times have 8, so there the floor
        // of 11 applies and a text of 12 is refused.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::newRow("US, 11") << "en_US"
                                << "12:59:59 PM" << false;
        QTest::newRow("US, 12") << "en_US"
                                << "12:59:59 PMx" << true;
        QTest::newRow("Canadian p.m., 13") << "en_CA"
                                           << "12:59:59 p.m." << false;
        QTest::newRow("Canadian, 14") << "en_CA"
                                      << "12:59:59 p.m.x" << true;
        QTest::newRow("German, 12") << "de_DE"
                                    << "12:59:59 abc" << true;
    }
    void overLong()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, error);
        LocaleGuard guard(locale);
        auto form = activeForm();
        // The 7 is a marker. An over-long text also resets the minute box, so 7 still standing
        // shows that the error path did not run, and 00 shows that it did.
        form->SpinEdit2->SetText(QStringLiteral("7"));
        form->Edit1->SetText(text);
        QCOMPARE(form->Edit1->Text(), error ? QStringLiteral("Error") : text);
        QCOMPARE(form->SpinEdit2->Text(), error ? QStringLiteral("00") : QStringLiteral("7"));
    }

    // ---- Arming and firing -----------------------------------------------------

    void setAlarmFires_data()
    {
        // The hour, the half of the day and the locale go in; the alarm text and the moment it
        // must fire come out. 12 AM becomes hour 0 and 12 PM stays 12, while 7 PM under a 24-hour
        // locale becomes 19:05:00.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("half");
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<QTime>("fires");
        QTest::newRow("US gradient") << "en_US"
                                     << "GradBtn5" << 7 << 5 << 0 << "AM"
                                     << "7:05:00 AM" << QTime(7, 5);
        QTest::newRow("US bitmap, 12 PM") << "en_US"
                                          << "BitBtn3" << 12 << 30 << 15 << "PM"
                                          << "12:30:15 PM" << QTime(12, 30, 15);
        QTest::newRow("US menu: leading zeros") << "en_US"
                                                << "SetAlarm1" << 7 << 5 << 0 << "AM"
                                                << "7:05:00 AM" << QTime(7, 5);
        QTest::newRow("US, neither box: AM") << "en_US"
                                             << "GradBtn5" << 12 << 0 << 0 << "-"
                                             << "12:00:00 AM" << QTime(0, 0);
        QTest::newRow("German PM") << "de_DE"
                                   << "GradBtn5" << 7 << 5 << 0 << "PM"
                                   << "19:05:00" << QTime(19, 5);
        QTest::newRow("German menu, 12 AM") << "de_DE"
                                            << "SetAlarm1" << 12 << 30 << 15 << "AM"
                                            << "00:30:15" << QTime(0, 30, 15);
        QTest::newRow("Canadian p.m.") << "en_CA"
                                       << "GradBtn5" << 7 << 0 << 0 << "PM"
                                       << "7:00:00 p.m." << QTime(19, 0);
        QTest::newRow("Korean menu") << "ko_KR"
                                     << "SetAlarm1" << 4 << 5 << 12 << "PM" << U("오후 4:05:12")
                                     << QTime(16, 5, 12);
    }
    void setAlarmFires()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, locale);
        QFETCH(QString, copy);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(QString, half);
        QFETCH(QString, alarm);
        QFETCH(QTime, fires);
        LocaleGuard guard(locale);
        auto form = activeForm();
        pick(form.get(), 3, hour, minute, second, half);
        const bool menu = copy == QLatin1String("SetAlarm1");
        // Taken after pick(), whose entries move the caption themselves. The menu copy must leave
        // both exactly as they are here.
        const QString caption = form->Caption(), focus = focusName();

        testsupport::run(form.get(), copy);
        QCOMPARE(form->Edit1->Text(), alarm);
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blBlink);
        // Arming already moves the player to the start of the picked track, so that the wake-up's
        // play begins there.
        QCOMPARE(form->MediaPlayer1->Position(), int(mci::MakeTmsf(3, 0, 0, 0)));
        // How the menu copy differs, apart from the text it now composes alike.
        QCOMPARE(form->DRLabel1->Caption(), menu ? QStringLiteral("Waiting to Ring") : kWaiting);
        QCOMPARE(form->Caption(), menu ? caption : kWaiting);
        QCOMPARE(focusName(), menu ? focus : QStringLiteral("SpinEdit4"));
        QCOMPARE(form->AMAdvLed2->LedOn(), !menu);
        QCOMPARE(form->AMClock1->isVisible(), !menu);
        // The button copies write the minute back with two digits, 5 becoming 05, while the menu
        // copy leaves the box at 5. From 10 upwards both look the same, so there is nothing to
        // tell apart.
        if (minute < 10)
            QCOMPARE(form->SpinEdit2->Text(),
                     menu ? QString::number(minute) : QStringLiteral("0%1").arg(minute));

        // Starts counting after the arming, so a play counted below comes from the ticks.
        testsupport::CommandTrace counter(form->MediaPlayer1);
        // One second early nothing may happen. For the midnight row addSecs() wraps to 23:59:59 on
        // the same date, so its second tick is dated before its first and has to fire on the
        // matching second itself.
        at(fires.addSecs(-1));
        tick(form.get());
        QCOMPARE(form->Edit1->Text(), alarm);
        at(fires);
        tick(form.get());
        // The time field and the alarm text must be composed in the same form, as they are
        // compared letter for letter here.
        QCOMPARE(form->Edit2->Text(), alarm);
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        QCOMPARE(counter.starting(QLatin1String("play")), 1);
        QCOMPARE(form->MediaPlayer1->Mode(), TMediaPlayer::mpPlaying);
        QCOMPARE(trackOf(form->MediaPlayer1->Position()), 3);
    }

    // The five wake-up steps in one tick; a stop command run from the pump
    // after the caption step.
    void wakeUpTick_data()
    {
        // The button stops cancel what is left of the tick, so the player stays stopped at track
        // 1. The menu stop also rewinds to track 1 but does not cancel, so the tick goes on to
        // play from there and not from the picked track 2.
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<int>("track");
        QTest::addColumn<QString>("alarm");
        QTest::newRow("no stop: all five steps") << "" << true << 2 << "Wake Up";
        QTest::newRow("Stop Alarm Bell cancels the rest") << "GradBtn4" << false << 1 << "Not Yet Set";
        QTest::newRow("bitmap Stop Alarm cancels the rest") << "BitBtn4" << false << 1 << "Not Yet Set";
        QTest::newRow("menu Stop Alarm: the tick goes on") << "StopAlarm1" << true << 1 << "Wake Up";
    }
    void wakeUpTick()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, stop);
        QFETCH(bool, plays);
        QFETCH(int, track);
        QFETCH(QString, alarm);
        auto form = activeForm();
        pick(form.get(), 2, 7, 5, 0, QStringLiteral("AM"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5"));
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:05:00 AM"));

        bool stopped = false;
        QMetaObject::Connection c =
            connect(form.get(), &QWidget::windowTitleChanged, this, [&](const QString &t) {
                // The stop is queued and not run inside the signal, so it comes in when the tick's
                // handler next processes events, as a user's click would. The check on stopped
                // after tick() shows that this happened before the handler returned.
                if (t == QLatin1String("Good Morning...") && !stop.isEmpty())
                    QTimer::singleShot(0, form.get(), [&] {
                        testsupport::run(form.get(), stop);
                        stopped = true;
                    });
            });
        at(QTime(7, 5));
        tick(form.get());
        // The lambda holds references to this function's locals, and the form outlives some of
        // them. Without the disconnect a late title change could reach variables that are gone.
        disconnect(c);
        QCOMPARE(stopped, !stop.isEmpty());
        QCOMPARE(form->Edit2->Text(), QStringLiteral("7:05:00 AM"));
        QCOMPARE(form->Edit1->Text(), alarm);
        QCOMPARE(form->MediaPlayer1->Mode(), plays ? TMediaPlayer::mpPlaying : TMediaPlayer::mpStopped);
        QCOMPARE(trackOf(form->MediaPlayer1->Position()), track);
        if (stop.isEmpty()) {
            QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blHiLo);
            QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Rise and Shine!"));
            QCOMPARE(form->Caption(), QStringLiteral("Good Morning..."));
        } else {
            // This holds for the menu stop too, although its tick goes on: the steps left after
            // the caption do not write the label or the caption again, so the stop's reset stands.
            QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blNone);
            QCOMPARE(form->Caption(), kIdleCaption);
        }
    }

    // The time field, the analog clock and the calendar all read the one
    // wall clock: set to the last second of a month, the window agrees.
    void theWindowReadsOneClock()
    {
        at(QTime(23, 59, 58), QDate(2030, 1, 31));
        auto form = activeForm();
        tick(form.get());
        QCOMPARE(form->Edit2->Text(), QStringLiteral("11:59:58 PM"));
        QCOMPARE(form->Calendar1->Date(), QDate(2030, 1, 31));
        form->AMClock1->setVisible(true);
        const QImage onTheClock = form->AMClock1->grab().toImage();
        // The same time, given directly, must draw the same picture as the wall clock did. The
        // noon picture is the counter-check: without it, a face that ignored the time would pass.
        form->AMClock1->SetTimeSource([] { return QTime(23, 59, 58); });
        const QImage fixed = form->AMClock1->grab().toImage();
        form->AMClock1->SetTimeSource([] { return QTime(12, 0, 0); });
        const QImage noon = form->AMClock1->grab().toImage();
        form->AMClock1->SetTimeSource({});
        QCOMPARE(onTheClock, fixed);
        QVERIFY(onTheClock != noon);
    }

    // A second that no tick fell in. Rows: the previous tick (none: the first
    // tick after start-up), this tick, the alarm text typed, and whether it fires.
    void missedSecond_data()
    {
        // The alarm fires if its second lies after the previous tick and no later than this one.
        // From 6:59:59 to 7:00:03 that takes in 7:00:00; from 7:00:00 to 7:00:02 it does not, as
        // the previous tick's own second is left out.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("previous");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<bool>("fires");
        const auto dt = [](int day, int h, int m, int s) {
            return QDateTime(kDay.addDays(day), QTime(h, m, s));
        };
        QTest::newRow("4 s held up") << "en_US" << dt(0, 6, 59, 59) << dt(0, 7, 0, 3) << "7:00:00 AM" << true;
        QTest::newRow("exactly the next second")
            << "en_US" << dt(0, 6, 59, 59) << dt(0, 7, 0, 0) << "7:00:00 AM" << true;
        QTest::newRow("the previous tick's own second")
            << "en_US" << dt(0, 7, 0, 0) << dt(0, 7, 0, 2) << "7:00:00 AM" << false;
        QTest::newRow("not yet") << "en_US" << dt(0, 6, 59, 50) << dt(0, 6, 59, 59) << "7:00:00 AM" << false;
        QTest::newRow("across midnight")
            << "en_US" << dt(0, 23, 59, 58) << dt(1, 0, 0, 2) << "12:00:00 AM" << true;
        // From 8:00 on the first day to 6:00 on the third, both ends miss 7:00 on their own date,
        // but the day between has one. Comparing times of day alone would not find it.
        QTest::newRow("asleep for two days")
            << "en_US" << dt(0, 8, 0, 0) << dt(2, 6, 0, 0) << "7:00:00 AM" << true;
        // With this tick earlier than the previous one there is no stretch of time to catch up on,
        // so nothing fires.
        QTest::newRow("clock set back across it")
            << "en_US" << dt(0, 7, 0, 5) << dt(0, 6, 59, 58) << "7:00:00 AM" << false;
        // The invalid date stands for no previous tick; the test then skips that step, and a lone
        // tick at 7:00:03 has nothing to measure from.
        QTest::newRow("first tick after start-up")
            << "en_US" << QDateTime() << dt(0, 7, 0, 3) << "7:00:00 AM" << false;
        QTest::newRow("typed German form")
            << "de_DE" << dt(0, 6, 59, 59) << dt(0, 7, 0, 3) << "07:00:00" << true;
        QTest::newRow("typed US form under German")
            << "de_DE" << dt(0, 6, 59, 59) << dt(0, 7, 0, 3) << "7:00:00 AM" << false;
        // Typed text has to match the locale's own form exactly, upper and lower case included.
        QTest::newRow("lower-case designator")
            << "en_US" << dt(0, 6, 59, 59) << dt(0, 7, 0, 3) << "7:00:00 am" << false;
        QTest::newRow("Korean") << "ko_KR" << dt(0, 16, 5, 10) << dt(0, 16, 5, 15) << U("오후 4:05:12")
                                << true;
    }
    void missedSecond()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, locale);
        QFETCH(QDateTime, previous);
        QFETCH(QDateTime, now);
        QFETCH(QString, alarm);
        QFETCH(bool, fires);
        LocaleGuard guard(locale);
        auto form = activeForm();
        if (previous.isValid()) {
            at(previous.time(), previous.date());
            tick(form.get());
        }
        // Entered after the previous tick, so that tick can't fire it. This matters in the row
        // where the previous tick falls on 7:00:00 itself.
        form->Edit1->SetText(alarm);
        testsupport::CommandTrace counter(form->MediaPlayer1);
        at(now.time(), now.date());
        tick(form.get());
        QCOMPARE(counter.starting(QLatin1String("play")), fires ? 1 : 0);
        QCOMPARE(form->Edit1->Text(), fires ? QStringLiteral("Wake Up") : alarm);
        QCOMPARE(form->DRLabel1->Blink(), fires ? TDRLabel::blHiLo : TDRLabel::blNone);
        if (!fires)
            return;
        // Once only: later ticks, also after the clock went back, leave it.
        at(now.time().addSecs(1), now.date());
        tick(form.get());
        // The time is the previous tick's but the date is this one's. In most firing rows that
        // sets the clock back; in the two-day row it goes forward from 6:00 to 8:00, past another
        // 7:00:00. The field reads Wake Up by then and no longer holds a time to match.
        at(previous.isValid() ? previous.time() : now.time().addSecs(-10), now.date());
        tick(form.get());
        QCOMPARE(counter.starting(QLatin1String("play")), fires ? 1 : 0);
    }

    // The real timer on a running clock: the program is held up for 4 s over
    // the alarm's second, and the first tick after it wakes.
    void holdUpOverTheAlarmSecond()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        auto form = activeForm();
        form->Edit1->SetText(QStringLiteral("7:00:00 AM"));
        // Half a second before 6:59:58, so the timer has time to show that second before the
        // hold-up begins.
        m_clock.Set(QDateTime(kDay, QTime(6, 59, 57, 500)));
        m_clock.Run();
        testsupport::CommandTrace counter(form->MediaPlayer1);
        form->Timer1->SetEnabled(true);
        // Seeing 6:59:58 proves that a tick came before the alarm's second. The sleep then blocks
        // the event loop for 4 s from that point, so the next tick can't come before 7:00:02.
        QTRY_COMPARE_WITH_TIMEOUT(form->Edit2->Text(), QStringLiteral("6:59:58 AM"), 3000);
        QThread::msleep(4000); // busy: no tick in 6:59:59 to 7:00:02
        QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->Text(), QStringLiteral("Wake Up"), 3000);
        form->Timer1->SetEnabled(false);
        // Comparing as text works because these times all have a one-digit hour and the same
        // layout. The timer is stopped first, so the field can't change between the check and the
        // message.
        QVERIFY2(form->Edit2->Text() >= QStringLiteral("7:00:02 AM"), qPrintable(form->Edit2->Text()));
        QCOMPARE(counter.starting(QLatin1String("play")), 1);
        // The text was put straight into the field, so no Set Alarm moved the player and it plays
        // from track 1.
        QCOMPARE(trackOf(form->MediaPlayer1->Position()), 1);
        m_clock.Hold();
    }

    // ---- Stopping ------------------------------------------------------------------

    void stopCopies_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<bool>("focusToTrack");
        QTest::newRow("Stop Alarm Bell") << "GradBtn4"
                                         << "Not Yet Set" << true;
        QTest::newRow("bitmap Stop Alarm") << "BitBtn4"
                                           << "Not Yet Set" << true;
        QTest::newRow("menu Stop Alarm") << "StopAlarm1"
                                         << "Wake Up" << false;
    }
    void stopCopies()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, copy);
        QFETCH(QString, alarm);
        QFETCH(bool, focusToTrack);
        auto form = activeForm();
        pick(form.get(), 2, 7, 5, 0, QStringLiteral("AM"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5"));
        // Shown by hand so that finding it hidden later proves the stop did it. The analog clock
        // needs no such step, as Set Alarm's button copy has already shown it.
        form->Calendar1->setVisible(true);
        at(QTime(7, 5));
        tick(form.get());
        QCOMPARE(form->MediaPlayer1->Mode(), TMediaPlayer::mpPlaying);
        // Set Alarm leaves the focus in the track box. Moving it to the second box first makes it
        // possible to tell a stop that returns it there from one that leaves it alone.
        form->SpinEdit3->setFocus(Qt::OtherFocusReason);

        testsupport::run(form.get(), copy);
        TMediaPlayer *bar = form->MediaPlayer1;
        // Stopping rewinds to the start of track 1 but keeps the device open.
        QVERIFY(bar->DeviceID() != 0);
        QCOMPARE(bar->Mode(), TMediaPlayer::mpStopped);
        QCOMPARE(bar->Position(), int(mci::MakeTmsf(1, 0, 0, 0)));
        QVERIFY(form->Calendar1->isHidden());
        QVERIFY(form->AMClock1->isHidden());
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blNone);
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(form->Caption(), kIdleCaption);
        QVERIFY(!form->AMAdvLed2->LedOn());
        QCOMPARE(form->Edit1->Text(), alarm);
        QCOMPARE(focusName(), focusToTrack ? QStringLiteral("SpinEdit4") : QStringLiteral("SpinEdit3"));
    }

    // ---- Failures ------------------------------------------------------------------

    // No open device at Set Alarm's seek: the box, the alarm armed, the later
    // steps not done.
    void noDeviceAtTheSeek_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::newRow("gradient") << "GradBtn5";
        QTest::newRow("menu") << "SetAlarm1";
    }
    void noDeviceAtTheSeek()
    {
        QFETCH(QString, copy);
        auto form = activeForm();
        pick(form.get(), 2, 7, 5, 0, QStringLiteral("AM"));
        form->MediaPlayer1->Close();
        // Read after pick(), since the entry guidance has changed the label by then. The failed
        // command must not change it further.
        const QString title = form->DRLabel1->Caption();
        const auto box = testsupport::expectBox([&] { testsupport::run(form.get(), copy); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, kNotOpenText);
        // The alarm text is written before the seek, so the failure leaves the alarm set even
        // though the label and the LED never show it.
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:05:00 AM"));
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blNone);
        QCOMPARE(form->DRLabel1->Caption(), title);
        QVERIFY(!form->AMAdvLed2->LedOn());
        QCOMPARE(form->MediaPlayer1->DeviceID(), 0); // the menu copy's open is skipped too
    }

    // No open device at the wake-up's play: the box over the chime, steps 3 to
    // 9 done, the alarm still armed for the next day; a stop ends the chime.
    void noDeviceAtThePlay()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        auto form = activeForm();
        pick(form.get(), 2, 7, 5, 0, QStringLiteral("AM"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5"));
        // Closed after arming, so Set Alarm's seek has succeeded and the first command to fail is
        // the wake-up's play.
        form->MediaPlayer1->Close();
        at(QTime(7, 5));
        auto box = testsupport::expectBox([&] { tick(form.get()); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, kNotOpenText);
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blHiLo);
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Rise and Shine!"));
        QCOMPARE(form->Caption(), QStringLiteral("Good Morning..."));
        QCOMPARE(form->Edit2->Text(), QStringLiteral("7:05:00 AM"));
        // Wake Up is not written after a failed play. The field keeps its time, which is what lets
        // the alarm fire again the next day.
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:05:00 AM"));
        QVERIFY(form->ChimeRinging());

        // The next ticks leave it; the next day it fires again.
        at(QTime(7, 5, 1));
        box = testsupport::expectBox([&] { tick(form.get()); }, 500);
        QVERIFY(!box.shown);
        at(QTime(7, 5), kDay.addDays(1));
        box = testsupport::expectBox([&] { tick(form.get()); });
        QVERIFY(box.shown);

        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QVERIFY(!form->ChimeRinging());
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Not Yet Set"));
    }

    // ---- The chime --------------------------------------------------------------------

    // What is heard after the alarm's second: the music, or the chime when the
    // disc image became unreadable after arming; Stop Alarm Bell silences both.
    void heardAtTheWakeUp_data()
    {
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("music") << false;
        QTest::newRow("unreadable disc: chime") << true;
    }
    void heardAtTheWakeUp()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(bool, unreadable);
        QTemporaryDir dir;
        const QString cue = testsupport::makeToneDisc(dir.path(), 3, 8);
        QVERIFY(!cue.isEmpty());
        // Started before the window is made, so the recording is already running when the sound
        // begins.
        mcitest::MonitorRecorder recorder;
        QVERIFY(recorder.start());
        {
            // The inner block destroys the window before stopDrive() ends this disc's drive and
            // before the temporary folder is removed.
            auto form = activeForm(cue);
            pick(form.get(), 2, 7, 5, 0, QStringLiteral("AM"));
            testsupport::run(form.get(), QStringLiteral("GradBtn5"));
            // Emptied after arming, when the disc has already been opened and the track found. The
            // trouble therefore shows up while reading the music, not as a refused command.
            if (unreadable)
                QVERIFY(QFile::resize(dir.filePath(QStringLiteral("tones.bin")), 0));
            at(QTime(7, 5));
            tick(form.get());
            // Leaves time for the chime to take over from the silent music. The last half second
            // is then judged, so whatever sounded during the change is left out.
            QTest::qWait(2500);
            QCOMPARE(form->ChimeRinging(), unreadable);
            const QByteArray heard = recorder.last(0.5);
            QVERIFY2(mcitest::rms(heard) > 500, "nothing heard");
            const double chime = mcitest::goertzel(heard, mci::Chime::kStrikeHz);
            const double tone = mcitest::goertzel(heard, mci::DiscImageWriter::TestToneFrequency(2));
            // The two pitches are compared with each other, so the verdict does not depend on the
            // volume. The rms check before it rules out near silence, where such a ratio would
            // mean nothing.
            QVERIFY2(unreadable ? chime > 10 * tone : tone > 10 * chime,
                     qPrintable(QStringLiteral("chime %1, tone %2").arg(chime).arg(tone)));

            testsupport::run(form.get(), QStringLiteral("GradBtn4"));
            QVERIFY(!form->ChimeRinging());
            // The last 0.3 s of recording begin about half a second after the stop, which leaves
            // time for sound already on its way to the output to run out.
            QTest::qWait(800);
            QVERIFY2(mcitest::rms(recorder.last(0.3)) < 50, "still sounding after the stop");
        }
        stopDrive(cue);
    }

    // Where no sound output opens, the window system's bell rings each second
    // and the window shows. Run in a child process without a sound server.
    void noSoundOutputRingsTheBell()
    {
        // This function runs twice. The parent finds the variable unset and starts the same
        // program with it set; the child takes this branch and does the real checks.
        if (qEnvironmentVariableIsSet("DAWNREEL_TEST_NO_SOUND")) {
            auto form = activeForm();
            pick(form.get(), 2, 7, 5, 0, QStringLiteral("AM"));
            testsupport::run(form.get(), QStringLiteral("GradBtn5"));
            // Hidden so that the bell has to bring the window back by itself.
            form->hide();
            // Read before the alarm, so the first ring counts as well. At one ring a second, two
            // rings fit in the 2.5 s allowed below.
            const int beeps = vcl::BeepCount();
            at(QTime(7, 5));
            tick(form.get());
            QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
            QTRY_VERIFY_WITH_TIMEOUT(form->BellRinging(), 3000);
            QVERIFY(form->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(vcl::BeepCount() >= beeps + 2, 2500);
            testsupport::run(form.get(), QStringLiteral("StopAlarm1"));
            QVERIFY(!form->BellRinging());
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DAWNREEL_TEST_NO_SOUND"), QStringLiteral("1"));
        // Points the sound client at a socket that does not exist. It is set for a new process
        // because the sound connection and the window platform are chosen at start-up.
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/dawnreel-no-sound"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming the function on the command line makes Qt Test run just this one in the child.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("noSoundOutputRingsTheBell")});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        // The exit code alone is not enough, since a skipped test also ends with 0. The PASS line
        // proves that the child went through its checks, and its whole output is the message if it
        // did not.
        QVERIFY2(child.exitCode() == 0
                     && out.contains(QLatin1String("PASS   : TestFormAlarm::noSoundOutputRingsTheBell")),
                 qPrintable(out));
    }
};

// The test class is declared in this source file, so its moc code has to be included below it.
QTEST_MAIN(TestFormAlarm)
#include "tst_form_alarm.moc"
