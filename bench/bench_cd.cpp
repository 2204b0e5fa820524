// Figures of the CD audio device on a disc image:
//  - from play to the first sample handed to the sound output (target < 50 ms median),
//  - from play to the first sample heard on the sound server's monitor (target < 150 ms), each
//    sample placed by its count in a continuous recording, sound after silence only,
//  - the reader's throughput from an image, as a multiple of real time,
//  - CPU use while playing (target < 2 % of one core).
// Needs a sound server with a monitor of its default output (see the test notes).
// Usage: bench_cd [runs]
#include "platform/mci/CdDisc.h"
#include "platform/mci/CdDrive.h"
#include "platform/mci/DiscImageWriter.h"
#include "platform/mci/Mci.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;

    QTemporaryDir dir;
    QString error;
    const QString cue = testsupport::makeToneDisc(dir.path(), std::vector<double>(10, 20.0), &error);
    if (cue.isEmpty()) {
        std::printf("cannot write the image: %s\n", qPrintable(error));
        return 1;
    }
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
    if (!testsupport::soundServerAnswers()) {
        std::printf("no sound output: start a sound server for the playback figures\n");
        return 1;
    }

    if (!printPlayToSound(id, runs, 10, 1200, ""))
        return 1;

    const CpuWhilePlaying c = measureCpuWhilePlaying(id, 10000);
    std::printf("CPU while playing: %.2f %% of one core (%.3f s in %.1f s, still playing: %s)\n", c.percent(),
                c.cpu, c.wall, c.playing ? "yes" : "no");
    Stop(id);
    Close(id);
    return 0;
}
