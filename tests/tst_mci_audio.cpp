// Digital playback of the CD audio device, heard on the sound server's
// monitor: the right track plays, positions follow what was heard, pause and
// resume keep the place, notices tell how a play ended, and closing a handle
// leaves the music alone.
#include "MciFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace mci;
using mcitest::Device;
using mcitest::DeviceEnv;
using mcitest::tmsfSeconds;

namespace {

// Collects the notices sent to it.
class NoticeLog : public QObject
{
public:
    NotifyTarget target()
    {
        return NotifyTarget{this, [this](MCIDEVICEID id, int code) {
                                ids << id;
                                codes << code;
                            }};
    }
    QList<MCIDEVICEID> ids;
    QList<int> codes;
};

bool isChild()
{
    return qEnvironmentVariableIsSet("DAWNREEL_MCI_CHILD");
}

// Runs one test function of this suite in a child process with extra environment.
int runChild(const char *function, const QStringList &env, QByteArray *output)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DAWNREEL_MCI_CHILD"), QStringLiteral("1"));
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// The server's sink inputs (this suite's streams: nothing else plays there).
QStringList sinkInputs()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    p.waitForFinished(5000);
    QStringList ids;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            ids << QString::fromLatin1(line.split('\t').value(0));
    return ids;
}

} // namespace

class TestMciAudio : public QObject
{
    Q_OBJECT
private:
    std::optional<mcitest::SuiteDisc> m_disc;
    mcitest::MonitorRecorder *m_recorder = nullptr;

    void startRecording()
    {
        if (!m_recorder) {
            m_recorder = new mcitest::MonitorRecorder;
            QVERIFY(m_recorder->start());
        }
        m_recorder->clear();
    }
    // The track heard in the last `seconds`, once what the monitor hears,
    // which lags a little, has caught up.
    int heardNow(double seconds)
    {
        QTest::qWait(300);
        return mcitest::heardTrack(m_recorder->last(seconds));
    }
    // Waits until the device's position has reached `tmsf`.
    static bool waitForPosition(const Device &d, quint32 tmsf, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                const quint32 p = d.position();
                return mci::TmsfTrack(p) > mci::TmsfTrack(tmsf)
                       || (mci::TmsfTrack(p) == mci::TmsfTrack(tmsf) && tmsfSeconds(p) >= tmsfSeconds(tmsf));
            },
            timeoutMs);
    }

    // The first and one past the last sample of the recording that is not
    // silent.
    static std::pair<qsizetype, qsizetype> toneSpan(const QByteArray &pcm)
    {
        const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
        const qsizetype n = pcm.size() / 4;
        qsizetype first = 0, end = n;
        while (first < n && std::abs(s[2 * first]) < 1000)
            ++first;
        while (end > first && std::abs(s[2 * (end - 1)]) < 1000)
            --end;
        return {first, end};
    }
    static double toneSeconds(const QByteArray &pcm)
    {
        const auto [first, end] = toneSpan(pcm);
        return double(end - first) / 44100;
    }

private slots:
    void initTestCase()
    {
        m_disc.emplace();
        QVERIFY(m_disc->ok());
    }
    void cleanupTestCase()
    {
        delete m_recorder;
        m_disc.reset();
    }

    void seekToTrackThreeThenPlayPlaysTrackThree()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        startRecording();
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Seek(d.id, 3), 0);
        QCOMPARE(Play(d.id), 0);
        QCOMPARE(d.modeNamed(), mcitest::Mode::Play);
        QVERIFY(waitForPosition(d, MakeTmsf(3, 0, 1, 20)));
        QCOMPARE(heardNow(0.5), 3);
        QCOMPARE(mci::TmsfTrack(d.position()), 3u);
        // The music reaches the server through the socket: the process maps
        // no memory shared with it. A PulseAudio server that took a client's
        // shared blocks can abort when that client stops while a recorder of
        // the monitor still holds some of them.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray all = maps.readAll();
        QCOMPARE(Stop(d.id), 0);
        for (const QByteArray &line : all.split('\n'))
            QVERIFY2(!line.contains("/memfd:pulseaudio") && !line.contains("/pulse-shm-"), line.constData());
    }

    void positionIsWhatWasHeard()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QElapsedTimer clock;
        QCOMPARE(Play(d.id, 5u), 0);
        clock.start();
        double last = 0;
        while (clock.elapsed() < 2000) {
            QTest::qWait(100);
            const quint32 p = d.position();
            const double heard = tmsfSeconds(p);
            const double elapsed = clock.elapsed() / 1000.0;
            QCOMPARE(mci::TmsfTrack(p), 5u);
            QVERIFY2(heard >= last, "the position went backwards");
            QVERIFY2(heard <= elapsed + 0.05,
                     qPrintable(QStringLiteral("%1 s heard after %2 s").arg(heard).arg(elapsed)));
            last = heard;
        }
        const PlaybackStats s = Stats(d.id);
        QVERIFY(s.samplesHeard <= s.samplesHanded);
        QVERIFY2(last > 1.0, qPrintable(QStringLiteral("only %1 s heard in 2 s").arg(last)));
        QCOMPARE(Stop(d.id), 0);
        // A stop leaves the disc where the music was heard last.
        const double stoppedAt = tmsfSeconds(d.position());
        QVERIFY(stoppedAt >= last && stoppedAt < last + 0.5);
    }

    // What the position says was heard is what the monitor recorded: a play
    // of the steady tone of track 5, stopped after a while, reads as far into
    // the track as the tone sounded on the sink. It never runs ahead of the
    // sound; it may stay behind by what the sink had taken but not yet played
    // (its latency), which the null sink's monitor already carries: a few
    // milliseconds on an idle machine, more where the server raised its
    // latency after a late wake-up (a loaded machine, a sanitizer build).
    void positionMatchesTheMonitor()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!m_recorder->data().isEmpty(), 5000); // a fresh recorder takes a while
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Play(d.id, 5u), 0);
        QTest::qWait(1500);
        QCOMPARE(Stop(d.id), 0);
        const double position = tmsfSeconds(d.position());
        QTest::qWait(600); // the recorder catches up
        const double recorded = toneSeconds(m_recorder->data());
        qInfo("position %.3f s, recorded %.3f s", position, recorded);
        QVERIFY2(position < recorded + 0.04 && recorded - position < 0.2,
                 qPrintable(QStringLiteral("position %1 s, recorded %2 s").arg(position).arg(recorded)));
    }

    // The last tenth of a second of a play is heard before the play ends:
    // the stream is played out, not dropped, at its end. Track 3's tone
    // passes zero where the track ends, so a tail heard to its end fades
    // into silence from a sample near zero; a dropped tail breaks off
    // wherever it was.
    void theTailOfAPlayIsHeard()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!m_recorder->data().isEmpty(), 5000);
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, MakeTmsf(3, 0, 2, 0), MakeTmsf(4, 0, 0, 0), log.target()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int>{MCI_NOTIFY_SUCCESSFUL}, 5000);
        QTest::qWait(600);
        const QByteArray pcm = m_recorder->data();
        const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
        qsizetype last = pcm.size() / 4 - 1;
        while (last > 0 && s[2 * last] == 0)
            --last;
        const QByteArray tail = pcm.mid((last + 1 - 4410) * 4, 4410 * 4);
        qInfo("recorded %.3f s of a 1 s play; the last sample %d, the last 100 ms at %.0f", toneSeconds(pcm),
              s[2 * last], mcitest::rms(tail));
        QVERIFY2(std::abs(s[2 * last]) < 1000, "the tail broke off");
        QCOMPARE(mcitest::heardTrack(tail), 3);
        QVERIFY(std::abs(mcitest::rms(tail) / (12000 / std::sqrt(2.0)) - 1) < 0.1);
        QVERIFY(toneSeconds(pcm) > 0.95);
    }

    void pauseAndResumeKeepThePlace()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        startRecording();
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, 5u, {}, log.target()), 0);
        QVERIFY(waitForPosition(d, MakeTmsf(5, 0, 1, 0)));
        QCOMPARE(Pause(d.id), 0);
        QCOMPARE(d.modeNamed(), mcitest::Mode::Pause);
        const quint32 pausedAt = d.position();
        QTest::qWait(700);
        QCOMPARE(d.tmsf(), mcitest::Tmsf{pausedAt});
        QVERIFY2(mcitest::rms(m_recorder->last(0.3)) < 100, "sound while paused");
        QTRY_COMPARE(log.codes, QList<int>{MCI_NOTIFY_ABORTED});

        QCOMPARE(Resume(d.id, log.target()), 0);
        QCOMPARE(d.modeNamed(), mcitest::Mode::Play);
        const double resumedAt = tmsfSeconds(d.position());
        QVERIFY(resumedAt >= tmsfSeconds(pausedAt) && resumedAt < tmsfSeconds(pausedAt) + 0.2);
        QVERIFY(waitForPosition(d, MakeTmsf(5, 0, 2, 0)));
        QCOMPARE(heardNow(0.4), 5);
        QCOMPARE(Stop(d.id), 0);
    }

    void theEndOfTheDiscIsNoticedAndReadsAsTheLength()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, MakeTmsf(10, 0, 3, 0), {}, log.target()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int>{MCI_NOTIFY_SUCCESSFUL}, 6000);
        QCOMPARE(log.ids, QList<MCIDEVICEID>{d.id});
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
        QCOMPARE(d.position(), d.status(MCI_STATUS_LENGTH));
    }

    void aPausedPlayStillEndsOnTime()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, MakeTmsf(10, 0, 2, 0), {}, log.target()), 0);
        QTest::qWait(500);
        QCOMPARE(Pause(d.id), 0);
        QTest::qWait(1500); // a paused second must not count as heard
        QCOMPARE(Resume(d.id, log.target()), 0);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.codes, (QList<int>{MCI_NOTIFY_ABORTED, MCI_NOTIFY_SUCCESSFUL}), 2800);
        QVERIFY2(clock.elapsed() > 800, "the play ended before the rest of the track was heard");
        QCOMPARE(d.position(), d.status(MCI_STATUS_LENGTH));
    }

    void aCutShortPlayIsNoticed_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::newRow("stop") << "stop" << int(MCI_NOTIFY_ABORTED);
        QTest::newRow("seek") << "seek" << int(MCI_NOTIFY_ABORTED);
        QTest::newRow("a new play") << "play" << int(MCI_NOTIFY_SUPERSEDED);
    }
    void aCutShortPlayIsNoticed()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, command);
        QFETCH(int, code);
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, 2u, {}, log.target()), 0);
        QTest::qWait(200);
        if (command == QLatin1String("stop"))
            QCOMPARE(Stop(d.id), 0);
        else if (command == QLatin1String("seek"))
            QCOMPARE(Seek(d.id, 4), 0);
        else
            QCOMPARE(Play(d.id, 6u), 0);
        QTRY_COMPARE(log.codes, QList<int>{code});
        QCOMPARE(d.mode(), quint32(command == QLatin1String("play") ? MCI_MODE_PLAY : MCI_MODE_STOP));
        if (command == QLatin1String("seek"))
            QCOMPARE(d.position(), 4u);
        QCOMPARE(Stop(d.id), 0);
    }

    void closeAndOpenKeepTheMusic()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        startRecording();
        NoticeLog log;
        MCIDEVICEID first = 0;
        QCOMPARE(Open(OpenParams{}, &first), 0);
        QCOMPARE(SetTimeFormat(first, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Play(first, 2u, {}, log.target()), 0);
        QTest::qWait(300);
        QCOMPARE(Close(first), 0);
        QTRY_COMPARE(log.codes, QList<int>{MCI_NOTIFY_ABORTED}); // the closed handle hears no more

        Device again;
        QCOMPARE(SetTimeFormat(again.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(again.modeNamed(), mcitest::Mode::Play);
        const double before = tmsfSeconds(again.position());
        QTest::qWait(800);
        QVERIFY(tmsfSeconds(again.position()) > before + 0.4);
        QCOMPARE(mcitest::heardTrack(m_recorder->last(0.4)), 2);
        QCOMPARE(Stop(again.id), 0);
    }

    // With no sound server, a play is refused with a stored code, its notice
    // tells of the failure, and nothing breaks.
    // The alarm's output opened ahead of its play waits silent; the alarm's
    // play takes that very stream and is heard from it. A plain play, a stop
    // or a play that does not come in time leaves no stream of it behind.
    void theAlarmsOutputOpensAhead_data()
    {
        QTest::addColumn<QString>("then");
        for (const char *then : {"alarm play", "plain play", "stop", "no play"})
            QTest::newRow(then) << QString::fromLatin1(then);
    }
    void theAlarmsOutputOpensAhead()
    {
        QFETCH(QString, then);
        TESTSUPPORT_REQUIRE_AUDIO();
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputs(), QStringList(), 5000); // the row before has gone
        startRecording();
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Seek(d.id, 2), 0);
        QCOMPARE(PrepareAlarmPlay(d.id), 0);
        const QStringList ahead = sinkInputs();
        QCOMPARE(ahead.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->last(0.3).size() >= 4 * 13230, 5000); // a fresh recorder takes a while
        QTest::qWait(600); // what the monitor still had of the row before
        QCOMPARE(mcitest::heardTrack(m_recorder->last(0.3)), 0); // silent
        if (then == QLatin1String("alarm play") || then == QLatin1String("plain play")) {
            const bool alarm = then == QLatin1String("alarm play");
            if (alarm)
                QCOMPARE(MarkAlarmPlay(d.id), 0);
            QCOMPARE(Play(d.id), 0);
            QVERIFY(waitForPosition(d, MakeTmsf(2, 0, 1, 0)));
            QCOMPARE(heardNow(0.5), 2);
            QCOMPARE(sinkInputs().size(), 1);
            QCOMPARE(sinkInputs() == ahead, alarm);
            QCOMPARE(Stop(d.id), 0);
        } else if (then == QLatin1String("stop")) {
            QCOMPARE(Stop(d.id), 0);
        } else {
            QTest::qWait(3000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputs(), QStringList(), 2000);
    }

    void playWithoutASoundServerIsRefused()
    {
        if (!isChild()) {
            QByteArray out;
            const int rc = runChild("playWithoutASoundServerIsRefused",
                                    {QStringLiteral("PULSE_SERVER=unix:/nonexistent/dawnreel-test")}, &out);
            QVERIFY2(rc == 0, out.constData());
            return;
        }
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Seek(d.id, 3), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, {}, {}, log.target()), int(MCIERR_CD_NO_AUDIO_OUTPUT));
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
        QCOMPARE(d.position(), 3u);
        // The refusal reaches the notice's receiver too, as a failed play.
        QTRY_COMPARE(log.codes, QList<int>{MCI_NOTIFY_FAILURE});
        QVERIFY(!GetErrorString(MCIERR_CD_NO_AUDIO_OUTPUT).isEmpty());
    }

    // The program may end while the music plays: the playback ends with it, cleanly.
    void theProgramEndsWhileTheMusicPlays()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        if (!isChild()) {
            QByteArray out;
            QElapsedTimer clock;
            clock.start();
            const int rc = runChild("theProgramEndsWhileTheMusicPlays", {}, &out);
            QVERIFY2(rc == 0, out.constData());
            QVERIFY(clock.elapsed() < 20000);
            return;
        }
        MCIDEVICEID id = 0;
        QCOMPARE(Open(OpenParams{}, &id), 0);
        QCOMPARE(Play(id), 0);
        QTest::qWait(300);
        // The handle stays open and the music plays on as the test ends.
    }
};

QTEST_MAIN(TestMciAudio)
#include "tst_mci_audio.moc"
