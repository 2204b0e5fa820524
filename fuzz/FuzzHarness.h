// One input of a fuzzer opened as a disc the way the program opens it: a
// cue sheet, a cdrdao TOC file or an NRG image beside a few small real
// files, a FLAC, WAV or AIFF file on its own, in a cue sheet and in a
// folder of tracks, or a folder whose names and track-number tags the input
// lists. A disc that opens must have a table of contents that holds
// together and sectors that read back; a refusal must come with a text.
// The libFuzzer targets (FuzzTarget.cpp) and the suite that opens the
// inputs once found to crash (tests/tst_mci_fuzzregressions.cpp) share it.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mci::detail {
class CdDisc;
}

namespace fuzzing {

enum class Way { Cue, Toc, Nrg, Flac, Wav, Aiff, Folder };
inline constexpr Way kWays[] = {Way::Cue, Way::Toc, Way::Nrg, Way::Flac, Way::Wav, Way::Aiff, Way::Folder};

// The way's name: its target is fuzz_<name>, its seeds, dictionary and
// regression inputs are in folders and files of that name.
const char *wayName(Way way);
std::optional<Way> wayNamed(const QByteArray &name);

// Opens `input` the way `way` takes it. Empty when a disc opened and holds
// together or the input was refused with a text; otherwise what went wrong,
// with the input's text or bytes.
QString openInput(Way way, const QByteArray &input);

// What an opened disc must hold to: tracks 1 to 99 in order, each with
// sectors, the lead-out within what positions reach, and its sectors read
// back (with none skipped where `allThere`, all files being whole).
QString checkDisc(mci::detail::CdDisc &disc, bool allThere);

// The folder of small real files that inputs are opened beside, made on
// first use (in the system's temporary folder) and removed at exit.
QString fixtureFolder();

} // namespace fuzzing
