// Figures of the CD audio device on FLAC rips:
//  - a seek to a track start in a 70-minute FLAC with an embedded cue sheet:
//    the first sector of the track decoded (target < 5 ms),
//  - from play to the first sample heard on the sound server's monitor, on a
//    folder of FLAC tracks (target < 150 ms),
//  - CPU use while playing that folder (target < 2 % of one core).
// Needs a sound server with a monitor of its default output for the last two.
// Usage: bench_rips [runs]
#include "../tests/support/RipFiles.h"
#include "BenchSupport.h"
#include "platform/mci/CdDisc.h"
#include "platform/mci/Mci.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace mci;

namespace {

using namespace bench;

// A 70-minute FLAC of 20 tracks with its cue sheet inside, written in pieces.
bool writeLongFlac(const QByteArray &path, std::vector<qint64> *starts, qint64 *total)
{
    const int tracks = 20;
    const qint64 trackSamples = qint64(70) * 60 * 44100 / tracks / 588 * 588;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = ripfiles::kFlac;
    SNDFILE *f = sf_open(path.constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    for (int t = 0; t < tracks; ++t) {
        starts->push_back(t * trackSamples);
        const ripfiles::Samples second = ripfiles::tone(1 + t % 10, 1.0);
        for (qint64 done = 0; done < trackSamples;) {
            const qint64 n = std::min<qint64>(qint64(second.size() / 2), trackSamples - done);
            sf_writef_short(f, second.data(), n);
            done += n;
        }
    }
    sf_close(f);
    *total = tracks * trackSamples;
    return ripfiles::addFlacCueSheet(path, *starts, *total);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
    QTemporaryDir dir;

    // Seeks in a 70-minute FLAC.
    {
        std::printf("writing a 70-minute FLAC ...\n");
        std::fflush(stdout);
        const QByteArray flac = QFile::encodeName(dir.filePath(QStringLiteral("long.flac")));
        std::vector<qint64> starts;
        qint64 total = 0;
        if (!writeLongFlac(flac, &starts, &total)) {
            std::printf("cannot write the FLAC\n");
            return 1;
        }
        detail::DrivePath path;
        QString why;
        MCIERROR rc = detail::ResolveDrivePath(QFile::decodeName(flac), &path, &why);
        std::unique_ptr<detail::CdDisc> disc = rc ? nullptr : detail::CdDisc::Open(path, &rc, &why);
        if (!disc) {
            std::printf("cannot open the FLAC: %s\n", qPrintable(why.isEmpty() ? GetErrorString(rc) : why));
            return 1;
        }
        const auto toc = disc->toc();
        std::vector<char> sector(detail::kSectorBytes * 15);
        std::vector<double> seeks;
        QRandomGenerator rng(7);
        int skipped = 0;
        disc->readAudio(0, 1, sector.data(), &skipped); // the decoder is open
        for (int i = 0; i < 100; ++i) {
            const int t = 1 + int(rng.bounded(toc->count()));
            const qint64 t0 = nowNs();
            disc->readAudio(toc->start(t), 1, sector.data(), &skipped);
            seeks.push_back((nowNs() - t0) / 1e6);
            disc->readAudio(toc->start(t) + 1, 15, sector.data(), &skipped); // played on a little
        }
        std::vector<double> sorted = seeks;
        std::sort(sorted.begin(), sorted.end());
        std::printf("seek to a track start in a 70-minute FLAC (first sector decoded): median %.2f ms, 95th "
                    "percentile "
                    "%.2f ms, max %.2f ms (%d seeks, %d tracks, %lld sectors skipped)\n",
                    median(seeks), sorted[sorted.size() * 95 / 100], sorted.back(), int(seeks.size()),
                    toc->count(), qint64(skipped));
        // Decoding speed of the whole file.
        const double cpu0 = cpuSeconds();
        for (qint32 s = 0; s < toc->leadout; s += 15)
            disc->readAudio(s, std::min(15, toc->leadout - s), sector.data(), &skipped);
        const double cpu = cpuSeconds() - cpu0;
        std::printf("decoding the 70 minutes: %.2f s of CPU (%.3f s a minute of audio)\n", cpu, cpu / 70);
    }

    // A folder of FLAC tracks through the device.
    const QString folder = dir.filePath(QStringLiteral("tracks"));
    QDir().mkpath(folder);
    for (int t = 1; t <= 5; ++t)
        ripfiles::writeAudio(QFile::encodeName(folder + QStringLiteral("/%1.flac").arg(t)),
                             ripfiles::tone(t, 30), ripfiles::kFlac);
    qputenv(DeviceEnvironmentVariable, QFile::encodeName(folder));
    MCIDEVICEID id = 0;
    if (MCIERROR rc = Open(OpenParams{}, &id)) {
        std::printf("cannot open the folder: %s\n", qPrintable(GetErrorString(rc)));
        return 1;
    }
    SetTimeFormat(id, MCI_FORMAT_TMSF);
    if (!testsupport::soundServerAnswers()) {
        std::printf("no sound output: start a sound server for the playback figures\n");
        return 1;
    }
    if (!printPlayToSound(id, runs, 5, 400, "FLAC rip, "))
        return 1;

    const CpuWhilePlaying c = measureCpuWhilePlaying(id, 20000);
    const PlaybackStats stats = Stats(id);
    std::printf("FLAC rip, CPU while playing: %.2f %% of one core (%.3f s in %.1f s, still playing: %s, "
                "sectors skipped: %lld)\n",
                c.percent(), c.cpu, c.wall, c.playing ? "yes" : "no", stats.sectorsSkipped);
    Stop(id);
    Close(id);
    return 0;
}
