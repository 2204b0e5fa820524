// Writes the fuzzers' seed corpora, one folder a way (FuzzHarness.h) under
// the folder it is given: good rips of each kind and the broken ones the
// suites refuse, all made with the suites' own writers (tests/support/
// RipFiles.h) and naming the files beside the inputs (FuzzHarness.cpp).
//   fuzz_seeds <folder>
#include "FuzzHarness.h"

#include "RipFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Set once by main before a seed function runs, since seed() builds its paths from it; an empty
// value would make those paths start at the root folder.
QString g_out;
// Counts completed calls of seed(), so a FLAC sheet that audioSeeds() leaves out is not in the
// total main prints.
int g_written = 0;

// Writes to <g_out>/<way's name>/<name>. Opening for writing truncates, so a second run replaces
// seeds of the same name but leaves other files in the folder. Two seeds of one way must not share
// a name, or the later one replaces the earlier.
void seed(fuzzing::Way way, const char *name, const QByteArray &bytes)
{
    const QString dir = g_out + QLatin1Char('/') + QLatin1String(fuzzing::wayName(way));
    // The result is not looked at: a folder that could not be made shows up as a failed open just
    // below.
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + QLatin1String(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
    ++g_written;
}

// An unreadable file ends the program, so that an empty result cannot pass for a seed's bytes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

// ------------------------------------------------------------ cue sheets

void cueSeeds()
{
    using fuzzing::Way;
    // The harness's a.wav holds one second, which is 75 sectors, so positions up to 00:00:74 lie
    // inside it.
    const QByteArray wav = "FILE \"a.wav\" WAVE\n";
    // Times are minutes:seconds:frames with 75 frames a second. Track 2 starts at sector 75, and
    // its INDEX 00 at frame 70 gives it a gap of 5 sectors.
    seed(Way::Cue, "plain-bin", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                "    INDEX 00 00:00:70\n    INDEX 01 00:01:00\n");
    // Track 3 starts at 00:01:20, sector 75 + 20 = 95, so track 2 runs from sector 40 to 95.
    seed(Way::Cue, "data-and-music",
         "REM DATE 2001\nPERFORMER \"Tones\"\nTITLE \"Fuzz\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
         "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:40\n  TRACK 03 AUDIO\n"
         "    ISRC ABCDE1234567\n    INDEX 01 00:01:20\n");
    // Mixes a gap stored in the file (INDEX 00) with gaps that have no bytes there (PREGAP,
    // POSTGAP), and starts the last track 10 sectors into its file.
    seed(Way::Cue, "files-and-gaps",
         "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:30\n"
         "    INDEX 01 00:00:40\nFILE \"b.flac\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:00:40\n    INDEX 01 00:00:00\n"
         "    POSTGAP 00:00:20\nFILE \"c.aiff\" AIFF\n  TRACK 04 AUDIO\n    INDEX 01 00:00:10\n");
    // MOTOROLA means big-endian samples. The numbering starts at 05, so the first track need not
    // be 1, and the lines end in CR LF.
    seed(Way::Cue, "motorola-crlf",
         "FILE \"be.raw\" MOTOROLA\r\n  TRACK 05 AUDIO\r\n    INDEX 01 00:00:00\r\n  TRACK 06 AUDIO\r\n    INDEX "
         "01 00:00:50\r\n");
    // Track 2's gap begins at frame 50 of a.wav while its INDEX 01 is the start of c.aiff, so one
    // track spans two files.
    seed(Way::Cue, "bom-index00-across-files",
         "\xEF\xBB\xBF" + wav + "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:50\n"
                                "FILE \"c.aiff\" AIFF\n    INDEX 01 00:00:00\n");
    // The names differ from the harness's files in three ways: a backslash as separator, capitals
    // for b.flac, and a.flac where the file is a.wav.
    seed(Way::Cue, "subfolder-backslash-case",
         "FILE \"sub\\d.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"B.FLAC\" WAVE\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:00\nFILE \"a.flac\" WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
    // The lone byte E9 is an accented letter in Latin-1 but not valid UTF-8 here.
    seed(Way::Cue, "latin1-title", "TITLE \"Caf\xe9\"\nREM \"unclosed\n" + wav + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // The broken ones the suites refuse.
    seed(Way::Cue, "missing-file", "FILE \"gone.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    seed(Way::Cue, "track-00", wav + "TRACK 00 AUDIO\nINDEX 01 00:00:00\n");
    // One track more than the 99 a disc can hold. The frame wraps at 75 to stay a legal number:
    // track 74 starts at frame 74, track 75 at frame 0, so the starts also run backwards there.
    QByteArray hundred = wav;
    for (int t = 1; t <= 100; ++t)
        hundred += QStringLiteral("TRACK %1 AUDIO\nINDEX 01 00:00:%2\n")
                       .arg(t, 2, 10, QLatin1Char('0'))
                       .arg(t % 75, 2, 10, QLatin1Char('0'))
                       .toLatin1();
    seed(Way::Cue, "hundred-tracks", hundred);
    seed(Way::Cue, "overlapping", wav + "TRACK 01 AUDIO\nINDEX 01 00:00:50\nTRACK 02 AUDIO\nINDEX 01 00:00:40\n");
    seed(Way::Cue, "index00-after-01", wav + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:00:10\n");
    // Frames run from 0 to 74, so 75 is the first value out of range.
    seed(Way::Cue, "frame-75", wav + "TRACK 01 AUDIO\nINDEX 01 00:00:75\n");
    seed(Way::Cue, "open-quote", "FILE \"a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    seed(Way::Cue, "skipped-number", wav + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:40\n");
    // 00:09:00 is sector 675, far beyond the 75 sectors of a.wav.
    seed(Way::Cue, "past-the-end", wav + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:09:00\n");
    seed(Way::Cue, "mode1-2048", "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    seed(Way::Cue, "no-index01", wav + "TRACK 01 AUDIO\nINDEX 00 00:00:00\n");
    // Opening a FIFO for reading normally blocks until a writer comes, and the harness has none; a
    // plain open would hang the fuzzer.
    seed(Way::Cue, "fifo", "FILE \"fifo\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // The device yields zeros without end and has no length to work out a track from.
    seed(Way::Cue, "device", "FILE \"/dev/zero\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    seed(Way::Cue, "data-in-wave", wav + "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:30\n");
}

// ------------------------------------------------------------ cdrdao TOC files

void tocSeeds()
{
    using fuzzing::Way;
    // The two numbers after a name are start and length: 40 sectors from 0, then 35 from 40, which
    // use up the 75 sectors of be.raw exactly.
    seed(Way::Toc, "two-tracks",
         "CD_DA\n\nTRACK AUDIO\nFILE \"be.raw\" 0 00:00:40\n\nTRACK AUDIO\nFILE \"be.raw\" 00:00:40 00:00:35\n");
    // START 00:00:10 makes the ten sectors of SILENCE the first track's gap. In the last track,
    // #2352 is an offset in bytes, one sector of sound.
    seed(Way::Toc, "wav-and-gaps",
         "CD_DA\n// a comment\nCATALOG \"0123456789012\"\nTRACK AUDIO\nNO COPY\nPRE_EMPHASIS\nTWO_CHANNEL_AUDIO\n"
         "ISRC \"ABCDE1234567\"\nSILENCE 00:00:10\nAUDIOFILE \"a.wav\" 0\nSTART 00:00:10\n\nTRACK AUDIO\n"
         "PREGAP 00:00:05\nFILE \"be.raw\" 0 00:00:30\nINDEX 00:00:10\n\nTRACK AUDIO\nZERO 00:00:20\n"
         "FILE \"be.raw\" #2352 00:00:20\n");
    seed(Way::Toc, "cd-text",
         "CD_DA\nCD_TEXT {\n  LANGUAGE_MAP {\n    0 : EN\n  }\n  LANGUAGE 0 {\n    TITLE \"Tones\"\n"
         "    PERFORMER \"Fuzz\"\n  }\n}\nTRACK AUDIO\nCD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"One\"\n  }\n}\n"
         "FILE \"be.raw\" 0 00:01:00\n");
    // The byte offset 94080 is 40 * 2352, so the audio begins right after the data track's 40
    // sectors.
    seed(Way::Toc, "data-then-audio",
         "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"disc.bin\" 00:00:40\n\nTRACK AUDIO\nFILE \"disc.bin\" #94080 00:00:40\n");
    seed(Way::Toc, "missing-file", "CD_DA\nTRACK AUDIO\nFILE \"gone.raw\" 0 00:00:40\n");
    seed(Way::Toc, "fifo", "CD_DA\nTRACK AUDIO\nFILE \"fifo\" 0 00:00:40\n");
    seed(Way::Toc, "past-the-end", "CD_DA\nTRACK AUDIO\nFILE \"be.raw\" 0 10:00:00\n");
    seed(Way::Toc, "no-tracks", "CD_DA\n");
}

// ------------------------------------------------------------ NRG images

void nrgSeeds()
{
    using fuzzing::Way;
    using namespace ripfiles::nrg;
    // The same list, and the same true or false, goes to the image and to its chunks, so that they
    // describe one layout.
    const std::vector<int> two{3, 4};
    const QByteArray tail = closing();
    seed(Way::Nrg, "dao-55", image(true, two, cueChunk(true, two) + daoChunk(true, two) + tail));
    seed(Way::Nrg, "dao-50", image(false, two, cueChunk(false, two) + daoChunk(false, two) + tail));
    seed(Way::Nrg, "tao-55", image(true, two, etnChunk(true, two) + tail));
    seed(Way::Nrg, "tao-50", image(false, {5}, etnChunk(false, {5}) + tail));
    seed(Way::Nrg, "cd-text", image(true, two, etnChunk(true, two) + chunk("CDTX", cdText()) + tail));
    // 36 zero bytes are the size of two CD-TEXT packs of 18 bytes.
    seed(Way::Nrg, "cd-text-unreadable",
         image(true, two, etnChunk(true, two) + chunk("CDTX", QByteArray(18 * 2, '\0')) + tail));
    // Leaves out the closing part that the other images end with.
    seed(Way::Nrg, "no-end", image(true, two, etnChunk(true, two) + chunk("SINF", be32(1))));
    seed(Way::Nrg, "no-tracks", image(true, {}, tail));
}

// ------------------------------------------------------------ audio files

QByteArray audioFile(int format, double seconds, int rate = 44100, int channels = 2, int tag = 0)
{
    // The folder goes when the function returns, so the bytes are read back before that.
    QTemporaryDir tmp;
    const QByteArray path = QFile::encodeName(tmp.filePath("seed"));
    // The tone does not depend on the rate: a 48000 Hz file gets the same samples under another
    // rate.
    ripfiles::Samples s = ripfiles::tone(1, seconds);
    // The samples are interleaved stereo; half as many values make a mono file with the same
    // number of frames.
    if (channels == 1)
        s.resize(s.size() / 2);
    if (!ripfiles::writeAudio(path, s, format, tag, rate, channels))
        qFatal("cannot write an audio file of format %x", format);
    return readAll(QFile::decodeName(path));
}

void audioSeeds()
{
    using fuzzing::Way;
    const double len = 4.0 / 75; // four sectors
    seed(Way::Wav, "cd", audioFile(ripfiles::kWav, len));
    seed(Way::Wav, "tagged", audioFile(ripfiles::kWav, len, 44100, 2, 7));
    seed(Way::Wav, "48k", audioFile(ripfiles::kWav, len, 48000));
    seed(Way::Wav, "mono", audioFile(ripfiles::kWav, len, 44100, 1));
    seed(Way::Wav, "8bit", audioFile(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, len));
    seed(Way::Wav, "float", audioFile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, len));
    seed(Way::Wav, "wavex", audioFile(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, len));
    seed(Way::Wav, "rf64", audioFile(SF_FORMAT_RF64 | SF_FORMAT_PCM_16, len));
    // The header still announces the full length, but the sound stops early. The AIFF and FLAC
    // seeds of this name are cut the same way.
    seed(Way::Wav, "cut-short", audioFile(ripfiles::kWav, len).left(1000));

    seed(Way::Aiff, "cd", audioFile(ripfiles::kAiff, len));
    seed(Way::Aiff, "tagged", audioFile(ripfiles::kAiff, len, 44100, 2, 3));
    seed(Way::Aiff, "24bit", audioFile(SF_FORMAT_AIFF | SF_FORMAT_PCM_24, len));
    seed(Way::Aiff, "mono", audioFile(ripfiles::kAiff, len, 44100, 1));
    seed(Way::Aiff, "float", audioFile(SF_FORMAT_AIFF | SF_FORMAT_FLOAT, len));
    seed(Way::Aiff, "cut-short", audioFile(ripfiles::kAiff, len).left(600));

    seed(Way::Flac, "cd", audioFile(ripfiles::kFlac, len));
    seed(Way::Flac, "tagged", audioFile(ripfiles::kFlac, len, 44100, 2, 12));
    seed(Way::Flac, "24bit", audioFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, len));
    seed(Way::Flac, "mono-48k", audioFile(ripfiles::kFlac, len, 48000, 1));
    seed(Way::Flac, "cut-short", audioFile(ripfiles::kFlac, len).left(300));
    // With a CUESHEET block: good ones and ones the suites refuse.
    struct Sheet
    {
        const char *name;
        // Track starts and the total are in sample frames, 588 to a sector (44100 / 75).
        std::vector<qint64> starts;
        qint64 total;
    };
    // 5880 frames, the length of the ten-sector tone written in the loop, so a sheet with this
    // total fits its file.
    const qint64 all = 10 * 588;
    // The sheet past the end claims 23520 frames for a file of 5880; the one with starts 0 and 100
    // puts two tracks inside the first 588 frames.
    const Sheet sheets[] = {
        {"sheet", {0, 3 * 588, 6 * 588}, all},
        {"sheet-one-track", {0}, all},
        {"sheet-out-of-order", {5 * 588, 2 * 588}, all},
        {"sheet-past-the-end", {0, 2 * 588}, 40 * 588},
        {"sheet-same-sector", {0, 100}, all},
        {"sheet-no-tracks", {}, all},
    };
    for (const Sheet &s : sheets) {
        QTemporaryDir tmp;
        const QByteArray path = QFile::encodeName(tmp.filePath("seed.flac"));
        // The sheet is added to a finished FLAC file, so the audio must be written first.
        if (!ripfiles::writeAudio(path, ripfiles::tone(2, 10.0 / 75), ripfiles::kFlac)
            || !ripfiles::addFlacCueSheet(path, s.starts, s.total))
            continue; // libFLAC does not write every broken sheet
        seed(Way::Flac, s.name, readAll(QFile::decodeName(path)));
    }
}

// ------------------------------------------------------------ folders

void folderSeeds()
{
    using fuzzing::Way;
    // A line is a kind letter, a tag up to the first colon, then the name: "w3:a.wav" is a WAV
    // called a.wav with track number 3. The tags order the files b, c, a, against their names.
    seed(Way::Folder, "tags", "w3:a.wav\nf1:b.flac\na2:c.aiff\n");
    // Plain text order would put "track 10" before "track 2"; "Track 1" and "track 01" hold the
    // same number in different spelling.
    seed(Way::Folder, "names", "wtrack 10.wav\nwtrack 2.wav\nwTrack 1.wav\nw:track 01.wav\n");
    seed(Way::Folder, "tag-twice", "f2/12:x.flac\nf2/12:y.flac\nf 1:z.flac\n");
    seed(Way::Folder, "cue-inside", "w:one.wav\nc:disc.cue\n");
    seed(Way::Folder, "two-cues", "w:one.wav\nc:a.cue\nc:b.CUE\n");
    seed(Way::Folder, "fifo", "w:one.wav\np:two.flac\n");
    // A folder with an audio file's name, a link to a WAV under an AIFF name, a hidden file, and a
    // real WAV named as text.
    seed(Way::Folder, "odd-entries", "w:one.wav\nd:dir.wav\nl:link.aiff\nw:.hidden.wav\nw:notes.txt\n");
    seed(Way::Folder, "not-audio", "w:one.wav\nrjunk:two.wav\n");
    seed(Way::Folder, "names-not-utf8", "w1:caf\xe9.wav\nw2:\xc3\xa9t\xc3\xa9.flac\n");
    seed(Way::Folder, "empty", "d:only-a-folder\n");
    // 100 tagged files, one above the limit of 99 tracks yet below the 120 entries at which
    // openFolder() stops taking lines.
    QByteArray hundred;
    for (int k = 1; k <= 100; ++k)
        hundred += "w" + QByteArray::number(k) + ":" + QByteArray::number(k) + ".wav\n";
    seed(Way::Folder, "hundred", hundred);
}

} // namespace

// Returns 2 on a wrong argument count; a seed that cannot be written ends the program through
// qFatal, before the total is printed.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    g_out = QFile::decodeName(argv[1]);
    cueSeeds();
    tocSeeds();
    nrgSeeds();
    audioSeeds();
    folderSeeds();
    std::printf("%d seeds in %s\n", g_written, argv[1]);
    return 0;
}
