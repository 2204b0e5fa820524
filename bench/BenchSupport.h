// What the benchmarks share: waiting with the event loop running, the
// median, the process's CPU time, and what they hear: a continuous recording of the default output's
// monitor (through parec: Qt lists no monitor sources) in which each sample
// is placed on the steady clock by its count from the recording's start.
//
// A chunk arrives after its samples were captured, so (arrival time - the
// chunk's end in sample time) is an upper bound of where sample 0 lies; the
// smallest such bound over all chunks is the recording's start. Sound counts
// as heard only when the monitor was silent at the moment of interest, so
// music still in the pipe from before never counts.
#pragma once

#include "TestSupport.h"
#include "platform/mci/Mci.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace bench {

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop for `ms`.
inline void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `pred` holds, `ms` at the most.
template<class P> bool waitFor(P pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The CPU time the process has used, in seconds.
inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class MonitorRecording
{
public:
    static constexpr int kRate = 44100;

    ~MonitorRecording()
    {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
    bool start()
    {
        const QString sink = testsupport::defaultSink();
        if (sink.isEmpty())
            return false;
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, &m_proc, [this] { read(); });
        m_proc.start(QStringLiteral("parec"), {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                                               QStringLiteral("--format=s16le"),
                                               QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                                               QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")});
        return m_proc.waitForStarted(5000);
    }
    // Whether samples flow yet (a fresh parec can take a second).
    bool flowing() const { return m_data.size() >= kRate * 4 / 5; }

    // How many samples have arrived: taken at the moment of interest, it
    // marks what was recorded before it.
    qint64 mark() const { return m_data.size() / 4; }

    // The steady-clock time of the first loud sample recorded after `mark`,
    // provided the monitor was silent in the last 20 ms before the mark (so
    // that music still in the pipe never counts); 0 when there is none yet,
    // -1 when the monitor was not silent at the mark.
    qint64 soundAfter(qint64 mark, int threshold = 2000) const
    {
        if (m_offsetNs == std::numeric_limits<qint64>::max())
            return 0;
        const auto *s = reinterpret_cast<const int16_t *>(m_data.constData());
        const qint64 frames = m_data.size() / 4;
        for (qint64 i = std::max<qint64>(0, mark - kRate / 50); i < std::min(mark, frames); ++i)
            if (std::abs(s[2 * i]) > threshold)
                return -1;
        for (qint64 i = mark; i < frames; ++i)
            if (std::abs(s[2 * i]) > threshold)
                return timeOf(i);
        return 0;
    }

    // The index of the first loud sample recorded after `mark`, -1 when there is none yet.
    qint64 indexAfter(qint64 mark, int threshold = 2000) const
    {
        const auto *s = reinterpret_cast<const int16_t *>(m_data.constData());
        for (qint64 i = mark; i < frames(); ++i)
            if (std::abs(s[2 * i]) > threshold)
                return i;
        return -1;
    }
    qint64 frames() const { return m_data.size() / 4; }
    // Everything recorded: interleaved stereo samples, 16 bits each.
    const QByteArray &data() const { return m_data; }

private:
    qint64 timeOf(qint64 index) const { return m_offsetNs + index * 1'000'000'000 / kRate; }

    void read()
    {
        const qint64 arrived = nowNs();
        m_data += m_proc.readAllStandardOutput();
        const qint64 frames = m_data.size() / 4;
        m_offsetNs = std::min(m_offsetNs, arrived - frames * 1'000'000'000 / kRate);
    }

    QProcess m_proc;
    QByteArray m_data;
    qint64 m_offsetNs = std::numeric_limits<qint64>::max();
};

// From play to the first sample handed to the sound output and to the first
// heard on the monitor, `runs` times, each from the start of the next of
// `tracks` tracks after `quietMs` of silence; prints the figures, each line
// led by `label`. False when the device refuses a play.
inline bool printPlayToSound(mci::MCIDEVICEID id, int runs, int tracks, int quietMs, const char *label)
{
    auto listener = std::make_unique<MonitorRecording>();
    const bool listening = listener->start() && waitFor([&] { return listener->flowing(); }, 5000);
    if (!listening)
        std::printf("no monitor of the default output (pactl, parec): the heard figure is left out\n");
    int notSilent = 0;
    std::vector<double> handed, heard;
    for (int i = 0; i < runs; ++i) {
        mci::Stop(id);
        mci::Seek(id, quint32(1 + i % tracks));
        wait(quietMs); // the monitor falls silent (the output may still drain what it held)
        const qint64 mark = listening ? listener->mark() : 0;
        const qint64 start = nowNs();
        if (mci::Play(id) != 0) {
            std::printf("play refused\n");
            return false;
        }
        waitFor([&] { return mci::Stats(id).firstSampleHandedNs != 0; }, 2000);
        handed.push_back((mci::Stats(id).firstSampleHandedNs - start) / 1e6);
        if (listening && waitFor([&] { return listener->soundAfter(mark) != 0; }, 3000)) {
            const qint64 at = listener->soundAfter(mark);
            if (at > 0)
                heard.push_back((at - start) / 1e6);
            else
                ++notSilent; // sound from before the play: not counted
        }
    }
    mci::Stop(id);
    std::printf("%splay to first sample handed to the output: median %.1f ms (min %.1f, max %.1f, %d runs)\n",
                label, median(handed), *std::min_element(handed.begin(), handed.end()),
                *std::max_element(handed.begin(), handed.end()), int(handed.size()));
    if (!heard.empty())
        std::printf(
            "%splay to first sample heard on the monitor: median %.1f ms (min %.1f, max %.1f, %d runs)\n",
            label, median(heard), *std::min_element(heard.begin(), heard.end()),
            *std::max_element(heard.begin(), heard.end()), int(heard.size()));
    if (notSilent)
        std::printf("runs left out of the heard figure (the monitor was not silent at the play): %d\n",
                    notSilent);
    return true;
}

// The CPU share of one core while the device plays from track 1 for `ms`,
// with nothing else listening.
struct CpuWhilePlaying
{
    double cpu = 0;  // seconds
    double wall = 0; // seconds
    bool playing = false;
    double percent() const { return 100.0 * cpu / wall; }
};
inline CpuWhilePlaying measureCpuWhilePlaying(mci::MCIDEVICEID id, int ms)
{
    mci::Seek(id, 1);
    wait(300);
    mci::Play(id);
    wait(500);
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    wait(ms);
    CpuWhilePlaying out;
    out.cpu = cpuSeconds() - cpu0;
    out.wall = t.nsecsElapsed() / 1e9;
    quint32 mode = 0;
    mci::Status(id, mci::MCI_STATUS_MODE, &mode);
    out.playing = mode == mci::MCI_MODE_PLAY;
    return out;
}

} // namespace bench
