// The libraries that only sound and rips need, loaded on their first use
// instead of by the dynamic loader at start-up: the sound server's client
// library (libpulse, needed only when something plays, the chime rings or
// the alarm raises the output's volume) and the rip libraries (libsndfile
// for audio files, libFLAC for the cue sheet inside a FLAC file). The
// program does not link them: NativeLibs.cpp defines, under the libraries'
// own names and with their headers' signatures, every function of theirs
// that the program calls, and each forwards to the function of the library,
// which the first call opens (dlopen) and resolves (dlsym), once per run,
// from whichever thread comes first. The sonames are those of the headers
// built against (CMakeLists.txt reads them from the libraries).
//
// A library or one of its functions that cannot be loaded is said once on
// stderr, naming the library and the loader's error; its users call
// LoadNativeLib() before their first call into it, to fail through their
// own error path ("the sound server does not answer", "cannot be decoded
// as audio"). A forwarding function called without its library returns a
// zero result (a null pointer, 0) and calls nothing.
#pragma once

#include <QString>

namespace mci::detail {

enum class NativeLib { Pulse, Sndfile, Flac };

// Loads `lib` and every function of it the program calls; true when all are
// there. Otherwise `why` (when given) says which library and why, as in
// "libpulse.so.0 cannot be loaded: <the loader's error>".
bool LoadNativeLib(NativeLib lib, QString *why = nullptr);

} // namespace mci::detail
