// Every text that the CD audio device writes: what GetErrorString answers
// for each error code, and the reasons the device variable's path is
// refused. (The window's texts are in Unit1/Texts.h, the controls
// framework's in vcl/VclTexts.h.) The reasons that a rip cannot be played,
// put together from the file's path and the system's answer, and those of
// the sound output, are written where they arise: RipReader.cpp,
// SoundOutput.cpp.
#pragma once

#include <QString>

namespace mci::texts {

// GetErrorString, by error code.
inline const QString Done = QStringLiteral("The command completed successfully"); // MMSYSERR_NOERROR
inline const QString NotOpen = QStringLiteral("The CD audio device is not open"); // MCIERR_INVALID_DEVICE_ID
inline const QString Hardware = QStringLiteral("The CD drive reported a hardware error"); // MCIERR_HARDWARE
inline const QString OnlyCdAudio =
    QStringLiteral("Only a CD audio device can be opened"); // MCIERR_INVALID_DEVICE_NAME
inline const QString Unsupported =
    QStringLiteral("The CD audio device cannot carry out this command"); // MCIERR_UNSUPPORTED_FUNCTION
inline const QString NotReady =
    QStringLiteral("The CD drive is not ready: it holds no audio CD"); // MCIERR_DEVICE_NOT_READY
inline const QString BeforeApplication = QStringLiteral(
    "The CD audio device cannot be used before the application has started");           // MCIERR_INTERNAL
inline const QString OutOfRange = QStringLiteral("The position lies outside the disc"); // MCIERR_OUTOFRANGE
inline const QString FlagsNotCompatible =
    QStringLiteral("The command's settings do not fit together"); // MCIERR_FLAGS_NOT_COMPATIBLE
inline const QString MustShare = QStringLiteral(
    "The CD drive is in use by another program: open it shareable"); // MCIERR_MUST_USE_SHAREABLE
inline const QString BadTimeFormat =
    QStringLiteral("The time format is not supported by the CD audio device"); // MCIERR_BAD_TIME_FORMAT
inline const QString NotApplicable =
    QStringLiteral("The command does not apply while the disc stands still"); // MCIERR_NONAPPLICABLE_FUNCTION
inline const QString NoDrive =
    QStringLiteral("No CD drive was found. Connect a CD drive, or set DAWNREEL_CD_DEVICE "
                   "to a CD drive, a cue sheet, a FLAC file or a folder of tracks"); // MCIERR_CD_NO_DRIVE
inline const QString PathNotFound = QStringLiteral(
    "The CD drive or disc image named by DAWNREEL_CD_DEVICE does not exist"); // MCIERR_CD_PATH_NOT_FOUND
inline const QString PathNotADisc =
    QStringLiteral("DAWNREEL_CD_DEVICE must name a CD drive, a cue sheet (.cue), a FLAC file, "
                   "a cdrdao (.toc) or NRG image, or a folder of tracks"); // MCIERR_CD_PATH_NOT_A_DISC
inline const QString PathUnreadable = QStringLiteral(
    "The CD drive or disc image named by DAWNREEL_CD_DEVICE cannot be read"); // MCIERR_CD_PATH_UNREADABLE
inline const QString ImageInvalid = QStringLiteral(
    "The disc image is damaged, incomplete or holds no audio tracks"); // MCIERR_CD_IMAGE_INVALID
inline const QString DriveUnusable =
    QStringLiteral("The CD drive cannot be opened"); // MCIERR_CD_DRIVE_UNUSABLE
inline const QString NoAudioOutput =
    QStringLiteral("No sound output is available for playing the CD"); // MCIERR_CD_NO_AUDIO_OUTPUT

// The device variable's path refused; %1 is the path, quoted.
inline const QString PathMissing = QStringLiteral("%1, named by DAWNREEL_CD_DEVICE, does not exist");
// %2: the system's answer.
inline const QString PathUnreachable =
    QStringLiteral("%1, named by DAWNREEL_CD_DEVICE, cannot be reached: %2");
inline const QString PathNoDisc =
    QStringLiteral("%1, named by DAWNREEL_CD_DEVICE, is no disc: it must name a CD drive, a cue "
                   "sheet (.cue), a FLAC file, a cdrdao (.toc) or NRG image, or a folder of tracks");
// %2: what the path names ("a socket").
inline const QString PathOtherKind =
    QStringLiteral("%1, named by DAWNREEL_CD_DEVICE, is %2; it must name a CD drive, a cue sheet, "
                   "a FLAC file or a folder of tracks");
// %2: the system's answer.
inline const QString PathCannotBeRead = QStringLiteral("%1, named by DAWNREEL_CD_DEVICE, cannot be read: %2");
// %1: the drive's path, %2: the seconds waited.
inline const QString DriveSilent = QStringLiteral("The CD drive \"%1\" did not answer within %2 seconds");

} // namespace mci::texts
