// Rips as discs: cue sheets of every common kind, FLAC files with and without
// an embedded cue sheet, folders of tracks. Each is opened through the device,
// seeked to track 3 and played, heard on the sound server's monitor; sectors
// are checked sample by sample across file boundaries; broken rips are
// refused with a text that names the file and track at fault, and nothing
// that start-up opens can block.
#include "MciFixture.h"

#include "RipFiles.h"
#include "platform/mci/CdDisc.h"
#include "platform/mci/RipReader.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mci;
using mcitest::Device;
using mcitest::DeviceEnv;
using ripfiles::Samples;

namespace {

// A sector is 588 stereo sample pairs, 1/75 of a second at 44100 Hz. `Samples` holds both channels
// interleaved, so a sector takes 2 * 588 = 1176 values or 2352 bytes, and `size() / 2` of a
// `Samples` is its length in pairs.
constexpr int kSector = 588;

// Ends every line, the last one too, with CR LF. Other sheets in these tests are written with a
// bare LF, so between them both line endings get read.
QByteArray cueOf(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

// Opens a rip through the disc layer on a thread of its own and waits at
// most `ms` for the answer: an open that blocks shows as a time-out rather
// than a hung suite.
struct OpenResult
{
    // Stays false when the wait in `openBounded` runs out; the other fields then still hold their
    // defaults and say nothing about the disc.
    bool answered = false;
    bool opened = false;
    QString why;
    // Held by shared pointer, so the table outlives the disc, which the worker closes as soon as
    // it has stored the answer.
    std::shared_ptr<const detail::Toc> toc;
};
// The worker is detached because a blocked open could never be joined. It may therefore outlive
// this call, and for that reason it owns a copy of `path` and a share of `Shared` and refers to
// nothing on the caller's stack. A worker that finishes after the time-out writes into state that
// only it still holds.
OpenResult openBounded(const QByteArray &path, int ms)
{
    struct Shared
    {
        std::mutex lock;
        std::condition_variable cv;
        OpenResult result;
        std::unique_ptr<detail::CdDisc> disc;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, path] {
        detail::DrivePath dp;
        QString why;
        // Resolving runs on the worker as well, so a block in this step is caught by the time-out
        // just like one in `CdDisc::Open`.
        MCIERROR rc = detail::ResolveDrivePath(QFile::decodeName(path), &dp, &why);
        // The element is decoded for the call; keep the exact bytes.
        if (!rc) {
            // `QFile::decodeName` can lose bytes that are not valid in the system's encoding, and
            // encoding the result again would then name another file. Putting the caller's bytes
            // back makes the open use exactly the name that was given.
            dp.native = path;
            dp.canonical = QFile::decodeName(path);
        }
        // When resolving has failed the open is skipped, so `rc` and `why` still describe the
        // resolving fault. The disc is declared before the lock and so is destroyed after it: the
        // mutex is already free while the disc closes.
        std::unique_ptr<detail::CdDisc> disc = rc ? nullptr : detail::CdDisc::Open(dp, &rc, &why);
        std::lock_guard<std::mutex> lock(shared->lock);
        shared->result.answered = true;
        shared->result.opened = disc != nullptr;
        // A text with details wins; the general text for the error code stands in only when no
        // details were given.
        shared->result.why = why.isEmpty() ? GetErrorString(rc) : why;
        if (disc)
            shared->result.toc = disc->toc();
        shared->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->lock);
    // The predicate covers a worker that answers before the wait begins, as well as spurious
    // wake-ups. The return value is copied while `lock` is still held, so a late worker cannot
    // change it halfway through.
    shared->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shared->result.answered; });
    return shared->result;
}

// Opens on the calling thread without a time limit, so it suits only rips that cannot block; the
// FIFO rows go through `openBounded`. On failure it returns null and sees to it that `why` holds
// some text, falling back on the error code's own, so that a failed QVERIFY2 has something to
// print.
std::unique_ptr<detail::CdDisc> openDisc(const QString &path, QString *why)
{
    detail::DrivePath dp;
    MCIERROR rc = detail::ResolveDrivePath(path, &dp, why);
    if (rc) {
        if (why->isEmpty())
            *why = GetErrorString(rc);
        return nullptr;
    }
    auto disc = detail::CdDisc::Open(dp, &rc, why);
    if (!disc && why->isEmpty())
        *why = GetErrorString(rc);
    return disc;
}

// Three tracks of test tones as the rip kinds people keep; returns the path
// that DAWNREEL_CD_DEVICE names.
QString makeToneRip(const QString &kind, const QDir &dir)
{
    // Tones of 2, 2 and 4 seconds. Track 3 is the longest, so its length tells it from the others
    // and there is enough of it left to play while the monitor is recorded.
    const Samples t1 = ripfiles::tone(1, 2), t2 = ripfiles::tone(2, 2), t3 = ripfiles::tone(3, 4);
    Samples all = t1;
    all.insert(all.end(), t2.begin(), t2.end());
    all.insert(all.end(), t3.begin(), t3.end());
    // The indexes follow from the tone lengths: track 2 starts after 2 seconds and track 3 after 2
    // + 2 = 4, which leaves 4 of the 8 seconds for track 3. Change a tone's length and these must
    // change too.
    const QByteArray threeTracks = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n"
                                   "  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n";
    auto path = [&](const char *name) { return dir.filePath(QString::fromUtf8(name)); };
    bool ok = true;
    // The kinds are compared as plain text and must match the rows of
    // `seekToTrackThreeAndPlay_data` letter for letter. A kind that matches none ends in the empty
    // string at the bottom, which fails the test, as does a file that could not be written.
    if (kind == "one FLAC and a cue") {
        ok = ripfiles::writeAudio(path("album.flac"), all, ripfiles::kFlac)
             && ripfiles::writeText(path("album.cue"), "FILE \"album.flac\" WAVE\n" + threeTracks);
        return ok ? path("album.cue") : QString();
    }
    // INDEX 00 at 00:01:40 is sector 75 + 40 = 115 of a 150-sector file, so the last 35 sectors of
    // file 1 form the gap before track 2, whose INDEX 01 then opens the next file. PREGAP and
    // POSTGAP are held by no file.
    if (kind == "one FLAC per track with gaps") {
        // The gap before track 2 sits at the end of the first file (as rips
        // append it), track 3 has a PREGAP of silence.
        ok = ripfiles::writeAudio(path("01 One.flac"), t1, ripfiles::kFlac)
             && ripfiles::writeAudio(path("02 Two.flac"), t2, ripfiles::kFlac)
             && ripfiles::writeAudio(path("03 Three.flac"), t3, ripfiles::kFlac)
             && ripfiles::writeText(
                 path("gaps.cue"),
                 cueOf({"REM GENRE Test", "PERFORMER \"Tones\"", "FILE \"01 One.flac\" WAVE",
                        "  TRACK 01 AUDIO", "    INDEX 01 00:00:00", "  TRACK 02 AUDIO",
                        "    INDEX 00 00:01:40", "FILE \"02 Two.flac\" WAVE", "    INDEX 01 00:00:00",
                        "FILE \"03 Three.flac\" WAVE", "  TRACK 03 AUDIO", "    PREGAP 00:01:00",
                        "    INDEX 01 00:00:00", "    POSTGAP 00:00:30"}));
        return ok ? path("gaps.cue") : QString();
    }
    // Returns the folder rather than the sheet, so the sheet has to be found inside it. The AIFF
    // file also puts two file types in one sheet, and the lines have no indentation.
    if (kind == "WAVE files in a folder with their cue") {
        ok = ripfiles::writeAudio(path("a.wav"), t1, ripfiles::kWav)
             && ripfiles::writeAudio(path("b.wav"), t2, ripfiles::kWav)
             && ripfiles::writeAudio(path("c.aiff"), t3, ripfiles::kAiff)
             && ripfiles::writeText(path("waves.cue"),
                                    cueOf({"FILE \"a.wav\" WAVE", "TRACK 01 AUDIO", "INDEX 01 00:00:00",
                                           "FILE \"b.wav\" WAVE", "TRACK 02 AUDIO", "INDEX 01 00:00:00",
                                           "FILE \"c.aiff\" AIFF", "TRACK 03 AUDIO", "INDEX 01 00:00:00"}));
        return ok ? dir.path() : QString();
    }
    // The sheet and its image share no base name, so the image can be found only through the FILE
    // line. The spaces and brackets in the name need the quotes.
    if (kind == "a cue whose BIN has another name") {
        ok = ripfiles::writeRaw(path("Disc Image (2001).bin"), all)
             && ripfiles::writeText(path("my album.cue"),
                                    "FILE \"Disc Image (2001).bin\" BINARY\n" + threeTracks);
        return ok ? path("my album.cue") : QString();
    }
    // The samples are written with their bytes swapped and only the word MOTOROLA says so. Read as
    // little-endian they would be noise, and the tone of track 3 would not be recognised.
    if (kind == "a big-endian MOTOROLA file") {
        ok = ripfiles::writeRaw(path("disc.raw"), all, true)
             && ripfiles::writeText(path("motorola.cue"), "FILE \"disc.raw\" MOTOROLA\n" + threeTracks);
        return ok ? path("motorola.cue") : QString();
    }
    // In plain text order "10 - c" comes before "2 - b", which would make the 2-second file track
    // 3 and fail the length check. The text file must not be counted as a fourth track or make the
    // folder refused.
    if (kind == "a folder of FLAC tracks") {
        // Named so that only a numeric order puts "10" last.
        ok = ripfiles::writeAudio(path("1 - a.flac"), t1, ripfiles::kFlac)
             && ripfiles::writeAudio(path("2 - b.flac"), t2, ripfiles::kFlac)
             && ripfiles::writeAudio(path("10 - c.flac"), t3, ripfiles::kFlac)
             && ripfiles::writeText(path("cover.txt"), "not audio");
        return ok ? dir.path() : QString();
    }
    if (kind == "a FLAC with an embedded cue sheet") {
        const QByteArray flac = QFile::encodeName(path("embedded.flac"));
        // The cue sheet block counts in sample pairs, hence the halved sizes. At 44100 Hz the
        // tracks start at 0, 88200 and 176400 and the lead-out is at 352800; 88200 / 588 is sector
        // 150, a whole number, as CD positions must be.
        ok = ripfiles::writeAudio(flac, all, ripfiles::kFlac)
             && ripfiles::addFlacCueSheet(flac,
                                          {0, qint64(t1.size() / 2), qint64((t1.size() + t2.size()) / 2)},
                                          qint64(all.size() / 2));
        return ok ? path("embedded.flac") : QString();
    }
    return QString();
}

} // namespace

// Apart from `naturalOrder`, the tests build their files in a QTemporaryDir of their own and then
// open them with `openDisc`, `openBounded`, or a `DeviceEnv` followed by a `Device`. The first two
// look at the disc layer alone. The environment has to be set before the `Device` is made, since
// making it is what opens the rip.
class TestMciRips : public QObject
{
    Q_OBJECT
private:
    // Made by the first row that gets as far as playing and then shared by the later rows, so it
    // has to be cleared before each listening. It stays null if no row gets there, which the
    // delete at the end allows.
    mcitest::MonitorRecorder *m_recorder = nullptr;

private slots:
    void cleanupTestCase() { delete m_recorder; }

    void seekToTrackThreeAndPlay_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *k :
             {"one FLAC and a cue", "one FLAC per track with gaps", "WAVE files in a folder with their cue",
              "a cue whose BIN has another name", "a big-endian MOTOROLA file", "a folder of FLAC tracks",
              "a FLAC with an embedded cue sheet"})
            QTest::newRow(k) << QString::fromUtf8(k);
    }
    void seekToTrackThreeAndPlay()
    {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        const QString rip = makeToneRip(kind, QDir(tmp.path()));
        QVERIFY(!rip.isEmpty());
        DeviceEnv env(rip);
        Device d;
        QCOMPARE(GetErrorString(d.rc), GetErrorString(0));
        QCOMPARE(SetTimeFormat(d.id, MCI_FORMAT_TMSF), 0);
        // The checks on the table of contents come before the audio requirement, so they are made
        // for each kind of rip before sound is needed at all.
        QCOMPARE(d.status(MCI_STATUS_NUMBER_OF_TRACKS), 3u);
        // Only the rip with gaps differs: its POSTGAP of 30 frames belongs to track 3 and makes it
        // 00:04:30. Its PREGAP of one second lies before the track's start and adds nothing, or
        // the length would be 00:05:30.
        QCOMPARE(d.status(MCI_STATUS_LENGTH, 3),
                 kind.contains("gaps") ? MakeMsf(0, 4, 30) : MakeMsf(0, 4, 0)); // a POSTGAP

        TESTSUPPORT_REQUIRE_AUDIO();
        if (!m_recorder) {
            m_recorder = new mcitest::MonitorRecorder;
            QVERIFY(m_recorder->start());
        }
        QCOMPARE(Seek(d.id, 3), 0);
        // A TMSF value keeps the track in its lowest byte, followed by minute, second and frame,
        // so a plain 3 means track 3 at exactly 00:00:00.
        QCOMPARE(d.position(), 3u);
        // Drops what was heard in earlier rows, which also played track 3 and could make a silent
        // row pass.
        m_recorder->clear();
        QCOMPARE(Play(d.id), 0);
        // Waits for 1.2 seconds so that the half second examined later lies well inside the tone
        // and not at its start. Leaving track 3 ends the wait at once, and the next comparison
        // then reports the wrong track instead of a time-out.
        QVERIFY(QTest::qWaitFor(
            [&] { return mcitest::tmsfSeconds(d.position()) >= 1.2 || TmsfTrack(d.position()) != 3; }, 5000));
        QCOMPARE(TmsfTrack(d.position()), 3u);
        QTest::qWait(300); // what the monitor hears lags a little
        QCOMPARE(mcitest::heardTrack(m_recorder->last(0.5), 3), 3);
        QCOMPARE(Stop(d.id), 0);
    }

    // A signal that tells its own sample position, laid over three files: the
    // gap before track 2 at the end of the first file, silence before track 3
    // (PREGAP) and after it (POSTGAP). Every sector must be exactly what the
    // files hold, read in order and after seeks.
    void sectorsAreExactAcrossFiles_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("format"); // 0 for raw
        QTest::addColumn<bool>("bigEndian");
        QTest::newRow("BINARY") << "BINARY" << 0 << false;
        QTest::newRow("MOTOROLA") << "MOTOROLA" << 0 << true;
        QTest::newRow("WAVE") << "WAVE" << ripfiles::kWav << false;
        QTest::newRow("FLAC") << "WAVE" << ripfiles::kFlac << false;
        QTest::newRow("AIFF") << "AIFF" << ripfiles::kAiff << false;
    }
    void sectorsAreExactAcrossFiles()
    {
        QFETCH(QString, type);
        QFETCH(int, format);
        QFETCH(bool, bigEndian);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        // Source sectors: file 1 [0,110) (track 1 and the gap of track 2),
        // file 2 [110,230), file 3 [230,320).
        const Samples signal = ripfiles::positionSignal(0, 320 * kSector);
        // WAVE, FLAC and AIFF files all get the same extension, which names none of them, so a
        // reader that went by the file name could not open them.
        const QString ext = format ? QStringLiteral(".snd") : QStringLiteral(".raw");
        const qint64 bounds[] = {0, 110, 230, 320};
        // One unbroken signal is cut at the bounds, so a sector lost, doubled or misplaced at a
        // file boundary shows as a difference in the samples.
        for (int f = 0; f < 3; ++f) {
            const Samples part =
                ripfiles::slice(signal, bounds[f] * kSector, (bounds[f + 1] - bounds[f]) * kSector);
            const QString p = dir.filePath(QStringLiteral("part%1").arg(f + 1) + ext);
            QVERIFY(format ? ripfiles::writeAudio(p, part, format) : ripfiles::writeRaw(p, part, bigEndian));
        }
        const QByteArray t = type.toLatin1();
        QVERIFY(ripfiles::writeText(
            dir.filePath("exact.cue"),
            cueOf({"FILE \"part1" + ext.toLatin1() + "\" " + t, "TRACK 01 AUDIO", "INDEX 01 00:00:00",
                   "TRACK 02 AUDIO", "INDEX 00 00:01:25", "FILE \"part2" + ext.toLatin1() + "\" " + t,
                   "INDEX 01 00:00:00", "FILE \"part3" + ext.toLatin1() + "\" " + t, "TRACK 03 AUDIO",
                   "PREGAP 00:00:20", "INDEX 01 00:00:00", "POSTGAP 00:00:10"})));
        QString why;
        auto disc = openDisc(dir.filePath("exact.cue"), &why);
        QVERIFY2(disc, qPrintable(why));
        const auto toc = disc->toc();
        // The starts are those of INDEX 01. INDEX 00 of track 2 at 00:01:25 is sector 100, yet the
        // track starts at 110, where file 2 begins. File 2 ends at 230, the 20 sectors of PREGAP
        // put track 3 at 250, its 90 sectors run to 340, and the 10 of POSTGAP bring the lead-out
        // to 350.
        QCOMPARE(toc->starts, (std::vector<qint32>{0, 110, 250}));
        QCOMPARE(toc->leadout, 350);

        // What disc sector s holds: the signal, silence for the PREGAP [230,250)
        // and POSTGAP [340,350), the signal moved by 20 sectors in between.
        auto expected = [&](qint32 s) {
            if ((s >= 230 && s < 250) || s >= 340)
                return Samples(size_t(2 * kSector), 0);
            // Only the PREGAP shifts the signal: disc sector 250 holds source sector 230, and disc
            // sector 339 holds 319, the last one in the files.
            return ripfiles::slice(signal, qint64(s < 230 ? s : s - 20) * kSector, kSector);
        };
        auto check = [&](qint32 first, int count) {
            std::vector<char> buf(size_t(count) * detail::kSectorBytes);
            // Starts at a value that is no valid count, so a read that never sets it fails the
            // check instead of passing as "none skipped".
            int skipped = -1;
            disc->readAudio(first, count, buf.data(), &skipped);
            if (skipped != 0)
                return QStringLiteral("%1 sectors skipped at %2").arg(skipped).arg(first);
            // Compares sector by sector so that the message can name the first sector that differs
            // and the position the read began at; a fault may show only for reads that start in a
            // certain place.
            for (int k = 0; k < count; ++k) {
                const Samples want = expected(first + k);
                if (std::memcmp(buf.data() + size_t(k) * detail::kSectorBytes, want.data(),
                                detail::kSectorBytes)
                    != 0)
                    return QStringLiteral("sector %1 differs (read from %2)").arg(first + k).arg(first);
            }
            return QString();
        };
        // Steps of 15 do not line up with the boundaries, so single reads span them: 105 to 119
        // crosses the file change at 110, 225 to 239 enters the PREGAP, 240 to 254 leaves it and
        // 330 to 344 enters the POSTGAP. The last read, from 345, is cut to 5 sectors.
        for (qint32 s = 0; s < toc->leadout; s += 15) {
            const QString fault = check(s, std::min(15, toc->leadout - s));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // The fixed seed gives the same seeks on every run, so a failure can be repeated. The
        // first three reads start exactly at the tracks; the rest start anywhere before the
        // lead-out and take 1 to 20 sectors, cut off at the disc's end.
        QRandomGenerator rng(42);
        for (int i = 0; i < 60; ++i) {
            const qint32 s = i < 3 ? toc->starts[size_t(i)] : qint32(rng.bounded(toc->leadout));
            const QString fault = check(s, std::min(1 + int(rng.bounded(20)), toc->leadout - s));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }

    // libcdio reads a cdrdao TOC image's raw file as it lies on disc; the
    // samples there are big-endian and come back mended.
    void tocImagesComeBackInTheRightByteOrder()
    {
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        const Samples signal = ripfiles::positionSignal(0, 300 * kSector);
        QVERIFY(ripfiles::writeRaw(dir.filePath("disc.raw"), signal, true));
        // Both tracks lie in one raw file, each given by its start and length: 150 sectors from 0
        // and 150 from 00:02:00, together the 300 that were written.
        QVERIFY(ripfiles::writeText(dir.filePath("disc.toc"),
                                    "CD_DA\n\nTRACK AUDIO\nFILE \"disc.raw\" 0 00:02:00\n\n"
                                    "TRACK AUDIO\nFILE \"disc.raw\" 00:02:00 00:02:00\n"));
        QString why;
        auto disc = openDisc(dir.filePath("disc.toc"), &why);
        QVERIFY2(disc, qPrintable(why));
        QCOMPARE(disc->toc()->count(), 2);
        std::vector<char> buf(size_t(10) * detail::kSectorBytes);
        int skipped = -1;
        // Sectors 145 to 154 straddle the start of track 2 at 150, so one read has to carry on
        // from one track into the next as well as give the right byte order.
        disc->readAudio(145, 10, buf.data(), &skipped);
        QCOMPARE(skipped, 0);
        const Samples want = ripfiles::slice(signal, 145 * kSector, 10 * kSector);
        QVERIFY(std::memcmp(buf.data(), want.data(), buf.size()) == 0);
    }

    // libcdio reads a Nero image's tracks, each after its two seconds of
    // pregap; the chunks at the image's end are checked before, and an image
    // that would take libcdio's reader down (a double free, an assertion, a
    // read out of bounds) is refused with a text that names it.
    void nrgImagesOpenOrAreRefusedByName_data()
    {
        using namespace ripfiles::nrg;
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("says"); // empty: it opens
        const std::vector<int> two{30, 40};
        // The tracks hold 30 and 40 sectors. Each refused row departs from this image in a single
        // respect, so the expected text can come only from that fault.
        const QByteArray good = image(true, two, etnChunk(true, two) + closing());
        QTest::newRow("track at once") << good << QString();
        QTest::newRow("CD-Text") << image(true, two, etnChunk(true, two) + chunk("CDTX", cdText()) + closing())
                                 << QString();
        QTest::newRow("CD-Text that cannot be read")
            << image(true, two, etnChunk(true, two) + chunk("CDTX", QByteArray(36, '\0')) + closing())
            << "its CDTX chunk holds CD-Text that cannot be read";
        QByteArray outside = good;
        // The last 8 bytes are the big-endian offset at which the chunks begin. One more than the
        // image's size points past its end.
        outside.replace(outside.size() - 8, 8, be64(quint64(good.size()) + 1));
        QTest::newRow("footer past the end") << outside << "its footer points outside its last 4096 bytes";
        QByteArray longChunk = good;
        // The chunks begin right behind the track data, at (30 + 40) * 2352 = 164640. The first 4
        // bytes there are the chunk's name and the next 4 its length, which is raised to 5000, far
        // more than is left in the file.
        longChunk.replace(two[0] * 2352 + two[1] * 2352 + 4, 4, be32(5000));
        QTest::newRow("chunk past the footer") << longChunk << "the chunk ETN2 runs past the footer's end";
        QTest::newRow("second table") << image(true, two, etnChunk(true, two) + etnChunk(true, two) + closing())
                                      << "its ETN2 chunk is a second table of tracks";
        // The data is 100 sectors and the table lists 100 tracks of one sector each, so the sizes
        // agree and only the number of tracks is at fault.
        QTest::newRow("100 tracks") << image(true, {100}, etnChunk(true, std::vector<int>(100, 1)) + closing())
                                    << "it lists more than 99 tracks";
        QTest::newRow("no END!") << image(true, two, etnChunk(true, two) + chunk("SINF", be32(1)))
                                 << "its chunks do not end in an END! chunk";
        QTest::newRow("no tracks") << image(true, {}, closing()) << "it lists no tracks";
    }
    void nrgImagesOpenOrAreRefusedByName()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, says);
        QTemporaryDir tmp;
        const QString path = QDir(tmp.path()).filePath("disc.nrg");
        QVERIFY(ripfiles::writeText(path, image));
        QString why;
        auto disc = openDisc(path, &why);
        if (!says.isEmpty()) {
            QVERIFY(!disc);
            // Both the reason and the path are required, since a text without the path would not
            // tell the user which image was refused.
            QVERIFY2(why.contains(says) && why.contains(path), qPrintable(why));
            return;
        }
        QVERIFY2(disc, qPrintable(why));
        const auto toc = disc->toc();
        QCOMPARE(toc->count(), 2);
        // The second track's pregap of two seconds, 150 sectors, counts as disc space although the
        // image holds no data for it: 30 + 150 = 180. The pregap of the first track is left out,
        // so the disc starts at 0.
        QCOMPARE(toc->starts, (std::vector<qint32>{0, 30 + 150}));
        QCOMPARE(toc->leadout, 30 + 150 + 40);
        std::vector<char> buf(size_t(5) * detail::kSectorBytes);
        int skipped = -1;
        // Pairs of a disc sector and the signal's sector expected there. Disc sector 180 holds
        // signal sector 30, because the signal runs on from track 1 to track 2 without the pregap.
        for (const auto &[start, first] : {std::pair{0, 0}, std::pair{180, 30}}) {
            disc->readAudio(start, 5, buf.data(), &skipped);
            QCOMPARE(skipped, 0);
            const Samples want = ripfiles::positionSignal(qint64(first) * kSector, 5 * kSector);
            QVERIFY2(std::memcmp(buf.data(), want.data(), buf.size()) == 0, qPrintable(QString::number(start)));
        }
        // The pregap before track 2 is in no track's data: silence, not what the buffer held.
        disc->readAudio(100, 5, buf.data(), &skipped);
        // Sectors 100 to 104 lie between the end of track 1 at 30 and the start of track 2 at 180.
        // The buffer still holds samples of track 2 from the loop, so zeros prove that the read
        // wrote them.
        QVERIFY(std::all_of(buf.begin(), buf.end(), [](char c) { return c == 0; }));
    }

    // The rows come from the shared helper and have to fill a column named `bin`, which the test
    // fetches and uses both as the image's file name and in the sheet's FILE line.
    void dataTracksAreListedNotAudio_data() { ripfiles::addImageReaderRows("Data and Music.bin"); }
    void dataTracksAreListedNotAudio()
    {
        QFETCH(QString, bin);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        QVERIFY(ripfiles::writeRaw(dir.filePath(bin), ripfiles::positionSignal(0, 600 * kSector)));
        QVERIFY(ripfiles::writeText(dir.filePath("disc.cue"),
                                    cueOf({"FILE \"" + bin.toUtf8() + "\" BINARY", "TRACK 01 MODE1/2352",
                                           "INDEX 01 00:00:00", "TRACK 02 AUDIO", "INDEX 00 00:02:00",
                                           "INDEX 01 00:04:00", "TRACK 03 AUDIO", "INDEX 01 00:06:00"})));
        QString why;
        auto disc = openDisc(dir.filePath("disc.cue"), &why);
        QVERIFY2(disc, qPrintable(why));
        const auto toc = disc->toc();
        // Track 2 starts at its INDEX 01, 4 * 75 = 300, and not at its INDEX 00, which would be
        // 150. The data track keeps its number and its place and is only marked as not audio, so
        // the music begins at track 2.
        QCOMPARE(toc->starts, (std::vector<qint32>{0, 300, 450}));
        QCOMPARE(toc->audio, (std::vector<bool>{false, true, true}));
        QCOMPARE(toc->leadout, 600);
    }

    // The sheet's own TITLE (before its first track) is the disc's title,
    // which the desktop shows as the album; a track's TITLE is not.
    void cueSheetTitleIsTheDiscs_data() { ripfiles::addImageReaderRows("Morning Tones.bin"); }
    void cueSheetTitleIsTheDiscs()
    {
        QFETCH(QString, bin);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        QVERIFY(ripfiles::writeRaw(dir.filePath(bin), ripfiles::positionSignal(0, 600 * kSector)));
        QVERIFY(ripfiles::writeText(
            dir.filePath("disc.cue"),
            cueOf({"PERFORMER \"Quellmore\"", "TITLE \"Morning Tones \xc3\xa9\"",
                   "FILE \"" + bin.toUtf8() + "\" BINARY", "TRACK 01 AUDIO", "TITLE \"First\"",
                   "INDEX 01 00:00:00", "TRACK 02 AUDIO", "TITLE \"Second\"", "INDEX 01 00:04:00"})));
        QString why;
        auto disc = openDisc(dir.filePath("disc.cue"), &why);
        QVERIFY2(disc, qPrintable(why));
        // The two bytes C3 A9 in the sheet are UTF-8 for one letter, so this also fails if the
        // sheet is decoded as Latin-1. Neither the PERFORMER nor a track's TITLE may take the
        // title's place.
        QCOMPARE(disc->toc()->title, QStringLiteral("Morning Tones \u00e9"));

        // Opens the same sheet a second time through the device, to show that the title reaches a
        // caller who has only the device id.
        DeviceEnv env(dir.filePath("disc.cue"));
        Device d;
        QCOMPARE(GetErrorString(d.rc), GetErrorString(0));
        QCOMPARE(DiscTitle(d.id), QStringLiteral("Morning Tones \u00e9"));
    }

    void foldersAreOrderedByTagsThenNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("tags");
        QTest::addColumn<QList<int>>("seconds");
        QTest::addColumn<QList<int>>("order"); // the tracks' lengths in disc order
        // The tags make the order b, c, a, which gives the lengths 2, 3, 1. Plain name order would
        // give 1, 2, 3.
        QTest::newRow("tags") << QStringList{"a.flac", "b.flac", "c.wav"} << QList<int>{3, 1, 2}
                              << QList<int>{1, 2, 3} << QList<int>{2, 3, 1};
        // "track 9" must come before "Track 10" although its letter case differs. Comparing bytes
        // would put both names with a capital first and so 10 before 9.
        QTest::newRow("names, numbers as numbers")
            << QStringList{"Track 10.flac", "track 9.flac", "Track 1.flac"} << QList<int>{0, 0, 0}
            << QList<int>{1, 2, 3} << QList<int>{3, 2, 1};
        // Two files claim number 1, and the names decide: "1 a", "2 b", "3 c" gives the lengths 2,
        // 1, 3.
        QTest::newRow("a tag twice: names")
            << QStringList{"2 b.flac", "1 a.flac", "3 c.flac"} << QList<int>{1, 1, 2} << QList<int>{1, 2, 3}
            << QList<int>{2, 1, 3};
    }
    void foldersAreOrderedByTagsThenNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<int>, tags);
        QFETCH(QList<int>, seconds);
        QFETCH(QList<int>, order);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(ripfiles::writeAudio(dir.filePath(names[i]), ripfiles::tone(1, seconds[i]),
                                         names[i].endsWith(".wav") ? ripfiles::kWav : ripfiles::kFlac,
                                         tags[i]));
        QString why;
        auto disc = openDisc(dir.path(), &why);
        QVERIFY2(disc, qPrintable(why));
        const auto toc = disc->toc();
        QCOMPARE(toc->count(), 3);
        // Within a row each file has a length of its own, so a track's length in sectors, 75 to
        // the second, shows which file it came from.
        for (int t = 1; t <= 3; ++t)
            QCOMPARE(toc->end(t) - toc->start(t), order[t - 1] * 75);
    }

    void naturalOrder()
    {
        using detail::NaturalLess;
        QVERIFY(NaturalLess("2", "10"));
        QVERIFY(!NaturalLess("10", "2"));
        QVERIFY(NaturalLess("track 9.flac", "Track 10.flac"));
        QVERIFY(NaturalLess("a1b2", "a1b10"));
        QVERIFY(NaturalLess("Disc 1 - 02", "disc 1 - 10"));
        // Equal names must not count as less in either direction; sorting with a comparison that
        // breaks this rule is undefined behaviour.
        QVERIFY(!NaturalLess("x", "x"));
        QVERIFY(NaturalLess("x", "x1"));
    }

    // Broken rips are refused, each with a text that names the file and the
    // track at fault, and no open may block (the FIFOs).
    void brokenRipsAreRefusedByName_data()
    {
        QTest::addColumn<QByteArray>("cue");
        QTest::addColumn<QString>("open"); // what DAWNREEL_CD_DEVICE names; empty: the cue
        QTest::addColumn<QStringList>("says");
        const QByteArray good = "FILE \"good.wav\" WAVE\n";
        QByteArray hundred = good;
        for (int t = 1; t <= 100; ++t)
            hundred += QStringLiteral("TRACK %1 AUDIO\nINDEX 01 00:00:%2\n")
                           .arg(t, 2, 10, QLatin1Char('0'))
                           .arg(t % 75, 2, 10, QLatin1Char('0'))
                           .toLatin1();
        QTest::newRow("missing file")
            << QByteArray("FILE \"gone.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QString()
            << QStringList{"gone.wav\" of track 01 in the cue sheet", "does not exist"};
        QTest::newRow("TRACK 00") << good + "TRACK 00 AUDIO\nINDEX 01 00:00:00\n"
                                  << QString()
                                  << QStringList{"TRACK 00: tracks are numbered 01 to 99 (line 2)"};
        QTest::newRow("100 tracks") << hundred << QString()
                                    << QStringList{"it lists more than 99 tracks (line 200)"};
        // 00:01:00 is sector 75 and 00:00:50 is sector 50, so track 2 would begin before track 1.
        // The line in the text is that of TRACK 02, not that of the INDEX below it.
        QTest::newRow("overlapping indexes")
            << good + "TRACK 01 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:00:50\n"
            << QString()
            << QStringList{"track 02 has INDEX 01 at 00:00:50, which does not come after the index before it "
                           "(line 4)"};
        QTest::newRow("INDEX 00 after INDEX 01")
            << good + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:01:00\n"
            << QString() << QStringList{"track 01 has INDEX 00 out of order at line 4"};
        QTest::newRow("frame 75") << good + "TRACK 01 AUDIO\nINDEX 01 00:00:75\n"
                                  << QString()
                                  << QStringList{"00:00:75 has frame 75; frames run from 00 to 74 (line 3)"};
        QTest::newRow("unterminated quote")
            << QByteArray("FILE \"good.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QString()
            << QStringList{"a quote is not closed (line 1)"};
        QTest::newRow("48 kHz file")
            << QByteArray("FILE \"fast.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QString()
            << QStringList{"fast.wav\" of track 01", "is 48000 Hz, 2 channel(s): only CD audio"};
        QTest::newRow("mono file") << QByteArray(
            "FILE \"mono.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n")
                                   << QString() << QStringList{"mono.wav\" of track 01", "1 channel(s)"};
        QTest::newRow("skipped number")
            << good + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n"
            << QString() << QStringList{"track 03 follows track 01"};
        // 00:09:00 is sector 675, while `good.wav` lasts 2 seconds and so has 150.
        QTest::newRow("index past the file's end")
            << good + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:09:00\n"
            << QString() << QStringList{"track 02 has INDEX 01 at 00:09:00, past the end of its file"};
        QTest::newRow("2048-byte data track") << good + "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                              << QString() << QStringList{"track 01 is of mode MODE1/2048"};
        QTest::newRow("no INDEX 01") << good + "TRACK 01 AUDIO\nINDEX 00 00:00:00\n"
                                     << QString() << QStringList{"track 01 has no INDEX 01"};
        // Opening a FIFO for reading normally waits until somebody opens it for writing, and
        // nobody does here. The file's type therefore has to be found out without such an open.
        QTest::newRow("FIFO named by the cue")
            << QByteArray("FILE \"fifo.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n") << QString()
            << QStringList{"fifo.bin\" of track 01", "is a FIFO (named pipe), not a file"};
        QTest::newRow("FIFO as the device")
            << QByteArray() << "fifo.bin"
            << QStringList{"fifo.bin\", named by DAWNREEL_CD_DEVICE, is a FIFO (named pipe)"};
        QTest::newRow("FIFO in a folder of tracks")
            << QByteArray() << "tracks" << QStringList{"track.flac\" is a FIFO (named pipe), not a file"};
    }
    void brokenRipsAreRefusedByName()
    {
        QFETCH(QByteArray, cue);
        QFETCH(QString, open);
        QFETCH(QStringList, says);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        QVERIFY(ripfiles::writeAudio(dir.filePath("good.wav"), ripfiles::tone(1, 2), ripfiles::kWav));
        // 96000 values are 48000 stereo pairs, one second at this rate. The file is sound in
        // itself, so only its rate can be the reason for the refusal.
        QVERIFY(ripfiles::writeAudio(QFile::encodeName(dir.filePath("fast.wav")), Samples(96000, 0),
                                     ripfiles::kWav, 0, 48000));
        QVERIFY(ripfiles::writeAudio(QFile::encodeName(dir.filePath("mono.wav")), Samples(44100, 0),
                                     ripfiles::kWav, 0, 44100, 1));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo.bin")).constData(), 0600), 0);
        QVERIFY(dir.mkdir("tracks"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("tracks/track.flac")).constData(), 0600), 0);
        // The sheet is called after its would-be BIN, so that libcdio would be asked.
        const QString cuePath = dir.filePath("fifo.cue");
        // A null `cue` means that the row needs no sheet and names its target in `open`. The rows
        // rely on `QByteArray()` being null here.
        if (!cue.isNull())
            QVERIFY(ripfiles::writeText(cuePath, cue));
        const QString target = open.isEmpty() ? cuePath : dir.filePath(open);

        const OpenResult r = openBounded(QFile::encodeName(target), 1000);
        // Checked first, because after a time-out `opened` is still false and the next check would
        // pass for the wrong reason.
        QVERIFY2(r.answered, "the open blocked");
        QVERIFY(!r.opened);
        for (const QString &part : says)
            QVERIFY2(r.why.contains(part), qPrintable(r.why));
        QVERIFY2(r.why.contains(open.isEmpty() ? cuePath : dir.filePath(open)), qPrintable(r.why));
    }

    // The device's own refusal carries the same text.
    void theDeviceRefusesWithTheText()
    {
        QTemporaryDir tmp;
        const QString cue = tmp.filePath("broken.cue");
        // `x.wav` does not exist, yet the text expected below is about the frame number: a fault
        // in the sheet itself is reported before its files are looked for.
        QVERIFY(ripfiles::writeText(cue, "FILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n"));
        DeviceEnv env(cue);
        Device d;
        QVERIFY(d.rc != 0);
        QCOMPARE(d.id, 0u);
        QCOMPARE(GetErrorString(d.rc),
                 QStringLiteral("The cue sheet \"%1\" cannot be played: 00:00:75 has frame 75; "
                                "frames run from 00 to 74 (line 3)")
                     .arg(cue));
    }

    // Paths as the system gives them: bytes that are not UTF-8 in the folder
    // and the file names (a Latin-1 sheet naming a UTF-8 file, and a Latin-1
    // file name), and a path of more than 5000 characters.
    void pathsOfAnyBytesAndLengthOpen()
    {
        QTemporaryDir tmp;
        // The bytes FF and FE occur in no valid UTF-8 text, so this path survives only where it is
        // passed on as bytes and never turned into a QString and back.
        const QByteArray folder = QFile::encodeName(tmp.path()) + "/rip \xff\xfe";
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        QVERIFY(ripfiles::writeAudio(folder + "/caf\xc3\xa9.wav", ripfiles::tone(1, 2), ripfiles::kWav));
        QVERIFY(ripfiles::writeAudio(folder + "/\xe9t\xe9.flac", ripfiles::tone(2, 2), ripfiles::kFlac));
        const QByteArray cue = folder + "/latin1 \xe9.cue";
        // Written with the system calls because QFile takes its name as a QString, in which the
        // byte E9 of this name might not survive.
        const int fd = ::open(cue.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        // The first name is in Latin-1 while the file on disk is named in UTF-8, so it is found
        // only if the name is also tried in another encoding. The second name matches its file
        // byte for byte.
        const QByteArray text = "FILE \"caf\xe9.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE \"\xe9t\xe9.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
        QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
        ::close(fd);
        {
            DeviceEnv env(cue);
            Device d;
            QCOMPARE(GetErrorString(d.rc), GetErrorString(0));
            QCOMPARE(d.status(MCI_STATUS_NUMBER_OF_TRACKS), 2u);
        }
        {
            DeviceEnv env(folder + "/\xe9t\xe9.flac");
            Device d;
            QCOMPARE(GetErrorString(d.rc), GetErrorString(0));
            QCOMPARE(d.status(MCI_STATUS_NUMBER_OF_TRACKS), 1u);
        }

        // 26 folders of 199 characters: beyond the system's path limit.
        int dirFd = ::open(QFile::encodeName(tmp.path()).constData(), O_PATH | O_DIRECTORY);
        QVERIFY(dirFd >= 0);
        QByteArray longPath = QFile::encodeName(tmp.path());
        // Each folder is made and opened relative to the one before it, because a call given the
        // whole path would be refused once it passes the system's limit of 4096 bytes. Opening the
        // next descriptor before using it lets the previous one be closed, so only one is held at
        // a time.
        for (int i = 0; i < 26; ++i) {
            // 198 + 1 = 199 characters stay below the limit for a single name. With its slash each
            // folder adds 200, so 26 of them add 5200.
            const QByteArray name = QByteArray(198, 'd') + char('a' + i);
            QCOMPARE(::mkdirat(dirFd, name.constData(), 0700), 0);
            const int next = ::openat(dirFd, name.constData(), O_PATH | O_DIRECTORY);
            ::close(dirFd);
            dirFd = next;
            QVERIFY(dirFd >= 0);
            longPath += '/' + name;
        }
        QVERIFY(longPath.size() > 5000);
        const Samples t = ripfiles::tone(3, 2);
        const int out = ::openat(dirFd, "long.raw", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QCOMPARE(::write(out, t.data(), t.size() * 2), ssize_t(t.size() * 2));
        ::close(out);
        const QByteArray sheet = "FILE \"long.raw\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
        const int cueFd = ::openat(dirFd, "long.cue", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QCOMPARE(::write(cueFd, sheet.constData(), size_t(sheet.size())), ssize_t(sheet.size()));
        ::close(cueFd);
        ::close(dirFd);
        // The same paths relative to the working folder, which holds a sheet
        // of the same name that a walk from the wrong folder would find.
        QVERIFY(ripfiles::writeRaw(tmp.filePath("decoy.raw"), ripfiles::tone(4, 5)));
        QVERIFY(ripfiles::writeText(tmp.filePath("long.cue"),
                                    "FILE \"decoy.raw\" BINARY\nTRACK 01 AUDIO\n"
                                    "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n"));
        // Cuts off the temporary folder and the slash after it. At 5199 characters the rest is
        // still too long to be opened in one call.
        const QByteArray relative = longPath.mid(QFile::encodeName(tmp.path()).size() + 1);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));
        // Puts the working folder back even when a failed check returns early; the tests that
        // follow share this process. It is declared after `tmp` and so runs before that folder is
        // removed.
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        // The sheet and the folder that holds it, each by its absolute and its relative path, must
        // all lead to the same single track.
        for (const QByteArray &target :
             {longPath + "/long.cue", longPath, relative + "/long.cue", relative}) {
            DeviceEnv env(target);
            Device d;
            QCOMPARE(GetErrorString(d.rc), GetErrorString(0));
            QCOMPARE(d.status(MCI_STATUS_NUMBER_OF_TRACKS), 1u);
            QCOMPARE(d.status(MCI_STATUS_LENGTH, 1), MakeMsf(0, 2, 0));
        }
        QCOMPARE(QProcess::execute("rm", {"-rf", tmp.path()}), 0); // beyond what QDir removes
    }

    // A file cut short after the open: every sector that can't be delivered
    // is counted, none comes back as silence unnoticed. A removed file is
    // still read through its open descriptor.
    void filesChangedAfterTheOpen_data()
    {
        QTest::addColumn<int>("format"); // 0: raw
        QTest::addColumn<bool>("remove");
        QTest::newRow("WAVE cut short") << ripfiles::kWav << false;
        QTest::newRow("FLAC cut short") << ripfiles::kFlac << false;
        QTest::newRow("BIN cut short") << 0 << false;
        QTest::newRow("FLAC removed") << ripfiles::kFlac << true;
    }
    void filesChangedAfterTheOpen()
    {
        QFETCH(int, format);
        QFETCH(bool, remove);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        const Samples signal = ripfiles::positionSignal(0, 300 * kSector);
        const QString file = dir.filePath(format ? "t.snd" : "t.raw");
        QVERIFY(format ? ripfiles::writeAudio(file, signal, format) : ripfiles::writeRaw(file, signal));
        QVERIFY(ripfiles::writeText(dir.filePath("t.cue"), QByteArray("FILE \"")
                                                               + (format ? "t.snd\" WAVE" : "t.raw\" BINARY")
                                                               + "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"));
        QString why;
        auto disc = openDisc(dir.filePath("t.cue"), &why);
        QVERIFY2(disc, qPrintable(why));
        QCOMPARE(disc->toc()->leadout, 300);
        std::vector<char> buf(size_t(300) * detail::kSectorBytes);
        int skipped = -1;
        disc->readAudio(0, 20, buf.data(), &skipped); // the decoder is open and placed
        QCOMPARE(skipped, 0);
        if (remove) {
            // On Unix, removing a file takes away only its name; the data stays until the last
            // descriptor is closed. The second read must therefore still be exact, provided the
            // reader does not open the file again by name.
            QVERIFY(QFile::remove(file));
        } else {
            QFile f(file);
            // Cuts the file in place, so the descriptor the disc already holds sees the shorter
            // file.
            QVERIFY(f.resize(f.size() / 2));
        }
        disc->readAudio(0, 300, buf.data(), &skipped);
        if (remove) {
            QCOMPARE(skipped, 0);
            QVERIFY(std::memcmp(buf.data(), signal.data(), buf.size()) == 0);
        } else if (format == ripfiles::kFlac) {
            // FLAC frames vary in size, so half the bytes is not exactly half the sectors. The
            // range allows for that around 150 of the 300.
            QVERIFY2(skipped >= 100 && skipped <= 200,
                     qPrintable(QString::number(skipped))); // where the frames stop
        } else {
            // Half the file: the WAVE file's header takes a few samples more.
            QCOMPARE(skipped, format ? 151 : 150);
        }
    }
};

QTEST_MAIN(TestMciRips)
#include "tst_mci_rips.moc"
