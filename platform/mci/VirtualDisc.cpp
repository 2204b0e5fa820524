#include "platform/mci/VirtualDisc.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace mci::detail {

namespace {

// Decoders kept open at once: the file being played and the one before, so
// that a play across a file boundary or back does not parse headers again.
constexpr size_t kOpenDecoders = 2;

} // namespace

void SndFileClose::operator()(SNDFILE *file) const
{
    sf_close(file);
}

VirtualDisc::VirtualDisc(const QString &path, RipLayout layout)
    : m_path(path), m_layout(std::move(layout)), m_toc(std::make_shared<Toc>(m_layout.toc)),
      m_open(m_layout.sources.size())
{}

VirtualDisc::~VirtualDisc()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_open.size(); ++i)
        closeDecoder(int(i));
}

void VirtualDisc::closeDecoder(int source)
{
    Open &o = m_open[size_t(source)];
    o.file.reset();
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), source), m_recent.end());
}

SNDFILE *VirtualDisc::decoder(int source, qint64 at)
{
    Open &o = m_open[size_t(source)];
    if (!o.file) {
        while (m_recent.size() >= kOpenDecoders)
            closeDecoder(m_recent.front());
        const RipSource &src = m_layout.sources[size_t(source)];
        if (::lseek(src.fd.get(), 0, SEEK_SET) != 0)
            return nullptr;
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        o.file.reset(sf_open_fd(src.fd.get(), SFM_READ, &info, SF_FALSE));
        if (!o.file)
            return nullptr;
        if (info.channels != 2 || info.samplerate != kSampleRate) {
            // The file was replaced by another since the disc was opened.
            o.file.reset();
            return nullptr;
        }
        o.next = 0;
        m_recent.push_back(source);
    } else {
        m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), source), m_recent.end());
        m_recent.push_back(source);
    }
    if (o.next != at) {
        if (sf_seek(o.file.get(), at, SEEK_SET) != at) {
            closeDecoder(source);
            return nullptr;
        }
        o.next = at;
    }
    return o.file.get();
}

qint64 VirtualDisc::readSource(int source, qint64 at, qint64 samples, char *out)
{
    const RipSource &src = m_layout.sources[size_t(source)];
    if (src.format != RipSource::Decoded) {
        const qint64 want = samples * kBytesPerSample;
        qint64 got = 0;
        while (got < want) {
            const ssize_t n =
                ::pread(src.fd.get(), out + got, size_t(want - got), off_t(at * kBytesPerSample + got));
            if (n <= 0)
                break;
            got += n;
        }
        const qint64 whole = got / kBytesPerSample;
        if (src.format == RipSource::RawBig)
            SwapSampleBytes(out, whole * kBytesPerSample);
        return whole;
    }
    SNDFILE *file = decoder(source, at);
    if (!file)
        return 0;
    const sf_count_t n = sf_readf_short(file, reinterpret_cast<short *>(out), samples);
    if (n < 0) {
        closeDecoder(source);
        return 0;
    }
    m_open[size_t(source)].next += n;
    if (n < samples)
        closeDecoder(source); // a short read leaves the decoder in doubt
    HostToLittleEndian(out, n * kBytesPerSample);
    return n;
}

void VirtualDisc::readAudio(qint32 sector, int count, char *buffer, int *skipped)
{
    std::lock_guard<std::mutex> lock(m_lock);
    *skipped = 0;
    const Toc &toc = *m_toc;
    const auto &segs = m_layout.segments;
    int i = 0;
    while (i < count) {
        const qint32 s = sector + i;
        char *out = buffer + size_t(i) * kSectorBytes;
        if (s < 0 || s >= toc.leadout || segs.empty()) {
            std::memset(out, 0, kSectorBytes);
            ++i;
            continue;
        }
        // The segment holding s.
        auto it = std::upper_bound(segs.begin(), segs.end(), s,
                                   [](qint32 v, const RipSegment &g) { return v < g.first; });
        if (it == segs.begin()) {
            std::memset(out, 0, kSectorBytes);
            ++i;
            continue;
        }
        const RipSegment &seg = *(it - 1);
        const int track = toc.trackOf(s);
        // As many sectors as stay inside this segment and this track.
        const qint64 limit = std::min<qint64>(qint64(seg.first) + seg.count, toc.end(track));
        const int run = int(std::max<qint64>(1, std::min<qint64>(count - i, limit - s)));
        const size_t bytes = size_t(run) * kSectorBytes;
        if (seg.source < 0 || !toc.audio[size_t(track - toc.firstTrack)]) {
            std::memset(out, 0, bytes);
            i += run;
            continue;
        }
        const RipSource &src = m_layout.sources[size_t(seg.source)];
        const qint64 at = seg.sample + qint64(s - seg.first) * kSectorSamples;
        // The last sector of a file may be short: the rest of it is silence.
        const qint64 want = std::clamp<qint64>(src.samples - at, 0, qint64(run) * kSectorSamples);
        qint64 got = want > 0 ? readSource(seg.source, at, want, out) : 0;
        if (got < want && want > 0) {
            // One more try from where it stopped, then the rest counts as lost.
            got += readSource(seg.source, at + got, want - got, out + got * kBytesPerSample);
        }
        std::memset(out + got * kBytesPerSample, 0, bytes - size_t(got) * kBytesPerSample);
        if (got < want) {
            const qint64 firstLost = got / kSectorSamples;       // sector of the first lost sample
            const qint64 lastLost = (want - 1) / kSectorSamples; // sector of the last wanted sample
            *skipped += int(lastLost - firstLost + 1);
        }
        i += run;
    }
}

} // namespace mci::detail
