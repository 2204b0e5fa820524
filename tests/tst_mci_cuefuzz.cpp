// A mutation fuzzer over cue sheets and the disc's open: sheets made from a
// small corpus of good ones by flipping bytes, cutting, repeating and
// splicing in the words cue sheets are made of, each opened as a disc beside
// a few real files. Every input must end in an open disc whose table of
// contents holds together and whose sectors read back, or in a refusal with
// a text; a crash, a hang or an out-of-bounds read (under the sanitizers)
// fails the run. DAWNREEL_FUZZ_SECONDS runs it longer (default: 3 s);
// DAWNREEL_FUZZ_SEED picks another sequence.
#include "FuzzHarness.h"
#include "RipFiles.h"
#include "platform/mci/CdDisc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace mci;

namespace {

// Each sheet gives the mutations something different to disturb: a PREGAP and a POSTGAP, a data
// track before the audio, numbering from 05 with CRLF line ends, and a byte order mark with a
// track whose INDEX 00 and INDEX 01 lie in different files. The test opens them unchanged first,
// so a sheet added here must be valid and name only files the test writes.
const QList<QByteArray> kCorpus = {
    "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n"
    "    INDEX 01 00:01:30\nFILE \"b.flac\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:00:40\n    INDEX 01 "
    "00:00:00\n"
    "    POSTGAP 00:00:20\n",
    "REM DATE 2001\nPERFORMER \"Tones\"\nTITLE \"Fuzz\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
    "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:01:00\n  TRACK 03 AUDIO\n    "
    "INDEX 01 00:02:00\n",
    "FILE \"be.raw\" MOTOROLA\r\n  TRACK 05 AUDIO\r\n    INDEX 01 00:00:00\r\n  TRACK 06 AUDIO\r\n    INDEX "
    "01 00:01:10\r\n",
    "\xEF\xBB\xBF"
    "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:01:50\n"
    "FILE \"c.aiff\" AIFF\n    INDEX 01 00:00:00\n",
};

// Besides keywords these hold edge values: 00:00:74 is the last frame of a second, 00:00:75 is one
// too many, and 9999:00:00 is 9999 * 60 * 75 = 44,995,500 sectors, whose byte offset does not fit
// 32 bits. The quoted names include a directory, a FIFO and a device that never ends.
const QList<QByteArray> kWords = {"FILE",
                                  "TRACK",
                                  "INDEX",
                                  "PREGAP",
                                  "POSTGAP",
                                  "AUDIO",
                                  "MODE1/2352",
                                  "MODE2/2352",
                                  "MODE1/2048",
                                  "BINARY",
                                  "MOTOROLA",
                                  "WAVE",
                                  "AIFF",
                                  "\"",
                                  "\"a.wav\"",
                                  "\"b.flac\"",
                                  "\"disc.bin\"",
                                  "\"fifo\"",
                                  "\"..\"",
                                  "\"/dev/zero\"",
                                  "00",
                                  "01",
                                  "99",
                                  "100",
                                  "00:00:74",
                                  "00:00:75",
                                  "99:59:74",
                                  "9999:00:00",
                                  "-1",
                                  "\n",
                                  "\r\n",
                                  " ",
                                  "\t",
                                  "\xff\xfe",
                                  "\xe9",
                                  "REM",
                                  "CATALOG 0000000000000",
                                  "\0",
                                  ":"};

// Applies one to four edits to its own copy of the sheet, each to the result of the one before.
// Every choice is drawn from rng, so a seed fixes the sequence of sheets.
QByteArray mutate(QByteArray s, QRandomGenerator &rng)
{
    const int steps = 1 + int(rng.bounded(4));
    for (int k = 0; k < steps; ++k) {
        // An earlier cut can leave the sheet empty, and a draw needs a positive bound, so the
        // place is then 0. Otherwise it is the index of an existing byte.
        const qsizetype at = s.isEmpty() ? 0 : qsizetype(rng.bounded(int(s.size())));
        switch (rng.bounded(7)) {
        case 0: // flip a byte
            if (!s.isEmpty())
                s[at] = char(rng.bounded(256));
            break;
        case 1: // cut a run
            // Removes 1 to 16 bytes; remove() stops at the end of the array, so the run needs no
            // clamping.
            s.remove(at, qsizetype(rng.bounded(16)) + 1);
            break;
        // Two of the seven draws lead here, which makes a splice twice as likely as any other
        // edit.
        case 2: // splice in a word
        case 3:
            s.insert(at, kWords[int(rng.bounded(int(kWords.size())))]);
            break;
        case 4: { // repeat a line
            const qsizetype start = s.lastIndexOf('\n', at) + 1;
            const qsizetype end = s.indexOf('\n', at);
            // With no newline at or after the place, end is -1; with the place on a newline, start
            // is end + 1. Either way nothing is repeated. In "A\nB\n" with the place at 2, start
            // is 2 and end is 3, and one to three more copies of "B\n" go in at 4.
            if (end > start)
                s.insert(end + 1, s.mid(start, end - start + 1).repeated(1 + int(rng.bounded(3))));
            break;
        }
        case 5: // change a digit
            for (qsizetype i = at; i < s.size(); ++i)
                if (s[i] >= '0' && s[i] <= '9') {
                    s[i] = char('0' + rng.bounded(10));
                    break;
                }
            break;
        default: // join with another sheet
            // The other sheet loses its first 0 to 39 bytes, so the join can fall in the middle of
            // a line or a quoted name.
            s = s.left(at) + kCorpus[int(rng.bounded(int(kCorpus.size())))].mid(qsizetype(rng.bounded(40)));
            break;
        }
    }
    return s;
}

} // namespace

class TestMciCueFuzz : public QObject
{
    Q_OBJECT
private slots:
    void mutatedSheetsOpenOrAreRefused()
    {
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        QVERIFY(ripfiles::writeAudio(dir.filePath("a.wav"), ripfiles::tone(1, 2), ripfiles::kWav));
        QVERIFY(ripfiles::writeAudio(dir.filePath("b.flac"), ripfiles::tone(2, 1), ripfiles::kFlac));
        QVERIFY(ripfiles::writeAudio(dir.filePath("c.aiff"), ripfiles::tone(3, 1), ripfiles::kAiff));
        QVERIFY(ripfiles::writeRaw(dir.filePath("disc.bin"), ripfiles::tone(4, 3)));
        QVERIFY(ripfiles::writeRaw(dir.filePath("be.raw"), ripfiles::tone(5, 2), true));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        const QString cue = dir.filePath("fuzz.cue");

        const double seconds = qEnvironmentVariableIsSet("DAWNREEL_FUZZ_SECONDS")
                                   ? qEnvironmentVariable("DAWNREEL_FUZZ_SECONDS").toDouble()
                                   : 3.0;
        const quint32 seed = qEnvironmentVariableIsSet("DAWNREEL_FUZZ_SEED")
                                 ? qEnvironmentVariable("DAWNREEL_FUZZ_SEED").toUInt()
                                 : 20261217u;
        QRandomGenerator rng(seed);
        QElapsedTimer clock;
        clock.start();
        int inputs = 0, opened = 0;
        qint64 slowestNs = 0;
        // The corpus itself first: each sheet must open.
        for (const QByteArray &sheet : kCorpus) {
            QVERIFY(ripfiles::writeText(cue, sheet));
            detail::DrivePath path;
            QString why;
            MCIERROR rc = detail::ResolveDrivePath(cue, &path, &why);
            auto disc = rc ? nullptr : detail::CdDisc::Open(path, &rc, &why);
            QVERIFY2(disc, qPrintable(why + QLatin1Char('\n') + QString::fromLatin1(sheet)));
            const QString fault = fuzzing::checkDisc(*disc, true);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
            const QByteArray sheet = mutate(kCorpus[int(rng.bounded(int(kCorpus.size())))], rng);
            QVERIFY(ripfiles::writeText(cue, sheet));
            QElapsedTimer one;
            one.start();
            detail::DrivePath path;
            QString why;
            MCIERROR rc = detail::ResolveDrivePath(cue, &path, &why);
            std::unique_ptr<detail::CdDisc> disc = rc ? nullptr : detail::CdDisc::Open(path, &rc, &why);
            ++inputs;
            if (disc) {
                ++opened;
                const QString fault = fuzzing::checkDisc(*disc, true);
                QVERIFY2(fault.isEmpty(),
                         qPrintable(fault + QLatin1Char('\n')
                                    + QString::fromLatin1(sheet.toPercentEncoding(" \n:\"/"))));
            } else {
                QVERIFY2(!why.isEmpty() || !GetErrorString(rc).isEmpty(),
                         sheet.toPercentEncoding().constData());
            }
            slowestNs = std::max(slowestNs, one.nsecsElapsed());
            // An open that takes seconds is a hang in the making.
            QVERIFY2(one.nsecsElapsed() < 2'000'000'000, sheet.toPercentEncoding().constData());
        }
        // FLAC files whose embedded CUESHEET holds random tracks and offsets.
        const QByteArray flac = QFile::encodeName(dir.filePath("embedded.flac"));
        QVERIFY(ripfiles::writeAudio(flac, ripfiles::tone(6, 2), ripfiles::kFlac));
        QFile base(dir.filePath("embedded.flac"));
        QVERIFY(base.open(QIODevice::ReadOnly));
        const QByteArray flacBytes = base.readAll();
        base.close();
        int flacs = 0;
        for (; flacs < 200; ++flacs) {
            QVERIFY(ripfiles::writeText(dir.filePath("embedded.flac"), flacBytes));
            std::vector<qint64> starts;
            const int n = int(rng.bounded(5));
            for (int k = 0; k < n; ++k)
                starts.push_back(rng.bounded(3) ? qint64(rng.bounded(160)) * 588
                                                : qint64(rng.bounded(100000)));
            if (rng.bounded(2))
                std::sort(starts.begin(), starts.end());
            const qint64 total = rng.bounded(4) ? 2 * 44100 : qint64(rng.bounded(200000));
            if (!ripfiles::addFlacCueSheet(flac, starts, total))
                continue; // libFLAC would not write it
            QString why;
            detail::DrivePath path;
            MCIERROR rc = detail::ResolveDrivePath(QFile::decodeName(flac), &path, &why);
            std::unique_ptr<detail::CdDisc> disc = rc ? nullptr : detail::CdDisc::Open(path, &rc, &why);
            if (disc) {
                const QString fault = fuzzing::checkDisc(*disc, true);
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
            } else {
                QVERIFY(!why.isEmpty() || !GetErrorString(rc).isEmpty());
            }
        }

        qInfo("%d mutated cue sheets in %.1f s: %d opened, the rest refused; slowest %.1f ms; %d FLAC cue "
              "sheets "
              "(seed %u)",
              inputs, clock.nsecsElapsed() / 1e9, opened, slowestNs / 1e6, flacs, seed);
        QVERIFY(inputs > 50);
    }
};

QTEST_GUILESS_MAIN(TestMciCueFuzz)
#include "tst_mci_cuefuzz.moc"
