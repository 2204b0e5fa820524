// The wake-up on a muted or turned-down output, through the real window on a
// sound server of the suite's own with two null sinks: the output is raised
// to be heard at the alarm's second and given back as it was at each way the
// alarm ends (the stop commands, the end of the disc, the Exit command,
// SIGTERM), unless the user changed it meanwhile. The output raised is the
// one the alarm's stream plays on, not the default one, and each one it
// moves to; under flat volumes the stream does not lift its output. Plain
// playback never touches the output. The levels measured on the monitor
// are printed.
#include "FormTestBase.h"
#include "MciFixture.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/mci/Chime.h"
#include "platform/mci/DiscImageWriter.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TermSignal.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kNorm = 65536; // PA_VOLUME_NORM
constexpr int kWakeUpTrack = 2;

// A null sink's mute and volume (its first channel, in the server's units).
struct SinkState
{
    bool muted = false;
    int volume = kNorm;
    bool operator==(const SinkState &o) const
    {
        return muted == o.muted && std::abs(volume - o.volume) <= kNorm / 100;
    }
};

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

SinkState sinkState(const QString &sink = QStringLiteral("null"))
{
    SinkState s;
    s.muted = pactl({QStringLiteral("get-sink-mute"), sink}).contains(QLatin1String("yes"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(":\\s*(\\d+)\\s*/"))
                                          .match(pactl({QStringLiteral("get-sink-volume"), sink}));
    s.volume = m.hasMatch() ? m.captured(1).toInt() : -1;
    return s;
}

void setSink(const SinkState &s, const QString &sink = QStringLiteral("null"))
{
    pactl({QStringLiteral("set-sink-volume"), sink, QString::number(s.volume)});
    pactl({QStringLiteral("set-sink-mute"), sink, s.muted ? QStringLiteral("1") : QStringLiteral("0")});
}

// The index of the one stream playing now, or an empty text.
QString streamIndex()
{
    const QStringList lines = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.size() == 1 ? lines.first().section(QLatin1Char('\t'), 0, 0) : QString();
}

// What the sink does to a full-volume stream: the cube of its volume.
double sinkGain(int volume)
{
    return std::pow(double(volume) / kNorm, 3);
}

// The roles of the streams playing now.
QStringList streamRoles()
{
    QStringList roles;
    const QString out = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    auto it = QRegularExpression(QStringLiteral("media\\.role = \"(\\w+)\"")).globalMatch(out);
    while (it.hasNext())
        roles << it.next().captured(1);
    return roles;
}

void tick(TForm1 *form)
{
    vcl::Dispatch(form->Timer1->OnTimer, form->Timer1);
}

} // namespace

Q_DECLARE_METATYPE(SinkState)

class TestFormAlarmVolume : public testsupport::FormTestBase
{
    Q_OBJECT
    sys::SettableClock m_clock;
    std::unique_ptr<mcitest::PrivateServer> m_server;
    bool m_movedAStream = false;
    mcitest::MonitorRecorder m_recorder;
    QElapsedTimer m_rang; // since the alarm's tick
    const bool m_child = qEnvironmentVariableIsSet("DAWNREEL_TEST_ALARM_CHILD");

    void at(const QTime &time)
    {
        m_clock.Hold();
        m_clock.Set(QDateTime(QDate(2024, 3, 1), time));
    }

    // A shown, active window, the focus in the track box.
    std::unique_ptr<TForm1> activeForm()
    {
        auto form = makeForm(Show::Active);
        form->SpinEdit4->setFocus(Qt::OtherFocusReason);
        return form;
    }

    // The window, the alarm set for 7:05:00 AM on the wake-up track, and the
    // tick of that second.
    std::unique_ptr<TForm1> wakeUp()
    {
        at(QTime(6, 0));
        auto form = activeForm();
        form->SpinEdit4->SetText(QString::number(kWakeUpTrack));
        form->SpinEdit1->SetText(QStringLiteral("7"));
        form->SpinEdit2->SetText(QStringLiteral("5"));
        form->SpinEdit3->SetText(QStringLiteral("0"));
        form->CheckBox1->SetChecked(true);
        testsupport::run(form.get(), QStringLiteral("GradBtn5"));
        at(QTime(7, 5));
        m_rang.start();
        tick(form.get());
        return form;
    }

    // Waits until the output is raised as the alarm raises `before`, then
    // measures what its monitor hears; returns its level (RMS).
    double heardRaised(const SinkState &before, int *track, const QString &sink = QStringLiteral("null"),
                       mcitest::MonitorRecorder *recorder = nullptr)
    {
        const SinkState raised{false, std::max(before.volume, kNorm / 2)};
        [&] { QTRY_COMPARE_WITH_TIMEOUT(sinkState(sink), raised, 3000); }();
        if (m_rang.isValid())
            qInfo("%s raised %lld ms after the alarm's tick", qPrintable(sink), m_rang.elapsed());
        QTest::qWait(500);
        const QByteArray heard = (recorder ? recorder : &m_recorder)->last(0.3);
        *track = mcitest::heardTrack(heard, 3);
        return mcitest::rms(heard);
    }

    // The level a full-scale test tone has on the raised output.
    static double expectedLevel(const SinkState &before)
    {
        return 12000 / std::sqrt(2.0) * sinkGain(std::max(before.volume, kNorm / 2));
    }

    static void addStates()
    {
        QTest::addColumn<SinkState>("before");
        QTest::newRow("muted") << SinkState{true, kNorm};
        QTest::newRow("10 %") << SinkState{false, kNorm / 10};
        QTest::newRow("80 %") << SinkState{false, kNorm * 8 / 10};
        QTest::newRow("muted at 10 %") << SinkState{true, kNorm / 10};
    }

private slots:
    void initTestCase()
    {
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(kWakeUpTrack, 8));
        sys::Clock::Install(&m_clock);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        // What the output's keeper did, to read beside a failure.
        QLoggingCategory::setFilterRules(QStringLiteral("dawnreel.sound.alarmvolume.info=true"));
        if (m_child)
            return; // the parent's sound server and recorder serve
        TESTSUPPORT_REQUIRE_AUDIO();
        m_server = std::make_unique<mcitest::PrivateServer>(
            mcitest::PrivateServer::Options{{QStringLiteral("null"), QStringLiteral("second")}, false, {}});
        QVERIFY(m_server->start());
        QVERIFY(m_recorder.start());
        QTRY_VERIFY_WITH_TIMEOUT(!m_recorder.data().isEmpty(), 5000); // a fresh recorder takes a while
    }
    void cleanupTestCase()
    {
        m_recorder.stop();
        m_server.reset();
        sys::Clock::Install(nullptr);
    }
    void cleanup()
    {
        stopDrive(m_cue);
        // A server that remembers where a stream of the role "alarm" was
        // moved (WirePlumber) sends the next alarm's there: the rows after a
        // move start from a server that has forgotten it.
        if (std::exchange(m_movedAStream, false))
            QVERIFY(m_server->forgetStreams());
        if (!m_child) {
            setSink(SinkState{});
            setSink(SinkState{}, QStringLiteral("second"));
        }
    }

    // The table: the output before the alarm x how the alarm ends. The
    // wake-up's tone is heard at the raised level, its stream has the role
    // "alarm", and afterwards the output is as it was.
    void givenBack_data()
    {
        QTest::addColumn<SinkState>("before");
        QTest::addColumn<QString>("end");
        const std::pair<const char *, SinkState> states[] = {
            {"muted", {true, kNorm}},
            {"10 %", {false, kNorm / 10}},
            {"80 %", {false, kNorm * 8 / 10}},
            {"muted at 10 %", {true, kNorm / 10}},
        };
        for (const auto &[name, state] : states)
            for (const char *end : {"GradBtn4", "StopAlarm1", "disc end", "Exit1"})
                QTest::addRow("%s, %s", name, end) << state << QString::fromLatin1(end);
    }
    void givenBack()
    {
        QFETCH(SinkState, before);
        QFETCH(QString, end);
        setSink(before);
        QCOMPARE(sinkState(), before);
        auto form = wakeUp();
        int track = 0;
        const double level = heardRaised(before, &track);
        qInfo("monitor level %.0f (expected %.0f)", level, expectedLevel(before));
        QCOMPARE(track, kWakeUpTrack);
        QVERIFY2(std::abs(level / expectedLevel(before) - 1) < 0.25, qPrintable(QString::number(level)));
        QCOMPARE(streamRoles(), QStringList{QStringLiteral("alarm")});

        if (end == QLatin1String("disc end"))
            QTRY_COMPARE_WITH_TIMEOUT(streamRoles(), QStringList(), 12000);
        else
            testsupport::run(form.get(), end);
        QTRY_COMPARE_WITH_TIMEOUT(sinkState(), before, 3000);
    }

    // The output raised is the one the alarm's stream plays on: one that the
    // sound server chose for it (here the program's own default sink, as a
    // routing rule of the server's would), which is not the default output,
    // or one it moves to while it rings (a headset plugged in). Each output
    // raised is given back at the stop; the default output that the stream
    // never played on is left alone.
    void outputOfTheStream_data()
    {
        QTest::addColumn<bool>("routed"); // to the second sink from the start
        QTest::addColumn<bool>("moved");  // to the second sink while ringing
        QTest::newRow("routed to another output") << true << false;
        QTest::newRow("moved to another output") << false << true;
    }
    void outputOfTheStream()
    {
        QFETCH(bool, routed);
        QFETCH(bool, moved);
        const QString second = QStringLiteral("second");
        const SinkState before{true, kNorm / 10};
        setSink(before);
        setSink(before, second);
        mcitest::MonitorRecorder secondHeard;
        QVERIFY(secondHeard.start(second));
        QTRY_VERIFY_WITH_TIMEOUT(!secondHeard.data().isEmpty(), 5000);
        std::optional<testsupport::EnvGuard> route;
        if (routed)
            route.emplace("PULSE_SINK", "second");
        auto form = wakeUp();
        int track = 0;
        if (moved) {
            QTRY_COMPARE_WITH_TIMEOUT(sinkState(), (SinkState{false, kNorm / 2}), 3000);
            const QString stream = streamIndex();
            QVERIFY(!stream.isEmpty());
            pactl({QStringLiteral("move-sink-input"), stream, second});
            m_movedAStream = true;
            QTest::qWait(500); // the moved stream plays on from what it has buffered
        }
        const double level = heardRaised(before, &track, second, &secondHeard);
        qInfo("monitor level %.0f (expected %.0f)", level, expectedLevel(before));
        QCOMPARE(track, kWakeUpTrack);
        QVERIFY2(std::abs(level / expectedLevel(before) - 1) < 0.25, qPrintable(QString::number(level)));
        if (routed)
            QCOMPARE(sinkState(), before); // the default output: the stream never played there

        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE_WITH_TIMEOUT(sinkState(second), before, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(sinkState(), before, 3000);
    }

    // Under flat volumes the loudest stream sets its output's volume: the
    // alarm's stream, at full volume, must not lift the output to its
    // maximum itself, and what the alarm raised is given back. On a server
    // of the test's own with flat volumes.
    void flatVolumes_data() { addStates(); }
    void flatVolumes()
    {
        QFETCH(SinkState, before);
        mcitest::PrivateServer flat(mcitest::PrivateServer::Options{{QStringLiteral("null")}, true, {}});
        QVERIFY(flat.start());
        mcitest::MonitorRecorder heard;
        QVERIFY(heard.start());
        QTRY_VERIFY_WITH_TIMEOUT(!heard.data().isEmpty(), 5000);
        setSink(before);
        QCOMPARE(sinkState(), before);
        auto form = wakeUp();
        int track = 0;
        const double level = heardRaised(before, &track, QStringLiteral("null"), &heard);
        qInfo("monitor level %.0f (expected %.0f)", level, expectedLevel(before));
        QCOMPARE(track, kWakeUpTrack);
        QVERIFY2(std::abs(level / expectedLevel(before) - 1) < 0.25, qPrintable(QString::number(level)));
        QTest::qWait(500);
        QCOMPARE(sinkState(), (SinkState{false, std::max(before.volume, kNorm / 2)})); // not lifted further
        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE_WITH_TIMEOUT(sinkState(), before, 3000);
        stopDrive(m_cue);
        QTest::qWait(300);
        QCOMPARE(sinkState(), before); // and so it stays once the stream has gone
    }

    // SIGTERM while ringing ends the program's event loop as Exit does, and
    // the output is given back before the program ends. Run in a child
    // process, which this same test runs as.
    void sigtermGivesBack_data() { addStates(); }
    void sigtermGivesBack()
    {
        if (m_child) {
            auto form = wakeUp();
            sys::QuitOnTermSignals();
            std::fputs("ringing\n", stdout);
            std::fflush(stdout);
            QCOMPARE(QCoreApplication::exec(), 0);
            return;
        }
        QFETCH(SinkState, before);
        setSink(before);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DAWNREEL_TEST_ALARM_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("sigtermGivesBack:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QTRY_VERIFY2_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("ringing"),
                                  out + child.readAllStandardError(), 10000);
        int track = 0;
        const double level = heardRaised(before, &track);
        qInfo("monitor level %.0f (expected %.0f)", level, expectedLevel(before));
        QCOMPARE(track, kWakeUpTrack);
        QVERIFY2(std::abs(level / expectedLevel(before) - 1) < 0.25, qPrintable(QString::number(level)));

        ::kill(pid_t(child.processId()), SIGTERM);
        QVERIFY(child.waitForFinished(10000));
        out += child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
        QCOMPARE(sinkState(), before); // given back before the program ended
    }

    // The user turns the output up while it rings: they have taken charge,
    // and the stop gives nothing back.
    void userTookCharge()
    {
        const SinkState before{true, kNorm / 10};
        setSink(before);
        auto form = wakeUp();
        int track = 0;
        heardRaised(before, &track);
        const SinkState mine{false, kNorm * 9 / 10};
        setSink(mine);
        QTest::qWait(300);
        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QTest::qWait(1000);
        QCOMPARE(sinkState(), mine);
    }

    // Plain playback from the menu on a muted output: it stays muted and
    // silent, its stream is music.
    void plainPlayStaysMuted()
    {
        const SinkState before{true, kNorm * 8 / 10};
        setSink(before);
        auto form = makeForm(Show::Hidden);
        testsupport::run(form.get(), QStringLiteral("PlayCd1"));
        QTRY_COMPARE_WITH_TIMEOUT(streamRoles(), QStringList{QStringLiteral("music")}, 3000);
        QTest::qWait(800);
        const double level = mcitest::rms(m_recorder.last(0.5));
        qInfo("monitor level %.0f", level);
        QVERIFY2(level < 5, qPrintable(QString::number(level)));
        QCOMPARE(sinkState(), before);
        testsupport::run(form.get(), QStringLiteral("StopCd1"));
        QTest::qWait(300);
        QCOMPARE(sinkState(), before);
    }

    // A disc that can't be read after arming: the chime rings instead, with
    // the role "alarm", heard on the muted output; the stop gives it back.
    void chimeOnAMutedOutput()
    {
        const SinkState before{true, kNorm};
        setSink(before);
        QTemporaryDir dir;
        const QString cue = testsupport::makeToneDisc(dir.path(), 3, 8);
        QVERIFY(!cue.isEmpty());
        const QString saved = m_cue;
        m_cue = cue;
        auto restoreCue = qScopeGuard([&] { m_cue = saved; });
        at(QTime(6, 0));
        auto form = activeForm();
        form->SpinEdit4->SetText(QStringLiteral("2"));
        form->SpinEdit1->SetText(QStringLiteral("7"));
        form->SpinEdit2->SetText(QStringLiteral("5"));
        form->SpinEdit3->SetText(QStringLiteral("0"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5"));
        QVERIFY(QFile::resize(dir.filePath(QStringLiteral("tones.bin")), 0));
        at(QTime(7, 5));
        tick(form.get());
        QTRY_VERIFY_WITH_TIMEOUT(form->ChimeRinging(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(streamRoles(), QStringList{QStringLiteral("alarm")}, 3000);
        QTest::qWait(600);
        const QByteArray heard = m_recorder.last(0.5);
        qInfo("monitor level %.0f", mcitest::rms(heard));
        QVERIFY(mcitest::rms(heard) > 300);
        QVERIFY(mcitest::goertzel(heard, mci::Chime::kStrikeHz) > 10 * mcitest::goertzel(heard, 1000));
        testsupport::run(form.get(), QStringLiteral("StopAlarm1"));
        QTRY_COMPARE_WITH_TIMEOUT(sinkState(), before, 3000);
    }

    // The sound server goes away while the raised output rings: the wake-up
    // falls back to the chime and then to the bell and the window, and the
    // stop returns at once; nothing waits for the server that is gone. Only
    // tests that need no server follow.
    void serverGoneWhileRinging()
    {
        const SinkState before{true, kNorm / 10};
        setSink(before);
        auto form = wakeUp();
        int track = 0;
        heardRaised(before, &track);
        m_recorder.stop();
        m_server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(form->BellRinging(), 8000);
        QElapsedTimer clock;
        clock.start();
        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!form->BellRinging());
    }

    // Stopping the chime while its output still waits for a server that
    // does not answer returns at once.
    void chimeStopDoesNotWait()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("native")));
        const int mute = ::socket(AF_UNIX, SOCK_STREAM, 0); // takes connections, never answers
        auto closeMute = qScopeGuard([mute] { ::close(mute); });
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        QVERIFY(::bind(mute, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(mute, 4) == 0);
        testsupport::EnvGuard server("PULSE_SERVER", "unix:" + path);
        mci::Chime chime;
        chime.Start();
        QTest::qWait(200); // the chime's thread is inside its connect now
        QElapsedTimer clock;
        clock.start();
        chime.Stop();
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!chime.Ringing());
    }
};

QTEST_MAIN(TestFormAlarmVolume)
#include "tst_form_alarmvolume.moc"
