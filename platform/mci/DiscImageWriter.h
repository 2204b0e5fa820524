// Writes audio CD images as a BIN/CUE pair: <name>.bin (raw 2352-byte
// sectors of 44.1 kHz 16-bit stereo, little-endian) and <name>.cue naming
// the .bin beside it.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace mci {

class DiscImageWriter
{
public:
    // One track: interleaved left/right samples; it is padded with silence
    // to whole sectors.
    using Track = std::vector<int16_t>;

    // Writes `dir`/`baseName`.cue and .bin. `baseName` must be a plain file
    // name of letters, digits, '-', '_' and '.'. Returns false with `error` set.
    static bool Write(const QString &dir, const QString &baseName, const std::vector<Track> &tracks,
                      QString *error);

    // The demo disc: a few short tunes and chimes on bell and sine tones.
    static std::vector<Track> DemoTracks();

    // Test tones: track k (1-based) is a steady sine of TestToneFrequency(k)
    // lasting seconds[k - 1] (rounded to whole sectors).
    static std::vector<Track> TestToneTracks(const std::vector<double> &seconds);
    static double TestToneFrequency(int track);
};

} // namespace mci
