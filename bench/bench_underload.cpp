// The wake-up's sound on a busy machine: `runs` wake-ups through the window
// (the clock put just before the alarm's second, the real Timer1 ticking),
// each heard for 3 s, while `loops` busy loops (started and ended here) keep
// the cores busy. Prints
//  - the underruns: how often the output's stream underflowed (target: 0),
//  - the gaps heard on the monitor: dropouts, skips and pitch slips of the
//    tone disc's steady tone (target: 0),
//  - from the start of the alarm's second to the first sample heard (target:
//    median <= 50 ms).
// Needs a sound server with a monitor of its default output.
// Usage: bench_underload [runs] [busy loops]
#include "Unit1/Unit1.h"
#include "platform/mci/DiscImageWriter.h"
#include "platform/mci/Mci.h"
#include "platform/mci/SoundOutput.h"
#include "platform/packs/GradBtn.h"
#include "platform/sys/Clock.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Vcl.h"

#include "BenchSupport.h"
#include "MciFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bench;

constexpr int kRate = MonitorRecording::kRate;
constexpr int kTracks = 5;
constexpr double kHeardSeconds = 3.0;

// Loops that keep one core each busy while they live.
class BusyLoops
{
public:
    explicit BusyLoops(int n)
    {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the bench
                for (;;)
                    asm volatile("");
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};

// The gaps in `n` stereo samples of a steady tone of `freq`: blocks of 10 ms
// whose level drops below 80 % of the run's usual level, or whose phase
// against the tone moves by more than a small step from the block before (a
// skip, a repeat, silence put in or a slip of pitch moves it); neighbouring
// bad blocks count as one gap.
int gapsIn(const int16_t *s, qint64 n, double freq)
{
    constexpr int kBlock = kRate / 100;
    const double w = 2 * M_PI * freq / kRate;
    std::vector<double> level, phase;
    for (qint64 b = 0; b + kBlock <= n; b += kBlock) {
        std::complex<double> z;
        for (qint64 i = b; i < b + kBlock; ++i)
            z += double(s[2 * i]) * std::polar(1.0, -w * double(i));
        level.push_back(2 * std::abs(z) / kBlock);
        phase.push_back(std::arg(z));
    }
    if (level.size() < 3)
        return 0;
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    int gaps = 0;
    bool inGap = false;
    for (size_t k = 1; k < level.size(); ++k) {
        const double step = std::abs(std::remainder(phase[k] - phase[k - 1], 2 * M_PI));
        const bool bad = level[k] < 0.8 * usual || step > 0.2;
        if (bad && !inGap)
            ++gaps;
        inGap = bad;
    }
    return gaps;
}

// Runs the event loop until `pred` holds, `ms` at the most, sleeping between
// its checks as the program's idle window thread does: a thread that spins
// here would be one more busy loop, and the window's tick would wait behind it.
template<class P> bool idleUntil(P pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Arms an alarm at 7:MM:00 AM with the given track through the boxes and
// Set Alarm, puts the clock 1.5 s before that second and lets it run, so
// that the tick of the second before comes, as on a clock that runs on;
// returns the steady-clock time at which the second starts.
qint64 armAndRun(TForm1 &form, sys::SettableClock &clock, int minute, int track)
{
    const QDateTime second(QDate(2024, 3, 1), QTime(7, minute, 0));
    clock.Hold();
    clock.Set(second.addSecs(-5));
    form.SpinEdit4->SetText(QString::number(track));
    form.SpinEdit1->SetText(QStringLiteral("7"));
    form.SpinEdit2->SetText(QString::number(minute));
    form.SpinEdit3->SetText(QStringLiteral("0"));
    vcl::Dispatch(form.GradBtn5->OnClick, form.GradBtn5);
    clock.Set(second.addMSecs(-1500));
    clock.Run();
    return bench::nowNs() + (second.toMSecsSinceEpoch() - clock.MSecsSinceEpoch()) * 1'000'000;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int loops = argc > 2 ? std::max(0, atoi(argv[2])) : 2;
    vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    sys::SettableClock clock;
    sys::Clock::Install(&clock);

    QTemporaryDir dir;
    const QString cue = testsupport::makeToneDisc(dir.path(), kTracks, 5);
    if (cue.isEmpty())
        return 1;
    qputenv(mci::DeviceEnvironmentVariable, QFile::encodeName(cue));

    std::vector<double> latency, toPlay, toHanded, toHeard;
    int silent = 0, notQuiet = 0, wrongTrack = 0, gaps = 0, runsWithGaps = 0;
    const quint64 underflowsBefore = mci::SoundOutput::Underflows();
    quint64 underflowsSeen = underflowsBefore;
    {
        TForm1 form;
        form.show();
        wait(500);
        BusyLoops busy(loops);
        for (int i = 0; i < runs; ++i) {
            // One recorder per run, as the suites do.
            MonitorRecording monitor;
            if (!monitor.start() || !idleUntil([&] { return monitor.flowing(); }, 5000)) {
                std::printf("no monitor of the default output (pactl, parec)\n");
                return 1;
            }
            const int track = 1 + i % kTracks;
            const qint64 mark = monitor.mark();
            const qint64 start = armAndRun(form, clock, 10 + i, track);
            if (!idleUntil([&] { return monitor.soundAfter(mark) != 0; }, 3000)) {
                ++silent;
            } else if (const qint64 at = monitor.soundAfter(mark); at < 0) {
                ++notQuiet;
            } else {
                latency.push_back((at - start) / 1e6);
                const mci::PlaybackStats st = mci::Stats(mci::MCIDEVICEID(form.MediaPlayer1->DeviceID()));
                if (st.playStartedNs && st.firstSampleHandedNs) {
                    toPlay.push_back((st.playStartedNs - start) / 1e6);
                    toHanded.push_back((st.firstSampleHandedNs - st.playStartedNs) / 1e6);
                    toHeard.push_back((at - st.firstSampleHandedNs) / 1e6);
                }
                const qint64 first = monitor.indexAfter(mark);
                const qint64 frames = qint64(kHeardSeconds * kRate);
                idleUntil([&] { return monitor.frames() >= first + frames; }, int(kHeardSeconds * 1000) + 3000);
                const auto *s = reinterpret_cast<const int16_t *>(monitor.data().constData());
                // From 10 ms in: the first samples may start within a block.
                const qint64 from = first + kRate / 100;
                const qint64 n = std::min(monitor.frames(), first + frames) - from;
                const double freq = mci::DiscImageWriter::TestToneFrequency(track);
                const QByteArray heard = monitor.data().mid(from * 4, n * 4);
                if (mcitest::heardTrack(heard, kTracks) != track)
                    ++wrongTrack;
                const int g = gapsIn(s + 2 * from, n, freq);
                gaps += g;
                runsWithGaps += g > 0;
            }
            vcl::Dispatch(form.GradBtn4->OnClick, form.GradBtn4);
            if (const quint64 u = mci::SoundOutput::Underflows(); u != underflowsSeen) {
                std::printf("run %d: %llu underruns\n", i + 1, static_cast<unsigned long long>(u - underflowsSeen));
                underflowsSeen = u;
            }
            wait(300);
        }
    }
    sys::Clock::Install(nullptr);

    std::printf("%d wake-ups of %.0f s beside %d busy loops\n", runs, kHeardSeconds, loops);
    std::printf("underruns of the output's stream: %llu\n",
                static_cast<unsigned long long>(mci::SoundOutput::Underflows() - underflowsBefore));
    std::printf("gaps heard on the monitor: %d (in %d runs)", gaps, runsWithGaps);
    if (wrongTrack)
        std::printf(", %d runs heard the wrong track", wrongTrack);
    std::printf("\n");
    if (latency.empty()) {
        std::printf("alarm second to sound heard: nothing heard\n");
    } else {
        std::sort(latency.begin(), latency.end());
        std::printf("alarm second to sound heard: median %.1f ms (min %.1f, max %.1f, %d runs)\n",
                    latency[latency.size() / 2], latency.front(), latency.back(), int(latency.size()));
        std::printf("  of which (medians): second to play %.1f ms, play to first sample handed %.1f ms, "
                    "handed to heard %.1f ms\n",
                    median(toPlay), median(toHanded), median(toHeard));
    }
    if (silent || notQuiet)
        std::printf("left out: %d runs heard nothing, %d found the monitor not silent at the alarm\n", silent,
                    notQuiet);
    return 0;
}
