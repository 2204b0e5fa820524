// The disc behind a CD audio device. Two kinds stand behind one interface:
// a physical drive or a disc image that libcdio reads right (a BIN/CUE pair
// whose cue names <cue name>.bin, a cdrdao TOC file, an NRG image), and a
// virtual disc made of a rip's audio files (cue sheets of any kind, a FLAC
// file with an embedded cue sheet, a folder of one file per track). Both
// give a table of contents and 2352-byte sectors of little-endian stereo
// samples by sector number.
#pragma once

#include "platform/mci/Mci.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <utility>
#include <vector>

namespace mci::detail {

inline constexpr int kSectorBytes = 2352;  // one CD frame of audio
inline constexpr int kSectorSamples = 588; // stereo 16-bit samples in a sector
inline constexpr int kSectorsPerSecond = 75;
inline constexpr int kSampleRate = 44100;
inline constexpr int kBytesPerSample = 4; // a stereo 16-bit sample
inline constexpr int kMsfOffset = 150;    // disc time of sector 0 (two seconds)
// The longest disc whose positions still fit: minutes are one byte.
inline constexpr qint64 kMaxDiscSectors = qint64(256) * 60 * kSectorsPerSecond - 1;

// The sectors that `samples` stereo samples fill, the last one maybe in part
// (without overflow: a file's header may claim any length).
inline qint64 sectorsFor(qint64 samples)
{
    return samples / kSectorSamples + (samples % kSectorSamples > 0 ? 1 : 0);
}

// Swaps the two bytes of every 16-bit value in `bytes` bytes of samples.
inline void SwapSampleBytes(char *data, qint64 bytes)
{
    for (qint64 i = 0; i + 1 < bytes; i += 2)
        std::swap(data[i], data[i + 1]);
}

// Turns samples in the machine's byte order into little-endian ones.
inline void HostToLittleEndian([[maybe_unused]] char *data, [[maybe_unused]] qint64 bytes)
{
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        SwapSampleBytes(data, bytes);
}

// The table of contents. Sector numbers are logical (track 1 normally starts at 0).
struct Toc
{
    int firstTrack = 1;
    std::vector<qint32> starts; // start sector of each track, first track first
    std::vector<bool> audio;    // whether each track holds audio
    qint32 leadout = 0;         // the sector after the last track
    QString title;              // the disc's title where its cue sheet has one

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

// What the configured drive names.
enum class DiscKind {
    Drive,     // a block device: a CD drive
    CdioImage, // a .toc or .nrg image, read by libcdio
    CueSheet,  // a .cue sheet (libcdio for a plain BIN/CUE pair, else a virtual disc)
    FlacFile,  // a FLAC file (with an embedded cue sheet, or one track), or a WAV or AIFF file
    Folder,    // a folder of tracks, or of one cue sheet
};

struct DrivePath
{
    QString canonical; // for messages and as the drive's name
    QByteArray native; // the path as the system names it
    DiscKind kind = DiscKind::Drive;
    bool isImage = false; // anything but a drive
};

// Resolves the drive to use: `element` when given, else DAWNREEL_CD_DEVICE
// (taken as the bytes the environment holds), else the system's default CD
// drive. The path's kind is looked at before anything opens it; FIFOs,
// sockets and character devices are refused. `why` receives a text that
// names the path when the refusal has more to say than the code's own text.
MCIERROR ResolveDrivePath(const QString &element, DrivePath *out, QString *why = nullptr);

class CdDisc
{
public:
    // Opens the drive, image or rip. An image or rip must hold a valid table
    // of contents with an audio track, a drive may be empty. A refusal sets
    // `error` and, where it can name the file and track at fault, `why`.
    static std::unique_ptr<CdDisc> Open(const DrivePath &path, MCIERROR *error, QString *why = nullptr);
    virtual ~CdDisc() = default;
    CdDisc(const CdDisc &) = delete;
    CdDisc &operator=(const CdDisc &) = delete;

    virtual bool isImage() const = 0;
    virtual bool canEject() const = 0;
    virtual const QString &path() const = 0;

    // The disc's table of contents; null when no audio disc is there. For a
    // drive the contents are read again when the medium has changed.
    virtual std::shared_ptr<const Toc> toc() = 0;

    // Reads `count` sectors of audio starting at `sector` into `buffer`
    // (count * 2352 bytes, little-endian stereo samples). A sector that can't
    // be read (after a few tries, for a drive) is returned as silence and
    // counted in `skipped`; sectors outside the audio tracks are silence and
    // not counted.
    virtual void readAudio(qint32 sector, int count, char *buffer, int *skipped) = 0;

    // Opens the drive's tray; false when it can't.
    virtual bool eject() = 0;

protected:
    CdDisc() = default;
};

} // namespace mci::detail
