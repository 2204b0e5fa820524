// The CD device when things go wrong: the sound server goes away and comes
// back (or first appears after start-up), the sound server's client library
// cannot be loaded, a disc image is cut short while it plays, data tracks lie
// before and between the music. Each test runs its own sound server, started
// and killed inside the test.
#include "MciFixture.h"

#include "RipFiles.h"
#include "platform/mci/AlarmVolume.h"
#include "platform/mci/Chime.h"
#include "platform/mci/SoundOutput.h"

#include <libcue.h>

#include <dlfcn.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace mci;
using mcitest::Device;
using mcitest::DeviceEnv;
using mcitest::PrivateServer;

namespace {

class NoticeLog : public QObject
{
public:
    NotifyTarget target()
    {
        return NotifyTarget{this, [this](MCIDEVICEID, int code) { codes << code; }};
    }
    QList<int> codes;
};

// A recorder of the private server's sink that has begun to deliver.
std::unique_ptr<mcitest::MonitorRecorder> recording()
{
    auto r = std::make_unique<mcitest::MonitorRecorder>();
    if (!r->start() || !QTest::qWaitFor([&] { return r->data().size() > 0; }, 5000))
        return nullptr;
    return r;
}

// Seconds from byte `mark` of a recording to its first audible sample; -1 if none.
double firstSoundAfter(const QByteArray &pcm, qsizetype mark)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    for (qsizetype i = mark / 4; i < pcm.size() / 4; ++i)
        if (std::abs(s[2 * i]) > 2000)
            return double(i - mark / 4) / 44100.0;
    return -1;
}

// The device on `cue`, playing to a private sound server whose sink is
// recorded: what the damaged discs are played on.
struct PlayRig
{
    explicit PlayRig(const QString &cue) : env(cue) {}
    // The server up, its recording under way, the device open in TMSF.
    bool start()
    {
        if (!server.start() || !(rec = recording()))
            return false;
        device.emplace();
        return device->rc == 0 && SetTimeFormat(device->id, MCI_FORMAT_TMSF) == 0;
    }
    // The recorder, the device and the notices, once started.
    std::tuple<mcitest::MonitorRecorder &, Device &, NoticeLog &> parts() { return {*rec, *device, log}; }
    DeviceEnv env;
    PrivateServer server;
    std::unique_ptr<mcitest::MonitorRecorder> rec;
    std::optional<Device> device;
    NoticeLog log;
};

// Set for the copy of this suite that runs without the sound library.
constexpr char kWithoutSoundLibrary[] = "DAWNREEL_TEST_WITHOUT_SOUND_LIBRARY";

} // namespace

// Run by TestMciFaults::aMissingSoundLibraryFailsThePlay in a process of its
// own, which finds a broken libpulse.so.0 first on its library path, while
// the sound server is up: every use of sound fails as without a server, and
// nothing crashes.
class WithoutSoundLibrary : public QObject
{
    Q_OBJECT
private slots:
    void soundFailsAsWithoutAServer()
    {
        mcitest::ToneDisc disc;
        QVERIFY(disc.ok());
        DeviceEnv env(disc.cue());
        Device d;
        QCOMPARE(d.rc, 0);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;
        QCOMPARE(Play(d.id, 3, {}, log.target()), int(MCIERR_CD_NO_AUDIO_OUTPUT));
        QTRY_COMPARE(log.codes, QList<int>{MCI_NOTIFY_FAILURE});
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);

        QString why;
        QVERIFY(!SoundOutput::Open(44100, 44100, QStringLiteral("probe"), &why));
        QVERIFY2(why.startsWith(QLatin1String("the sound server does not answer: libpulse.so.0 ")),
                 qPrintable(why));
        qInfo("why: %s", qPrintable(why));

        Chime chime;
        chime.Start();
        QTest::qWait(300);
        chime.Stop();
        AlarmVolume::Raise();
        AlarmVolume::Restore();
    }
};

class TestMciFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Each test starts its server; without the program, none can be tested.
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
            if (qgetenv("DAWNREEL_REQUIRE_AUDIO") == "1")
                QFAIL("pulseaudio is not installed, and DAWNREEL_REQUIRE_AUDIO=1");
            QSKIP("pulseaudio is not installed");
        }
    }

    // The next play, resume or chime after the server came back is heard,
    // without a restart.
    void theSoundServerComesBack_data()
    {
        QTest::addColumn<bool>("serverAtStart");
        QTest::addColumn<bool>("paused");
        QTest::newRow("killed during a play") << true << false;
        QTest::newRow("killed while paused") << true << true;
        QTest::newRow("first there after start-up") << false << false;
    }
    void theSoundServerComesBack()
    {
        QFETCH(bool, serverAtStart);
        QFETCH(bool, paused);
        mcitest::ToneDisc disc;
        QVERIFY(disc.ok());
        DeviceEnv env(disc.cue());
        PrivateServer server;
        Device d;
        QCOMPARE(d.rc, 0);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        NoticeLog log;

        if (serverAtStart) {
            QVERIFY(server.start());
            auto rec = recording();
            QVERIFY(rec);
            QCOMPARE(Play(d.id, 3, {}, log.target()), 0);
            QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec->last(0.4)), 3, 4000);
            if (paused)
                QCOMPARE(Pause(d.id), 0);
            rec.reset();
            server.kill();
            if (!paused) {
                // The play ends with a failure notice, and the disc stands still.
                QTRY_VERIFY_WITH_TIMEOUT(log.codes.contains(MCI_NOTIFY_FAILURE), 3000);
                QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
            }
            QTest::qWait(5000);
        } else {
            // No server: refused with a stored code, and the notice tells of the failure.
            QCOMPARE(Play(d.id, 3, {}, log.target()), int(MCIERR_CD_NO_AUDIO_OUTPUT));
            QTRY_COMPARE(log.codes, QList<int>{MCI_NOTIFY_FAILURE});
            QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
        }

        QVERIFY(server.start());
        auto rec = recording();
        QVERIFY(rec);
        QTest::qWait(500); // the recording has caught up with the clock
        const qsizetype mark = rec->data().size();
        if (paused)
            QCOMPARE(Resume(d.id, log.target()), 0);
        else
            QCOMPARE(Play(d.id, 3, {}, log.target()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec->last(0.4)), 3, 5000);
        const PlaybackStats stats = Stats(d.id);
        qInfo("server back: first sound heard %.0f ms after the %s (handed to the output after %.0f ms)",
              firstSoundAfter(rec->data(), mark) * 1000, paused ? "resume" : "play",
              (stats.firstSampleHandedNs - stats.playStartedNs) / 1e6);
        QCOMPARE(Stop(d.id), 0);

        // The wake-up chime finds the server again too.
        Chime chime;
        rec->clear();
        chime.Start();
        QTRY_VERIFY_WITH_TIMEOUT(rec->data().size() > 44100 * 4 && mcitest::rms(rec->last(0.5)) > 500, 5000);
        const QByteArray heard = rec->last(1.0);
        QVERIFY(mcitest::goertzel(heard, Chime::kStrikeHz) > 20 * mcitest::goertzel(heard, 1000.0));
        chime.Stop();
    }

    // Plays stopped while a recorder of the sink's monitor still holds some
    // of their sound leave the server standing, though it is held up where
    // a client leaves, as a busy machine holds it: a server (PulseAudio 16, 17)
    // that has a leaving client's shared blocks to copy there aborts.
    void stopsLeaveAHeldUpServerStanding()
    {
        mcitest::ToneDisc disc;
        QVERIFY(disc.ok());
        DeviceEnv env(disc.cue());
        PrivateServer::Options options;
        options.preload = QStringLiteral(DAWNREEL_SERVER_STALL);
        PrivateServer server(options);
        QVERIFY(server.start());
        auto rec = recording();
        QVERIFY(rec);
        Device d;
        QCOMPARE(d.rc, 0);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        for (int play = 1; play <= 8; ++play) {
            QCOMPARE(Play(d.id, 3), 0);
            QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec->last(0.3)), 3, 4000);
            QCOMPARE(Stop(d.id), 0);
            // Time for the server to see the client leave, and to copy.
            QTest::qWait(300);
            QVERIFY2(server.running(),
                     qPrintable(QStringLiteral("the server ended after stop %1; its log ends:\n%2")
                                    .arg(play)
                                    .arg(QString::fromLocal8Bit(server.log().right(3000)))));
        }
        // Nothing of the program's was left in the server to copy.
        QVERIFY(!server.log().contains("stalled at a client's leaving"));
    }

    // A sound library that can't be loaded, or lacks a function, fails every
    // play as a missing server does, and says so naming the library.
    void aMissingSoundLibraryFailsThePlay_data()
    {
        QTest::addColumn<bool>("empty"); // else another library under its name
        QTest::addColumn<QString>("says");
        QTest::newRow("unloadable") << true << "libpulse.so.0 cannot be loaded: ";
        QTest::newRow("without its functions") << false << "libpulse.so.0 lacks pa_";
    }
    void aMissingSoundLibraryFailsThePlay()
    {
        QFETCH(bool, empty);
        QFETCH(QString, says);
        QTemporaryDir libs;
        const QString standIn = libs.filePath(QStringLiteral("libpulse.so.0"));
        if (empty) {
            QVERIFY(ripfiles::writeText(standIn, QByteArray()));
        } else {
            Dl_info info{};
            QVERIFY(dladdr(reinterpret_cast<void *>(&cue_parse_string), &info) && info.dli_fname);
            QVERIFY(QFile::copy(QFile::decodeName(info.dli_fname), standIn));
        }
        PrivateServer server;
        QVERIFY(server.start());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libs.path());
        env.insert(QString::fromLatin1(kWithoutSoundLibrary), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(says), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("; nothing can be played")), qPrintable(out));
    }

    // An image cut short while it plays ends the play with a failure notice;
    // so does every later play of it.
    void aTruncatedImageEndsThePlay_data() { ripfiles::addImageReaderRows("Cut Short.bin"); }
    void aTruncatedImageEndsThePlay()
    {
        QFETCH(QString, bin);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        const ripfiles::Samples music = ripfiles::tones({{1, 20}, {2, 20}});
        QVERIFY(ripfiles::writeRaw(dir.filePath(bin), music));
        QVERIFY(ripfiles::writeText(dir.filePath("disc.cue"),
                                    "FILE \"" + bin.toUtf8()
                                        + "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                                          "  TRACK 02 AUDIO\r\n    INDEX 01 00:20:00\r\n"));
        PlayRig rig(dir.filePath("disc.cue"));
        QVERIFY(rig.start());
        auto [rec, d, log] = rig.parts();
        QCOMPARE(Play(d.id, 1, {}, log.target()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec.last(0.4)), 1, 4000);

        QVERIFY(QFile::resize(dir.filePath(bin), 2352 * 75)); // one second is left
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(log.codes.contains(MCI_NOTIFY_FAILURE), 3000);
        qInfo("failure notice %lld ms after the image was cut short", qint64(clock.elapsed()));
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);

        // Played again, it says so again.
        log.codes.clear();
        QCOMPARE(Play(d.id, 2, {}, log.target()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int>{MCI_NOTIFY_FAILURE}, 3000);
    }

    // Isolated bad sectors are heard as silence and the play goes on.
    void aFewBadSectorsPlayOn()
    {
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        // A WAVE file cut short while it plays: the virtual disc counts the
        // missing sectors as unreadable, 1.5 seconds on end.
        QVERIFY(ripfiles::writeAudio(dir.filePath("one.wav"), ripfiles::tone(1, 10), ripfiles::kWav));
        QVERIFY(ripfiles::writeAudio(dir.filePath("two.wav"), ripfiles::tone(2, 2), ripfiles::kWav));
        QVERIFY(
            ripfiles::writeText(dir.filePath("disc.cue"),
                                "FILE \"one.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                                "FILE \"two.wav\" WAVE\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n"));
        PlayRig rig(dir.filePath("disc.cue"));
        QVERIFY(rig.start());
        auto [rec, d, log] = rig.parts();
        QCOMPARE(Play(d.id, 1, {}, log.target()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec.last(0.4)), 1, 4000);
        QVERIFY(QFile::resize(dir.filePath("one.wav"), 44 + 44100 * 4 * 17 / 2)); // 8.5 s are left
        QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec.last(0.4)), 2, 12000);
        QVERIFY(!log.codes.contains(MCI_NOTIFY_FAILURE));
        QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int>{MCI_NOTIFY_SUCCESSFUL}, 6000);
    }

    // Data tracks are skipped, before the music and between it.
    void dataTracksAreSkipped_data() { ripfiles::addImageReaderRows("Enhanced.bin"); }
    void dataTracksAreSkipped()
    {
        QFETCH(QString, bin);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        // Data 5 s, music 2 s (tone 2), data 5 s, music 2 s (tone 4). The
        // data tracks hold a tone of their own, which must never be heard.
        const ripfiles::Samples image = ripfiles::tones({{9, 5}, {2, 2}, {9, 5}, {4, 2}});
        QVERIFY(ripfiles::writeRaw(dir.filePath(bin), image));
        QVERIFY(ripfiles::writeText(dir.filePath("disc.cue"),
                                    "FILE \"" + bin.toUtf8()
                                        + "\" BINARY\r\n"
                                          "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                                          "  TRACK 02 AUDIO\r\n    INDEX 01 00:05:00\r\n"
                                          "  TRACK 03 MODE1/2352\r\n    INDEX 01 00:07:00\r\n"
                                          "  TRACK 04 AUDIO\r\n    INDEX 01 00:12:00\r\n"));
        PlayRig rig(dir.filePath("disc.cue"));
        QVERIFY(rig.start());
        auto [rec, d, log] = rig.parts();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Play(d.id, 1, {}, log.target()), 0); // starts in the data track
        QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec.last(0.3)), 2, 1500);
        QTRY_COMPARE_WITH_TIMEOUT(mcitest::heardTrack(rec.last(0.3)), 4, 4000);
        QVERIFY2(clock.elapsed() < 5000, "the data track between was played as silence");
        QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int>{MCI_NOTIFY_SUCCESSFUL}, 4000);
        QCOMPARE(d.position(), d.status(MCI_STATUS_LENGTH));
        const QByteArray &all = rec.data();
        for (qsizetype at = 0; at + 4 * 11025 <= all.size(); at += 4 * 11025)
            QVERIFY2(mcitest::heardTrack(all.mid(at, 4 * 11025)) != 9, "a data track was heard");
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(kWithoutSoundLibrary)) {
        WithoutSoundLibrary child;
        return QTest::qExec(&child, argc, argv);
    }
    TestMciFaults suite;
    return QTest::qExec(&suite, argc, argv);
}
#include "tst_mci_faults.moc"
