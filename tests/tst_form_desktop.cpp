// The window on the desktop's own controls, on a private session bus: the
// real playerctl drives the CD through the media controls (MPRIS) as the main
// menu's commands do, sets what the interface lets it set, and a watcher
// hears the jumps; a notification server of the test's own receives the
// wake-up's notice, stops the alarm through its action, restarts, and
// answers posts that overtake each other.
#include "FakeNotifications.h"
#include "FormTestBase.h"
#include "MciFixture.h"
#include "PrivateBus.h"

#include "Unit1/Unit1.h"
#include "platform/mci/Mci.h"
#include "platform/packs/AMAdvLed.h"
#include "platform/packs/DRLabel.h"
#include "platform/packs/Mpris.h"
#include "platform/packs/WakeNotice.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LocaleTime.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

namespace {

const QDate kDay(2026, 12, 17);

using testsupport::FakeNotifications;

} // namespace

class TestFormDesktop : public testsupport::FormTestBase
{
    Q_OBJECT
    testsupport::PrivateBus m_bus{QStringLiteral("session")};
    QDBusConnection m_server{QString()};
    FakeNotifications m_notifications;
    sys::SettableClock m_clock;
    mcitest::MonitorRecorder m_recorder;

    // Runs a tool to its end while the window's event loop goes on, as the
    // window answers the tool over the bus.
    static QString tool(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForStarted(5000))
            return QStringLiteral("(not started)");
        (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 15000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    static QString ctl(const QStringList &args)
    {
        return tool(QStringLiteral("playerctl"),
                    QStringList{QStringLiteral("-p"), QStringLiteral("dawnreel")} + args);
    }
    // playerctl's exit code and what it said on stderr.
    static std::pair<int, QString> ctlResult(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("dawnreel")} + args);
        if (!p.waitForStarted(5000))
            return {-1, QStringLiteral("(not started)")};
        (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 15000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardError()).trimmed()};
    }

    // A second connection to the suite's bus, as another program has.
    static QDBusConnection busClient(const QString &name)
    {
        return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
    }
    static QVariant getProperty(QDBusConnection &bus, const QString &iface, const QString &name)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QString::fromLatin1(TMpris::kBusName), QString::fromLatin1(TMpris::kObjectPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        m << iface << name;
        QDBusPendingCall call = bus.asyncCall(m);
        (void)QTest::qWaitFor([&] { return call.isFinished(); }, 5000);
        const QDBusMessage reply = call.reply();
        return reply.arguments().isEmpty() ? QVariant()
                                           : reply.arguments().first().value<QDBusVariant>().variant();
    }

    // The notification server, on a connection of its own; a new one takes
    // the name as a restarted server does.
    bool startNotifications(const QString &connection, FakeNotifications *server)
    {
        m_server = busClient(connection);
        if (!m_server.isConnected()
            || !m_server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server,
                                        QDBusConnection::ExportAllSlots))
            return false;
        // A server disconnected a moment ago may still hold the name until the
        // bus has seen it go.
        for (int i = 0; i < 100; ++i) {
            if (m_server.registerService(QStringLiteral("org.freedesktop.Notifications")))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // The window at 7:05:00 with the alarm set for then on track 2, the
    // wake-up's tick run: it rings, and the notice is on its way.
    std::unique_ptr<TForm1> ringing()
    {
        m_clock.Hold();
        m_clock.Set(QDateTime(kDay, QTime(7, 5, 0)));
        auto form = makeForm(Show::Active);
        form->SpinEdit4->SetText(QStringLiteral("2"));
        form->SpinEdit1->SetText(QStringLiteral("7"));
        form->SpinEdit2->SetText(QStringLiteral("5"));
        form->SpinEdit3->SetText(QStringLiteral("0"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5")); // Set Alarm
        vcl::Application()->Dispatch([&] { form->Timer1Timer(form->Timer1); });
        return form;
    }
    // The wake-up's notices among those the server got (the first arming
    // of a run also posts the warning that the alarm cannot wake the
    // computer: the suite has no system bus).
    static QList<FakeNotifications::Notice> wakeNotices(const FakeNotifications &server)
    {
        QList<FakeNotifications::Notice> wake;
        for (const FakeNotifications::Notice &n : server.notices) {
            if (n.summary == QLatin1String("Rise and Shine!"))
                wake.append(n);
        }
        return wake;
    }
    static bool playerListed()
    {
        return QTest::qWaitFor(
            [] {
                return tool(QStringLiteral("playerctl"), {QStringLiteral("-l")})
                    .contains(QLatin1String("dawnreel"));
            },
            5000);
    }

    // The device as the window's media bar holds it.
    static QString deviceStatus(TForm1 *form)
    {
        switch (form->MediaPlayer1->Mode()) {
        case vcl::TMediaPlayer::mpPlaying:
            return QStringLiteral("Playing");
        case vcl::TMediaPlayer::mpPaused:
            return QStringLiteral("Paused");
        default:
            return QStringLiteral("Stopped");
        }
    }
    static int deviceTrack(TForm1 *form)
    {
        quint32 track = 0;
        mci::Status(mci::MCIDEVICEID(form->MediaPlayer1->DeviceID()), mci::MCI_STATUS_CURRENT_TRACK, &track);
        return int(track);
    }
    // Which track the monitor carries (0: silence), once it carries `track`
    // or after three seconds.
    int heard(int track)
    {
        int now = -1;
        (void)QTest::qWaitFor([&] { return (now = mcitest::heardTrack(m_recorder.last(0.3), 3)) == track; },
                              3000);
        return now;
    }

    static void setUp(TForm1 *form, const QString &state)
    {
        if (state.startsWith(QLatin1String("playing")) || state.startsWith(QLatin1String("paused")))
            testsupport::run(form, QStringLiteral("PlayCd1"));
        if (state.endsWith(QLatin1Char('2')))
            testsupport::run(form, QStringLiteral("NextTrack1"));
        if (state.startsWith(QLatin1String("paused")))
            testsupport::run(form, QStringLiteral("PauseCd1"));
        QTest::qWait(300);
    }

private slots:
    void initTestCase()
    {
        const bool tools = !QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty()
                           && !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
        if (!tools) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_AUDIO")
                || qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("playerctl or dbus-daemon is missing");
            QSKIP("no playerctl or dbus-daemon here");
        }
        TESTSUPPORT_REQUIRE_AUDIO();
        // A session bus of the suite's own, in place before anything connects.
        QString error;
        QVERIFY2(m_bus.Start(&error), qPrintable(error));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        QVERIFY(startNotifications(QStringLiteral("notifications"), &m_notifications));

        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(3, 20));
        // The disc's title, as a ripper writes it into the cue sheet.
        QFile cue(m_cue);
        QVERIFY(cue.open(QIODevice::ReadWrite));
        const QByteArray sheet = "TITLE \"Morning Tones\"\r\n" + cue.readAll();
        cue.seek(0);
        cue.write(sheet);
        cue.close();
        QVERIFY(m_recorder.start());
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }
    void cleanupTestCase()
    {
        sys::Clock::Install(nullptr);
        m_recorder.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }
    void cleanup() { stopDrive(m_cue); }

    // Each media key runs the main menu's command: the same device commands
    // as the menu item from the same state, and afterwards playerctl, the
    // device and the monitor agree.
    void mediaKeysRunTheMenuCommands_data()
    {
        QTest::addColumn<QString>("key");    // playerctl's command
        QTest::addColumn<QString>("item");   // the main menu's item
        QTest::addColumn<QString>("before"); // the device's state first
        QTest::addColumn<QString>("status"); // then
        QTest::addColumn<int>("track");      // then
        QTest::addColumn<int>("heard");      // the track heard then (0: silence)
        QTest::newRow("play, stopped") << "play"
                                       << "PlayCd1"
                                       << "stopped"
                                       << "Playing" << 1 << 1;
        QTest::newRow("play-pause, stopped") << "play-pause"
                                             << "PlayCd1"
                                             << "stopped"
                                             << "Playing" << 1 << 1;
        QTest::newRow("pause, playing") << "pause"
                                        << "PauseCd1"
                                        << "playing"
                                        << "Paused" << 1 << 0;
        QTest::newRow("play-pause, playing") << "play-pause"
                                             << "PauseCd1"
                                             << "playing"
                                             << "Paused" << 1 << 0;
        QTest::newRow("play-pause, paused") << "play-pause"
                                            << "PauseCd1"
                                            << "paused"
                                            << "Playing" << 1 << 1;
        QTest::newRow("next, playing") << "next"
                                       << "NextTrack1"
                                       << "playing"
                                       << "Playing" << 2 << 2;
        QTest::newRow("previous, paused on 2") << "previous"
                                               << "PreviousTrack1"
                                               << "paused2"
                                               << "Stopped" << 1 << 0;
        QTest::newRow("stop, playing") << "stop"
                                       << "StopCd1"
                                       << "playing"
                                       << "Stopped" << 1 << 0;
    }
    void mediaKeysRunTheMenuCommands()
    {
        QFETCH(QString, key);
        QFETCH(QString, item);
        QFETCH(QString, before);
        QFETCH(QString, status);
        QFETCH(int, track);
        QFETCH(int, heard);

        QStringList menuOps, keyOps;
        {
            auto form = makeForm();
            setUp(form.get(), before);
            testsupport::CommandTrace trace(form->MediaPlayer1);
            testsupport::run(form.get(), item);
            menuOps = trace.ops();
        }
        stopDrive(m_cue);
        auto form = makeForm();
        QVERIFY(playerListed());
        setUp(form.get(), before);
        testsupport::CommandTrace trace(form->MediaPlayer1);
        const QString out = ctl({key});
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QVERIFY2(QTest::qWaitFor([&] { return trace.ops().size() >= menuOps.size(); }, 3000),
                 qPrintable(trace.all.join(QLatin1String("; "))));
        keyOps = trace.ops();
        QCOMPARE(keyOps, menuOps);

        QCOMPARE(deviceStatus(form.get()), status);
        QCOMPARE(deviceTrack(form.get()), track);
        QCOMPARE(this->heard(heard), heard);
        QTRY_COMPARE(ctl({QStringLiteral("status")}), status);
        QCOMPARE(ctl({"metadata", "xesam:trackNumber"}), QString::number(track));
        QCOMPARE(ctl({"metadata", "xesam:title"}), QStringLiteral("Track %1").arg(track));
        QCOMPARE(ctl({"metadata", "mpris:length"}), QStringLiteral("20000000")); // 20 s from the contents
        QCOMPARE(ctl({"metadata", "xesam:album"}), QStringLiteral("Morning Tones"));
        if (key == QLatin1String("stop"))
            QCOMPARE(form->Caption(), QStringLiteral("Dawnreel 4.0 by Quellmore")); // the menu's stop ran
    }

    // What the desktop reads of the player and the application, and a
    // change of state announced to a watcher on the bus.
    void propertiesAndChanges()
    {
        auto form = makeForm();
        QVERIFY(playerListed());
        QDBusConnection watcher = QDBusConnection::connectToBus(
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("watcher"));
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("watcher")); });
        auto get = [&](const QString &iface, const QString &name) {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QString::fromLatin1(TMpris::kBusName), QString::fromLatin1(TMpris::kObjectPath),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            m << iface << name;
            QDBusPendingCall call = watcher.asyncCall(m);
            (void)QTest::qWaitFor([&] { return call.isFinished(); }, 5000);
            const QDBusMessage reply = call.reply();
            return reply.arguments().isEmpty() ? QVariant()
                                               : reply.arguments().first().value<QDBusVariant>().variant();
        };
        const QString root = QStringLiteral("org.mpris.MediaPlayer2");
        const QString player = QStringLiteral("org.mpris.MediaPlayer2.Player");
        QCOMPARE(get(root, QStringLiteral("Identity")).toString(), QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(get(root, QStringLiteral("DesktopEntry")).toString(), QStringLiteral("dawnreel"));
        QCOMPARE(get(root, QStringLiteral("CanQuit")).toBool(), true);
        QCOMPARE(get(root, QStringLiteral("CanRaise")).toBool(), true);
        for (const char *name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
            QVERIFY2(get(player, QString::fromLatin1(name)).toBool(), name);
        QCOMPARE(get(player, QStringLiteral("CanSeek")).toBool(), false);

        QVERIFY(watcher.connect(QString(), QString::fromLatin1(TMpris::kObjectPath),
                                QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("PropertiesChanged"), this,
                                SLOT(propertiesChanged(QDBusMessage))));
        m_changes.clear();
        testsupport::run(form.get(), QStringLiteral("PlayCd1")); // from the window: the desktop hears of it
        QTRY_VERIFY(std::any_of(m_changes.begin(), m_changes.end(), [](const QVariantMap &c) {
            return c.value(QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Playing");
        }));
        QTest::qWait(2500); // a second or two into the track
        const qlonglong position = get(player, QStringLiteral("Position")).toLongLong();
        QVERIFY2(position > 1500000 && position < 4000000, qPrintable(QString::number(position)));
        m_changes.clear();
        testsupport::run(form.get(), QStringLiteral("NextTrack1"));
        QTRY_VERIFY(std::any_of(m_changes.begin(), m_changes.end(),
                                [](const QVariantMap &c) { return c.contains(QStringLiteral("Metadata")); }));
        QCOMPARE(ctl({"metadata", "xesam:trackNumber"}), QStringLiteral("2"));
    }

    void propertiesChanged(const QDBusMessage &message)
    {
        if (message.arguments().size() >= 2)
            m_changes.append(qdbus_cast<QVariantMap>(message.arguments().at(1)));
    }
    void seeked(qlonglong position) { m_seeks.append(position); }

    // The player is controllable, so the interface's read/write properties
    // take a setting without an error: the CD goes on as it played (a rate
    // of 0 pauses, as the interface asks), and the value the player keeps
    // goes out as a change, so the desktop's control shows it again.
    void settingsTaken_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QStringList>("set");  // playerctl's command; empty: set over the bus
        QTest::addColumn<QVariant>("value");   // set over the bus
        QTest::addColumn<QStringList>("read"); // playerctl's command
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QVariant>("kept");
        QTest::addColumn<QString>("status");
        QTest::newRow("volume") << "Volume" << QStringList{"volume", "0.5"} << QVariant() << QStringList{"volume"}
                                << "1.000000" << QVariant(1.0) << "Playing";
        QTest::newRow("loop") << "LoopStatus" << QStringList{"loop", "Track"} << QVariant()
                              << QStringList{"loop"} << "None" << QVariant(QStringLiteral("None")) << "Playing";
        QTest::newRow("shuffle") << "Shuffle" << QStringList{"shuffle", "On"} << QVariant()
                                 << QStringList{"shuffle"} << "Off" << QVariant(false) << "Playing";
        QTest::newRow("rate 2") << "Rate" << QStringList() << QVariant(2.0) << QStringList{"status"}
                                << "Playing" << QVariant(1.0) << "Playing";
        QTest::newRow("rate 0") << "Rate" << QStringList() << QVariant(0.0) << QStringList{"status"} << "Paused"
                                << QVariant(1.0) << "Paused";
    }
    void settingsTaken()
    {
        QFETCH(QString, property);
        QFETCH(QStringList, set);
        QFETCH(QVariant, value);
        QFETCH(QStringList, read);
        QFETCH(QString, shown);
        QFETCH(QVariant, kept);
        QFETCH(QString, status);
        auto form = makeForm();
        QVERIFY(playerListed());
        testsupport::run(form.get(), QStringLiteral("PlayCd1"));
        QTRY_COMPARE(ctl({QStringLiteral("status")}), QStringLiteral("Playing"));
        QDBusConnection watcher = busClient(QStringLiteral("watcher"));
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("watcher")); });
        QVERIFY(watcher.connect(QString(), QString::fromLatin1(TMpris::kObjectPath),
                                QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("PropertiesChanged"), this,
                                SLOT(propertiesChanged(QDBusMessage))));
        m_changes.clear();
        if (!set.isEmpty()) {
            const auto [code, said] = ctlResult(set);
            QVERIFY2(code == 0, qPrintable(said));
        } else {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QString::fromLatin1(TMpris::kBusName), QString::fromLatin1(TMpris::kObjectPath),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            m << QStringLiteral("org.mpris.MediaPlayer2.Player") << property
              << QVariant::fromValue(QDBusVariant(value));
            QDBusPendingCall call = watcher.asyncCall(m);
            QVERIFY(QTest::qWaitFor([&] { return call.isFinished(); }, 5000));
            QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        }
        QTRY_VERIFY(std::any_of(m_changes.begin(), m_changes.end(),
                                [&](const QVariantMap &c) { return c.value(property) == kept; }));
        QTRY_COMPARE(ctl(read), shown);
        QCOMPARE(getProperty(watcher, QStringLiteral("org.mpris.MediaPlayer2.Player"), property), kept);
        QTRY_COMPARE(deviceStatus(form.get()), status);
    }

    // Seeked goes out after a jump of the position, with where it landed;
    // playing on, pausing and resuming send none.
    void seekedAfterJumps_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("jump");
        QTest::addColumn<int>("track");
        QTest::newRow("next track, playing") << "playing" << QStringList{"NextTrack1"} << true << 2;
        QTest::newRow("previous track, playing on 2") << "playing2" << QStringList{"PreviousTrack1"} << true << 2;
        QTest::newRow("next track, paused") << "paused" << QStringList{"NextTrack2"} << true << 2;
        QTest::newRow("pop-up stop: to the start") << "playing" << QStringList{"StopCd2"} << true << 1;
        QTest::newRow("playing on") << "playing" << QStringList() << false << 1;
        QTest::newRow("pause and resume") << "playing" << QStringList{"PauseCd1", "PauseCd1"} << false << 1;
    }
    void seekedAfterJumps()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, items);
        QFETCH(bool, jump);
        QFETCH(int, track);
        auto form = makeForm();
        QVERIFY(playerListed());
        setUp(form.get(), before);
        QTest::qWait(1500); // into the track
        QDBusConnection watcher = busClient(QStringLiteral("watcher"));
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("watcher")); });
        QVERIFY(watcher.connect(QString(), QString::fromLatin1(TMpris::kObjectPath),
                                QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Seeked"),
                                this, SLOT(seeked(qlonglong))));
        QTest::qWait(1200); // a look or two of the player's while nothing jumps
        m_seeks.clear();
        for (const QString &item : items) {
            testsupport::run(form.get(), item);
            QTest::qWait(500);
        }
        QTest::qWait(2500); // and a few looks after
        QCOMPARE(deviceTrack(form.get()), track);
        if (!jump) {
            QVERIFY2(m_seeks.isEmpty(), qPrintable(QString::number(m_seeks.value(0))));
            return;
        }
        QVERIFY(!m_seeks.isEmpty());
        // It landed at the start of the track (and may have played on since).
        qInfo("Seeked to %lld us", m_seeks.first());
        QVERIFY2(m_seeks.first() >= 0 && m_seeks.first() < 1000000, qPrintable(QString::number(m_seeks.first())));
    }

    // A notification server that restarts while the alarm rings: the
    // notice's id belonged to the old one, so nothing is closed on the new
    // one by that number (there it is another program's notice), the notice
    // is posted again on the new server, and the stop closes that one.
    void noticeOnARestartedServer()
    {
        sys::Clock::Install(&m_clock);
        auto restore = qScopeGuard([] { sys::Clock::Install(nullptr); });
        m_notifications.notices.clear();
        m_notifications.closed.clear();
        auto form = ringing();
        QTRY_COMPARE(wakeNotices(m_notifications).size(), 1);
        const uint first = m_notifications.next;
        // The warning of no system bus, posted on the first arming of a run
        // and withdrawn at the ring, before the wake-up's notice.
        m_notifications.closed.clear();

        FakeNotifications restarted;
        restarted.next = first - 1; // its first notice gets the number of ours
        auto back = qScopeGuard([&] {
            QDBusConnection::disconnectFromBus(QStringLiteral("notifications restarted"));
            QVERIFY(startNotifications(QStringLiteral("notifications"), &m_notifications));
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
        QVERIFY(startNotifications(QStringLiteral("notifications restarted"), &restarted));
        const uint others = restarted.Notify(QStringLiteral("Mail"), 0, QString(), QStringLiteral("New mail"),
                                             QString(), {}, {}, -1);
        QCOMPARE(others, first); // the same number, another program's notice
        QTRY_COMPARE(restarted.notices.size(), 2);
        const FakeNotifications::Notice again = restarted.notices.at(1);
        QCOMPARE(again.summary, QStringLiteral("Rise and Shine!"));
        QCOMPARE(again.body, QStringLiteral("7:05:00 AM, Track 2"));
        QCOMPARE(again.replaces, 0u);

        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(restarted.closed, QList<uint>{restarted.next});
        QTest::qWait(300);
        QCOMPARE(restarted.closed, QList<uint>{restarted.next}); // never the other program's
        QVERIFY(m_notifications.closed.isEmpty());
    }

    // A post overtaken by a newer one: the older notice that its answer
    // names is closed (it would stay, resident, for good), the newer one
    // stays until the stop. And a post that replaces the notice shown is
    // answered with its id, which stays.
    void overtakenNoticeCloses()
    {
        m_notifications.notices.clear();
        m_notifications.closed.clear();
        TWakeNotice notice;
        notice.Show(QStringLiteral("Dawnreel 4.0"), QStringLiteral("dawnreel"), QStringLiteral("Rise and Shine!"),
                    QStringLiteral("7:05:00 AM, Track 2"), QStringLiteral("Stop Alarm Bell"));
        notice.Show(QStringLiteral("Dawnreel 4.0"), QStringLiteral("dawnreel"), QStringLiteral("Rise and Shine!"),
                    QStringLiteral("7:06:00 AM, Track 3"), QStringLiteral("Stop Alarm Bell"));
        QTRY_COMPARE(m_notifications.notices.size(), 2);
        const uint older = m_notifications.next - 1, newer = m_notifications.next;
        QTRY_COMPARE(notice.Id(), newer);
        QTRY_COMPARE(m_notifications.closed, QList<uint>{older});

        m_notifications.replaceIds = true;
        auto plain = qScopeGuard([&] { m_notifications.replaceIds = false; });
        notice.Show(QStringLiteral("Dawnreel 4.0"), QStringLiteral("dawnreel"), QStringLiteral("Rise and Shine!"),
                    QStringLiteral("7:07:00 AM, Track 4"), QStringLiteral("Stop Alarm Bell"));
        notice.Show(QStringLiteral("Dawnreel 4.0"), QStringLiteral("dawnreel"), QStringLiteral("Rise and Shine!"),
                    QStringLiteral("7:08:00 AM, Track 5"), QStringLiteral("Stop Alarm Bell"));
        QTRY_COMPARE(m_notifications.notices.size(), 4);
        QCOMPARE(m_notifications.notices.at(3).replaces, newer);
        QTest::qWait(300);
        QCOMPARE(notice.Id(), newer);
        QCOMPARE(m_notifications.closed, QList<uint>{older});
        notice.Close();
        QTRY_COMPARE(m_notifications.closed, (QList<uint>{older, newer}));
    }

    // A device error shows its box as the menu's command would: with the
    // device closed, a media key's "PlayPause" (sent as a key daemon sends
    // it, without asking CanPause first) reports that no device is open.
    void deviceErrorShowsItsBox()
    {
        auto form = makeForm();
        QVERIFY(playerListed());
        form->MediaPlayer1->Close();
        QDBusConnection keys = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                             QStringLiteral("keys"));
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("keys")); });
        const testsupport::BoxSeen box = testsupport::expectBox([&] {
            keys.asyncCall(QDBusMessage::createMethodCall(
                QString::fromLatin1(TMpris::kBusName), QString::fromLatin1(TMpris::kObjectPath),
                QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Pause")));
            QTest::qWait(1500); // the command runs after the answer
        });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("No MCI device open."));
    }

    // The wake-up posts an urgent, resident notice with one action; the
    // action stops the alarm as "Stop Alarm Bell" does, and a stop from the
    // window withdraws the notice.
    void wakeUpNotice_data()
    {
        QTest::addColumn<QString>("stop"); // "notice", or the window's command
        QTest::newRow("from the notice") << "notice";
        QTest::newRow("Stop Alarm Bell") << "GradBtn4";
        QTest::newRow("Stop Cd") << "StopCd1";
    }
    void wakeUpNotice()
    {
        QFETCH(QString, stop);
        sys::Clock::Install(&m_clock);
        auto restore = qScopeGuard([] { sys::Clock::Install(nullptr); });
        m_clock.Hold();
        m_clock.Set(QDateTime(kDay, QTime(7, 5, 0)));
        auto form = makeForm(Show::Active);
        QVERIFY(form);
        m_notifications.notices.clear();
        m_notifications.closed.clear();
        form->SpinEdit4->SetText(QStringLiteral("2"));
        form->SpinEdit1->SetText(QStringLiteral("7"));
        form->SpinEdit2->SetText(QStringLiteral("5"));
        form->SpinEdit3->SetText(QStringLiteral("0"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5")); // Set Alarm
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:05:00 AM"));
        vcl::Application()->Dispatch([&] { form->Timer1Timer(form->Timer1); });
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        QTRY_COMPARE(wakeNotices(m_notifications).size(), 1);
        const FakeNotifications::Notice n = wakeNotices(m_notifications).first();
        QCOMPARE(n.summary, QStringLiteral("Rise and Shine!"));
        QCOMPARE(n.body, QStringLiteral("7:05:00 AM, Track 2"));
        QCOMPARE(n.icon, QStringLiteral("dawnreel"));
        QCOMPARE(n.actions.size(), 2);
        QCOMPARE(n.actions.at(1), QStringLiteral("Stop Alarm Bell"));
        QCOMPARE(n.hints.value(QStringLiteral("urgency")).toInt(), 2);
        QCOMPARE(n.hints.value(QStringLiteral("resident")).toBool(), true);
        QCOMPARE(heard(2), 2);
        QVERIFY(form->AMAdvLed2->LedOn());
        const uint id = m_notifications.next;

        if (stop == QLatin1String("notice")) {
            QDBusMessage action = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("ActionInvoked"));
            action << id << n.actions.at(0);
            QVERIFY(m_server.send(action));
            QTRY_COMPARE(form->Edit1->Text(), QStringLiteral("Not Yet Set"));
        } else {
            testsupport::run(form.get(), stop);
        }
        // As "Stop Alarm Bell" leaves it (the menu's Stop Cd keeps the field).
        QCOMPARE(form->Edit1->Text(), stop == QLatin1String("StopCd1") ? QStringLiteral("Wake Up")
                                                                       : QStringLiteral("Not Yet Set"));
        QCOMPARE(form->Caption(), QStringLiteral("Dawnreel 4.0 by Quellmore"));
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Dawnreel 4.0"));
        QCOMPARE(form->DRLabel1->Blink(), TDRLabel::blNone);
        QVERIFY(!form->AMAdvLed2->LedOn());
        QCOMPARE(heard(0), 0);
        QTRY_VERIFY(m_notifications.closed.contains(id));
    }

private:
    QList<QVariantMap> m_changes;
    QList<qlonglong> m_seeks;
};

QTEST_MAIN(TestFormDesktop)
#include "tst_form_desktop.moc"
