#include "mci/RipReader.h"

#include "mci/NativeFile.h"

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

constexpr qint64 kMaxCueBytes = 1 << 20;
constexpr int kMaxTracks = 99;
// The longest disc whose positions still fit: minutes are one byte.
constexpr qint64 kMaxDiscSectors = qint64(256) * 60 * kSectorsPerSecond - 1;

const char *const kAudioExtensions[] = {"flac", "wav", "wave", "aif", "aiff", "aifc", "caf", "w64"};

QString quoted(const QByteArray &path)
{
    return QLatin1Char('"') + native::Display(path) + QLatin1Char('"');
}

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
    const native::Kind kind = native::KindOf(dirFd, path);
    if (kind == native::Kind::Fifo || kind == native::Kind::Socket || kind == native::Kind::CharDevice
        || kind == native::Kind::BlockDevice || kind == native::Kind::Other)
        return QStringLiteral("is %1, not a file").arg(native::KindText(kind));
    return errnoText(err);
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = decoder(bytes);
    Q_UNUSED(s);
    return !decoder.hasError();
}

QByteArray lowerExtension(const QByteArray &name)
{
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
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        if (names.size() > 100000)
            break;
    }
    ::closedir(dir);
    return names;
}

QString lowerName(const QByteArray &bytes)
{
    return (isValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes)).toCaseFolded();
}

// Checks an opened audio file for CD audio through libsndfile; `samples`
// receives its length.
bool checkDecodable(int fd, qint64 *samples, QString *fault)
{
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        *fault = QStringLiteral("cannot be read");
        return false;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *sf = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!sf) {
        *fault =
            QStringLiteral("cannot be decoded as audio (%1)").arg(QString::fromUtf8(sf_strerror(nullptr)));
        return false;
    }
    sf_close(sf);
    const int sub = info.format & SF_FORMAT_SUBMASK;
    QString bits;
    switch (sub) {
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
    if (info.samplerate != kSampleRate || info.channels != 2 || !bits.isEmpty()) {
        *fault =
            QStringLiteral("is %1 Hz, %2 channel(s)%3: only CD audio (44100 Hz, 16-bit stereo) can be played")
                .arg(info.samplerate)
                .arg(info.channels)
                .arg(bits.isEmpty() ? QString() : QStringLiteral(", ") + bits);
        return false;
    }
    if (info.frames <= 0 || !info.seekable) {
        *fault =
            info.frames <= 0 ? QStringLiteral("holds no audio") : QStringLiteral("cannot be searched in");
        return false;
    }
    *samples = info.frames;
    return true;
}

// Whether the first bytes of a file name a container that must be decoded.
bool looksLikeContainer(int fd)
{
    char head[12] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 4)
        return false;
    return std::memcmp(head, "fLaC", 4) == 0
           || (n == 12 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "FORM", 4) == 0)
               && (std::memcmp(head + 8, "WAVE", 4) == 0 || std::memcmp(head + 8, "AIFF", 4) == 0
                   || std::memcmp(head + 8, "AIFC", 4) == 0));
}

// ------------------------------------------------------------ cue sheets

struct CueIndex
{
    int number = 0;
    int file = 0;
    qint64 frames = 0;
    int line = 0;
};

struct CueTrack
{
    int number = 0;
    int line = 0;
    bool audio = true;
    qint64 pregap = 0;
    qint64 postgap = 0;
    std::vector<CueIndex> indexes;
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
    QByteArray type;
    int line = 0;
};

struct Token
{
    QByteArray text;
    bool quoted = false;
};

class CueReader
{
public:
    explicit CueReader(const QByteArray &cuePath) : m_cue(cuePath) {}

    bool read(RipLayout *out, bool *plain, QString *why);

private:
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
        return fail(QStringLiteral("track %1 %2 (line %3)")
                        .arg(t.number, 2, 10, QLatin1Char('0'))
                        .arg(text)
                        .arg(t.line));
    }
    bool failFile(int file, const QString &text)
    {
        // The first track that reads from the file, for the message.
        int track = 0;
        for (const CueTrack &t : m_tracks)
            for (const CueIndex &i : t.indexes)
                if (i.file == file && !track)
                    track = t.number;
        const QByteArray shown =
            m_resolved[size_t(file)].isEmpty() ? m_files[size_t(file)].name : m_resolved[size_t(file)];
        const QByteArray full = shown.startsWith('/') ? shown : native::FolderOf(m_cue) + '/' + shown;
        m_why = track ? QStringLiteral("The file %1 of track %2 in the cue sheet %3 %4")
                            .arg(quoted(full))
                            .arg(track, 2, 10, QLatin1Char('0'))
                            .arg(quoted(m_cue), text)
                      : QStringLiteral("The file %1 named by the cue sheet %2 %3")
                            .arg(quoted(full), quoted(m_cue), text);
        return false;
    }

    bool lex(const QByteArray &text);
    bool lexLine(const QByteArray &line, int lineNo, std::vector<Token> *tokens);
    bool parseTime(const Token &t, int line, qint64 *frames);
    bool crossCheck(const QByteArray &text);
    bool resolveFile(int file);
    bool openFiles();
    bool build(RipLayout *out);

    QByteArray m_cue;
    QString m_why;
    std::vector<CueFile> m_files;
    std::vector<CueTrack> m_tracks;
    int m_dirFd = -1;
    std::vector<QByteArray> m_resolved; // per file: the name that was found
    std::vector<RipSource> m_sources;   // per file
    std::vector<qint64> m_sectors;      // per file: its length in whole sectors
    QString m_title;                    // the sheet's TITLE before its first track
};

bool CueReader::lexLine(const QByteArray &line, int lineNo, std::vector<Token> *tokens)
{
    tokens->clear();
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        Token t;
        if (line[i] == '"') {
            const qsizetype end = line.indexOf('"', i + 1);
            if (end < 0)
                return failLine(lineNo, QStringLiteral("a quote is not closed"));
            t.text = line.mid(i + 1, end - i - 1);
            t.quoted = true;
            i = end + 1;
        } else {
            const qsizetype start = i;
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
        const QByteArray &p = parts[k];
        ok = !p.isEmpty() && p.size() <= (k == 0 ? 4 : 2)
             && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (ok)
            v[k] = p.toLongLong();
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
    const QList<QByteArray> lines = text.split('\n');
    std::vector<Token> tok;
    for (qsizetype ln = 0; ln < lines.size(); ++ln) {
        const int lineNo = int(ln + 1);
        QByteArray line = lines[ln];
        if (ln == 0 && line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QByteArray first = trimmed.split(' ').first().split('\t').first().toUpper();
        if (first == "REM")
            continue; // comments may hold anything, quotes too
        if (!lexLine(line, lineNo, &tok))
            return false;
        if (tok.empty())
            continue;
        const QByteArray key = tok[0].quoted ? QByteArray() : tok[0].text.toUpper();
        if (key == "FILE") {
            if (tok.size() != 3 || tok[1].text.isEmpty())
                return failLine(lineNo,
                                QStringLiteral("a FILE line needs a file name (in quotes when it holds "
                                               "blanks) and a file type"));
            m_files.push_back(CueFile{tok[1].text, tok[2].text.toUpper(), lineNo});
        } else if (key == "TRACK") {
            if (m_files.empty())
                return failLine(lineNo, QStringLiteral("a TRACK comes before any FILE"));
            if (tok.size() != 3)
                return failLine(lineNo, QStringLiteral("a TRACK line needs a number and a mode"));
            const QByteArray &num = tok[1].text;
            const bool digits =
                !num.isEmpty() && num.size() <= 3
                && std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int number = digits ? num.toInt() : -1;
            if (int(m_tracks.size()) >= kMaxTracks)
                return failLine(lineNo, QStringLiteral("it lists more than 99 tracks"));
            if (number < 1 || number > kMaxTracks)
                return failLine(lineNo, QStringLiteral("TRACK %1: tracks are numbered 01 to 99")
                                            .arg(QString::fromLatin1(num.left(20))));
            if (!m_tracks.empty() && number != m_tracks.back().number + 1)
                return failLine(
                    lineNo, QStringLiteral("track %1 follows track %2; track numbers must count up by one")
                                .arg(number, 2, 10, QLatin1Char('0'))
                                .arg(m_tracks.back().number, 2, 10, QLatin1Char('0')));
            const QByteArray mode = tok[2].text.toUpper();
            CueTrack t;
            t.number = number;
            t.line = lineNo;
            if (mode == "AUDIO")
                t.audio = true;
            else if (mode == "MODE1/2352" || mode == "MODE2/2352")
                t.audio = false;
            else
                return failLine(lineNo, QStringLiteral("track %1 is of mode %2; only AUDIO, MODE1/2352 and "
                                                       "MODE2/2352 tracks can be read")
                                            .arg(number, 2, 10, QLatin1Char('0'))
                                            .arg(QString::fromLatin1(mode.left(20))));
            m_tracks.push_back(t);
        } else if (key == "INDEX") {
            if (m_tracks.empty())
                return failLine(lineNo, QStringLiteral("an INDEX comes before any TRACK"));
            if (tok.size() != 3)
                return failLine(lineNo, QStringLiteral("an INDEX line needs a number and a time"));
            CueTrack &t = m_tracks.back();
            const QByteArray &num = tok[1].text;
            const bool digits =
                !num.isEmpty() && num.size() <= 2
                && std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int number = digits ? num.toInt() : -1;
            if (number < 0)
                return failLine(lineNo, QStringLiteral("INDEX %1: index numbers run from 00 to 99")
                                            .arg(QString::fromLatin1(num.left(20))));
            if (t.indexes.empty() ? number > 1 : number <= t.indexes.back().number)
                return failTrack(t, QStringLiteral("has INDEX %1 out of order at line %2")
                                        .arg(number, 2, 10, QLatin1Char('0'))
                                        .arg(lineNo));
            CueIndex idx;
            idx.number = number;
            idx.file = int(m_files.size()) - 1;
            idx.line = lineNo;
            if (!parseTime(tok[2], lineNo, &idx.frames))
                return false;
            t.indexes.push_back(idx);
        } else if (key == "PREGAP" || key == "POSTGAP") {
            if (m_tracks.empty())
                return failLine(lineNo,
                                QStringLiteral("a %1 comes before any TRACK").arg(QString::fromLatin1(key)));
            if (tok.size() != 2)
                return failLine(lineNo,
                                QStringLiteral("a %1 line needs a time").arg(QString::fromLatin1(key)));
            CueTrack &t = m_tracks.back();
            qint64 frames = 0;
            if (!parseTime(tok[1], lineNo, &frames))
                return false;
            if (key == "PREGAP") {
                if (!t.indexes.empty())
                    return failLine(lineNo, QStringLiteral("a PREGAP comes after an INDEX of its track"));
                t.pregap = frames;
            } else {
                if (!t.index01())
                    return failLine(lineNo, QStringLiteral("a POSTGAP comes before the track's INDEX 01"));
                t.postgap = frames;
            }
        } else if (key == "TITLE" && m_tracks.empty() && tok.size() == 2) {
            m_title = QString::fromUtf8(tok[1].text); // the disc's own, before any track
        }
        // Other lines (PERFORMER, FLAGS, ISRC, CATALOG, ...) say nothing about the sound.
    }
    if (m_tracks.empty())
        return fail(QStringLiteral("it lists no tracks"));
    for (const CueTrack &t : m_tracks)
        if (!t.index01())
            return failTrack(t, QStringLiteral("has no INDEX 01"));
    return true;
}

// libcue reads the sheet as well; where it sees another structure than the
// lines above, the sheet is not one that both read alike.
bool CueReader::crossCheck(const QByteArray &text)
{
    static std::mutex libcueLock; // libcue's parser keeps global state
    std::lock_guard<std::mutex> lock(libcueLock);
    Cd *cd = cue_parse_string(text.constData());
    if (!cd)
        return fail(QStringLiteral("it cannot be read as a cue sheet"));
    bool same = cd_get_ntrack(cd) == int(m_tracks.size());
    for (size_t i = 0; same && i < m_tracks.size(); ++i) {
        Track *t = cd_get_track(cd, int(i) + 1);
        const CueIndex *i1 = m_tracks[i].index01();
        const char *name = t ? track_get_filename(t) : nullptr;
        same = t && name && track_get_index(t, 1) == i1->frames
               && QByteArray(name) == m_files[size_t(i1->file)].name
               && (track_get_mode(t) == MODE_AUDIO) == m_tracks[i].audio;
        if (!same)
            fail(QStringLiteral(
                     "the cue sheet parser reads track %1 otherwise; check its FILE and INDEX lines")
                     .arg(m_tracks[i].number, 2, 10, QLatin1Char('0')));
    }
    if (cd_get_ntrack(cd) != int(m_tracks.size()))
        fail(QStringLiteral("it cannot be read as a cue sheet"));
    cd_delete(cd);
    return same;
}

bool CueReader::resolveFile(int file)
{
    const CueFile &f = m_files[size_t(file)];
    std::vector<QByteArray> candidates{f.name};
    QByteArray slashed = f.name;
    slashed.replace('\\', '/');
    if (slashed != f.name)
        candidates.push_back(slashed);
    for (size_t k = 0, n = candidates.size(); k < n; ++k) {
        const QByteArray &c = candidates[k];
        if (!isValidUtf8(c)) {
            candidates.push_back(QString::fromLatin1(c).toUtf8()); // a Latin-1 sheet, UTF-8 names on disc
        } else {
            const QString s = QString::fromUtf8(c);
            const bool latin1 = std::all_of(s.begin(), s.end(), [](QChar ch) { return ch.unicode() < 256; });
            if (latin1 && s.toLatin1() != c)
                candidates.push_back(s.toLatin1()); // a UTF-8 sheet, Latin-1 names on disc
        }
    }
    for (const QByteArray &c : candidates) {
        if (native::KindOf(m_dirFd, c) != native::Kind::Missing) {
            m_resolved[size_t(file)] = c;
            return true;
        }
    }
    // Names written on another system: another case, or the same name with
    // another audio extension (a rip converted to FLAC after its sheet was made).
    const QByteArray plain = native::NameOf(slashed);
    if (plain.isEmpty() || slashed.contains('/'))
        return failFile(file, QStringLiteral("does not exist"));
    const QString want = lowerName(plain);
    const qsizetype dot = want.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? want : want.left(dot);
    const bool raw = f.type == "BINARY" || f.type == "MOTOROLA";
    QByteArray sameName, sameStem;
    int stems = 0;
    for (const QByteArray &name : folderNames(m_dirFd)) {
        const QString have = lowerName(name);
        if (have == want)
            sameName = name;
        const qsizetype hdot = have.lastIndexOf(QLatin1Char('.'));
        if (!raw && hdot > 0 && have.left(hdot) == stem && isAudioExtension(lowerExtension(name))) {
            sameStem = name;
            ++stems;
        }
    }
    if (!sameName.isEmpty()) {
        m_resolved[size_t(file)] = sameName;
        return true;
    }
    if (stems == 1) {
        m_resolved[size_t(file)] = sameStem;
        return true;
    }
    return failFile(file, QStringLiteral("does not exist"));
}

bool CueReader::openFiles()
{
    int err = 0;
    m_dirFd = native::OpenFolder(AT_FDCWD, native::FolderOf(m_cue), &err);
    if (m_dirFd < 0)
        return fail(QStringLiteral("its folder %1").arg(errnoText(err)));
    m_resolved.assign(m_files.size(), QByteArray());
    m_sectors.assign(m_files.size(), 0);
    for (size_t k = 0; k < m_files.size(); ++k) {
        const int file = int(k);
        if (!resolveFile(file))
            return false;
        const QByteArray &name = m_resolved[k];
        RipSource src;
        src.native = name.startsWith('/') ? name : native::FolderOf(m_cue) + '/' + name;
        src.fd = native::OpenForReading(m_dirFd, name, false, &err);
        if (src.fd < 0)
            return failFile(file, openFault(m_dirFd, name, err));
        m_sources.push_back(src); // owned from here on
        const QByteArray &type = m_files[k].type;
        if ((type == "BINARY" || type == "MOTOROLA") && !looksLikeContainer(src.fd)) {
            struct stat st;
            if (::fstat(src.fd, &st) != 0)
                return failFile(file, QStringLiteral("cannot be read"));
            if (st.st_size < kBytesPerSample)
                return failFile(file, QStringLiteral("is empty"));
            m_sources.back().format = type == "MOTOROLA" ? RipSource::RawBig : RipSource::RawLittle;
            m_sources.back().samples = st.st_size / kBytesPerSample;
        } else {
            QString fault;
            qint64 samples = 0;
            if (!checkDecodable(src.fd, &samples, &fault))
                return failFile(file, fault);
            m_sources.back().format = RipSource::Decoded;
            m_sources.back().samples = samples;
        }
        m_sectors[k] = (m_sources.back().samples + kSectorSamples - 1) / kSectorSamples;
    }
    return true;
}

bool CueReader::build(RipLayout *out)
{
    // Positions on the files laid end to end.
    std::vector<qint64> base(m_files.size() + 1, 0);
    for (size_t k = 0; k < m_files.size(); ++k)
        base[k + 1] = base[k] + m_sectors[k];
    const qint64 total = base.back();

    qint64 last = -1;
    for (const CueTrack &t : m_tracks) {
        for (const CueIndex &i : t.indexes) {
            if (i.frames >= m_sectors[size_t(i.file)])
                return failTrack(t, QStringLiteral("has INDEX %1 at %2, past the end of its file (%3 long)")
                                        .arg(i.number, 2, 10, QLatin1Char('0'))
                                        .arg(msf(i.frames), msf(m_sectors[size_t(i.file)])));
            const qint64 p = base[size_t(i.file)] + i.frames;
            if (p <= last)
                return failTrack(
                    t, QStringLiteral("has INDEX %1 at %2, which does not come after the index before it")
                           .arg(i.number, 2, 10, QLatin1Char('0'))
                           .arg(msf(i.frames)));
            last = p;
            if (!t.audio && m_sources[size_t(i.file)].format == RipSource::Decoded)
                return failTrack(t, QStringLiteral("is a data track in the audio file %1")
                                        .arg(quoted(m_sources[size_t(i.file)].native)));
        }
    }

    // Silence before a track's first index (PREGAP) and after its data (POSTGAP).
    struct Cut
    {
        qint64 at;
        qint64 length;
    };
    std::vector<Cut> cuts;
    for (size_t k = 0; k < m_tracks.size(); ++k) {
        const CueTrack &t = m_tracks[k];
        const qint64 first = base[size_t(t.indexes.front().file)] + t.indexes.front().frames;
        if (t.postgap) {
            const qint64 end = k + 1 < m_tracks.size() ? base[size_t(m_tracks[k + 1].indexes.front().file)]
                                                             + m_tracks[k + 1].indexes.front().frames
                                                       : total;
            cuts.push_back({end, t.postgap}); // comes before the pregap at the same place
        }
        if (t.pregap)
            cuts.push_back({first, t.pregap});
    }
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut &a, const Cut &b) { return a.at < b.at; });
    auto discOf = [&](qint64 p) {
        qint64 s = p;
        for (const Cut &c : cuts)
            if (c.at <= p)
                s += c.length;
        return s;
    };
    qint64 silence = 0;
    for (const Cut &c : cuts)
        silence += c.length;
    if (total + silence > kMaxDiscSectors)
        return fail(QStringLiteral("its tracks last %1, longer than a disc can be (255:59:74)")
                        .arg(msf(total + silence)));

    // Segments: each file in turn, split where silence goes in.
    RipLayout layout;
    qint64 disc = 0;
    size_t cut = 0;
    for (size_t k = 0; k < m_files.size(); ++k) {
        qint64 pos = base[k];
        const qint64 end = base[k + 1];
        while (pos < end || (k + 1 == m_files.size() && cut < cuts.size())) {
            while (cut < cuts.size() && cuts[cut].at <= pos) {
                layout.segments.push_back({qint32(disc), qint32(cuts[cut].length), -1, 0});
                disc += cuts[cut].length;
                ++cut;
            }
            if (pos >= end)
                break;
            const qint64 stop = cut < cuts.size() ? std::min(end, cuts[cut].at) : end;
            layout.segments.push_back(
                {qint32(disc), qint32(stop - pos), int(k), (pos - base[k]) * kSectorSamples});
            disc += stop - pos;
            pos = stop;
        }
    }
    layout.toc.firstTrack = m_tracks.front().number;
    bool anyAudio = false;
    for (const CueTrack &t : m_tracks) {
        const CueIndex *i1 = t.index01();
        layout.toc.starts.push_back(qint32(discOf(base[size_t(i1->file)] + i1->frames)));
        layout.toc.audio.push_back(t.audio);
        anyAudio = anyAudio || t.audio;
    }
    layout.toc.leadout = qint32(disc);
    layout.toc.title = m_title;
    if (!anyAudio)
        return fail(QStringLiteral("it holds no audio track"));
    layout.sources = std::move(m_sources);
    m_sources.clear();
    *out = std::move(layout);
    return true;
}

bool CueReader::read(RipLayout *out, bool *plain, QString *why)
{
    struct Cleanup
    {
        CueReader *r;
        ~Cleanup()
        {
            if (r->m_dirFd >= 0)
                ::close(r->m_dirFd);
            for (RipSource &s : r->m_sources)
                if (s.fd >= 0)
                    ::close(s.fd);
        }
    } cleanup{this};

    int err = 0;
    const int fd = native::OpenForReading(AT_FDCWD, m_cue, false, &err);
    if (fd < 0) {
        m_why = QStringLiteral("The cue sheet %1 %2").arg(quoted(m_cue), openFault(AT_FDCWD, m_cue, err));
        *why = m_why;
        return false;
    }
    QByteArray text;
    char buf[65536];
    bool tooLong = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, n);
        if (text.size() > kMaxCueBytes) {
            tooLong = true;
            break;
        }
    }
    ::close(fd);
    bool ok = !tooLong || fail(QStringLiteral("it is larger than a cue sheet can be"));
    ok = ok && (!text.contains('\0') || fail(QStringLiteral("it is not a text file")));
    ok = ok && lex(text) && crossCheck(text) && openFiles() && build(out);
    if (!ok) {
        *why = m_why;
        return false;
    }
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
    qint64 disc = 0;
    for (size_t k = 0; k < sources.size(); ++k) {
        const qint64 sectors = (sources[k].samples + kSectorSamples - 1) / kSectorSamples;
        layout.segments.push_back({qint32(disc), qint32(sectors), int(k), 0});
        layout.toc.starts.push_back(qint32(disc));
        layout.toc.audio.push_back(true);
        disc += sectors;
    }
    layout.toc.leadout = qint32(disc);
    layout.sources = std::move(sources);
    *out = std::move(layout);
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
    int err = 0;
    RipSource src;
    src.native = path;
    src.format = RipSource::Decoded;
    src.fd = native::OpenForReading(AT_FDCWD, path, false, &err);
    if (src.fd < 0) {
        *why = QStringLiteral("The file %1 %2").arg(quoted(path), openFault(AT_FDCWD, path, err));
        return false;
    }
    std::vector<RipSource> sources{src};
    auto closeAll = [&] { ::close(src.fd); };
    QString fault;
    if (!checkDecodable(src.fd, &sources[0].samples, &fault)) {
        closeAll();
        *why = QStringLiteral("The file %1 %2").arg(quoted(path), fault);
        return false;
    }
    const qint64 samples = sources[0].samples;
    const qint64 sectors = (samples + kSectorSamples - 1) / kSectorSamples;
    if (sectors > kMaxDiscSectors) {
        closeAll();
        *why = QStringLiteral("The file %1 lasts %2, longer than a disc can be (255:59:74)")
                   .arg(quoted(path), msf(sectors));
        return false;
    }

    FLAC__StreamMetadata *block = nullptr;
    char head[4] = {};
    const bool flac = ::pread(src.fd, head, 4, 0) == 4 && std::memcmp(head, "fLaC", 4) == 0;
    if (!flac || !FLAC__metadata_get_cuesheet(native::DescriptorPath(src.fd).constData(), &block) || !block) {
        layoutOfFiles(std::move(sources), out);
        return true;
    }
    // The embedded cue sheet: offsets in samples, a lead-out track last.
    const FLAC__StreamMetadata_CueSheet &cs = block->data.cue_sheet;
    const char *violation = nullptr;
    auto refuse = [&](const QString &text) {
        FLAC__metadata_object_delete(block);
        closeAll();
        *why = QStringLiteral("The cue sheet inside the FLAC file %1 cannot be played: %2")
                   .arg(quoted(path), text);
        return false;
    };
    if (!FLAC__format_cuesheet_is_legal(&cs, true, &violation))
        return refuse(QString::fromUtf8(violation ? violation : "it breaks the rules of a CD's cue sheet"));
    if (cs.num_tracks < 2)
        return refuse(QStringLiteral("it lists no tracks"));
    const FLAC__StreamMetadata_CueSheet_Track &leadout = cs.tracks[cs.num_tracks - 1];
    if (qint64(leadout.offset) > samples)
        return refuse(QStringLiteral("its lead-out lies past the end of the audio"));
    RipLayout layout;
    layout.toc.firstTrack = cs.tracks[0].number;
    bool anyAudio = false;
    for (unsigned k = 0; k + 1 < cs.num_tracks; ++k) {
        const FLAC__StreamMetadata_CueSheet_Track &t = cs.tracks[k];
        if (k > 0 && t.number != cs.tracks[k - 1].number + 1)
            return refuse(QStringLiteral("track %1 follows track %2; track numbers must count up by one")
                              .arg(t.number)
                              .arg(cs.tracks[k - 1].number));
        qint64 start = -1;
        for (unsigned i = 0; i < t.num_indices; ++i)
            if (t.indices[i].number == 1)
                start = qint64(t.offset + t.indices[i].offset);
        if (start < 0)
            return refuse(QStringLiteral("track %1 has no INDEX 01").arg(t.number));
        if (start >= qint64(leadout.offset)
            || (!layout.toc.starts.empty() && start / kSectorSamples <= layout.toc.starts.back()))
            return refuse(
                QStringLiteral("track %1 does not start after the track before it and before the lead-out")
                    .arg(t.number));
        layout.toc.starts.push_back(qint32(start / kSectorSamples));
        layout.toc.audio.push_back(t.type == 0);
        anyAudio = anyAudio || t.type == 0;
    }
    if (!anyAudio)
        return refuse(QStringLiteral("it holds no audio track"));
    layout.toc.leadout = qint32((qint64(leadout.offset) + kSectorSamples - 1) / kSectorSamples);
    FLAC__metadata_object_delete(block); // `leadout` lives in it
    // The file from its first sample; what lies before track 1 is its lead-in.
    layout.segments.push_back({0, layout.toc.leadout, 0, 0});
    layout.sources = std::move(sources);
    *out = std::move(layout);
    return true;
}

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
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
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
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

bool ReadFolder(const QByteArray &path, RipLayout *out, QByteArray *cueInside, QString *why)
{
    int err = 0;
    const int dirFd = native::OpenFolder(AT_FDCWD, path, &err);
    if (dirFd < 0) {
        *why = QStringLiteral("The folder %1 %2").arg(quoted(path), errnoText(err));
        return false;
    }
    std::vector<QByteArray> cues, audio;
    for (const QByteArray &name : folderNames(dirFd)) {
        if (name.startsWith('.'))
            continue;
        const QByteArray ext = lowerExtension(name);
        if (ext == "cue" && native::KindOf(dirFd, name) == native::Kind::Regular)
            cues.push_back(name);
        else if (isAudioExtension(ext))
            audio.push_back(name);
    }
    const QByteArray prefix = path.endsWith('/') ? path : path + '/';
    if (cues.size() == 1) {
        ::close(dirFd);
        *cueInside = prefix + cues[0];
        return true;
    }
    struct Entry
    {
        QByteArray name;
        QString shown;
        int tag = 0; // 0: none
        RipSource src;
    };
    std::vector<Entry> entries;
    auto fail = [&](const QString &text) {
        for (Entry &e : entries)
            if (e.src.fd >= 0)
                ::close(e.src.fd);
        ::close(dirFd);
        *why = text;
        return false;
    };
    if (cues.size() > 1)
        return fail(QStringLiteral("The folder %1 holds %2 cue sheets: name the one to play")
                        .arg(quoted(path))
                        .arg(cues.size()));
    if (audio.empty())
        return fail(QStringLiteral("The folder %1 holds no audio files (FLAC, WAV or AIFF) and no cue sheet")
                        .arg(quoted(path)));
    if (audio.size() > size_t(kMaxTracks))
        return fail(QStringLiteral("The folder %1 holds %2 audio files; a disc has at most 99 tracks")
                        .arg(quoted(path))
                        .arg(audio.size()));
    for (const QByteArray &name : audio) {
        Entry e;
        e.name = name;
        e.shown = lowerName(name);
        e.src.native = prefix + name;
        e.src.format = RipSource::Decoded;
        e.src.fd = native::OpenForReading(dirFd, name, false, &err);
        if (e.src.fd < 0)
            return fail(
                QStringLiteral("The file %1 %2").arg(quoted(e.src.native), openFault(dirFd, name, err)));
        entries.push_back(e);
        QString fault;
        if (!checkDecodable(e.src.fd, &entries.back().src.samples, &fault))
            return fail(QStringLiteral("The file %1 %2").arg(quoted(e.src.native), fault));
        // The track-number tag ("3" or "3/12").
        if (::lseek(e.src.fd, 0, SEEK_SET) == 0) {
            SF_INFO info;
            std::memset(&info, 0, sizeof info);
            if (SNDFILE *sf = sf_open_fd(e.src.fd, SFM_READ, &info, SF_FALSE)) {
                if (const char *tn = sf_get_string(sf, SF_STR_TRACKNUMBER)) {
                    bool ok = false;
                    const int n = QByteArray(tn).split('/').first().trimmed().toInt(&ok);
                    entries.back().tag = ok && n > 0 ? n : 0;
                }
                sf_close(sf);
            }
        }
    }
    ::close(dirFd);
    // Tags order the tracks only when every file has its own.
    std::map<int, int> seen;
    bool useTags = true;
    for (const Entry &e : entries)
        useTags = useTags && e.tag > 0 && ++seen[e.tag] == 1;
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        if (useTags && a.tag != b.tag)
            return a.tag < b.tag;
        return NaturalLess(a.shown, b.shown);
    });
    std::vector<RipSource> sources;
    qint64 sectors = 0;
    for (const Entry &e : entries) {
        sources.push_back(e.src);
        sectors += (e.src.samples + kSectorSamples - 1) / kSectorSamples;
    }
    if (sectors > kMaxDiscSectors) {
        for (const RipSource &s : sources)
            ::close(s.fd);
        *why = QStringLiteral("The tracks in the folder %1 last %2, longer than a disc can be (255:59:74)")
                   .arg(quoted(path), msf(sectors));
        return false;
    }
    layoutOfFiles(std::move(sources), out);
    return true;
}

bool CheckTocFileNames(const QByteArray &tocPath, QString *why)
{
    int err = 0;
    const int fd = native::OpenForReading(AT_FDCWD, tocPath, false, &err);
    if (fd < 0) {
        *why = QStringLiteral("The TOC file %1 %2").arg(quoted(tocPath), openFault(AT_FDCWD, tocPath, err));
        return false;
    }
    QByteArray text(int(std::min<qint64>(kMaxCueBytes, 1 << 20)), '\0');
    const ssize_t n = ::read(fd, text.data(), size_t(text.size()));
    ::close(fd);
    text.truncate(std::max<ssize_t>(n, 0));
    const int dirFd = native::OpenFolder(AT_FDCWD, native::FolderOf(tocPath), &err);
    if (dirFd < 0)
        return true; // libcdio will say what it finds
    bool ok = true;
    for (qsizetype i = text.indexOf('"'); ok && i >= 0;) {
        const qsizetype end = text.indexOf('"', i + 1);
        if (end < 0)
            break;
        const QByteArray name = text.mid(i + 1, end - i - 1);
        const native::Kind kind = name.isEmpty() ? native::Kind::Missing : native::KindOf(dirFd, name);
        if (kind != native::Kind::Missing && kind != native::Kind::Regular
            && kind != native::Kind::Inaccessible) {
            *why = QStringLiteral("The file %1 named by the TOC file %2 is %3, not a file")
                       .arg(quoted(native::FolderOf(tocPath) + '/' + name), quoted(tocPath),
                            native::KindText(kind));
            ok = false;
        }
        i = text.indexOf('"', end + 1);
    }
    ::close(dirFd);
    return ok;
}

} // namespace mci::detail
