#include "mci/CdDisc.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <utility>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCdDisc, "dawnreel.cd.disc", QtWarningMsg)

namespace mci::detail {

namespace {

// libcdio's own log handler ends the process on an error message (a damaged
// cue sheet is enough); its messages go to the logging category instead.
void cdioLog(cdio_log_level_t level, const char message[])
{
    if (level >= CDIO_LOG_WARN)
        qCInfo(lcCdDisc, "libcdio: %s", message);
    else
        qCDebug(lcCdDisc, "libcdio: %s", message);
}

void installLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(cdioLog); });
}

constexpr int kReadTries = 3;     // a raw read is tried this often before it counts as lost
constexpr int kParanoiaRetries = 5; // cd-paranoia's re-reads of one sector

bool readable(const QByteArray &path)
{
    int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

int Toc::trackOf(qint32 sector) const
{
    int t = firstTrack;
    for (int i = 0; i < count(); ++i)
        if (starts[size_t(i)] <= sector)
            t = firstTrack + i;
    return t;
}

bool Toc::isAudio(qint32 sector) const
{
    return audio[size_t(trackOf(sector) - firstTrack)];
}

MCIERROR ResolveDrivePath(const QString &element, DrivePath *out)
{
    installLogHandler();
    QString name = element;
    if (name.isEmpty())
        name = qEnvironmentVariable(DeviceEnvironmentVariable);
    if (name.isEmpty()) {
        char *dflt = cdio_get_default_device(nullptr);
        if (dflt) {
            name = QString::fromLocal8Bit(dflt);
            cdio_free(dflt);
        }
        if (name.isEmpty() || !QFileInfo::exists(name))
            return MCIERR_CD_NO_DRIVE;
    }

    QFileInfo info(name);
    if (!info.exists())
        return MCIERR_CD_PATH_NOT_FOUND;
    const QString canonical = info.canonicalFilePath();
    const QByteArray native = QFile::encodeName(canonical);
    struct stat st;
    if (canonical.isEmpty() || ::stat(native.constData(), &st) != 0)
        return MCIERR_CD_PATH_NOT_FOUND;
    if (S_ISBLK(st.st_mode)) {
        out->isImage = false;
    } else if (S_ISREG(st.st_mode) && canonical.endsWith(QLatin1String(".cue"), Qt::CaseInsensitive)) {
        out->isImage = true;
    } else {
        return MCIERR_CD_PATH_NOT_A_DISC;
    }
    if (!readable(native))
        return MCIERR_CD_PATH_UNREADABLE;
    out->canonical = canonical;
    return MMSYSERR_NOERROR;
}

std::unique_ptr<CdDisc> CdDisc::Open(const DrivePath &path, MCIERROR *error)
{
    installLogHandler();
    std::unique_ptr<CdDisc> disc(new CdDisc);
    disc->m_path = path.canonical;
    disc->m_isImage = path.isImage;
    std::lock_guard<std::mutex> lock(disc->m_lock);
    if (!disc->openHandle()) {
        *error = path.isImage ? MCIERR_CD_IMAGE_INVALID : MCIERR_CD_DRIVE_UNUSABLE;
        return nullptr;
    }
    disc->setToc(disc->readTocLocked());
    if (path.isImage && !disc->cachedToc()) {
        *error = MCIERR_CD_IMAGE_INVALID;
        return nullptr;
    }
    *error = MMSYSERR_NOERROR;
    return disc;
}

CdDisc::~CdDisc()
{
    std::lock_guard<std::mutex> lock(m_lock);
    closeHandle();
}

bool CdDisc::openHandle()
{
    const QByteArray native = QFile::encodeName(m_path);
    m_cdio = cdio_open(native.constData(), DRIVER_UNKNOWN);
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

void CdDisc::closeHandle()
{
    if (m_paranoia) {
        cdio_paranoia_free(m_paranoia);
        m_paranoia = nullptr;
    }
    if (m_cdda) {
        cdio_cddap_close_no_free_cdio(m_cdda);
        m_cdda = nullptr;
    }
    if (m_cdio) {
        cdio_destroy(m_cdio);
        m_cdio = nullptr;
    }
    m_paranoiaNext = -1;
}

std::shared_ptr<const Toc> CdDisc::readTocLocked()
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
        if (start == CDIO_INVALID_LSN || (!toc->starts.empty() && start < toc->starts.back()))
            return nullptr;
        const bool audio = cdio_get_track_format(m_cdio, track_t(t)) == TRACK_FORMAT_AUDIO;
        anyAudio = anyAudio || audio;
        toc->starts.push_back(start);
        toc->audio.push_back(audio);
    }
    const lsn_t leadout = cdio_get_track_lsn(m_cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadout == CDIO_INVALID_LSN || leadout <= toc->starts.back() || !anyAudio)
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

std::shared_ptr<const Toc> CdDisc::cachedToc() const
{
    std::lock_guard<std::mutex> lock(m_tocLock);
    return m_toc;
}

void CdDisc::setToc(std::shared_ptr<const Toc> toc)
{
    std::lock_guard<std::mutex> lock(m_tocLock);
    m_toc = std::move(toc);
}

std::shared_ptr<const Toc> CdDisc::toc()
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
    if (!cachedToc() || cdio_get_media_changed(m_cdio) > 0) {
        if (m_paranoia) {
            cdio_paranoia_free(m_paranoia);
            m_paranoia = nullptr;
        }
        if (m_cdda) {
            cdio_cddap_close_no_free_cdio(m_cdda);
            m_cdda = nullptr;
        }
        setToc(readTocLocked());
    }
    return cachedToc();
}

bool CdDisc::readParanoiaSector(qint32 sector, char *out)
{
    if (m_paranoiaNext != sector) {
        cdio_paranoia_seek(m_paranoia, sector, SEEK_SET);
        m_paranoiaNext = sector;
    }
    int16_t *data = cdio_paranoia_read_limited(m_paranoia, nullptr, kParanoiaRetries);
    ++m_paranoiaNext;
    if (!data)
        return false;
    // cd-paranoia hands samples in host order; the output wants little-endian.
    std::memcpy(out, data, kSectorBytes);
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (int i = 0; i < kSectorBytes; i += 2)
            std::swap(out[i], out[i + 1]);
    }
    return true;
}

void CdDisc::readAudio(qint32 sector, int count, char *buffer, int *skipped)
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
        bool ok = false;
        for (int attempt = 0; attempt < kReadTries && !ok; ++attempt)
            ok = cdio_read_audio_sectors(m_cdio, out, s, unsigned(run)) == DRIVER_OP_SUCCESS;
        if (!ok) {
            // Sector by sector, so that only the unreadable ones fall silent.
            for (int k = 0; k < run; ++k) {
                char *o = out + size_t(k) * kSectorBytes;
                bool one = false;
                for (int attempt = 0; attempt < kReadTries && !one; ++attempt)
                    one = cdio_read_audio_sectors(m_cdio, o, s + k, 1) == DRIVER_OP_SUCCESS;
                if (!one) {
                    std::memset(o, 0, kSectorBytes);
                    ++*skipped;
                }
            }
        }
        i += run;
    }
}

bool CdDisc::eject()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_isImage || !m_canEject)
        return false;
    if (!m_cdio && !openHandle())
        return false;
    if (m_paranoia) {
        cdio_paranoia_free(m_paranoia);
        m_paranoia = nullptr;
    }
    if (m_cdda) {
        cdio_cddap_close_no_free_cdio(m_cdda);
        m_cdda = nullptr;
    }
    m_paranoiaNext = -1;
    // cdio_eject_media frees the handle when the tray opened.
    const driver_return_code_t rc = cdio_eject_media(&m_cdio);
    setToc(nullptr);
    if (m_cdio) {
        cdio_destroy(m_cdio);
        m_cdio = nullptr;
    }
    return rc == DRIVER_OP_SUCCESS;
}

} // namespace mci::detail
