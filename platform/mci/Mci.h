// The CD audio device: a media-control command layer over libcdio and the
// sound server (mci/SoundOutput.h). A device handle is what an open returns; the state of the drive
// (its position, mode and the music it plays) belongs to the drive, not to the
// handle, so closing a handle and opening another neither moves the disc nor
// interrupts the music. Every command returns a result code (0 = success).
//
// All commands are meant for one thread (the window's). Disc reading and
// sound output run on worker threads of each drive; the commands that wait
// return once the device state is what they promise, play and resume return
// at once and report the end of the music through a notice.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace mci {

using MCIERROR = int;
using MCIDEVICEID = quint32;

// Result codes. 0 is success; the numbers follow the classic media control
// codes so that they can be compared with logs of the original device.
enum : MCIERROR {
    MMSYSERR_NOERROR = 0,
    MCIERR_BASE = 256,
    MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1,
    MCIERR_HARDWARE = MCIERR_BASE + 6,
    MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7,
    MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18,
    MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20,
    MCIERR_INTERNAL = MCIERR_BASE + 21,
    MCIERR_OUTOFRANGE = MCIERR_BASE + 26,
    MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28,
    MCIERR_MUST_USE_SHAREABLE = MCIERR_BASE + 35,
    MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37,
    MCIERR_NONAPPLICABLE_FUNCTION = MCIERR_BASE + 46,
    MCIERR_CUSTOM_DRIVER_BASE = MCIERR_BASE + 256,
    // This device's own codes: why an open was refused, and a play without sound output.
    MCIERR_CD_NO_DRIVE = MCIERR_CUSTOM_DRIVER_BASE + 1,
    MCIERR_CD_PATH_NOT_FOUND,
    MCIERR_CD_PATH_NOT_A_DISC,
    MCIERR_CD_PATH_UNREADABLE,
    MCIERR_CD_IMAGE_INVALID,
    MCIERR_CD_DRIVE_UNUSABLE,
    MCIERR_CD_NO_AUDIO_OUTPUT,
    // Refused opens whose text names the file (and the track) at fault: each
    // such text gets a code of this range, and the code's text is that text.
    MCIERR_CD_REFUSAL_FIRST = MCIERR_CUSTOM_DRIVER_BASE + 256,
    MCIERR_CD_REFUSAL_LAST = MCIERR_CD_REFUSAL_FIRST + 1023,
};

// Device modes (the status item "mode").
enum Mode : quint32 {
    MCI_MODE_NOT_READY = 524,
    MCI_MODE_STOP = 525,
    MCI_MODE_PLAY = 526,
    MCI_MODE_RECORD = 527,
    MCI_MODE_SEEK = 528,
    MCI_MODE_PAUSE = 529,
    MCI_MODE_OPEN = 530,
};

// Time formats. TMSF: track in the lowest byte, then minutes, seconds and
// frames (75 a second) counted from the start of that track. MSF: minutes in
// the lowest byte, then seconds and frames, of disc time (the first track
// normally starts at 00:02:00). Milliseconds and frames count disc time too.
enum TimeFormat : quint32 {
    MCI_FORMAT_MILLISECONDS = 0,
    MCI_FORMAT_MSF = 2,
    MCI_FORMAT_FRAMES = 3,
    MCI_FORMAT_TMSF = 10,
};

// What a notice reports about the play or resume that asked for it.
enum NotifyCode : int {
    MCI_NOTIFY_SUCCESSFUL = 1, // the music reached its end position
    MCI_NOTIFY_SUPERSEDED = 2, // a new play replaced it
    MCI_NOTIFY_ABORTED = 4,    // stop, pause, seek, eject or close cut it short
    // The sound output failed or could not be opened (then the play is also
    // refused with MCIERR_CD_NO_AUDIO_OUTPUT), or the disc could not be read
    // for more than two seconds on end.
    MCI_NOTIFY_FAILURE = 8,
};

enum StatusItem : quint32 {
    MCI_STATUS_LENGTH = 1,
    MCI_STATUS_POSITION = 2,
    MCI_STATUS_NUMBER_OF_TRACKS = 3,
    MCI_STATUS_MODE = 4,
    MCI_STATUS_MEDIA_PRESENT = 5,
    MCI_STATUS_TIME_FORMAT = 6,
    MCI_STATUS_READY = 7,
    MCI_STATUS_CURRENT_TRACK = 8,
};

enum DevCapsItem : quint32 {
    MCI_GETDEVCAPS_CAN_RECORD = 1,
    MCI_GETDEVCAPS_HAS_AUDIO = 2,
    MCI_GETDEVCAPS_HAS_VIDEO = 3,
    MCI_GETDEVCAPS_DEVICE_TYPE = 4,
    MCI_GETDEVCAPS_USES_FILES = 5,
    MCI_GETDEVCAPS_COMPOUND_DEVICE = 6,
    MCI_GETDEVCAPS_CAN_EJECT = 7,
    MCI_GETDEVCAPS_CAN_PLAY = 8,
    MCI_GETDEVCAPS_CAN_SAVE = 9,
};

enum : quint32 { MCI_DEVTYPE_CD_AUDIO = 516 };

// TMSF and MSF packing.
constexpr quint32 MakeTmsf(quint32 track, quint32 minutes, quint32 seconds, quint32 frames)
{
    return (track & 0xFF) | ((minutes & 0xFF) << 8) | ((seconds & 0xFF) << 16) | ((frames & 0xFF) << 24);
}
constexpr quint32 TmsfTrack(quint32 v)
{
    return v & 0xFF;
}
constexpr quint32 TmsfMinute(quint32 v)
{
    return (v >> 8) & 0xFF;
}
constexpr quint32 TmsfSecond(quint32 v)
{
    return (v >> 16) & 0xFF;
}
constexpr quint32 TmsfFrame(quint32 v)
{
    return (v >> 24) & 0xFF;
}
constexpr quint32 MakeMsf(quint32 minutes, quint32 seconds, quint32 frames)
{
    return (minutes & 0xFF) | ((seconds & 0xFF) << 8) | ((frames & 0xFF) << 16);
}

// Where a notice goes: `callback` runs on the thread of `receiver`, through
// its event queue, and is dropped when the receiver is gone by then.
struct NotifyTarget
{
    QPointer<QObject> receiver;
    std::function<void(MCIDEVICEID device, int notifyCode)> callback;
    explicit operator bool() const { return receiver && callback; }
};

struct OpenParams
{
    QString deviceType = QStringLiteral("cdaudio"); // compared without case
    // The drive: empty for the configured one (DAWNREEL_CD_DEVICE, else the
    // system's default CD drive), or a block device, a cue sheet, a cdrdao
    // TOC or NRG image, a FLAC file or a folder of tracks.
    QString element;
    bool shareable = true;
};

// The environment variable that names the drive, image or rip to use.
inline constexpr char DeviceEnvironmentVariable[] = "DAWNREEL_CD_DEVICE";

MCIERROR Open(const OpenParams &params, MCIDEVICEID *id);
MCIERROR Close(MCIDEVICEID id);

// Plays from `from` (else the current position) to `to` (else the end of the
// disc), both in the handle's time format. Returns at once; `notify` hears how
// the play ended.
MCIERROR Play(MCIDEVICEID id, std::optional<quint32> from = {}, std::optional<quint32> to = {},
              const NotifyTarget &notify = {});
MCIERROR Stop(MCIDEVICEID id);
// Marks the next play of this handle as the alarm's: its sound opens unmuted
// at full volume with the role "alarm" (SoundOutput::Role::Alarm), where a
// plain play takes the volume the server keeps for music. That play, or a
// stop before it, uses the mark up.
MCIERROR MarkAlarmPlay(MCIDEVICEID id);
// Opens the sound output of this handle's alarm play ahead of it: a marked
// play within 3 s takes it, any other play or a
// stop drops it, and so does the time running out. The sound server's setting
// up of a stream (on PipeWire 10 to 25 ms: WirePlumber links the stream's
// node before the stream is ready) is then not heard as a delay. Nothing is
// heard before the play; a server that refuses is tried again by the play.
MCIERROR PrepareAlarmPlay(MCIDEVICEID id);
MCIERROR Pause(MCIDEVICEID id);
MCIERROR Resume(MCIDEVICEID id, const NotifyTarget &notify = {});
MCIERROR Seek(MCIDEVICEID id, quint32 to);
MCIERROR SeekToStart(MCIDEVICEID id);
MCIERROR SeekToEnd(MCIDEVICEID id);
MCIERROR SetTimeFormat(MCIDEVICEID id, quint32 format);
MCIERROR SetDoorOpen(MCIDEVICEID id);
// `track` asks for that track's start (position) or length.
MCIERROR Status(MCIDEVICEID id, StatusItem item, quint32 *value, std::optional<quint32> track = {});
// The title of the disc in the drive (a cue sheet's TITLE); empty when it
// has none or no disc is there.
QString DiscTitle(MCIDEVICEID id);
MCIERROR GetDevCaps(MCIDEVICEID id, DevCapsItem item, quint32 *value);

// The text for a result code; empty when the code has none.
QString GetErrorString(MCIERROR code);

// Isolated unreadable sectors play as silence; a run of more than this many
// on end (two seconds of music) ends the play with a failure notice.
inline constexpr int kUnreadableLimitSectors = 75 * 2;

// Figures of a drive's playback, for tests and benchmarks. Times are
// std::chrono::steady_clock readings in nanoseconds; 0 when not yet reached.
struct PlaybackStats
{
    qint64 playStartedNs = 0;       // the last play or resume was accepted
    qint64 firstSampleHandedNs = 0; // its first sample went to the sound output
    qint64 samplesHanded = 0;       // stereo samples written since that play
    qint64 samplesHeard = 0;        // of those, what the output has played
    qint64 sectorsRead = 0;         // by the reader, since the drive was opened
    qint64 sectorsSkipped = 0;      // unreadable after the retries, played as silence
    QString drivePath;              // the drive's canonical path
};
PlaybackStats Stats(MCIDEVICEID id);

// Ends all digital playback and releases every drive; runs by itself when
// the application object is destroyed.
void Shutdown();

} // namespace mci
