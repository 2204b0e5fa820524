#include "FuzzHarness.h"

#include "RipFiles.h"
#include "platform/mci/CdDisc.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <sndfile.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace fuzzing {

using namespace mci;

namespace {

// Removes a folder and all in it by the names' bytes (QDir cannot name a
// file whose name is not UTF-8).
void removeTree(const QByteArray &path)
{
    auto remove = [](const char *p, const struct stat *, int, FTW *) {
        ::remove(p);
        return 0;
    };
    ::nftw(path.constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

struct Fixture
{
    QTemporaryDir tmp{QDir::tempPath() + QStringLiteral("/dawnreel-fuzz-XXXXXX")};
    QString path(const QString &name) const { return tmp.filePath(name); }
    bool ok = false;

    ~Fixture() { removeTree(QFile::encodeName(path("folder"))); }
    Fixture()
    {
        const QDir dir(tmp.path());
        // One second of a tone each, short enough to write and read fast.
        ok = tmp.isValid() && ripfiles::writeAudio(path("a.wav"), ripfiles::tone(1, 1), ripfiles::kWav)
             && ripfiles::writeAudio(path("b.flac"), ripfiles::tone(2, 1), ripfiles::kFlac)
             && ripfiles::writeAudio(path("c.aiff"), ripfiles::tone(3, 1), ripfiles::kAiff)
             && ripfiles::writeRaw(path("disc.bin"), ripfiles::tone(4, 2))
             && ripfiles::writeRaw(path("be.raw"), ripfiles::tone(5, 1), true) && dir.mkdir("sub")
             && ripfiles::writeAudio(path("sub/d.wav"), ripfiles::tone(6, 1), ripfiles::kWav)
             && ::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0;
        if (!ok)
            qFatal("cannot write the fuzzers' files in %s", qPrintable(tmp.path()));
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The input as text for a message: printable bytes as they are, the rest escaped.
QString shown(const QByteArray &input)
{
    return QString::fromLatin1(input.left(2000).toPercentEncoding(" \n:\"/.,;()[]{}<>=+*'!?#$&~|_-"));
}

// Opens `path` as the drive; empty when it opened and holds together or was
// refused with a text.
QString openPath(const QString &path, bool allThere)
{
    detail::DrivePath drive;
    QString why;
    MCIERROR rc = detail::ResolveDrivePath(path, &drive, &why);
    const std::unique_ptr<detail::CdDisc> disc = rc ? nullptr : detail::CdDisc::Open(drive, &rc, &why);
    if (!disc)
        return why.isEmpty() && GetErrorString(rc).isEmpty()
                   ? QStringLiteral("%1 was refused without a text").arg(path)
                   : QString();
    const QString fault = checkDisc(*disc, allThere);
    return fault.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(path, fault);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// An audio file input (FLAC, WAV or AIFF) on its own, as the second track
// of a cue sheet after a whole file, and in a folder beside a whole file.
QString openAudio(const QByteArray &input, const char *ext)
{
    Fixture &fx = fixture();
    const QString name = QStringLiteral("t.") + QLatin1String(ext);
    if (!writeFile(fx.path(name), input))
        return QStringLiteral("cannot write %1").arg(fx.path(name));
    QString fault = openPath(fx.path(name), false);
    if (!fault.isEmpty())
        return fault;
    const QByteArray sheet = "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"" + name.toLatin1()
                             + "\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
    if (!writeFile(fx.path("t.cue"), sheet))
        return QStringLiteral("cannot write the sheet");
    fault = openPath(fx.path("t.cue"), false);
    if (!fault.isEmpty())
        return fault;
    const QString folder = fx.path(QStringLiteral("tracks-") + QLatin1String(ext));
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        QFile::copy(fx.path("b.flac"), folder + QStringLiteral("/2 b.flac"));
    }
    if (!writeFile(folder + QStringLiteral("/1 t.") + QLatin1String(ext), input))
        return QStringLiteral("cannot write into %1").arg(folder);
    return openPath(folder, false);
}

// Two sectors of a tone in an audio file of libsndfile's `format`, with
// `tag` as its track-number tag unless empty.
bool writeTagged(const QByteArray &path, int format, const QByteArray &tag, int track)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    SNDFILE *f = sf_open(path.constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    if (!tag.isEmpty())
        sf_set_string(f, SF_STR_TRACKNUMBER, tag.constData());
    const ripfiles::Samples samples = ripfiles::tone(1 + track % 20, 2.0 / 75);
    const sf_count_t frames = sf_count_t(samples.size()) / 2;
    const bool ok = sf_writef_short(f, samples.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

// A folder made from a list, one entry a line: a letter for its kind, its
// track-number tag up to a colon, then its name. Kinds: w WAV, f FLAC,
// a AIFF, c a cue sheet that names the first audio file, r bytes that are
// no audio, d a folder, p a FIFO, l a link to a whole file; any other
// letter is a WAV without a tag.
QString openFolder(const QByteArray &input)
{
    Fixture &fx = fixture();
    const QString folder = fx.path("folder");
    removeTree(QFile::encodeName(folder));
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    const QByteArray base = QFile::encodeName(folder) + '/';
    QByteArray firstAudio;
    struct Entry
    {
        char kind;
        QByteArray tag, name;
    };
    std::vector<Entry> entries;
    QSet<QByteArray> names;
    for (const QByteArray &line : input.split('\n')) {
        if (line.isEmpty() || entries.size() >= 120)
            continue;
        const QByteArray rest = line.mid(1);
        const qsizetype colon = rest.indexOf(':');
        Entry e{line[0], colon < 0 ? QByteArray() : rest.left(colon), colon < 0 ? rest : rest.mid(colon + 1)};
        e.name.replace('/', '_');
        e.name.replace('\0', '_');
        e.name.truncate(200);
        // A name once: a second entry would write into a FIFO or through a link.
        if (e.name.isEmpty() || e.name == "." || e.name == ".." || names.contains(e.name))
            continue;
        names.insert(e.name);
        if (firstAudio.isEmpty() && (e.kind == 'w' || e.kind == 'f' || e.kind == 'a'))
            firstAudio = e.name;
        entries.push_back(e);
    }
    int track = 0;
    for (const Entry &e : entries) {
        const QByteArray path = base + e.name;
        ++track;
        bool ok = true;
        switch (e.kind) {
        case 'f':
            ok = writeTagged(path, ripfiles::kFlac, e.tag, track);
            break;
        case 'a':
            ok = writeTagged(path, ripfiles::kAiff, e.tag, track);
            break;
        case 'c': {
            const QByteArray sheet = "FILE \"" + (firstAudio.isEmpty() ? QByteArray("a.wav") : firstAudio)
                                     + "\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
            ok = writeFile(QFile::decodeName(path), sheet);
            break;
        }
        case 'r':
            ok = writeFile(QFile::decodeName(path), QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) + e.tag);
            break;
        case 'd':
            ok = ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
            break;
        case 'p':
            ok = ::mkfifo(path.constData(), 0600) == 0 || errno == EEXIST;
            break;
        case 'l':
            ok = ::symlink(QFile::encodeName(fx.path("a.wav")).constData(), path.constData()) == 0
                 || errno == EEXIST;
            break;
        default:
            ok = writeTagged(path, ripfiles::kWav, e.kind == 'w' ? e.tag : QByteArray(), track);
            break;
        }
        Q_UNUSED(ok); // a name the system does not take leaves its entry out
    }
    return openPath(folder, true);
}

} // namespace

const char *wayName(Way way)
{
    switch (way) {
    case Way::Cue:
        return "cue";
    case Way::Toc:
        return "toc";
    case Way::Nrg:
        return "nrg";
    case Way::Flac:
        return "flac";
    case Way::Wav:
        return "wav";
    case Way::Aiff:
        return "aiff";
    case Way::Folder:
        return "folder";
    }
    return "";
}

std::optional<Way> wayNamed(const QByteArray &name)
{
    for (Way w : kWays)
        if (name == wayName(w))
            return w;
    return std::nullopt;
}

QString fixtureFolder()
{
    return fixture().tmp.path();
}

QString checkDisc(detail::CdDisc &disc, bool allThere)
{
    const auto toc = disc.toc();
    if (!toc || toc->count() < 1 || toc->count() > 99 || toc->starts.size() != toc->audio.size())
        return QStringLiteral("a table of contents without tracks");
    if (toc->firstTrack < 1 || toc->lastTrack() > 99)
        return QStringLiteral("track numbers outside 1 to 99");
    for (int t = toc->firstTrack; t <= toc->lastTrack(); ++t)
        if (toc->start(t) < 0 || toc->start(t) >= toc->end(t))
            return QStringLiteral("track %1 has no length or lies out of order").arg(t);
    if (toc->leadout > 256 * 60 * 75)
        return QStringLiteral("a disc longer than its positions reach");
    if (std::none_of(toc->audio.begin(), toc->audio.end(), [](bool a) { return a; }))
        return QStringLiteral("a disc without an audio track");
    std::vector<char> buf(size_t(20) * detail::kSectorBytes);
    int skipped = 0, all = 0;
    for (int t = toc->firstTrack; t <= toc->lastTrack(); ++t) {
        disc.readAudio(toc->start(t), std::min(20, toc->end(t) - toc->start(t)), buf.data(), &skipped);
        all += skipped;
    }
    disc.readAudio(toc->leadout - 1, 20, buf.data(), &skipped); // runs past the end
    all += skipped;
    disc.readAudio(toc->discStart() - 5, 10, buf.data(), &skipped); // starts before the disc
    all += skipped;
    if (allThere && all != 0)
        return QStringLiteral("%1 sectors of files that are all there were skipped").arg(all);
    return QString();
}

QString openInput(Way way, const QByteArray &input)
{
    Fixture &fx = fixture();
    QString fault;
    switch (way) {
    case Way::Cue:
        // Named after the raw file beside it, so that a plain BIN/CUE sheet goes to libcdio.
        fault = writeFile(fx.path("disc.cue"), input) ? openPath(fx.path("disc.cue"), true)
                                                       : QStringLiteral("cannot write the sheet");
        break;
    case Way::Toc:
        fault = writeFile(fx.path("disc.toc"), input) ? openPath(fx.path("disc.toc"), false)
                                                       : QStringLiteral("cannot write the TOC file");
        break;
    case Way::Nrg:
        fault = writeFile(fx.path("disc.nrg"), input) ? openPath(fx.path("disc.nrg"), false)
                                                       : QStringLiteral("cannot write the image");
        break;
    case Way::Flac:
        fault = openAudio(input, "flac");
        break;
    case Way::Wav:
        fault = openAudio(input, "wav");
        break;
    case Way::Aiff:
        fault = openAudio(input, "aiff");
        break;
    case Way::Folder:
        fault = openFolder(input);
        break;
    }
    return fault.isEmpty() ? fault : fault + QStringLiteral("\ninput: ") + shown(input);
}

} // namespace fuzzing
