// Figures of the CD audio device on a disc image:
//  - from play to the first sample handed to the sound output (target < 50 ms median),
//  - from play to the first sample heard on the sound server's monitor (target < 150 ms),
//  - the reader's throughput from an image, as a multiple of real time,
//  - CPU use while playing (target < 2 % of one core).
// Needs a sound server with a monitor of its default output (see the test notes).
// Usage: bench_cd [runs]
#include "mci/CdDisc.h"
#include "mci/CdDrive.h"
#include "mci/DiscImageWriter.h"
#include "mci/Mci.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace mci;

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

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

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Listens to the default output's monitor (through parec: Qt lists no
// monitor sources) and notes when sound first arrives.
class MonitorListener
{
public:
    ~MonitorListener()
    {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
    bool start()
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
        if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0)
            return false;
        const QString sink = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_proc.start(QStringLiteral("parec"),
                     {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
                      QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                      QStringLiteral("--latency-msec=10")});
        return m_proc.waitForStarted(5000);
    }
    void arm() { m_soundNs = 0; m_armed = true; }
    qint64 soundNs() const { return m_soundNs; }

private:
    void read()
    {
        m_pending += m_proc.readAllStandardOutput();
        const qsizetype whole = m_pending.size() - m_pending.size() % 4;
        const QByteArray data = m_pending.left(whole);
        m_pending.remove(0, whole);
        if (!m_armed || m_soundNs)
            return;
        const auto *s = reinterpret_cast<const int16_t *>(data.constData());
        for (qsizetype i = 0; i < data.size() / 2; ++i)
            if (std::abs(s[i]) > 2000) {
                // When the chunk holding it arrived: an upper bound.
                m_soundNs = nowNs();
                m_armed = false;
                return;
            }
    }
    QProcess m_proc;
    QByteArray m_pending;
    bool m_armed = false;
    qint64 m_soundNs = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;

    QTemporaryDir dir;
    QString error;
    if (!DiscImageWriter::Write(dir.path(), QStringLiteral("bench"),
                                DiscImageWriter::TestToneTracks({20, 20, 20, 20, 20, 20, 20, 20, 20, 20}), &error)) {
        std::printf("cannot write the image: %s\n", qPrintable(error));
        return 1;
    }
    const QString cue = dir.filePath(QStringLiteral("bench.cue"));
    qputenv(DeviceEnvironmentVariable, QFile::encodeName(cue));

    // Reader throughput: the whole image through the raw-sector path.
    {
        detail::DrivePath path;
        MCIERROR rc = detail::ResolveDrivePath(QString(), &path);
        std::unique_ptr<detail::CdDisc> disc = rc ? nullptr : detail::CdDisc::Open(path, &rc);
        if (!disc) {
            std::printf("cannot open the image: %s\n", qPrintable(GetErrorString(rc)));
            return 1;
        }
        auto toc = disc->toc();
        std::vector<char> buffer(size_t(detail::SectorReader::kChunkSectors) * detail::kSectorBytes);
        QElapsedTimer t;
        t.start();
        qint64 sectors = 0;
        for (int pass = 0; pass < 3; ++pass)
            for (qint32 s = toc->discStart(); s < toc->leadout; s += detail::SectorReader::kChunkSectors) {
                const int n = std::min<qint32>(detail::SectorReader::kChunkSectors, toc->leadout - s);
                int skipped = 0;
                disc->readAudio(s, n, buffer.data(), &skipped);
                sectors += n;
            }
        const double seconds = t.nsecsElapsed() / 1e9;
        std::printf("reader throughput from an image: %.0f x real time (%lld sectors in %.3f s)\n",
                    sectors / 75.0 / seconds, sectors, seconds);
    }

    MCIDEVICEID id = 0;
    if (Open(OpenParams{}, &id) != 0) {
        std::printf("cannot open the device\n");
        return 1;
    }
    SetTimeFormat(id, MCI_FORMAT_TMSF);
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        std::printf("no sound output: start a sound server for the playback figures\n");
        return 1;
    }

    auto listener = std::make_unique<MonitorListener>();
    const bool listening = listener->start();
    if (!listening)
        std::printf("no monitor of the default output (pactl, parec): the heard figure is left out\n");
    wait(500);

    std::vector<double> handed, heard;
    for (int i = 0; i < runs; ++i) {
        Stop(id);
        Seek(id, quint32(1 + i % 10));
        wait(400); // the monitor falls silent
        listener->arm();
        const qint64 start = nowNs();
        if (Play(id) != 0) {
            std::printf("play refused\n");
            return 1;
        }
        waitFor([&] { return Stats(id).firstSampleHandedNs != 0; }, 2000);
        handed.push_back((Stats(id).firstSampleHandedNs - start) / 1e6);
        if (listening && waitFor([&] { return listener->soundNs() != 0; }, 3000))
            heard.push_back((listener->soundNs() - start) / 1e6);
    }
    Stop(id);
    std::printf("play to first sample handed to the output: median %.1f ms (min %.1f, max %.1f, %d runs)\n",
                median(handed), *std::min_element(handed.begin(), handed.end()),
                *std::max_element(handed.begin(), handed.end()), int(handed.size()));
    if (!heard.empty())
        std::printf("play to first sample heard on the monitor: median %.1f ms (min %.1f, max %.1f, %d runs)\n",
                    median(heard), *std::min_element(heard.begin(), heard.end()),
                    *std::max_element(heard.begin(), heard.end()), int(heard.size()));

    // CPU while playing, with nothing else listening.
    listener.reset();
    Seek(id, 1);
    wait(300);
    Play(id);
    wait(500);
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    wait(10000);
    const double cpu = cpuSeconds() - cpu0;
    const double wall = t.nsecsElapsed() / 1e9;
    quint32 mode = 0;
    Status(id, MCI_STATUS_MODE, &mode);
    std::printf("CPU while playing: %.2f %% of one core (%.3f s in %.1f s, still playing: %s)\n",
                100.0 * cpu / wall, cpu, wall, mode == MCI_MODE_PLAY ? "yes" : "no");
    Stop(id);
    Close(id);
    return 0;
}
