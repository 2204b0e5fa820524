// A libFuzzer target: each input is opened as a disc the way
// DAWNREEL_FUZZ_WAY names (FuzzHarness.h); a disc that does not hold
// together or a refusal without a text ends the run like a crash.
#include "FuzzHarness.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzing::fixtureFolder(); // the files beside the inputs, once
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString fault = fuzzing::openInput(fuzzing::Way::DAWNREEL_FUZZ_WAY, input);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "==dawnreel== %s\n", fault.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}
