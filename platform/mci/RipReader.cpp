/*
 * Turns a rip into a RipLayout: opened sources, segments that fill each stretch of the disc from a
 * source or with silence, and a table of contents. CueReader does this for a cue sheet in fixed
 * steps, each using what the one before stored. Single files and folders pass openAudioFile() and
 * are laid end to end, unless a single FLAC file carries its own sheet. Text sheets and FLAC
 * sheets meet in buildToc(), which holds the rules on tracks. CheckTocFile() builds nothing; it
 * examines a TOC file before libcdio reads it.
 */
#include "platform/mci/RipReader.h"

#include "platform/mci/NativeFile.h"
#include "platform/mci/NativeLibs.h"

#include <FLAC/format.h>
#include <FLAC/metadata.h>
#include <libcue.h>
#include <sndfile.h>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace mci::detail {

namespace {

// 1 MiB; the limit serves both cue sheets and TOC files.
constexpr qint64 kMaxCueBytes = 1 << 20;
constexpr int kMaxTracks = 99;

// The libraries' handles, each with its one owner.
struct DirClose
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
struct FlacBlockDelete
{
    void operator()(FLAC__StreamMetadata *block) const { FLAC__metadata_object_delete(block); }
};
struct CdDelete
{
    void operator()(Cd *cd) const { cd_delete(cd); }
};

// In lower case and without the dot, as lowerExtension() returns them.
const char *const kAudioExtensions[] = {"flac", "wav", "wave", "aif", "aiff", "aifc", "caf", "w64"};

QString quoted(const QByteArray &path)
{
    return QLatin1Char('"') + native::Display(path) + QLatin1Char('"');
}

// Position or length as minutes:seconds:frames, 75 frames to the second. 15000 gives 15000 / 4500
// = 3 minutes, 200 % 60 = 20 seconds and 0 frames, "03:20:00". Two digits are the least width, so
// minutes above 99 are shown in full.
QString msf(qint64 frames)
{
    return QStringLiteral("%1:%2:%3")
        .arg(frames / (60 * 75), 2, 10, QLatin1Char('0'))
        .arg((frames / 75) % 60, 2, 10, QLatin1Char('0'))
        .arg(frames % 75, 2, 10, QLatin1Char('0'));
}

QString errnoText(int err)
{
    switch (err) {
    // ENOTDIR means that a part of the path before the last is no folder, so nothing can exist
    // below it.
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("does not exist");
    case EACCES:
    case EPERM:
        return QStringLiteral("cannot be read: permission denied");
    case EISDIR:
        return QStringLiteral("is a folder, not a file");
    case ENAMETOOLONG:
        return QStringLiteral("has a name that is too long");
    default:
        return QStringLiteral("cannot be read: ") + QString::fromLocal8Bit(std::strerror(err));
    }
}

// Why a file can't be opened, in words.
QString openFault(int dirFd, const QByteArray &path, int err)
{
    // The kind is asked first because it explains more than the errno does. Kinds that are not
    // listed, a folder among them, fall through to the errno's text.
    const native::Kind kind = native::KindOf(dirFd, path);
    if (kind == native::Kind::Fifo || kind == native::Kind::Socket || kind == native::Kind::CharDevice
        || kind == native::Kind::BlockDevice || kind == native::Kind::Other)
        return QStringLiteral("is %1, not a file").arg(native::KindText(kind));
    return errnoText(err);
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding takes place in this conversion to QString; without it hasError() would have nothing
    // to report.
    const QString s = decoder(bytes);
    Q_UNUSED(s);
    return !decoder.hasError();
}

QByteArray lowerExtension(const QByteArray &name)
{
    // "Song.FLAC" gives "flac"; a name without a dot, or with one at its end, gives an empty text,
    // which matches no audio extension.
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QByteArray() : name.mid(dot + 1).toLower();
}

bool isAudioExtension(const QByteArray &ext)
{
    return std::any_of(std::begin(kAudioExtensions), std::end(kAudioExtensions),
                       [&](const char *e) { return ext == e; });
}

// The names in a folder, "." and ".." left out.
std::vector<QByteArray> folderNames(int dirFd)
{
    std::vector<QByteArray> names;
    // "." is opened anew so that the stream has a descriptor of its own: closedir() would
    // otherwise close the caller's `dirFd`, and a second listing would go on where the first one
    // stopped.
    native::Fd fd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return names;
    const std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd.get()));
    if (!dir)
        return names;
    // Only now, after fdopendir() has succeeded; until then `fd` must close the descriptor itself.
    fd.release(); // the stream closes it
    while (dirent *e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        // Bounds time and memory in a huge folder; the names read so far are still returned.
        if (names.size() > 100000)
            break;
    }
    return names;
}

QString lowerName(const QByteArray &bytes)
{
    // For comparing names only, never for opening files: case is folded, and bytes that are not
    // UTF-8 are read as Latin-1, which accepts every byte.
    return (isValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes)).toCaseFolded();
}

QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// Why a file can't be decoded as CD audio, from libsndfile's figures; empty
// when it can.
QString audioFault(const SF_INFO &info)
{
    // Stays empty for 16-bit samples, plain or ALAC; any text in it makes the file unfit and goes
    // into the message.
    QString bits;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        bits = QStringLiteral("8-bit");
        break;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16:
        break;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
        bits = QStringLiteral("24-bit");
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        bits = QStringLiteral("32-bit");
        break;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        bits = QStringLiteral("floating-point");
        break;
    default:
        bits = QStringLiteral("compressed with loss");
        break;
    }
    if (info.samplerate != kSampleRate || info.channels != 2 || !bits.isEmpty())
        return QStringLiteral(
                   "is %1 Hz, %2 channel(s)%3: only CD audio (44100 Hz, 16-bit stereo) can be played")
            .arg(info.samplerate)
            .arg(info.channels)
            .arg(bits.isEmpty() ? QString() : QStringLiteral(", ") + bits);
    // Length and seeking are tested last, so a file of the wrong format is refused for its format.
    if (info.frames <= 0)
        return QStringLiteral("holds no audio");
    if (!info.seekable)
        return QStringLiteral("cannot be searched in");
    return QString();
}

// Checks an opened audio file for CD audio through libsndfile, in one open;
// `samples` receives its length and `trackTag`, when given, its track-number
// tag ("3" or "3/12"; 0 for none).
bool checkDecodable(int fd, qint64 *samples, QString *fault, int *trackTag = nullptr)
{
    // The descriptor may have been read from already, and libsndfile starts where its offset
    // stands.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        *fault = QStringLiteral("cannot be read");
        return false;
    }
    QString missing;
    // Must come before the first sf_ call: without the library those calls return null, and the
    // reason would be lost.
    if (!LoadNativeLib(NativeLib::Sndfile, &missing)) {
        *fault = QStringLiteral("cannot be decoded as audio (%1)").arg(missing);
        return false;
    }
    SF_INFO info;
    // libsndfile wants the format field to be 0 when it opens a file for reading and has to find
    // out the format itself.
    std::memset(&info, 0, sizeof info);
    // SF_FALSE leaves the descriptor open when the handle is closed, as it belongs to the caller's
    // RipSource.
    const SndFile sf(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
    if (!sf) {
        *fault =
            QStringLiteral("cannot be decoded as audio (%1)").arg(QString::fromUtf8(sf_strerror(nullptr)));
        return false;
    }
    *fault = audioFault(info);
    if (!fault->isEmpty())
        return false;
    *samples = info.frames;
    if (trackTag) {
        *trackTag = 0;
        if (const char *tn = sf_get_string(sf.get(), SF_STR_TRACKNUMBER)) {
            bool ok = false;
            // "3/12" splits into "3" and "12" and gives 3; "A3" or an empty tag does not convert
            // and ends as 0, no tag.
            const int n = QByteArray(tn).split('/').first().trimmed().toInt(&ok);
            *trackTag = ok && n > 0 ? n : 0;
        }
    }
    return true;
}

// Opens the audio file `name` (in the folder `dirFd`) as a source of a rip
// and checks it; `shown` is its path for messages.
bool openAudioFile(int dirFd, const QByteArray &name, const QByteArray &shown, RipSource *src, int *trackTag,
                   QString *why)
{
    int err = 0;
    // Set before the open, so the source carries its path for messages whatever happens next.
    src->native = shown;
    src->format = RipSource::Decoded;
    src->fd = native::OpenForReading(dirFd, name, false, &err);
    QString fault;
    if (!src->fd.valid())
        fault = openFault(dirFd, name, err);
    else if (!checkDecodable(src->fd.get(), &src->samples, &fault, trackTag))
        src->fd.reset();
    if (src->fd.valid())
        return true;
    *why = QStringLiteral("The file %1 %2").arg(quoted(shown), fault);
    return false;
}

// Whether the first bytes of a file name a container that must be decoded.
bool looksLikeContainer(int fd)
{
    // Used on files that a cue sheet calls BINARY or MOTOROLA: when such a file starts like FLAC,
    // WAVE or AIFF, openFiles() has it decoded, so that its header is not played as sound.
    char head[12] = {};
    // pread() leaves the descriptor's offset alone.
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 4)
        return false;
    // FLAC shows itself in 4 bytes; RIFF and FORM are general wrappers, so their type at byte 8
    // must be there and fit too.
    return std::memcmp(head, "fLaC", 4) == 0
           || (n == 12 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "FORM", 4) == 0)
               && (std::memcmp(head + 8, "WAVE", 4) == 0 || std::memcmp(head + 8, "AIFF", 4) == 0
                   || std::memcmp(head + 8, "AIFC", 4) == 0));
}

// What lasts longer than this can't be a disc.
QString longerThanADisc(qint64 sectors)
{
    return QStringLiteral("%1, longer than a disc can be (255:59:74)").arg(msf(sectors));
}

// ------------------------------------------------------------ table of contents

// A track as a sheet lists it: a text cue sheet or a FLAC file's CUESHEET.
struct SheetTrack
{
    int number = 0;
    bool audio = true;
    bool hasIndex01 = false;
    // A text sheet's tracks get this in CueReader::build(), after the gaps are known; a FLAC
    // sheet's get it as they are read.
    qint64 start = 0; // its INDEX 01, in samples on the disc, once known
    int line = 0;     // the line of a text sheet that lists it; 0 for none
};

// A rule that a sheet breaks: what is wrong, and the track it concerns.
struct SheetFault
{
    QString text;
    int track = -1; // index into the sheet's tracks; -1 for the sheet as a whole
};

// The fault in words: "track 03 has no INDEX 01 (line 7)".
QString faultText(const SheetFault &fault, const std::vector<SheetTrack> &tracks)
{
    // A fault of the whole sheet is already a full sentence; the others only continue "track NN".
    if (fault.track < 0)
        return fault.text;
    const SheetTrack &t = tracks[size_t(fault.track)];
    const QString text = QStringLiteral("track %1 %2").arg(twoDigits(t.number), fault.text);
    return t.line ? QStringLiteral("%1 (line %2)").arg(text).arg(t.line) : text;
}

// The rules on the list of tracks alone, before any position is known: it
// holds tracks, their numbers count up by one, each has an INDEX 01.
bool checkTrackList(const std::vector<SheetTrack> &tracks, SheetFault *fault)
{
    if (tracks.empty()) {
        *fault = {QStringLiteral("it lists no tracks"), -1};
        return false;
    }
    // The first track may have any number: 5, 6, 7 passes, while 1, 3 and 1, 1 both fail at the
    // second track. Neither gaps nor repeats are left for the code that follows.
    for (size_t k = 1; k < tracks.size(); ++k) {
        if (tracks[k].number != tracks[k - 1].number + 1) {
            *fault = {QStringLiteral("follows track %1; track numbers must count up by one")
                          .arg(twoDigits(tracks[k - 1].number)),
                      int(k)};
            return false;
        }
    }
    // CueReader relies on this check: crossCheck() and build() use the result of index01() without
    // testing it for null.
    for (size_t k = 0; k < tracks.size(); ++k) {
        if (!tracks[k].hasIndex01) {
            *fault = {QStringLiteral("has no INDEX 01"), int(k)};
            return false;
        }
    }
    return true;
}

// The table of contents of tracks whose starts are known, with the lead-out
// at `leadout` samples: the list's rules, then each track starts in a later
// sector than the one before it and before the lead-out, and one track at
// least holds audio.
bool buildToc(const std::vector<SheetTrack> &tracks, qint64 leadout, Toc *toc, SheetFault *fault)
{
    if (!checkTrackList(tracks, fault))
        return false;
    // Built aside and moved into `toc` at the end, so a refused sheet leaves the caller's table as
    // it was.
    Toc out;
    out.firstTrack = tracks.front().number;
    bool anyAudio = false;
    for (size_t k = 0; k < tracks.size(); ++k) {
        const SheetTrack &t = tracks[k];
        // Rounds down to whole sectors, and it is these that must grow: starts 2.5 and 2.9 sectors
        // into the disc are both sector 2, so the second track is refused.
        const qint64 sector = t.start / kSectorSamples;
        // The first track is compared with the lead-out only; it may start later than sector 0.
        if (t.start >= leadout || (!out.starts.empty() && sector <= out.starts.back())) {
            *fault = {QStringLiteral("does not start after the track before it and before the lead-out"),
                      int(k)};
            return false;
        }
        out.starts.push_back(qint32(sector));
        out.audio.push_back(t.audio);
        anyAudio = anyAudio || t.audio;
    }
    // Data tracks may stand beside audio tracks, but a sheet of data alone has nothing to play.
    if (!anyAudio) {
        *fault = {QStringLiteral("it holds no audio track"), -1};
        return false;
    }
    // The narrowing holds because both callers limit the disc's length by kMaxDiscSectors before
    // they come here.
    out.leadout = qint32(sectorsFor(leadout));
    *toc = std::move(out);
    return true;
}

// ------------------------------------------------------------ cue sheets

struct CueIndex
{
    int number = 0;
    // Index into m_files: the last FILE line before this INDEX. The indexes of one track can
    // therefore lie in two files.
    int file = 0;
    // Counted from the start of that file, not of the disc.
    qint64 frames = 0;
    int line = 0;
};

struct CueTrack
{
    int number = 0;
    int line = 0;
    bool audio = true;
    // Both gaps are lengths of silence in frames that no file contains; 0 for none.
    qint64 pregap = 0;
    qint64 postgap = 0;
    std::vector<CueIndex> indexes;
    // Null while the track has no INDEX 01; once lex() has succeeded, every track has one.
    const CueIndex *index01() const
    {
        for (const CueIndex &i : indexes)
            if (i.number == 1)
                return &i;
        return nullptr;
    }
};

struct CueFile
{
    QByteArray name;
    // In upper case; BINARY and MOTOROLA select raw samples, and any other type has the file
    // decoded.
    QByteArray type;
    int line = 0;
};

struct Token
{
    QByteArray text;
    // Keeps a quoted word from being taken for a keyword or a time.
    bool quoted = false;
};

// Silence put into the disc (a PREGAP or POSTGAP) before the position `at`
// of the files laid end to end, in sectors.
struct Cut
{
    qint64 at;
    qint64 length;
};

// Where a position of the files laid end to end lies on the disc.
qint64 discOf(const std::vector<Cut> &cuts, qint64 p)
{
    qint64 s = p;
    // A cut at exactly `p` counts, so a track's own PREGAP lies before its start. With 150 sectors
    // put in at 1000, position 999 stays 999 and position 1000 becomes 1150.
    for (const Cut &c : cuts)
        if (c.at <= p)
            s += c.length;
    return s;
}

bool isDigits(const QByteArray &text, qsizetype maxLength)
{
    // Refuses the signs and blanks that toInt() would accept, and the length limit keeps the
    // number far from overflow.
    return !text.isEmpty() && text.size() <= maxLength
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a cue sheet line by line, one handler a keyword, checks what its
// lines say, has libcue read it as well, opens its files and lays them out.
class CueReader
{
public:
    explicit CueReader(const QByteArray &cuePath) : m_cue(cuePath) {}

    bool read(RipLayout *out, bool *plain, QString *why);

private:
    // Stores the message and returns false, so each step can end with `return fail(...)`; read()
    // hands m_why to the caller.
    bool fail(const QString &text)
    {
        m_why = QStringLiteral("The cue sheet %1 cannot be played: %2").arg(quoted(m_cue), text);
        return false;
    }
    bool failLine(int line, const QString &text)
    {
        return fail(QStringLiteral("%1 (line %2)").arg(text).arg(line));
    }
    bool failTrack(const CueTrack &t, const QString &text)
    {
        return fail(QStringLiteral("track %1 %2 (line %3)").arg(twoDigits(t.number), text).arg(t.line));
    }
    // Needs m_resolved to be sized, so it may be called only after openFiles() has done that.
    bool failFile(int file, const QString &text)
    {
        // The first track that reads from the file, for the message.
        int track = 0;
        for (const CueTrack &t : m_tracks)
            for (const CueIndex &i : t.indexes)
                if (i.file == file && !track)
                    track = t.number;
        // Until a name has been found in the folder, the one written in the sheet is shown.
        const QByteArray shown =
            m_resolved[size_t(file)].isEmpty() ? m_files[size_t(file)].name : m_resolved[size_t(file)];
        const QByteArray full = shown.startsWith('/') ? shown : native::FolderOf(m_cue) + '/' + shown;
        m_why = track ? QStringLiteral("The file %1 of track %2 in the cue sheet %3 %4")
                            .arg(quoted(full), twoDigits(track), quoted(m_cue), text)
                      : QStringLiteral("The file %1 named by the cue sheet %2 %3")
                            .arg(quoted(full), quoted(m_cue), text);
        return false;
    }

    bool readText(QByteArray *text);
    bool lex(const QByteArray &text);
    bool lexLine(QByteArray line, int lineNo, std::vector<Token> *tokens);
    bool parseTime(const Token &t, int line, qint64 *frames);
    bool checkLine(int line, bool placed, const QByteArray &misplaced, bool complete,
                   const QByteArray &incomplete);
    bool onFile(const std::vector<Token> &tok, int line);
    bool onTrack(const std::vector<Token> &tok, int line);
    bool onIndex(const std::vector<Token> &tok, int line);
    bool onGap(const std::vector<Token> &tok, int line);
    bool onTitle(const std::vector<Token> &tok, int line);
    std::vector<SheetTrack> sheetTracks() const;
    bool crossCheck(const QByteArray &text);
    bool resolveFile(int file);
    bool openFiles();
    bool checkIndexes(const std::vector<qint64> &base);
    std::vector<Cut> gapCuts(const std::vector<qint64> &base) const;
    qint64 layOut(const std::vector<qint64> &base, const std::vector<Cut> &cuts,
                  std::vector<RipSegment> *segments) const;
    bool build(RipLayout *out);

    QByteArray m_cue;
    QString m_why;
    std::vector<CueFile> m_files;
    std::vector<CueTrack> m_tracks;
    // Stays open while the files are looked for and opened, so both happen in the same folder even
    // if its path is renamed meanwhile.
    native::Fd m_dir;
    std::vector<QByteArray> m_resolved; // per file: the name that was found
    std::vector<RipSource> m_sources;   // per file
    std::vector<qint64> m_sectors;      // per file: its length in whole sectors
    QString m_title;                    // the sheet's TITLE before its first track
};

// Splits a line into words and quoted texts; comments and blank lines give none.
bool CueReader::lexLine(QByteArray line, int lineNo, std::vector<Token> *tokens)
{
    tokens->clear();
    if (lineNo == 1 && line.startsWith("\xEF\xBB\xBF"))
        line = line.mid(3);
    // Lines are split at \n, so Windows line ends leave a \r that would stick to the last word:
    // "AUDIO\r" is no known mode.
    if (line.endsWith('\r'))
        line.chop(1);
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.split(' ').first().split('\t').first().toUpper() == "REM")
        return true; // comments may hold anything, quotes too
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        Token t;
        if (line[i] == '"') {
            // There is no escape for a quote: a text ends at the next one. FILE "My Disc.wav" WAVE
            // gives the three tokens FILE, My Disc.wav and WAVE.
            const qsizetype end = line.indexOf('"', i + 1);
            if (end < 0)
                return failLine(lineNo, QStringLiteral("a quote is not closed"));
            t.text = line.mid(i + 1, end - i - 1);
            t.quoted = true;
            i = end + 1;
        } else {
            const qsizetype start = i;
            // A quote inside a word is an ordinary character here; only one at the start of a word
            // opens a quoted text.
            while (i < n && line[i] != ' ' && line[i] != '\t')
                ++i;
            t.text = line.mid(start, i - start);
        }
        tokens->push_back(t);
    }
    return true;
}

bool CueReader::parseTime(const Token &t, int line, qint64 *frames)
{
    const QList<QByteArray> parts = t.text.split(':');
    bool ok = parts.size() == 3 && !t.quoted;
    qint64 v[3] = {0, 0, 0};
    for (int k = 0; ok && k < 3; ++k) {
        // Minutes may have up to 4 digits, since a file can be longer than 99 minutes; the largest
        // time, 9999:59:74, is 44999999 frames.
        ok = isDigits(parts[k], k == 0 ? 4 : 2);
        if (ok)
            v[k] = parts[k].toLongLong();
    }
    if (!ok)
        return failLine(line, QStringLiteral("\"%1\" is not a time in minutes:seconds:frames")
                                  .arg(QString::fromLatin1(t.text.left(40))));
    if (v[1] >= 60)
        return failLine(line, QStringLiteral("%1 has second %2; seconds run from 00 to 59")
                                  .arg(QString::fromLatin1(t.text))
                                  .arg(v[1]));
    if (v[2] >= 75)
        return failLine(line, QStringLiteral("%1 has frame %2; frames run from 00 to 74")
                                  .arg(QString::fromLatin1(t.text))
                                  .arg(v[2]));
    *frames = (v[0] * 60 + v[1]) * 75 + v[2];
    return true;
}

bool CueReader::lex(const QByteArray &text)
{
    using Handler = bool (CueReader::*)(const std::vector<Token> &, int);
    // Other lines (PERFORMER, FLAGS, ISRC, CATALOG, ...) say nothing about the sound.
    static const std::pair<const char *, Handler> handlers[] = {
        {"FILE", &CueReader::onFile},  {"TRACK", &CueReader::onTrack}, {"INDEX", &CueReader::onIndex},
        {"PREGAP", &CueReader::onGap}, {"POSTGAP", &CueReader::onGap}, {"TITLE", &CueReader::onTitle},
    };
    const QList<QByteArray> lines = text.split('\n');
    std::vector<Token> tok;
    // Lines are handled in order because they depend on each other: INDEX, PREGAP and POSTGAP
    // belong to the last TRACK, and an INDEX reads from the last FILE.
    for (qsizetype ln = 0; ln < lines.size(); ++ln) {
        const int lineNo = int(ln + 1);
        if (!lexLine(lines[ln], lineNo, &tok))
            return false;
        // Blank lines and comments come back without tokens.
        if (tok.empty() || tok[0].quoted)
            continue;
        const QByteArray key = tok[0].text.toUpper();
        for (const auto &[name, handler] : handlers)
            if (key == name && !(this->*handler)(tok, lineNo))
                return false;
    }
    // Can be checked only after the last line, since a track is not complete before the next one
    // or the end.
    const std::vector<SheetTrack> tracks = sheetTracks();
    SheetFault fault;
    return checkTrackList(tracks, &fault) || fail(faultText(fault, tracks));
}

// What every keyword's line is checked for first: that it comes where it may
// (`placed`) and has its words (`complete`).
bool CueReader::checkLine(int line, bool placed, const QByteArray &misplaced, bool complete,
                          const QByteArray &incomplete)
{
    if (!placed)
        return failLine(line, QString::fromLatin1(misplaced));
    // Both conditions are worked out by the caller before this call, so `complete` must not depend
    // on `placed` being true.
    return complete || failLine(line, QString::fromLatin1(incomplete));
}

bool CueReader::onFile(const std::vector<Token> &tok, int line)
{
    // A name with blanks but no quotes splits into extra words and is refused here, before half of
    // it can be looked for.
    if (tok.size() != 3 || tok[1].text.isEmpty())
        return failLine(line, QStringLiteral("a FILE line needs a file name (in quotes when it holds "
                                             "blanks) and a file type"));
    // The type is not checked: an unknown one only means that libsndfile decides in openFiles().
    m_files.push_back(CueFile{tok[1].text, tok[2].text.toUpper(), line});
    return true;
}

bool CueReader::onTrack(const std::vector<Token> &tok, int line)
{
    if (!checkLine(line, !m_files.empty(), "a TRACK comes before any FILE", tok.size() == 3,
                   "a TRACK line needs a number and a mode"))
        return false;
    const QByteArray &num = tok[1].text;
    // -1 stands for anything that is not a plain number, so the range test below refuses it. That
    // numbers follow each other is checked at the end of lex().
    const int number = isDigits(num, 3) ? num.toInt() : -1;
    if (int(m_tracks.size()) >= kMaxTracks)
        return failLine(line, QStringLiteral("it lists more than 99 tracks"));
    if (number < 1 || number > kMaxTracks)
        return failLine(
            line,
            QStringLiteral("TRACK %1: tracks are numbered 01 to 99").arg(QString::fromLatin1(num.left(20))));
    // The data modes accepted are those with 2352 bytes to a sector, the same as audio, so
    // positions in a raw file can be worked out alike for both.
    const QByteArray mode = tok[2].text.toUpper();
    CueTrack t;
    t.number = number;
    t.line = line;
    if (mode == "AUDIO")
        t.audio = true;
    else if (mode == "MODE1/2352" || mode == "MODE2/2352")
        t.audio = false;
    else
        return failLine(line, QStringLiteral("track %1 is of mode %2; only AUDIO, MODE1/2352 and "
                                             "MODE2/2352 tracks can be read")
                                  .arg(twoDigits(number), QString::fromLatin1(mode.left(20))));
    m_tracks.push_back(t);
    return true;
}

bool CueReader::onIndex(const std::vector<Token> &tok, int line)
{
    if (!checkLine(line, !m_tracks.empty(), "an INDEX comes before any TRACK", tok.size() == 3,
                   "an INDEX line needs a number and a time"))
        return false;
    CueTrack &t = m_tracks.back();
    const QByteArray &num = tok[1].text;
    const int number = isDigits(num, 2) ? num.toInt() : -1;
    if (number < 0)
        return failLine(line, QStringLiteral("INDEX %1: index numbers run from 00 to 99")
                                  .arg(QString::fromLatin1(num.left(20))));
    // A track begins with INDEX 00 or 01, and each later number must be higher than the one
    // before. 01 and then 03 passes; 00 and then 02 passes here but fails for want of INDEX 01
    // when the sheet ends.
    if (t.indexes.empty() ? number > 1 : number <= t.indexes.back().number)
        return failTrack(
            t, QStringLiteral("has INDEX %1 out of order at line %2").arg(twoDigits(number)).arg(line));
    CueIndex idx;
    idx.number = number;
    // A FILE line between INDEX 00 and INDEX 01 of a track gives them different files: the pause
    // lies at the end of one, the music at the start of the next.
    idx.file = int(m_files.size()) - 1;
    idx.line = line;
    if (!parseTime(tok[2], line, &idx.frames))
        return false;
    t.indexes.push_back(idx);
    return true;
}

// The disc's own title stands before any track; a track's TITLE and other
// lines (PERFORMER, FLAGS, ISRC, CATALOG, ...) say nothing about the sound.
bool CueReader::onTitle(const std::vector<Token> &tok, int)
{
    // A track's TITLE comes after its TRACK line, when m_tracks is no longer empty, so it cannot
    // replace the disc's title.
    if (m_tracks.empty() && tok.size() == 2)
        m_title = QString::fromUtf8(tok[1].text);
    return true;
}

bool CueReader::onGap(const std::vector<Token> &tok, int line)
{
    // One handler serves both keywords, so the word itself picks the rule and the field.
    const QByteArray key = tok[0].text.toUpper();
    if (!checkLine(line, !m_tracks.empty(), "a " + key + " comes before any TRACK", tok.size() == 2,
                   "a " + key + " line needs a time"))
        return false;
    CueTrack &t = m_tracks.back();
    qint64 frames = 0;
    if (!parseTime(tok[1], line, &frames))
        return false;
    if (key == "PREGAP") {
        // A PREGAP is silence before the track's first index, so no index may have been seen; a
        // POSTGAP needs the music to have begun.
        if (!t.indexes.empty())
            return failLine(line, QStringLiteral("a PREGAP comes after an INDEX of its track"));
        t.pregap = frames;
    } else {
        if (!t.index01())
            return failLine(line, QStringLiteral("a POSTGAP comes before the track's INDEX 01"));
        t.postgap = frames;
    }
    return true;
}

// The tracks for the table of contents' rules; their starts are filled in
// once the files' lengths are known.
std::vector<SheetTrack> CueReader::sheetTracks() const
{
    std::vector<SheetTrack> tracks;
    // The start is left at 0 here; lex() needs only numbers and indexes, and build() fills the
    // starts in before it calls buildToc().
    for (const CueTrack &t : m_tracks)
        tracks.push_back({t.number, t.audio, t.index01() != nullptr, 0, t.line});
    return tracks;
}

// libcue reads the sheet as well; where it sees another structure than the
// lines above, the sheet is not one that both read alike.
bool CueReader::crossCheck(const QByteArray &text)
{
    // Static, so that it is shared by all CueReader objects, whichever threads they run on.
    static std::mutex libcueLock; // libcue's parser keeps global state
    std::lock_guard<std::mutex> lock(libcueLock);
    const std::unique_ptr<Cd, CdDelete> cd(cue_parse_string(text.constData()));
    if (!cd)
        return fail(QStringLiteral("it cannot be read as a cue sheet"));
    // A different count skips the loop, so either the loop or the test after it sets the message,
    // not both.
    bool same = cd_get_ntrack(cd.get()) == int(m_tracks.size());
    for (size_t i = 0; same && i < m_tracks.size(); ++i) {
        Track *t = cd_get_track(cd.get(), int(i) + 1);
        // Not null: lex() refuses a sheet in which a track lacks INDEX 01.
        const CueIndex *i1 = m_tracks[i].index01();
        const char *name = t ? track_get_filename(t) : nullptr;
        // Compares what decides the sound: where INDEX 01 lies, the file it reads from, and
        // whether the track is audio.
        same = t && name && track_get_index(t, 1) == i1->frames
               && QByteArray(name) == m_files[size_t(i1->file)].name
               && (track_get_mode(t) == MODE_AUDIO) == m_tracks[i].audio;
        if (!same)
            fail(QStringLiteral(
                     "the cue sheet parser reads track %1 otherwise; check its FILE and INDEX lines")
                     .arg(m_tracks[i].number, 2, 10, QLatin1Char('0')));
    }
    if (cd_get_ntrack(cd.get()) != int(m_tracks.size()))
        fail(QStringLiteral("it cannot be read as a cue sheet"));
    return same;
}

bool CueReader::resolveFile(int file)
{
    const CueFile &f = m_files[size_t(file)];
    // Spellings of the name, tried in this order: as written, with backslashes turned into
    // slashes, then each of these in the other encoding.
    std::vector<QByteArray> candidates{f.name};
    QByteArray slashed = f.name;
    slashed.replace('\\', '/');
    if (slashed != f.name)
        candidates.push_back(slashed);
    // `n` is fixed before the loop so that spellings added in it are not converted back again.
    // push_back() may move the vector's contents, so `c` must not be used after it.
    for (size_t k = 0, n = candidates.size(); k < n; ++k) {
        const QByteArray &c = candidates[k];
        if (!isValidUtf8(c)) {
            // The Latin-1 byte E9 becomes C3 A9, the same letter in UTF-8.
            candidates.push_back(QString::fromLatin1(c).toUtf8()); // a Latin-1 sheet, UTF-8 names on disc
        } else {
            const QString s = QString::fromUtf8(c);
            // Characters above 255 have no Latin-1 form; toLatin1() would put a substitute in
            // their place and make up another name.
            const bool latin1 = std::all_of(s.begin(), s.end(), [](QChar ch) { return ch.unicode() < 256; });
            if (latin1 && s.toLatin1() != c)
                candidates.push_back(s.toLatin1()); // a UTF-8 sheet, Latin-1 names on disc
        }
    }
    for (const QByteArray &c : candidates) {
        // Anything that exists is taken, even a folder; opening it then gives the message that
        // fits.
        if (native::KindOf(m_dir.get(), c) != native::Kind::Missing) {
            m_resolved[size_t(file)] = c;
            return true;
        }
    }
    // Names written on another system: another case, or the same name with
    // another audio extension (a rip converted to FLAC after its sheet was made).
    const QByteArray plain = native::NameOf(slashed);
    // The search below looks in the sheet's own folder only, so a name with a path gets no second
    // chance.
    if (plain.isEmpty() || slashed.contains('/'))
        return failFile(file, QStringLiteral("does not exist"));
    const QString want = lowerName(plain);
    const qsizetype dot = want.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? want : want.left(dot);
    // A raw file is not replaced by one with an audio extension, which would hold other bytes than
    // the sheet describes.
    const bool raw = f.type == "BINARY" || f.type == "MOTOROLA";
    QByteArray sameName, sameStem;
    int stems = 0;
    for (const QByteArray &name : folderNames(m_dir.get())) {
        const QString have = lowerName(name);
        if (have == want)
            sameName = name;
        const qsizetype hdot = have.lastIndexOf(QLatin1Char('.'));
        // A sheet that names "Disc.wav" beside a file "disc.flac" finds it: both have the stem
        // "disc". A dot at position 0 only marks a hidden file and does not end a stem.
        if (!raw && hdot > 0 && have.left(hdot) == stem && isAudioExtension(lowerExtension(name))) {
            sameStem = name;
            ++stems;
        }
    }
    // A name that differs only in case goes before one with another extension.
    if (!sameName.isEmpty()) {
        m_resolved[size_t(file)] = sameName;
        return true;
    }
    // With both "disc.flac" and "disc.aiff" there, nothing tells which one is meant, so neither is
    // chosen.
    if (stems == 1) {
        m_resolved[size_t(file)] = sameStem;
        return true;
    }
    return failFile(file, QStringLiteral("does not exist"));
}

bool CueReader::openFiles()
{
    int err = 0;
    m_dir = native::OpenFolder(AT_FDCWD, native::FolderOf(m_cue), &err);
    if (!m_dir.valid())
        return fail(QStringLiteral("its folder %1").arg(errnoText(err)));
    // Sized before the loop, because resolveFile() and failFile() index into it.
    m_resolved.assign(m_files.size(), QByteArray());
    m_sectors.assign(m_files.size(), 0);
    for (size_t k = 0; k < m_files.size(); ++k) {
        const int file = int(k);
        if (!resolveFile(file))
            return false;
        const QByteArray &name = m_resolved[k];
        RipSource src;
        src.native = name.startsWith('/') ? name : native::FolderOf(m_cue) + '/' + name;
        src.fd = native::OpenForReading(m_dir.get(), name, false, &err);
        if (!src.fd.valid())
            return failFile(file, openFault(m_dir.get(), name, err));
        // Taken before `src` is moved away; the descriptor itself stays open in m_sources.
        const int fd = src.fd.get();
        // One source a file, in the order of the FILE lines: index k means the same file in
        // m_files, m_resolved, m_sources and m_sectors.
        m_sources.push_back(std::move(src));
        const QByteArray &type = m_files[k].type;
        // The bytes win over the sheet's word: a FLAC or WAVE file listed as BINARY goes to the
        // decoder.
        if ((type == "BINARY" || type == "MOTOROLA") && !looksLikeContainer(fd)) {
            struct stat st;
            if (::fstat(fd, &st) != 0)
                return failFile(file, QStringLiteral("cannot be read"));
            if (st.st_size < kBytesPerSample)
                return failFile(file, QStringLiteral("is empty"));
            m_sources.back().format = type == "MOTOROLA" ? RipSource::RawBig : RipSource::RawLittle;
            // Bytes at the end that do not fill a whole sample are left out of the count.
            m_sources.back().samples = st.st_size / kBytesPerSample;
        } else {
            QString fault;
            qint64 samples = 0;
            if (!checkDecodable(fd, &samples, &fault))
                return failFile(file, fault);
            m_sources.back().format = RipSource::Decoded;
            m_sources.back().samples = samples;
        }
        m_sectors[k] = sectorsFor(m_sources.back().samples);
    }
    return true;
}

bool CueReader::checkIndexes(const std::vector<qint64> &base)
{
    // -1 lets the very first index lie at position 0.
    qint64 last = -1;
    for (const CueTrack &t : m_tracks) {
        for (const CueIndex &i : t.indexes) {
            // An index exactly at the end is refused as well, since it would have no sound after
            // it in that file.
            if (i.frames >= m_sectors[size_t(i.file)])
                return failTrack(
                    t, QStringLiteral("has INDEX %1 at %2, past the end of its file (%3 long)")
                           .arg(twoDigits(i.number), msf(i.frames), msf(m_sectors[size_t(i.file)])));
            // Compared on the files laid end to end, so the order is checked across files too:
            // frame 0 of the second file comes after every frame of the first.
            const qint64 p = base[size_t(i.file)] + i.frames;
            if (p <= last)
                return failTrack(
                    t, QStringLiteral("has INDEX %1 at %2, which does not come after the index before it")
                           .arg(twoDigits(i.number), msf(i.frames)));
            last = p;
            // A decoder delivers sound samples, not the sectors of a data track.
            if (!t.audio && m_sources[size_t(i.file)].format == RipSource::Decoded)
                return failTrack(t, QStringLiteral("is a data track in the audio file %1")
                                        .arg(quoted(m_sources[size_t(i.file)].native)));
        }
    }
    return true;
}

// Silence before a track's first index (PREGAP) and after its data (POSTGAP),
// in the order of the files laid end to end.
std::vector<Cut> CueReader::gapCuts(const std::vector<qint64> &base) const
{
    auto firstIndex = [&](const CueTrack &t) {
        return base[size_t(t.indexes.front().file)] + t.indexes.front().frames;
    };
    std::vector<Cut> cuts;
    for (size_t k = 0; k < m_tracks.size(); ++k) {
        const CueTrack &t = m_tracks[k];
        if (t.postgap) {
            // The silence goes in where the next track's first index stands, which may be its
            // INDEX 00; after the last track it goes to the end of all files.
            const qint64 end = k + 1 < m_tracks.size() ? firstIndex(m_tracks[k + 1]) : base.back();
            cuts.push_back({end, t.postgap}); // comes before the pregap at the same place
        }
        if (t.pregap)
            cuts.push_back({firstIndex(t), t.pregap});
    }
    // Must be a stable sort. With a POSTGAP of 150 for track 1 and a PREGAP of 75 for track 2,
    // both at position 9000, the order of insertion keeps the 150 first.
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut &a, const Cut &b) { return a.at < b.at; });
    return cuts;
}

// Segments: each file in turn, split where silence goes in. Returns the
// disc's length in sectors.
qint64 CueReader::layOut(const std::vector<qint64> &base, const std::vector<Cut> &cuts,
                         std::vector<RipSegment> *segments) const
{
    // With one file of 1000 sectors and 150 of silence at 600, the segments are file 0 to 600,
    // silence 600 to 750 and file 750 to 1150, read on from its sector 600; the result is 1150.
    qint64 disc = 0;
    size_t cut = 0;
    for (size_t k = 0; k < m_files.size(); ++k) {
        qint64 pos = base[k];
        const qint64 end = base[k + 1];
        // The second condition serves silence at the very end, a POSTGAP of the last track.
        // Silence at a border between files is left to the next file, whose start is the same
        // position.
        while (pos < end || (k + 1 == m_files.size() && cut < cuts.size())) {
            while (cut < cuts.size() && cuts[cut].at <= pos) {
                // File -1 marks silence.
                segments->push_back({qint32(disc), qint32(cuts[cut].length), -1, 0});
                disc += cuts[cut].length;
                ++cut;
            }
            if (pos >= end)
                break;
            // Cuts at or before `pos` are used up by now, so `stop` lies beyond `pos` and no
            // segment is empty.
            const qint64 stop = cut < cuts.size() ? std::min(end, cuts[cut].at) : end;
            segments->push_back({qint32(disc), qint32(stop - pos), int(k), (pos - base[k]) * kSectorSamples});
            disc += stop - pos;
            pos = stop;
        }
    }
    return disc;
}

bool CueReader::build(RipLayout *out)
{
    // Positions on the files laid end to end.
    std::vector<qint64> base(m_files.size() + 1, 0);
    // One entry more than there are files: lengths of 500 and 700 sectors give 0, 500 and 1200, so
    // base[k + 1] is where file k ends and base.back() is the total.
    for (size_t k = 0; k < m_files.size(); ++k)
        base[k + 1] = base[k] + m_sectors[k];
    if (!checkIndexes(base))
        return false;
    const std::vector<Cut> cuts = gapCuts(base);
    qint64 silence = 0;
    for (const Cut &c : cuts)
        silence += c.length;
    // Checked before layOut(), which narrows positions to 32 bits.
    if (base.back() + silence > kMaxDiscSectors)
        return fail(QStringLiteral("its tracks last %1").arg(longerThanADisc(base.back() + silence)));

    RipLayout layout;
    const qint64 disc = layOut(base, cuts, &layout.segments);
    std::vector<SheetTrack> tracks = sheetTracks();
    for (size_t k = 0; k < m_tracks.size(); ++k) {
        const CueIndex *i1 = m_tracks[k].index01();
        // Has to use the same cuts as layOut(), or the tracks would start beside their sound.
        tracks[k].start = discOf(cuts, base[size_t(i1->file)] + i1->frames) * kSectorSamples;
    }
    SheetFault fault;
    if (!buildToc(tracks, disc * kSectorSamples, &layout.toc, &fault))
        return fail(faultText(fault, tracks));
    layout.toc.title = m_title;
    // Hands over the open files, so nothing after this may use m_sources; the messages that need
    // it come from checkIndexes() above.
    layout.sources = std::move(m_sources);
    m_sources.clear();
    *out = std::move(layout);
    return true;
}

bool CueReader::readText(QByteArray *text)
{
    int err = 0;
    const native::Fd fd = native::OpenForReading(AT_FDCWD, m_cue, false, &err);
    if (!fd.valid()) {
        m_why = QStringLiteral("The cue sheet %1 %2").arg(quoted(m_cue), openFault(AT_FDCWD, m_cue, err));
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        text->append(buf, n);
        // Tested as the text grows, so a huge file named by mistake is not read to its end.
        if (text->size() > kMaxCueBytes)
            return fail(QStringLiteral("it is larger than a cue sheet can be"));
    }
    // crossCheck() passes the text to libcue as a C string, which would end at the first NUL,
    // while lex() would read on. Text in UTF-16 is refused here too.
    return !text->contains('\0') || fail(QStringLiteral("it is not a text file"));
}

bool CueReader::read(RipLayout *out, bool *plain, QString *why)
{
    QByteArray text;
    // The order is needed: lex() fills the files and tracks, crossCheck() compares them,
    // openFiles() finds the lengths, and build() needs those. Files are not opened before the
    // sheet itself has passed.
    if (!readText(&text) || !lex(text) || !crossCheck(text) || !openFiles() || !build(out)) {
        *why = m_why;
        return false;
    }
    // `plain` is set only for the simplest pair, such as "Disc.cue" with "Disc.bin": one raw
    // little-endian file, no added silence and a path below 4000 bytes. The name compared is that
    // of the file found, not the one in the sheet.
    const QByteArray cueName = native::NameOf(m_cue);
    *plain = m_files.size() == 1 && m_files[0].type == "BINARY"
             && out->sources[0].format == RipSource::RawLittle && cueName.endsWith(".cue")
             && m_resolved[0] == cueName.chopped(4) + ".bin"
             && std::all_of(m_tracks.begin(), m_tracks.end(),
                            [](const CueTrack &t) { return !t.pregap && !t.postgap; })
             && m_cue.size() < 4000;
    return true;
}

// ------------------------------------------------------------ single files

// A layout of whole files laid end to end, one track each.
void layoutOfFiles(std::vector<RipSource> sources, RipLayout *out)
{
    RipLayout layout;
    // Files of 1000 and 2000 sectors give starts of 0 and 1000 and a lead-out of 3000. Both
    // callers have checked the total against kMaxDiscSectors, so it fits 32 bits.
    qint64 disc = 0;
    for (size_t k = 0; k < sources.size(); ++k) {
        const qint64 sectors = sectorsFor(sources[k].samples);
        layout.segments.push_back({qint32(disc), qint32(sectors), int(k), 0});
        layout.toc.starts.push_back(qint32(disc));
        layout.toc.audio.push_back(true);
        disc += sectors;
    }
    layout.toc.leadout = qint32(disc);
    // After the loop, which still reads the lengths from `sources`.
    layout.sources = std::move(sources);
    *out = std::move(layout);
}

// The table of contents of a FLAC file's CUESHEET block, when it has one
// (`found`); offsets in samples, a lead-out track last.
bool readFlacSheet(const QByteArray &path, int fd, qint64 samples, bool *found, Toc *toc, QString *why)
{
    *found = false;
    char head[4] = {};
    // Looking at the first bytes avoids loading libFLAC for other formats. True with `found` false
    // means that there is no sheet, which is no fault.
    if (::pread(fd, head, 4, 0) != 4 || std::memcmp(head, "fLaC", 4) != 0)
        return true;
    QString missing;
    if (!LoadNativeLib(NativeLib::Flac, &missing)) {
        *why = QStringLiteral("The file %1 cannot be read: %2").arg(quoted(path), missing);
        return false;
    }
    FLAC__StreamMetadata *block = nullptr;
    // libFLAC wants a path, so it gets one made from the open descriptor rather than `path`, which
    // could name another file by now.
    const bool read = FLAC__metadata_get_cuesheet(native::DescriptorPath(fd).constData(), &block);
    const std::unique_ptr<FLAC__StreamMetadata, FlacBlockDelete> owned(block);
    // An ordinary FLAC file without a CUESHEET block; the caller then treats it as a single track.
    if (!read || !block)
        return true;
    *found = true;
    auto refuse = [&](const QString &text) {
        *why = QStringLiteral("The cue sheet inside the FLAC file %1 cannot be played: %2")
                   .arg(quoted(path), text);
        return false;
    };
    const FLAC__StreamMetadata_CueSheet &cs = block->data.cue_sheet;
    const char *violation = nullptr;
    // `true` asks for the stricter rules of a CD, not just those of the FLAC format.
    if (!FLAC__format_cuesheet_is_legal(&cs, true, &violation))
        return refuse(QString::fromUtf8(violation ? violation : "it breaks the rules of a CD's cue sheet"));
    const qint64 leadout = cs.num_tracks > 0 ? qint64(cs.tracks[cs.num_tracks - 1].offset) : 0;
    // The sheet may end before the audio does, but not after it.
    if (cs.num_tracks >= 2 && leadout > samples)
        return refuse(QStringLiteral("its lead-out lies past the end of the audio"));
    std::vector<SheetTrack> tracks;
    // Leaves out the last entry, the lead-out. Written as k + 1 because num_tracks - 1 would wrap
    // around for an empty sheet.
    for (unsigned k = 0; k + 1 < cs.num_tracks; ++k) {
        const FLAC__StreamMetadata_CueSheet_Track &t = cs.tracks[k];
        SheetTrack s{t.number, t.type == 0, false, 0, 0};
        for (unsigned i = 0; i < t.num_indices; ++i) {
            if (t.indices[i].number == 1) {
                s.hasIndex01 = true;
                // An index's offset counts from its track, and the track's from the start of the
                // audio, so the sum is the position on the disc.
                s.start = qint64(t.offset + t.indices[i].offset);
            }
        }
        tracks.push_back(s);
    }
    SheetFault fault;
    if (!buildToc(tracks, leadout, toc, &fault))
        return refuse(faultText(fault, tracks));
    return true;
}

} // namespace

bool ReadCueSheet(const QByteArray &cuePath, RipLayout *out, bool *plainBinCue, QString *why)
{
    *plainBinCue = false;
    CueReader reader(cuePath);
    return reader.read(out, plainBinCue, why);
}

bool ReadAudioFile(const QByteArray &path, RipLayout *out, QString *why)
{
    std::vector<RipSource> sources(1);
    if (!openAudioFile(AT_FDCWD, path, path, &sources[0], nullptr, why))
        return false;
    const qint64 samples = sources[0].samples;
    // Tested before the sheet is read, as the 32-bit sector numbers further on depend on it.
    if (sectorsFor(samples) > kMaxDiscSectors) {
        *why = QStringLiteral("The file %1 lasts %2").arg(quoted(path), longerThanADisc(sectorsFor(samples)));
        return false;
    }
    bool found = false;
    RipLayout layout;
    if (!readFlacSheet(path, sources[0].fd.get(), samples, &found, &layout.toc, why))
        return false;
    if (!found) {
        layoutOfFiles(std::move(sources), out);
        return true;
    }
    // The file from its first sample; what lies before track 1 is its lead-in.
    layout.segments.push_back({0, layout.toc.leadout, 0, 0});
    layout.sources = std::move(sources);
    *out = std::move(layout);
    return true;
}

// Orders names as a person would, with digit runs compared as numbers: "track2" comes before
// "track10", because a run of 1 digit is shorter than one of 2. The numbers are never converted,
// so runs of any length work.
bool NaturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Compare by value: strip leading zeros, then by length, then digit by digit.
            qsizetype is = i, js = j;
            // Stops before the last digit, so "000" still has a "0" to compare.
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            // Without leading zeros, the longer run is the larger number.
            if (ie - is != je - js)
                return ie - is < je - js;
            for (qsizetype k = 0; k < ie - is; ++k)
                if (a[is + k] != b[js + k])
                    return a[is + k] < b[js + k];
            if (ie - i != je - j)
                return ie - i > je - j; // "01" before "1": the longer run first, for a stable order
            i = ie;
            j = je;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // One name is used up here: "a" comes before "ab".
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // The names are equal but for case; comparing them exactly gives different names a fixed order
    // and equal ones none, as sorting requires.
    return a < b;
}

namespace {

// A folder's cue sheets and audio files, hidden files left out.
void listFolder(int dirFd, std::vector<QByteArray> *cues, std::vector<QByteArray> *audio)
{
    for (const QByteArray &name : folderNames(dirFd)) {
        if (name.startsWith('.'))
            continue;
        const QByteArray ext = lowerExtension(name);
        // A folder that happens to be named "x.cue" does not count as a sheet. Audio names are not
        // tested here; openAudioFile() reports what is wrong with them.
        if (ext == "cue" && native::KindOf(dirFd, name) == native::Kind::Regular)
            cues->push_back(name);
        else if (isAudioExtension(ext))
            audio->push_back(name);
    }
}

// One audio file of a folder of tracks.
struct FolderTrack
{
    QString shown; // its name for ordering
    int tag = 0;   // its track-number tag; 0: none
    RipSource src;
};

// Tags order the tracks only when every file has its own; otherwise, and
// between equal tags, the names do.
void orderTracks(std::vector<FolderTrack> *tracks)
{
    std::map<int, int> seen;
    bool useTags = true;
    // Tags 1, 2, 3 are used; 1, 2, 2 and 1, 2, 0 are not, and then the tags of all files are
    // ignored, since a mixture would give no clear order.
    for (const FolderTrack &t : *tracks)
        useTags = useTags && t.tag > 0 && ++seen[t.tag] == 1;
    std::stable_sort(tracks->begin(), tracks->end(), [&](const FolderTrack &a, const FolderTrack &b) {
        if (useTags && a.tag != b.tag)
            return a.tag < b.tag;
        return NaturalLess(a.shown, b.shown);
    });
}

} // namespace

bool ReadFolder(const QByteArray &path, RipLayout *out, QByteArray *cueInside, QString *why)
{
    int err = 0;
    const native::Fd dir = native::OpenFolder(AT_FDCWD, path, &err);
    if (!dir.valid()) {
        *why = QStringLiteral("The folder %1 %2").arg(quoted(path), errnoText(err));
        return false;
    }
    std::vector<QByteArray> cues, audio;
    listFolder(dir.get(), &cues, &audio);
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    // One sheet decides the order and the tracks by itself, so the audio files are not opened.
    // `out` stays untouched; the caller has `cueInside` to read instead.
    if (cues.size() == 1) {
        *cueInside = prefix + cues[0];
        return true;
    }
    if (cues.size() > 1)
        *why = QStringLiteral("The folder %1 holds %2 cue sheets: name the one to play")
                   .arg(quoted(path))
                   .arg(cues.size());
    else if (audio.empty())
        *why = QStringLiteral("The folder %1 holds no audio files (FLAC, WAV or AIFF) and no cue sheet")
                   .arg(quoted(path));
    else if (audio.size() > size_t(kMaxTracks))
        *why = QStringLiteral("The folder %1 holds %2 audio files; a disc has at most 99 tracks")
                   .arg(quoted(path))
                   .arg(audio.size());
    // The same three conditions that chose the message above; the two places must be changed
    // together.
    if (cues.size() > 1 || audio.empty() || audio.size() > size_t(kMaxTracks))
        return false;

    std::vector<FolderTrack> tracks(audio.size());
    qint64 sectors = 0;
    for (size_t k = 0; k < audio.size(); ++k) {
        tracks[k].shown = lowerName(audio[k]);
        // The first file that cannot be played refuses the whole folder, since leaving it out
        // would shift the numbers of the tracks after it.
        if (!openAudioFile(dir.get(), audio[k], prefix + audio[k], &tracks[k].src, &tracks[k].tag, why))
            return false;
        sectors += sectorsFor(tracks[k].src.samples);
    }
    if (sectors > kMaxDiscSectors) {
        *why =
            QStringLiteral("The tracks in the folder %1 last %2").arg(quoted(path), longerThanADisc(sectors));
        return false;
    }
    // Sorting moves whole FolderTrack entries, so each open source stays with its name and tag.
    orderTracks(&tracks);
    std::vector<RipSource> sources;
    for (FolderTrack &t : tracks)
        sources.push_back(std::move(t.src));
    layoutOfFiles(std::move(sources), out);
    return true;
}

namespace {

// The track modes whose sector size libcdio's TOC reader (2.1.0) sets; on a
// track of another mode, or of none, it divides by a size of 0.
bool tocModeKnown(const QByteArray &mode)
{
    // Compared exactly and in upper case only.
    return mode == "AUDIO" || mode == "MODE1" || mode == "MODE1_RAW" || mode == "MODE2_FORM_MIX"
           || mode == "MODE2_RAW";
}

// What in a TOC file would take libcdio's reader down, as it reads the
// lines (511 bytes at most at a time, "//" ending one, words between
// blanks): a TRACK without a mode of a known sector size, more than 99
// TRACKs or none (it then divides by a size of 0 or writes outside its
// track table), or a track's word before the first TRACK (it writes it
// before its table). Empty when there is nothing.
QString tocFault(const QByteArray &text)
{
    static const char *const trackWords[] = {"NO",   "COPY",  "PRE_EMPHASIS", "TWO_CHANNEL_AUDIO", "FOUR_CHANNEL_AUDIO",
                                             "ISRC", "SILENCE", "ZERO",       "FIFO"};
    int lineNo = 0, tracks = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype nl = text.indexOf('\n', at);
        // Takes the newline along when there is one. A line of 1200 bytes is read as pieces of
        // 511, 511 and 178, each counted in lineNo as a line of its own.
        const qsizetype end = std::min(nl < 0 ? text.size() : nl + 1, at + 511);
        QByteArray line = text.mid(at, end - at);
        at = end;
        ++lineNo;
        // Cut off before the words are split, so a TRACK inside a comment is not counted.
        if (const qsizetype comment = line.indexOf("//"); comment >= 0)
            line.truncate(comment);
        for (char blank : {'\t', '\r', '\n'})
            line.replace(blank, ' ');
        QList<QByteArray> words = line.split(' ');
        words.removeAll(QByteArray());
        if (words.isEmpty())
            continue;
        if (words[0] == "TRACK") {
            // Counted before its mode is checked, so the 100th TRACK is refused whatever its mode.
            if (++tracks > kMaxTracks)
                return QStringLiteral("it lists more than 99 tracks (line %1)").arg(lineNo);
            if (words.size() < 2 || !tocModeKnown(words[1]))
                return QStringLiteral("its TRACK at line %1 has no mode, or one this program cannot read "
                                      "(AUDIO, MODE1, MODE1_RAW, MODE2_FORM_MIX, MODE2_RAW)")
                    .arg(lineNo);
        } else if (tracks == 0 && std::any_of(std::begin(trackWords), std::end(trackWords),
                                              [&](const char *w) { return words[0] == w; })) {
            return QStringLiteral("its %1 at line %2 comes before any TRACK")
                .arg(QString::fromLatin1(words[0].left(20)))
                .arg(lineNo);
        }
    }
    return tracks ? QString() : QStringLiteral("it lists no tracks");
}

} // namespace

bool CheckTocFile(const QByteArray &tocPath, QString *why)
{
    int err = 0;
    const native::Fd fd = native::OpenForReading(AT_FDCWD, tocPath, false, &err);
    if (!fd.valid()) {
        *why = QStringLiteral("The TOC file %1 %2").arg(quoted(tocPath), openFault(AT_FDCWD, tocPath, err));
        return false;
    }
    // One byte more than allowed: if it gets filled, the file is too large, without asking for its
    // size.
    QByteArray text(int(kMaxCueBytes) + 1, '\0');
    const ssize_t n = ::read(fd.get(), text.data(), size_t(text.size()));
    // A failed read returns -1, which counts as no text here.
    text.truncate(std::max<ssize_t>(n, 0));
    if (text.size() > kMaxCueBytes || text.contains('\0')) {
        *why = QStringLiteral("The TOC file %1 cannot be played: it is %2")
                   .arg(quoted(tocPath), text.size() > kMaxCueBytes ? QStringLiteral("larger than a TOC file can be")
                                                                    : QStringLiteral("not a text file"));
        return false;
    }
    if (const QString fault = tocFault(text); !fault.isEmpty()) {
        *why = QStringLiteral("The TOC file %1 cannot be played: %2").arg(quoted(tocPath), fault);
        return false;
    }
    const native::Fd dir = native::OpenFolder(AT_FDCWD, native::FolderOf(tocPath), &err);
    if (!dir.valid())
        return true; // libcdio will say what it finds
    bool ok = true;
    // Takes each pair of quotes in the text as a possible file name. Texts that are no file names,
    // such as titles, are usually missing from the folder and so pass.
    for (qsizetype i = text.indexOf('"'); ok && i >= 0;) {
        const qsizetype end = text.indexOf('"', i + 1);
        if (end < 0)
            break;
        const QByteArray name = text.mid(i + 1, end - i - 1);
        const native::Kind kind = name.isEmpty() ? native::Kind::Missing : native::KindOf(dir.get(), name);
        // Missing and inaccessible files are left to libcdio. What is refused exists but is no
        // regular file, such as a FIFO, which an ordinary open for reading would wait on until
        // something writes to it.
        if (kind != native::Kind::Missing && kind != native::Kind::Regular
            && kind != native::Kind::Inaccessible) {
            *why = QStringLiteral("The file %1 named by the TOC file %2 is %3, not a file")
                       .arg(quoted(native::FolderOf(tocPath) + '/' + name), quoted(tocPath),
                            native::KindText(kind));
            ok = false;
        }
        // Goes on after the closing quote, which would otherwise be taken for an opening one.
        i = text.indexOf('"', end + 1);
    }
    return ok;
}

} // namespace mci::detail
