// Reads a rip into the layout of a virtual disc, checking everything. A cue
// sheet is read line by line here, one handler a keyword (FILE, TRACK, INDEX,
// PREGAP, POSTGAP; other lines say nothing about the sound); libcue reads it
// as well, and a sheet that the two read differently is refused. A FLAC file
// gives its tracks by its CUESHEET block (libFLAC), or is one track; a folder
// holds one cue sheet or one audio file a track. Both kinds of sheet go
// through the same table-of-contents rules. Every file is opened once and
// checked through libsndfile, unless it is raw samples. Every refusal comes
// with a text that names the file at fault and, where it applies, the track.
#pragma once

#include "platform/mci/VirtualDisc.h"

#include <QByteArray>
#include <QString>

namespace mci::detail {

// `plainBinCue` tells that the sheet is a single raw little-endian BIN file
// named <cue name>.bin, which libcdio reads right.
bool ReadCueSheet(const QByteArray &cuePath, RipLayout *out, bool *plainBinCue, QString *why);

// A FLAC (or other lossless) file: its CUESHEET block gives the tracks; without
// one the file is a disc of one track.
bool ReadAudioFile(const QByteArray &path, RipLayout *out, QString *why);

// A folder: when it holds exactly one cue sheet, `cueInside` receives its path
// and nothing else is read; otherwise its audio files are the tracks, ordered
// by their track-number tags, then by name with numbers in numeric order.
bool ReadFolder(const QByteArray &path, RipLayout *out, QByteArray *cueInside, QString *why);

// The order of file names in a folder of tracks: runs of digits compare as
// numbers ("2" before "10"), the rest without regard to case.
bool NaturalLess(const QString &a, const QString &b);

// cdrdao TOC files, before libcdio reads them: a text file whose tracks have
// modes of a known sector size, and whose files are plain files, not FIFOs
// or devices.
bool CheckTocFile(const QByteArray &tocPath, QString *why);

} // namespace mci::detail
