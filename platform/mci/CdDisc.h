// The disc behind a CD audio device: a physical drive or a BIN/CUE image,
// reached through libcdio. Drives are read through cd-paranoia, images with
// plain raw-sector reads. Every use of the libcdio handle is serialised by
// one lock; the known table of contents can be had without waiting for it.
#pragma once

#include "mci/Mci.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

typedef struct _CdIo CdIo_t;
typedef struct cdrom_drive_s cdrom_drive_t;
typedef struct cdrom_paranoia_s cdrom_paranoia_t;

namespace mci::detail {

inline constexpr int kSectorBytes = 2352;   // one CD frame of audio
inline constexpr int kSectorSamples = 588;  // stereo 16-bit samples in a sector
inline constexpr int kSectorsPerSecond = 75;
inline constexpr int kSampleRate = 44100;
inline constexpr int kBytesPerSample = 4;   // a stereo 16-bit sample
inline constexpr int kMsfOffset = 150;      // disc time of sector 0 (two seconds)

// The table of contents. Sector numbers are logical (track 1 normally starts at 0).
struct Toc
{
    int firstTrack = 1;
    std::vector<qint32> starts; // start sector of each track, first track first
    std::vector<bool> audio;    // whether each track holds audio
    qint32 leadout = 0;         // the sector after the last track

    int count() const { return int(starts.size()); }
    int lastTrack() const { return firstTrack + count() - 1; }
    bool hasTrack(int t) const { return t >= firstTrack && t <= lastTrack(); }
    qint32 start(int t) const { return starts[size_t(t - firstTrack)]; }
    qint32 end(int t) const { return t == lastTrack() ? leadout : start(t + 1); }
    qint32 discStart() const { return starts.front(); }
    // The track a sector lies in; the end of the disc belongs to the last track.
    int trackOf(qint32 sector) const;
    bool isAudio(qint32 sector) const;
};

// How the configured drive is named and checked.
struct DrivePath
{
    QString canonical;
    bool isImage = false;
};
// Resolves the drive to use: `element` when given, else DAWNREEL_CD_DEVICE,
// else the system's default CD drive. Only a readable regular .cue file or a
// readable block device passes; the name is only ever used as a path.
MCIERROR ResolveDrivePath(const QString &element, DrivePath *out);

class CdDisc
{
public:
    // Opens the drive or image; an image must hold a valid audio table of
    // contents, a drive may be empty.
    static std::unique_ptr<CdDisc> Open(const DrivePath &path, MCIERROR *error);
    ~CdDisc();
    CdDisc(const CdDisc &) = delete;
    CdDisc &operator=(const CdDisc &) = delete;

    bool isImage() const { return m_isImage; }
    bool canEject() const { return m_canEject; }
    const QString &path() const { return m_path; }

    // The disc's table of contents; null when no audio disc is there. For a
    // drive the contents are read again when the medium has changed.
    std::shared_ptr<const Toc> toc();

    // Reads `count` sectors of audio starting at `sector` into `buffer`
    // (count * 2352 bytes, little-endian stereo samples). A sector that stays
    // unreadable after a few tries is returned as silence and counted.
    void readAudio(qint32 sector, int count, char *buffer, int *skipped);

    // Opens the drive's tray; false when it can't.
    bool eject();

private:
    CdDisc() = default;
    bool openHandle();
    void closeHandle();
    std::shared_ptr<const Toc> readTocLocked();
    std::shared_ptr<const Toc> cachedToc() const;
    void setToc(std::shared_ptr<const Toc> toc);
    bool readParanoiaSector(qint32 sector, char *out);

    std::mutex m_lock;
    QString m_path;
    bool m_isImage = false;
    bool m_canEject = false;
    CdIo_t *m_cdio = nullptr;
    cdrom_drive_t *m_cdda = nullptr;
    cdrom_paranoia_t *m_paranoia = nullptr;
    qint32 m_paranoiaNext = -1;
    mutable std::mutex m_tocLock; // guards m_toc alone, never held across disc access
    std::shared_ptr<const Toc> m_toc;
};

} // namespace mci::detail
