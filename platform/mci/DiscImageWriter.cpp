/*
 * Synthesises short pieces and sine tones as 16-bit stereo tracks, and writes a list of 1 to 99
 * tracks as a raw image with a cue sheet. Note lists go through melody(), which adds each note
 * into a floating-point Mix; render() then scales the whole mix to a chosen peak and interleaves
 * it. Write() fills each track up to whole sectors, appends it to a single .bin and records its
 * start in the cue text. The .bin is committed before the .cue is opened.
 */
#include "platform/mci/DiscImageWriter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace mci {

namespace {

constexpr int kRate = 44100;
// Stereo samples per sector: 588 of 4 bytes make 2352 bytes, and 44100 / 588 gives the 75 sectors
// per second used below.
constexpr int kSectorSamples = 588;
constexpr double kPi = 3.14159265358979323846;

// A stereo mixing buffer in floating point.
struct Mix
{
    // `right` takes its size from `left`, so `left` must stay declared first.
    explicit Mix(double seconds) : left(size_t(seconds * kRate), 0.0), right(left.size(), 0.0) {}
    std::vector<double> left, right;

    // A bell-like note: a few partials that die away, the higher ones sooner.
    void bell(double start, double freq, double length, double gain, double pan)
    {
        static const double ratios[] = {1.0, 2.0, 3.01, 4.17, 5.43};
        static const double amps[] = {1.0, 0.45, 0.22, 0.12, 0.06};
        const size_t from = size_t(start * kRate);
        // Cuts the note at the buffer's end. In a 10 s mix, a 2.5 s note at 9 s gets 44100
        // samples. The inner min keeps the unsigned subtraction from wrapping when the start lies
        // past the end; n is then 0.
        const size_t n = std::min(left.size() - std::min(left.size(), from), size_t(length * kRate));
        // Equal-power panning: 0 is left, 1 is right, and 0.5 gives both sides about 0.71 of the
        // gain, so loudness holds across the stereo field.
        const double lg = gain * std::cos(pan * kPi / 2), rg = gain * std::sin(pan * kPi / 2);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            const double attack = std::min(1.0, t / 0.006);
            // Decay is scaled by the note's length: at t = length the lowest partial is down to
            // exp(-3.52), about 3 %, and the others are lower still.
            double v = 0;
            for (int p = 0; p < 5; ++p)
                v += amps[p] * std::exp(-t * (1.6 + 1.4 * p) / length * 2.2)
                     * std::sin(2 * kPi * freq * ratios[p] * t);
            v *= attack;
            // Added, not assigned, so overlapping notes mix. The sum may pass 1.0; render() brings
            // it back into range.
            left[from + i] += v * lg;
            right[from + i] += v * rg;
        }
    }

    // A soft sine note with a gentle swell and release.
    void soft(double start, double freq, double length, double gain, double pan)
    {
        const size_t from = size_t(start * kRate);
        const size_t n = std::min(left.size() - std::min(left.size(), from), size_t(length * kRate));
        const double lg = gain * std::cos(pan * kPi / 2), rg = gain * std::sin(pan * kPi / 2);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            // Rises over 40 ms and falls over the last 120 ms. As t stays below length, the
            // release factor never turns negative; a note under 160 ms doesn't reach full level.
            const double env = std::min(1.0, t / 0.04) * std::min(1.0, (length - t) / 0.12);
            const double v = env * (std::sin(2 * kPi * freq * t) + 0.2 * std::sin(4 * kPi * freq * t));
            left[from + i] += v * lg;
            right[from + i] += v * rg;
        }
    }

    DiscImageWriter::Track render(double peak = 0.6) const
    {
        // The tiny floor avoids a division by zero for a silent mix, which then renders as zeros.
        double m = 1e-9;
        for (size_t i = 0; i < left.size(); ++i)
            m = std::max({m, std::abs(left[i]), std::abs(right[i])});
        // One factor for both channels keeps the panning. At peak 0.6 the loudest sample becomes
        // about 19660; a peak above 1 would overflow int16_t, as nothing clamps below.
        const double k = peak * 32767.0 / m;
        DiscImageWriter::Track out(left.size() * 2);
        for (size_t i = 0; i < left.size(); ++i) {
            out[2 * i] = int16_t(std::lround(left[i] * k));
            out[2 * i + 1] = int16_t(std::lround(right[i] * k));
        }
        return out;
    }
};

double midi(int note)
{
    // Note 69 is 440 Hz and 12 steps double it: 81 gives 880 Hz, 57 gives 220 Hz.
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

struct Note
{
    int pitch; // MIDI note number, 0 = rest
    double beats;
};

// Lays a melody out on bells (or soft tones), with an optional harmony an octave down.
DiscImageWriter::Track melody(const std::vector<Note> &notes, double bpm, bool bells, bool bass,
                              double tail = 1.5)
{
    const double beat = 60.0 / bpm;
    double total = 0;
    for (const Note &n : notes)
        total += n.beats * beat;
    // Bells outlast their beats, so the tail leaves them room. At 80 bpm a final 2-beat note takes
    // 1.5 s but rings for 3.75 s, which fits in 1.5 s plus a 3 s tail.
    Mix mix(total + tail);
    double t = 0;
    int i = 0;
    for (const Note &n : notes) {
        const double len = n.beats * beat;
        if (n.pitch > 0) {
            // Five positions in turn, 0.35 to 0.65, spread the notes around the centre. Rests
            // don't advance the cycle.
            const double pan = 0.35 + 0.3 * ((i++ % 5) / 4.0);
            // A bell rings for at least 0.8 s even on a short note; a soft tone stops 5 % early,
            // so repeated pitches stay distinct.
            if (bells)
                mix.bell(t, midi(n.pitch), std::max(len * 2.5, 0.8), 0.8, pan);
            else
                mix.soft(t, midi(n.pitch), len * 0.95, 0.8, pan);
            if (bass && n.beats >= 1)
                mix.soft(t, midi(n.pitch - 12), len * 0.9, 0.25, 0.5);
        }
        // Rests advance the time too; they only skip the sound.
        t += len;
    }
    return mix.render();
}

} // namespace

std::vector<DiscImageWriter::Track> DiscImageWriter::DemoTracks()
{
    std::vector<Track> tracks;
    // 1. A clock-tower chime: four descending peals, then the hour.
    tracks.push_back(melody({{76, 1},
                             {72, 1},
                             {74, 1},
                             {67, 2},
                             {67, 1},
                             {74, 1},
                             {76, 1},
                             {72, 2},
                             {76, 1},
                             {74, 1},
                             {72, 1},
                             {67, 2},
                             {67, 1},
                             {74, 1},
                             {76, 1},
                             {72, 3},
                             {48, 2},
                             {48, 2},
                             {48, 2}},
                            80, true, false, 3.0));
    // 2. A rising wake-up arpeggio in C major, brighter each time.
    {
        std::vector<Note> n;
        // Yields 48 52 55 60, then 60 64 67 72, then 72 76 79 84, each half a beat, before the
        // long closing 84.
        for (int octave = 0; octave < 3; ++octave)
            for (int step : {60, 64, 67, 72})
                n.push_back({step + 12 * octave - 12, 0.5});
        n.push_back({84, 3});
        tracks.push_back(melody(n, 120, true, false, 2.0));
    }
    // 3. A twinkling nursery tune on soft tones.
    tracks.push_back(melody({{60, 1}, {60, 1}, {67, 1}, {67, 1}, {69, 1}, {69, 1}, {67, 2},
                             {65, 1}, {65, 1}, {64, 1}, {64, 1}, {62, 1}, {62, 1}, {60, 2},
                             {67, 1}, {67, 1}, {65, 1}, {65, 1}, {64, 1}, {64, 1}, {62, 2}},
                            132, false, true));
    // 4. A joyful hymn theme on bells.
    tracks.push_back(melody({{64, 1}, {64, 1}, {65, 1}, {67, 1},   {67, 1},   {65, 1},   {64, 1}, {62, 1},
                             {60, 1}, {60, 1}, {62, 1}, {64, 1},   {64, 1.5}, {62, 0.5}, {62, 2}, {64, 1},
                             {64, 1}, {65, 1}, {67, 1}, {67, 1},   {65, 1},   {64, 1},   {62, 1}, {60, 1},
                             {60, 1}, {62, 1}, {64, 1}, {62, 1.5}, {60, 0.5}, {60, 2}},
                            126, true, false));
    // 5. A round sung by a brother who oversleeps, on soft tones.
    tracks.push_back(
        melody({{65, 1},   {67, 1},   {69, 1}, {65, 1}, {65, 1},   {67, 1},   {69, 1},   {65, 1},
                {69, 1},   {70, 1},   {72, 2}, {69, 1}, {70, 1},   {72, 2},   {72, 0.5}, {74, 0.5},
                {72, 0.5}, {70, 0.5}, {69, 1}, {65, 1}, {72, 0.5}, {74, 0.5}, {72, 0.5}, {70, 0.5},
                {69, 1},   {65, 1},   {65, 1}, {60, 1}, {65, 2},   {65, 1},   {60, 1},   {65, 2}},
               120, false, true));
    // 6. Wind chimes: a pentatonic scatter that settles.
    {
        Mix mix(14.0);
        static const int scale[] = {69, 72, 74, 76, 79, 81, 84, 86};
        // A fixed seed makes the scatter the same on every call.
        unsigned seed = 12345;
        double t = 0.1;
        while (t < 11.5) {
            // Unsigned overflow wraps by definition and is part of the generator. Pitch, pan and
            // gap are taken from different bits of the one state.
            seed = seed * 1103515245u + 12345u;
            const int note = scale[(seed >> 16) % 8];
            const double pan = double((seed >> 8) % 100) / 100.0;
            mix.bell(t, midi(note), 2.5, 0.5, pan);
            // Gaps run from 0.18 to about 0.63 s. The last scattered note starts before 11.5 s and
            // lasts 2.5 s, so it ends within the 14 s mix, as does the closing note at 12 s.
            t += 0.18 + double((seed >> 4) % 100) / 100.0 * 0.45;
        }
        mix.bell(12.0, midi(69), 2.0, 0.7, 0.5);
        tracks.push_back(mix.render(0.5));
    }
    return tracks;
}

double DiscImageWriter::TestToneFrequency(int track)
{
    // Well apart, and no one a multiple of another within the first ten.
    static const double table[] = {330, 410, 520, 610, 730, 850, 970, 1090, 1210, 1330};
    if (track >= 1 && track <= 10)
        return table[track - 1];
    // Goes on in the table's last step of 120 Hz: track 11 gets 1450.
    return 1330 + 120.0 * (track - 10);
}

std::vector<DiscImageWriter::Track> DiscImageWriter::TestToneTracks(const std::vector<double> &seconds)
{
    std::vector<Track> tracks;
    for (size_t k = 0; k < seconds.size(); ++k) {
        // Rounded to whole sectors, so Write() adds no padding to these tracks: 0.5 s is 37.5
        // sectors, which becomes 38, or 22344 stereo samples.
        const size_t sectors = size_t(std::lround(seconds[k] * 75));
        const size_t n = sectors * kSectorSamples;
        const double f = TestToneFrequency(int(k) + 1);
        Track t(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const int16_t v = int16_t(std::lround(12000.0 * std::sin(2 * kPi * f * double(i) / kRate)));
            t[2 * i] = v;
            t[2 * i + 1] = v;
        }
        tracks.push_back(std::move(t));
    }
    return tracks;
}

bool DiscImageWriter::Write(const QString &dir, const QString &baseName, const std::vector<Track> &tracks,
                            QString *error)
{
    // The name goes into both file paths and, in quotes, into the cue sheet, so path separators,
    // quotes, spaces and a leading dot are refused.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (!plain.match(baseName).hasMatch()) {
        *error = QStringLiteral("The image name must be a plain file name: %1").arg(baseName);
        return false;
    }
    if (tracks.empty() || tracks.size() > 99) {
        *error = QStringLiteral("An audio CD holds 1 to 99 tracks");
        return false;
    }
    const QDir d(dir);
    if (!d.exists()) {
        *error = QStringLiteral("The folder %1 does not exist").arg(dir);
        return false;
    }
    const QString binName = baseName + QStringLiteral(".bin");
    // QSaveFile replaces the target only on commit(), so an early return leaves an existing image
    // as it was.
    QSaveFile bin(d.filePath(binName));
    if (!bin.open(QIODevice::WriteOnly)) {
        *error = bin.errorString();
        return false;
    }
    QString cue = QStringLiteral("FILE \"%1\" BINARY\n").arg(binName);
    qint64 sector = 0;
    for (size_t k = 0; k < tracks.size(); ++k) {
        cue += QStringLiteral("  TRACK %1 AUDIO\n").arg(int(k) + 1, 2, 10, QLatin1Char('0'));
        // Minutes, seconds and sectors from the start of the .bin: sector 13577 is written
        // 03:01:02.
        cue += QStringLiteral("    INDEX 01 %1:%2:%3\n")
                   .arg(sector / (75 * 60), 2, 10, QLatin1Char('0'))
                   .arg((sector / 75) % 60, 2, 10, QLatin1Char('0'))
                   .arg(sector % 75, 2, 10, QLatin1Char('0'));
        Track t = tracks[k];
        const size_t samples = t.size() / 2;
        // Rounds up to whole sectors: 1000 samples become 1176. An empty track still gets one
        // sector, so no two tracks share a start.
        const size_t padded =
            std::max<size_t>(1, (samples + kSectorSamples - 1) / kSectorSamples) * kSectorSamples;
        t.resize(padded * 2, 0);
        QByteArray bytes(qsizetype(t.size() * 2), Qt::Uninitialized);
        for (size_t i = 0; i < t.size(); ++i) {
            // Going through unsigned gives the raw bits, stored low byte first whatever the host's
            // order: -2 becomes FE FF.
            const uint16_t v = uint16_t(t[i]);
            bytes[qsizetype(2 * i)] = char(v & 0xFF);
            bytes[qsizetype(2 * i + 1)] = char(v >> 8);
        }
        if (bin.write(bytes) != bytes.size()) {
            *error = bin.errorString();
            return false;
        }
        sector += qint64(padded / kSectorSamples);
    }
    if (!bin.commit()) {
        *error = bin.errorString();
        return false;
    }
    QSaveFile cueFile(d.filePath(baseName + QStringLiteral(".cue")));
    // The chain stops at the first step that fails, so a sheet whose write failed is never
    // committed.
    if (!cueFile.open(QIODevice::WriteOnly) || cueFile.write(cue.toUtf8()) < 0 || !cueFile.commit()) {
        *error = cueFile.errorString();
        return false;
    }
    return true;
}

} // namespace mci
