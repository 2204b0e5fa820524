#include "platform/mci/CdDisc.h"
#include "platform/mci/MciTexts.h"

#include "platform/mci/NativeFile.h"
#include "platform/mci/NrgImage.h"
#include "platform/mci/RipReader.h"
#include "platform/mci/VirtualDisc.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcCdDisc, "dawnreel.cd.disc", QtWarningMsg)

namespace mci::detail {

namespace {

// libcdio's own log handler ends the process on an error message (a damaged
// cue sheet is enough); its messages go to the logging category instead.
void cdioLog(cdio_log_level_t level, const char message[])
{
    // Even libcdio's warnings and errors go out at info level, and the category starts at
    // QtWarningMsg, so none of them show until a logging rule enables them.
    if (level >= CDIO_LOG_WARN)
        qCInfo(lcCdDisc, "libcdio: %s", message);
    else
        qCDebug(lcCdDisc, "libcdio: %s", message);
}

void installLogHandler()
{
    // The handler is one setting for the whole process, and both entry points call this, perhaps
    // from different threads; call_once sets it exactly once.
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(cdioLog); });
}

// Applies to a whole run and then to each of its sectors alone, so a sector that stays unreadable
// is asked for 3 + 3 = 6 times before it falls silent.
constexpr int kReadTries = 3;       // a raw read is tried this often before it counts as lost
constexpr int kParanoiaRetries = 5; // cd-paranoia's re-reads of one sector

// A physical drive or an image that libcdio reads right.
class CdioDisc : public CdDisc
{
public:
    CdioDisc() = default;
    ~CdioDisc() override;

    bool isImage() const override { return m_isImage; }
    bool canEject() const override { return m_canEject; }
    const QString &path() const override { return m_path; }
    std::shared_ptr<const Toc> toc() override;
    void readAudio(qint32 sector, int count, char *buffer, int *skipped) override;
    bool eject() override;

    // openHandle and readTocLocked expect the caller to hold m_lock; cachedToc and setToc take
    // m_tocLock themselves and may be called with m_lock held. The order is m_lock first, then
    // m_tocLock.
    bool openHandle();
    std::shared_ptr<const Toc> readTocLocked();
    std::shared_ptr<const Toc> cachedToc() const;
    void setToc(std::shared_ptr<const Toc> toc);

    std::mutex m_lock;
    QString m_path;
    QByteArray m_native;
    QByteArray m_openAs; // what libcdio is given to open, when not the path itself
    // An image goes to the reader of its own kind only: no other reader of
    // libcdio's (a drive's, another image kind's) is tried on it.
    driver_id_t m_driver = DRIVER_UNKNOWN;
    bool m_isImage = false;
    bool m_swapBytes = false; // a cdrdao TOC image: its raw files hold big-endian samples
    bool m_canEject = false;
    QString m_title; // the cue sheet's title of a plain BIN/CUE image

private:
    void closeReader(); // cd-paranoia's reader, the handle stays open
    void closeHandle();
    bool readParanoiaSector(qint32 sector, char *out);

    // Null while closed, as after an eject; toc() opens it again for a drive.
    CdIo_t *m_cdio = nullptr;
    cdrom_drive_t *m_cdda = nullptr;
    cdrom_paranoia_t *m_paranoia = nullptr;
    // The sector cd-paranoia will deliver next; -1 matches no requested sector and so forces a
    // seek.
    qint32 m_paranoiaNext = -1;
    mutable std::mutex m_tocLock; // guards m_toc alone, never held across disc access
    // Replaced as a whole and never altered in place, so a caller's shared pointer stays valid and
    // unchanged after a disc change.
    std::shared_ptr<const Toc> m_toc;
};

} // namespace

// The last track that starts at or before the sector wins. With firstTrack 1 and starts 0, 1000
// and 2500, sector 1200 gives track 2. A sector before the first start gives the first track, one
// beyond the lead-out the last, so callers who care check the range themselves.
int Toc::trackOf(qint32 sector) const
{
    int t = firstTrack;
    for (int i = 0; i < count(); ++i)
        if (starts[size_t(i)] <= sector)
            t = firstTrack + i;
    return t;
}

// Needs at least one track, since trackOf falls back to firstTrack and the index would then be 0
// in an empty list.
bool Toc::isAudio(qint32 sector) const
{
    return audio[size_t(trackOf(sector) - firstTrack)];
}

// Fills *out completely only when it returns MMSYSERR_NOERROR; on a failure the kind may already
// be set. The reason may be null, and it stays empty for MCIERR_CD_NO_DRIVE, where there is no
// path to talk about.
MCIERROR ResolveDrivePath(const QString &element, DrivePath *out, QString *why)
{
    installLogHandler();
    QString ignored;
    if (!why)
        why = &ignored;
    why->clear();
    // The environment's bytes as they are: a name that is not UTF-8 would not
    // survive a trip through a QString.
    QByteArray name = element.isEmpty() ? qgetenv(DeviceEnvironmentVariable) : QFile::encodeName(element);
    if (name.isEmpty()) {
        char *dflt = cdio_get_default_device(nullptr);
        if (dflt) {
            name = QByteArray(dflt);
            cdio_free(dflt);
        }
        // A default device that does not exist means there is no drive, not that a path of the
        // user's was wrong, hence the separate check before the general one below.
        if (name.isEmpty() || native::KindOf(AT_FDCWD, name) == native::Kind::Missing)
            return MCIERR_CD_NO_DRIVE;
    }

    int err = 0;
    const native::Kind kind = native::KindOf(AT_FDCWD, name, nullptr, &err);
    const QString shown = QLatin1Char('"') + native::Display(name) + QLatin1Char('"');
    switch (kind) {
    case native::Kind::Missing:
        *why = texts::PathMissing.arg(shown);
        return MCIERR_CD_PATH_NOT_FOUND;
    case native::Kind::Inaccessible:
        *why = texts::PathUnreachable.arg(shown, QString::fromLocal8Bit(std::strerror(err)));
        return MCIERR_CD_PATH_UNREADABLE;
    case native::Kind::BlockDevice:
        out->kind = DiscKind::Drive;
        break;
    case native::Kind::Directory:
        out->kind = DiscKind::Folder;
        break;
    case native::Kind::Regular: {
        // Only the extension decides here, in any letter case; the contents are examined when
        // CdDisc::Open reads the file.
        const QByteArray lower = name.toLower();
        if (lower.endsWith(".cue"))
            out->kind = DiscKind::CueSheet;
        else if (lower.endsWith(".toc") || lower.endsWith(".nrg"))
            out->kind = DiscKind::CdioImage;
        else if (lower.endsWith(".flac") || lower.endsWith(".wav") || lower.endsWith(".aiff")
                 || lower.endsWith(".aif"))
            out->kind = DiscKind::FlacFile;
        else {
            *why = texts::PathNoDisc.arg(shown);
            return MCIERR_CD_PATH_NOT_A_DISC;
        }
        break;
    }
    default:
        *why = texts::PathOtherKind.arg(shown, native::KindText(kind));
        return MCIERR_CD_PATH_NOT_A_DISC;
    }
    // Readable, checked without blocking.
    const native::Fd fd = out->kind == DiscKind::Folder ? native::OpenFolder(AT_FDCWD, name, &err)
                                                        : native::OpenForReading(AT_FDCWD, name, true, &err);
    // The descriptor only proves that the path can be read; nothing is read through it, and Open
    // goes by out->native again.
    if (!fd.valid()) {
        *why = texts::PathCannotBeRead.arg(shown, QString::fromLocal8Bit(std::strerror(err)));
        return MCIERR_CD_PATH_UNREADABLE;
    }
    out->native = native::Canonical(name);
    out->canonical = native::Display(out->native);
    out->isImage = out->kind != DiscKind::Drive;
    return MMSYSERR_NOERROR;
}

namespace {

// Writes a copy of a TOC image whose file names are full paths; returns the
// copy's path, or nothing when the image needs none or can't be copied.
QByteArray tocWithFullNames(const QByteArray &tocPath)
{
    int err = 0;
    const native::Fd in = native::OpenForReading(AT_FDCWD, tocPath, false, &err);
    if (!in.valid())
        return QByteArray();
    QByteArray text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(in.get(), buf, sizeof buf)) > 0 && text.size() < (1 << 20))
        text.append(buf, n);
    // The folder is pasted into a quoted string below, where a quote or backslash would need
    // escaping; such an image is opened from its own sheet instead.
    const QByteArray folder = native::FolderOf(tocPath);
    if (folder.contains('"') || folder.contains('\\'))
        return QByteArray();
    QByteArray out;
    bool changed = false;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray key = line.trimmed().split(' ').first().toUpper();
        const qsizetype q = line.indexOf('"');
        // Only names that are not absolute are changed: with the folder /music, the line FILE
        // "a.wav" 0 becomes FILE "/music/a.wav" 0.
        if ((key == "FILE" || key == "AUDIOFILE" || key == "DATAFILE") && q >= 0
            && line.mid(q + 1, 1) != "/") {
            out += line.left(q + 1) + folder + '/' + line.mid(q + 1) + '\n';
            changed = true;
        } else {
            out += line + '\n';
        }
    }
    if (!changed)
        return QByteArray();
    QByteArray name = QFile::encodeName(QDir::tempPath()) + "/dawnreel-XXXXXX.toc";
    // The 4 is the length of ".toc", which has to stay at the end; mkstemps writes the unique
    // letters into name itself, so name is the real path afterwards.
    const native::Fd fd(::mkstemps(name.data(), 4));
    if (!fd.valid())
        return QByteArray();
    // A short write counts as a failure too, so a truncated sheet is removed and never handed to
    // libcdio.
    const bool ok = ::write(fd.get(), out.constData(), size_t(out.size())) == ssize_t(out.size());
    if (!ok) {
        ::unlink(name.constData());
        return QByteArray();
    }
    // The file now belongs to the caller, who has to unlink it.
    return name;
}

// How long start-up waits for a drive to give its table of contents.
constexpr int kDriveAnswerSeconds = 8;

std::unique_ptr<CdDisc> openCdio(const QByteArray &nativePath, const QString &shownPath, DiscKind kind,
                                 MCIERROR *error, QString *why)
{
    auto disc = std::make_unique<CdioDisc>();
    disc->m_path = shownPath;
    disc->m_native = nativePath;
    disc->m_isImage = kind != DiscKind::Drive;
    disc->m_swapBytes = kind == DiscKind::CdioImage && nativePath.toLower().endsWith(".toc");
    if (kind == DiscKind::CueSheet)
        disc->m_driver = DRIVER_BINCUE;
    else if (kind == DiscKind::CdioImage)
        disc->m_driver = disc->m_swapBytes ? DRIVER_CDRDAO : DRIVER_NRG;
    if (kind == DiscKind::Drive) {
        // A drive can take long to spin up or hang on a bad disc: the answer
        // is waited for within a bound, and a late one is dropped.
        struct Job
        {
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
            bool opened = false;
            std::unique_ptr<CdioDisc> disc;
        };
        auto job = std::make_shared<Job>();
        job->disc = std::move(disc);
        std::thread([job] {
            CdioDisc *d = job->disc.get();
            bool opened = false;
            {
                std::lock_guard<std::mutex> dl(d->m_lock);
                opened = d->openHandle();
                if (opened)
                    d->setToc(d->readTocLocked());
            }
            std::lock_guard<std::mutex> lock(job->lock);
            job->opened = opened;
            job->finished = true;
            job->done.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(job->lock);
        if (!job->done.wait_for(lock, std::chrono::seconds(kDriveAnswerSeconds),
                                [&] { return job->finished; })) {
            *error = MCIERR_CD_DRIVE_UNUSABLE;
            *why = texts::DriveSilent.arg(shownPath).arg(kDriveAnswerSeconds);
            return nullptr;
        }
        if (!job->opened) {
            *error = MCIERR_CD_DRIVE_UNUSABLE;
            return nullptr;
        }
        *error = MMSYSERR_NOERROR;
        return std::move(job->disc);
    }
    std::lock_guard<std::mutex> lock(disc->m_lock);
    // libcdio finds the files of a TOC image from the working directory, not
    // from the image's folder: it reads a copy that names them in full.
    QByteArray copy;
    if (disc->m_swapBytes && !(copy = tocWithFullNames(nativePath)).isEmpty())
        disc->m_openAs = copy;
    const bool opened = disc->openHandle();
    if (!copy.isEmpty())
        ::unlink(copy.constData());
    disc->m_openAs.clear();
    if (!opened) {
        *error = MCIERR_CD_IMAGE_INVALID;
        return nullptr;
    }
    disc->setToc(disc->readTocLocked());
    if (!disc->cachedToc()) {
        *error = MCIERR_CD_IMAGE_INVALID;
        return nullptr;
    }
    *error = MMSYSERR_NOERROR;
    return disc;
}

} // namespace

std::unique_ptr<CdDisc> CdDisc::Open(const DrivePath &path, MCIERROR *error, QString *why)
{
    installLogHandler();
    QString ignored;
    if (!why)
        why = &ignored;
    why->clear();
    *error = MCIERR_CD_IMAGE_INVALID;
    QByteArray nativePath = path.native.isEmpty() ? QFile::encodeName(path.canonical) : path.native;
    DiscKind kind = path.kind;
    if (path.native.isEmpty() && path.isImage)
        kind = DiscKind::CueSheet; // a path made by hand
    RipLayout layout;
    switch (kind) {
    case DiscKind::Drive:
        return openCdio(nativePath, path.canonical, kind, error, why);
    case DiscKind::CdioImage:
        if (nativePath.toLower().endsWith(".nrg") ? !CheckNrgImage(nativePath, why)
                                                  : !CheckTocFile(nativePath, why))
            return nullptr;
        return openCdio(nativePath, path.canonical, kind, error, why);
    case DiscKind::Folder: {
        QByteArray cue;
        if (!ReadFolder(nativePath, &layout, &cue, why))
            return nullptr;
        if (cue.isEmpty())
            break;
        nativePath = cue;
        [[fallthrough]];
    }
    case DiscKind::CueSheet: {
        bool plain = false;
        if (!ReadCueSheet(nativePath, &layout, &plain, why))
            return nullptr;
        if (plain) {
            // libcdio opens the files by their names again; they were checked to be plain files.
            const QString title = layout.toc.title;
            layout = RipLayout();
            auto disc = openCdio(nativePath, path.canonical, DiscKind::CueSheet, error, why);
            if (auto *cdio = static_cast<CdioDisc *>(disc.get()); cdio && !title.isEmpty()) {
                cdio->m_title = title;
                cdio->setToc(cdio->cachedToc());
            }
            return disc;
        }
        break;
    }
    case DiscKind::FlacFile:
        if (!ReadAudioFile(nativePath, &layout, why))
            return nullptr;
        break;
    }
    *error = MMSYSERR_NOERROR;
    return std::make_unique<VirtualDisc>(path.canonical, std::move(layout));
}

CdioDisc::~CdioDisc()
{
    std::lock_guard<std::mutex> lock(m_lock);
    closeHandle();
}

bool CdioDisc::openHandle()
{
    m_cdio = cdio_open((m_openAs.isEmpty() ? m_native : m_openAs).constData(), m_driver);
    if (!m_cdio)
        return false;
    if (m_isImage) {
        m_canEject = false;
    } else {
        cdio_drive_read_cap_t readCap = 0;
        cdio_drive_write_cap_t writeCap = 0;
        cdio_drive_misc_cap_t miscCap = 0;
        cdio_get_drive_cap(m_cdio, &readCap, &writeCap, &miscCap);
        m_canEject = (miscCap & CDIO_DRIVE_CAP_MISC_EJECT) && !(miscCap & CDIO_DRIVE_CAP_ERROR)
                     && !(miscCap & CDIO_DRIVE_CAP_UNKNOWN);
    }
    return true;
}

void CdioDisc::closeReader()
{
    // Taken down in reverse order of building: the paranoia state reads through m_cdda, which
    // reads through m_cdio. The last stays open for raw reads or a new reader.
    if (m_paranoia) {
        cdio_paranoia_free(m_paranoia);
        m_paranoia = nullptr;
    }
    if (m_cdda) {
        cdio_cddap_close_no_free_cdio(m_cdda);
        m_cdda = nullptr;
    }
    m_paranoiaNext = -1;
}

void CdioDisc::closeHandle()
{
    closeReader();
    if (m_cdio) {
        cdio_destroy(m_cdio);
        m_cdio = nullptr;
    }
}

std::shared_ptr<const Toc> CdioDisc::readTocLocked()
{
    if (!m_cdio)
        return nullptr;
    const track_t first = cdio_get_first_track_num(m_cdio);
    const track_t n = cdio_get_num_tracks(m_cdio);
    if (first == CDIO_INVALID_TRACK || n == CDIO_INVALID_TRACK || n == 0 || first + n - 1 > 99)
        return nullptr;
    auto toc = std::make_shared<Toc>();
    toc->firstTrack = first;
    bool anyAudio = false;
    for (int t = first; t < first + n; ++t) {
        const lsn_t start = cdio_get_track_lsn(m_cdio, track_t(t));
        // Each track holds a sector at least: libcdio gives two tracks of a
        // TOC file the same start where the first one's length is cut off.
        if (start == CDIO_INVALID_LSN || (!toc->starts.empty() && start <= toc->starts.back()))
            return nullptr;
        const bool audio = cdio_get_track_format(m_cdio, track_t(t)) == TRACK_FORMAT_AUDIO;
        anyAudio = anyAudio || audio;
        toc->starts.push_back(start);
        toc->audio.push_back(audio);
    }
    const lsn_t leadout = cdio_get_track_lsn(m_cdio, CDIO_CDROM_LEADOUT_TRACK);
    // An image's reader takes its lengths from the image as they stand.
    if (leadout == CDIO_INVALID_LSN || leadout <= toc->starts.back() || !anyAudio
        || (m_isImage && (toc->starts.front() < 0 || leadout > kMaxDiscSectors)))
        return nullptr;
    toc->leadout = leadout;

    if (!m_isImage && !m_paranoia) {
        m_cdda = cdio_cddap_identify_cdio(m_cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        if (m_cdda && cdio_cddap_open(m_cdda) == 0) {
            m_paranoia = cdio_paranoia_init(m_cdda);
            // Full checking, but a sector that stays unreadable is skipped.
            cdio_paranoia_modeset(m_paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        } else if (m_cdda) {
            cdio_cddap_close_no_free_cdio(m_cdda);
            m_cdda = nullptr;
        }
        m_paranoiaNext = -1;
    }
    return toc;
}

std::shared_ptr<const Toc> CdioDisc::cachedToc() const
{
    std::lock_guard<std::mutex> lock(m_tocLock);
    return m_toc;
}

void CdioDisc::setToc(std::shared_ptr<const Toc> toc)
{
    // The contents are const and may be shared with callers, so the title goes into a copy. A
    // title the contents already have is kept.
    if (toc && !m_title.isEmpty() && toc->title.isEmpty()) {
        auto titled = std::make_shared<Toc>(*toc);
        titled->title = m_title;
        toc = std::move(titled);
    }
    std::lock_guard<std::mutex> lock(m_tocLock);
    m_toc = std::move(toc);
}

std::shared_ptr<const Toc> CdioDisc::toc()
{
    if (m_isImage)
        return cachedToc();
    // While the reader is busy with a slow read the drive is not asked again:
    // the contents it reads from are the ones known.
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return cachedToc();
    if (!m_cdio && !openHandle())
        return nullptr;
    // Only a positive answer means a new disc; a negative one is an error code and does not throw
    // the contents away. While nothing is cached, as with an empty drive, each call that gets the
    // lock tries again, and a failed read caches null.
    if (!cachedToc() || cdio_get_media_changed(m_cdio) > 0) {
        closeReader();
        setToc(readTocLocked());
    }
    return cachedToc();
}

bool CdioDisc::readParanoiaSector(qint32 sector, char *out)
{
    // Sectors read in sequence need one seek: for 500, 501, 502 the first call seeks and leaves
    // 501 here, which the second call then matches.
    if (m_paranoiaNext != sector) {
        cdio_paranoia_seek(m_paranoia, sector, SEEK_SET);
        m_paranoiaNext = sector;
    }
    // The samples lie in cd-paranoia's own buffer, so they are copied out before the next read.
    int16_t *data = cdio_paranoia_read_limited(m_paranoia, nullptr, kParanoiaRetries);
    ++m_paranoiaNext;
    if (!data)
        return false;
    // cd-paranoia hands samples in host order; the output wants little-endian.
    std::memcpy(out, data, kSectorBytes);
    HostToLittleEndian(out, kSectorBytes);
    return true;
}

void CdioDisc::readAudio(qint32 sector, int count, char *buffer, int *skipped)
{
    std::lock_guard<std::mutex> lock(m_lock);
    *skipped = 0;
    const std::shared_ptr<const Toc> toc = cachedToc();
    for (int i = 0; i < count;) {
        char *out = buffer + size_t(i) * kSectorBytes;
        const qint32 s = sector + i;
        if (!m_cdio || !toc || s < toc->discStart() || s >= toc->leadout || !toc->isAudio(s)) {
            std::memset(out, 0, kSectorBytes);
            ++i;
            continue;
        }
        if (m_paranoia) {
            if (!readParanoiaSector(s, out)) {
                std::memset(out, 0, kSectorBytes);
                ++*skipped;
            }
            ++i;
            continue;
        }
        // Raw reads: as many sectors as stay inside this track at once.
        const int track = toc->trackOf(s);
        const int run = int(std::min<qint64>(count - i, toc->end(track) - s));
        // libcdio's NRG reader reports a read between two tracks of a
        // track-at-once image done without filling the buffer: that stays silent.
        std::memset(out, 0, size_t(run) * kSectorBytes);
        bool ok = false;
        for (int attempt = 0; attempt < kReadTries && !ok; ++attempt)
            ok = cdio_read_audio_sectors(m_cdio, out, s, unsigned(run)) == DRIVER_OP_SUCCESS;
        // cdrdao writes raw audio files big-endian, and libcdio hands them on as they are.
        if (ok && m_swapBytes)
            SwapSampleBytes(out, qint64(run) * kSectorBytes);
        if (!ok) {
            // Sector by sector, so that only the unreadable ones fall silent.
            for (int k = 0; k < run; ++k) {
                char *o = out + size_t(k) * kSectorBytes;
                bool one = false;
                for (int attempt = 0; attempt < kReadTries && !one; ++attempt)
                    one = cdio_read_audio_sectors(m_cdio, o, s + k, 1) == DRIVER_OP_SUCCESS;
                if (one && m_swapBytes)
                    SwapSampleBytes(o, kSectorBytes);
                if (!one) {
                    std::memset(o, 0, kSectorBytes);
                    ++*skipped;
                }
            }
        }
        i += run;
    }
}

bool CdioDisc::eject()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_isImage || !m_canEject)
        return false;
    if (!m_cdio && !openHandle())
        return false;
    // The reader borrows the handle that a successful eject frees, so it has to go first.
    closeReader();
    // cdio_eject_media frees the handle when the tray opened.
    const driver_return_code_t rc = cdio_eject_media(&m_cdio);
    setToc(nullptr);
    // Still set only when the eject did not free it. Closing it here as well leaves the same state
    // after success and failure: no handle and no contents, so the next toc() opens the drive
    // afresh.
    if (m_cdio) {
        cdio_destroy(m_cdio);
        m_cdio = nullptr;
    }
    return rc == DRIVER_OP_SUCCESS;
}

} // namespace mci::detail
