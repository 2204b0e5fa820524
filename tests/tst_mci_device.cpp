// The CD audio device's commands on a disc image, through libcdio: opening
// and its refusals, positions in every time format, handles sharing one drive.
#include "MciFixture.h"

#include "platform/mci/CdDisc.h"
#include "platform/mci/CdDrive.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace mci;
using mcitest::Device;
using mcitest::DeviceEnv;

// Runs the CD commands against a disc image that initTestCase writes once and cleanupTestCase
// drops. A typical test opens a Device, switches it to TMSF, sends commands through its id and
// compares the codes and positions that come back. The position belongs to the drive and outlives
// a handle, so a test that needs a known starting point has to seek there first. The refusal tests
// swap the suite's disc for another path with a DeviceEnv. Two tests near the end go below the
// command functions and use CdDisc and CdDrive directly, to reach damaged sectors and a drive that
// has been shut down.
class TestMciDevice : public QObject
{
    Q_OBJECT
private:
    // Optional so that the image is written in initTestCase, where a failure can be reported, and
    // not while the test object is being constructed.
    std::optional<mcitest::SuiteDisc> m_disc;

private slots:
    void initTestCase()
    {
        // A failed check here makes Qt Test skip the test functions, so none of them has to ask
        // whether m_disc holds a value.
        m_disc.emplace();
        QVERIFY(m_disc->ok());
    }
    void cleanupTestCase() { m_disc.reset(); }

    void tmsfPacksTrackLowestFramesHighest()
    {
        // The track sits in the lowest byte, then minute, second and frame going up: track 3, 1
        // min, 2 s, frame 4 gives 03 in bits 0-7, 01 in bits 8-15, 02 in bits 16-23 and 04 in bits
        // 24-31, which reads 0x04020103.
        QCOMPARE(MakeTmsf(3, 1, 2, 4), 0x04020103u);
        QCOMPARE(TmsfTrack(0x04020103u), 3u);
        QCOMPARE(TmsfMinute(0x04020103u), 1u);
        QCOMPARE(TmsfSecond(0x04020103u), 2u);
        QCOMPARE(TmsfFrame(0x04020103u), 4u);
        QCOMPARE(MakeTmsf(7, 0, 0, 0), 7u); // a bare N is the start of track N
    }

    // Each refusal is a code whose text says what is wrong and names the path.
    void openIsRefusedWithAClearText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // written first when not null
        QTest::addColumn<QStringList>("text");   // the parts the refusal's text holds
        const QString invalid =
            QStringLiteral("The disc image is damaged, incomplete or holds no audio tracks");
        QTest::newRow("missing file")
            << "nothere.cue" << QByteArray()
            << QStringList{"nothere.cue\", named by DAWNREEL_CD_DEVICE, does not exist"};
        // tones.bin is the sound data of the suite's own image, so the path exists and the refusal
        // is about the kind of file.
        QTest::newRow("not a disc file")
            << "tones.bin" << QByteArray()
            << QStringList{"tones.bin\", named by DAWNREEL_CD_DEVICE, is no disc: it must name a CD drive, a "
                           "cue sheet (.cue), a FLAC file"};
        // The folder is made by the test body, which knows this row by its name.
        QTest::newRow("a folder without tracks")
            << "empty" << QByteArray()
            << QStringList{"empty\" holds no audio files (FLAC, WAV or AIFF) and no cue sheet"};
        QTest::newRow("a character device")
            << "/dev/null" << QByteArray()
            << QStringList{"\"/dev/null\", named by DAWNREEL_CD_DEVICE, is a character device"};
        QTest::newRow("malformed cue")
            << "bad.cue" << QByteArray("FILE\nTRACK xx AUDIO\n\x01\x02 INDEX\n")
            << QStringList{"bad.cue\" cannot be played: a FILE line needs a file name", "(line 1)"};
        // QByteArray("") is empty but not null, so an empty file is written. A null array here
        // would leave the file missing and test a different refusal.
        QTest::newRow("empty cue") << "empty.cue" << QByteArray("")
                                   << QStringList{"empty.cue\" cannot be played: it lists no tracks"};
        // The sheet itself is well formed. The text must name both the missing sound file and the
        // sheet that asks for it.
        QTest::newRow("cue without its bin")
            << "orphan.cue"
            << QByteArray("FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n")
            << QStringList{"gone.bin\" of track 01 in the cue sheet", "orphan.cue\" does not exist"};
        // It refers to the existing tones.bin, so the refusal can come only from the track's type
        // and not from a missing file.
        QTest::newRow("data tracks only")
            << "data.cue"
            << QByteArray("FILE \"tones.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n")
            << QStringList{"data.cue\" cannot be played: it holds no audio track"};
    }
    void openIsRefusedWithAClearText()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, text);
        // A name with a leading slash, such as /dev/null, is used as it stands; the others lie in
        // the suite disc's folder.
        QString path = name.startsWith(QLatin1Char('/')) ? name : m_disc->path(name);
        if (!content.isNull())
            path = m_disc->write(name, content);
        if (name == QLatin1String("empty"))
            QVERIFY(QDir().mkpath(path));
        // Has to stay alive across the Open below, which takes the disc from it and not from the
        // suite's image.
        DeviceEnv env(path);
        // Starts at a value that is not 0, so the later comparison proves that a refused open
        // writes 0 to the id and does not merely leave it alone.
        MCIDEVICEID id = 99;
        const MCIERROR rc = Open(OpenParams{}, &id);
        QVERIFY(rc != 0);
        QCOMPARE(id, 0u);
        const QString said = GetErrorString(rc);
        for (const QString &part : text)
            QVERIFY2(said.contains(part), qPrintable(said));
    }

    void noDriveAtAllIsRefused()
    {
        // With no path given the open looks for a real drive, so the expected refusal holds only
        // on a machine without one.
        if (QFile::exists(QStringLiteral("/dev/cdrom")) || QFile::exists(QStringLiteral("/dev/sr0")))
            QSKIP("this machine has a CD drive");
        // Braces are needed: with round brackets this line would declare a function named env and
        // no path would be set.
        DeviceEnv env{QString()};
        MCIDEVICEID id = 99;
        const MCIERROR rc = Open(OpenParams{}, &id);
        QCOMPARE(rc, int(MCIERR_CD_NO_DRIVE));
        QVERIFY(GetErrorString(rc).contains(QLatin1String("No CD drive was found")));
    }

    void onlyCdAudioOpens()
    {
        OpenParams p;
        p.deviceType = QStringLiteral("WaveAudio");
        MCIDEVICEID id = 99;
        QCOMPARE(Open(p, &id), int(MCIERR_INVALID_DEVICE_NAME));
        QCOMPARE(id, 0u);
        // A code that stands for no error has an empty text, so a caller can tell it from a
        // refusal.
        QVERIFY(GetErrorString(12345).isEmpty());
    }

    void statusOfTheDisc()
    {
        Device d;
        QCOMPARE(d.rc, 0);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        // The drive keeps the position an earlier test left, so the start is sought before the
        // position is checked below.
        QCOMPARE(SeekToStart(d.id), 0);
        QCOMPARE(d.status(MCI_STATUS_TIME_FORMAT), quint32(MCI_FORMAT_TMSF));
        QCOMPARE(d.status(MCI_STATUS_NUMBER_OF_TRACKS), 10u);
        QCOMPARE(d.status(MCI_STATUS_LENGTH), MakeTmsf(10, 0, 4, 0)); // the position of the disc's end
        // Even in TMSF format a single track's length is packed as minutes, seconds and frames,
        // with no track number: track 5 lasts 12 s.
        QCOMPARE(d.status(MCI_STATUS_LENGTH, 5), MakeMsf(0, 12, 0));  // a track's length
        QCOMPARE(d.status(MCI_STATUS_POSITION, 5), 5u);
        QCOMPARE(d.position(), 1u);
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
        QCOMPARE(d.status(MCI_STATUS_READY), 1u);
        quint32 v = 9;
        QCOMPARE(GetDevCaps(d.id, MCI_GETDEVCAPS_CAN_EJECT, &v), 0);
        QCOMPARE(v, 0u); // an image has no tray
        QCOMPARE(GetDevCaps(d.id, MCI_GETDEVCAPS_CAN_PLAY, &v), 0);
        QCOMPARE(v, 1u);
        QCOMPARE(GetDevCaps(d.id, MCI_GETDEVCAPS_DEVICE_TYPE, &v), 0);
        QCOMPARE(v, quint32(MCI_DEVTYPE_CD_AUDIO));
        // The disc has ten tracks, so 11 is the first number out of range.
        QCOMPARE(Status(d.id, MCI_STATUS_POSITION, &v, 11), int(MCIERR_OUTOFRANGE));
    }

    void seekInTmsf_data()
    {
        QTest::addColumn<quint32>("target");
        QTest::addColumn<int>("code");
        QTest::addColumn<quint32>("position");
        QTest::newRow("track 3") << 3u << 0 << 3u;
        QTest::newRow("10 s into track 5") << MakeTmsf(5, 0, 10, 0) << 0 << MakeTmsf(5, 0, 10, 0);
        QTest::newRow("a frame") << MakeTmsf(2, 0, 1, 74) << 0 << MakeTmsf(2, 0, 1, 74);
        // Track 4 is 3 s long, so its end and the start of track 5 are the same spot, reported as
        // a bare 5.
        QTest::newRow("end of track 4 is track 5") << MakeTmsf(4, 0, 3, 0) << 0 << 5u;
        // No track follows the tenth, so the end of the disc keeps the form track 10, 4 s.
        QTest::newRow("end of the disc") << MakeTmsf(10, 0, 4, 0) << 0 << MakeTmsf(10, 0, 4, 0);
        QTest::newRow("past the end") << MakeTmsf(10, 0, 4, 1) << int(MCIERR_OUTOFRANGE) << 2u;
        QTest::newRow("track 11") << 11u << int(MCIERR_OUTOFRANGE) << 2u;
        QTest::newRow("track 0") << 0u << int(MCIERR_OUTOFRANGE) << 2u;
        QTest::newRow("second 60") << MakeTmsf(2, 0, 60, 0) << int(MCIERR_OUTOFRANGE) << 2u;
        // Frames run from 0 to 74. Frame 75 would be one second into track 2, a spot that exists,
        // yet it is refused: fields are checked and not carried over.
        QTest::newRow("frame 75") << MakeTmsf(2, 0, 0, 75) << int(MCIERR_OUTOFRANGE) << 2u;
    }
    void seekInTmsf()
    {
        QFETCH(quint32, target);
        QFETCH(int, code);
        QFETCH(quint32, position);
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        // Gives the refused rows a known place to stay at: they expect position 2 because a failed
        // seek must not move the drive.
        QCOMPARE(Seek(d.id, 2), 0);
        QCOMPARE(Seek(d.id, target), code);
        QCOMPARE(d.tmsf(), mcitest::Tmsf{position});
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
    }

    void seekToStartAndEnd()
    {
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(SeekToEnd(d.id), 0);
        QCOMPARE(d.tmsf(), mcitest::Tmsf{d.status(MCI_STATUS_LENGTH)});
        QCOMPARE(SeekToStart(d.id), 0);
        QCOMPARE(d.position(), 1u);
    }

    void otherTimeFormatsCountDiscTime()
    {
        Device d;
        QCOMPARE(d.status(MCI_STATUS_TIME_FORMAT), quint32(MCI_FORMAT_MSF)); // the opening format
        QCOMPARE(SeekToStart(d.id), 0);
        QCOMPARE(d.position(), MakeMsf(0, 2, 0));  // the first track starts at 00:02:00
        // The same spot is then read in each format: 5 s less 2 s of lead-in and 3 s of track 1 is
        // the start of track 2, or 5000 ms, or 5 * 75 = 375 frames.
        QCOMPARE(Seek(d.id, MakeMsf(0, 5, 0)), 0); // two seconds of lead-in, three of track 1
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(d.position(), 2u);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_MILLISECONDS), 0);
        QCOMPARE(d.position(), 5000u);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_FRAMES), 0);
        QCOMPARE(d.position(), 375u);
        QCOMPARE(d.status(MCI_STATUS_LENGTH), 40u * 75); // forty seconds of music
        QCOMPARE(SetTimeFormat(d.id, 1 /* hours, minutes, seconds */), int(MCIERR_BAD_TIME_FORMAT));
        // The refused format leaves the one set before it in force.
        QCOMPARE(d.status(MCI_STATUS_TIME_FORMAT), quint32(MCI_FORMAT_FRAMES));
    }

    void positionOutlivesTheHandle()
    {
        {
            Device d;
            QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
            QCOMPARE(Seek(d.id, MakeTmsf(7, 0, 1, 30)), 0);
        }
        // Opened after the inner block has ended the first handle. It does not seek, so the
        // position it reports was kept by the drive; the format is set again because a handle
        // opens in MSF.
        Device again;
        QCOMPARE(SetTimeFormat(again.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(again.tmsf(), mcitest::Tmsf{MakeTmsf(7, 0, 1, 30)});
    }

    void handlesShareTheDrive()
    {
        Device a, b;
        QCOMPARE(a.rc, 0);
        QCOMPARE(b.rc, 0);
        QVERIFY(a.id != b.id);
        QCOMPARE(SetTimeFormat(a.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(SetTimeFormat(b.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Seek(a.id, 6), 0);
        // Only a was moved; b reports track 6 because both handles read the same drive.
        QCOMPARE(b.position(), 6u);

        OpenParams exclusive;
        exclusive.shareable = false;
        MCIDEVICEID id = 99;
        // Exclusive use can't be granted while a and b hold the drive, and the refusal sets the id
        // to 0.
        QCOMPARE(Open(exclusive, &id), int(MCIERR_MUST_USE_SHAREABLE));
        QCOMPARE(id, 0u);
    }

    void ejectOnAnImageDoesNothing()
    {
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Seek(d.id, 4), 0);
        // Success is reported although the device says it can't eject; the mode and the position
        // must come through unchanged.
        QCOMPARE(SetDoorOpen(d.id), 0);
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
        QCOMPARE(d.position(), 4u);
    }

    void aClosedHandleIsRefused()
    {
        MCIDEVICEID id = 0;
        // Opened without a Device, so that the closes of this id are the ones written here and the
        // second can be checked for its refusal.
        QCOMPARE(Open(OpenParams{}, &id), 0);
        QCOMPARE(Close(id), 0);
        quint32 v = 0;
        QCOMPARE(Status(id, MCI_STATUS_MODE, &v), int(MCIERR_INVALID_DEVICE_ID));
        QCOMPARE(Seek(id, 1), int(MCIERR_INVALID_DEVICE_ID));
        QCOMPARE(Close(id), int(MCIERR_INVALID_DEVICE_ID));
    }

    void theDemoDiscOpensFromAnAwkwardFolder()
    {
        const QString tools = qEnvironmentVariable("DAWNREEL_TOOLS_DIR");
        if (tools.isEmpty())
            QSKIP("DAWNREEL_TOOLS_DIR is not set (run under CTest)");
        const QString tool = QDir(tools).filePath(QStringLiteral("mkdemodisc"));
        QTemporaryDir root;
        // Blanks and both kinds of quotes in the path test the tool's writing and the cue reader
        // alike. QProcess passes the folder as one argument without a shell, so the quotes arrive
        // unchanged.
        const QString dir = root.filePath(QStringLiteral("wake up \"now\" 'please'"));
        QVERIFY(QDir().mkpath(dir));
        QCOMPARE(QProcess::execute(tool, {dir}), 0);
        // The tool takes exactly one folder; with none or with two it ends with exit code 2.
        QCOMPARE(QProcess::execute(tool, {}), 2);
        QCOMPARE(QProcess::execute(tool, {dir, dir}), 2);

        DeviceEnv env(QDir(dir).filePath(QStringLiteral("demo.cue")));
        Device d;
        QCOMPARE(d.rc, 0);
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(d.status(MCI_STATUS_NUMBER_OF_TRACKS), 6u);
        for (quint32 t = 1; t <= 6; ++t) {
            const quint32 len = d.status(MCI_STATUS_LENGTH, t);
            // Minutes are in the lowest byte and seconds in the next: 0x0C00 is 0 * 60 + 12 = 12
            // s. The frames are dropped, so a length is rounded down.
            const quint32 seconds = (len & 0xFF) * 60 + ((len >> 8) & 0xFF);
            QVERIFY2(seconds >= 3 && seconds <= 25,
                     qPrintable(QStringLiteral("track %1 lasts %2 s").arg(t).arg(seconds)));
        }
    }

    void theImageWriterTakesPlainNamesOnly()
    {
        QTemporaryDir dir;
        QString error;
        const auto tracks = DiscImageWriter::TestToneTracks({1});
        // A quote in the name would end the quoted file name in the cue sheet early, and the next
        // name would lead out of the folder.
        QVERIFY(!DiscImageWriter::Write(dir.path(), QStringLiteral("a\"b"), tracks, &error));
        QVERIFY(!DiscImageWriter::Write(dir.path(), QStringLiteral("../up"), tracks, &error));
        QVERIFY(!DiscImageWriter::Write(dir.path(), QStringLiteral("ok"), {}, &error));
        QVERIFY(DiscImageWriter::Write(dir.path(), QStringLiteral("ok"), tracks, &error));
        // One second of sound is 75 sectors of 2352 bytes, 176400 bytes in all, with no header.
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("ok.bin"))).size(), qint64(75 * 2352));
    }

    // Sectors that can't be read come back as silence after a few tries; the
    // reader never hangs on them.
    void unreadableSectorsComeBackAsSilence()
    {
        mcitest::ToneDisc disc({2, 2});
        QVERIFY(disc.ok());
        detail::DrivePath path;
        QCOMPARE(detail::ResolveDrivePath(disc.cue(), &path), 0);
        MCIERROR rc = 0;
        auto cd = detail::CdDisc::Open(path, &rc);
        QVERIFY(cd);
        QFile bin(disc.path(QStringLiteral("tones.bin")));
        // Cut only after the disc was opened, so its track list still counts 300 sectors while the
        // file holds the first 150.
        QVERIFY(bin.resize(150 * 2352)); // track 2 is gone
        // Filled with a value other than 0, so that zeros found later must have been written by
        // readAudio.
        std::vector<char> buffer(20 * 2352, 'x');
        int skipped = -1;
        // Asks for sectors 140 to 159: 140 to 149 are still in the file, 150 to 159 are not, hence
        // ten skipped and silence from byte 10 * 2352 on.
        cd->readAudio(140, 20, buffer.data(), &skipped);
        QCOMPARE(skipped, 10);
        QVERIFY(std::any_of(buffer.begin(), buffer.begin() + 10 * 2352, [](char c) { return c != 0; }));
        QVERIFY(std::all_of(buffer.begin() + 10 * 2352, buffer.end(), [](char c) { return c == 0; }));
    }

    // A drive that was shut down runs no more commands: a call returns at
    // once with the caller's failure, it never waits for the ended thread.
    void aCallAfterShutdownReturnsAtOnce()
    {
        detail::DrivePath path;
        QCOMPARE(detail::ResolveDrivePath(m_disc->cue(), &path), 0);
        MCIERROR rc = 0;
        auto drive = std::make_shared<detail::CdDrive>(detail::CdDisc::Open(path, &rc));
        // The second argument is what call returns if the function can't be run. Here it does run,
        // so the result is the seek's own 0.
        QCOMPARE(drive->call([&] { return drive->seek(0); }, MCIERROR(MCIERR_INTERNAL)), 0);
        drive->shutdown();
        QElapsedTimer clock;
        clock.start();
        bool ran = false;
        // Without a fallback value, call tells by its bool whether the function ran; the flag
        // confirms that it did not.
        QVERIFY(!drive->call([&] { ran = true; }));
        QCOMPARE(drive->call([&] { return drive->stop(); }, MCIERROR(MCIERR_INTERNAL)), int(MCIERR_INTERNAL));
        QVERIFY(!ran);
        QVERIFY(clock.elapsed() < 1000);
        drive->shutdown(); // twice is harmless
    }

    void stopAndPauseWhileStoppedChangeNothing()
    {
        Device d;
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        QCOMPARE(Seek(d.id, 8), 0);
        QCOMPARE(Stop(d.id), 0);
        QCOMPARE(Pause(d.id), 0);
        // Resume needs a paused play. The Pause above succeeded but paused nothing, so there is
        // nothing to resume.
        QCOMPARE(Resume(d.id), int(MCIERR_NONAPPLICABLE_FUNCTION));
        QCOMPARE(d.modeNamed(), mcitest::Mode::Stop);
        QCOMPARE(d.position(), 8u);
    }
};

QTEST_MAIN(TestMciDevice)
#include "tst_mci_device.moc"
