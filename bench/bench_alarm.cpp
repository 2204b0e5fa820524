// Figures of the alarm, through the window with the clock put just before
// the alarm's second and the real Timer1 ticking:
//  - from the start of the alarm's second to the first sample of the wake-up
//    track heard on the sound server's monitor (target < 100 ms median),
//  - from the start of the alarm's second to the chime heard when the disc
//    image became unreadable after arming (target < 2.5 s).
// Needs a sound server with a monitor of its default output (see the test notes).
// Usage: bench_alarm [runs]
#include "Unit1/Unit1.h"
#include "platform/mci/DiscImageWriter.h"
#include "platform/mci/Mci.h"
#include "platform/packs/GradBtn.h"
#include "platform/sys/Clock.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace bench;

QString writeDisc(const QString &dir)
{
    return testsupport::makeToneDisc(dir, 5, 10);
}

void report(const char *what, std::vector<double> v, int notSilent)
{
    if (v.empty()) {
        std::printf("%s: nothing heard\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f ms (min %.1f, max %.1f, %d runs", what, v[v.size() / 2], v.front(), v.back(),
                int(v.size()));
    if (notSilent)
        std::printf(", %d left out: the monitor was not silent", notSilent);
    std::printf(")\n");
}

// Arms an alarm at 7:MM:00 AM with the given track through the boxes and
// Set Alarm, puts the clock 1.5 s before that second and lets it run, so
// that the tick of the second before comes, as on a clock that runs on;
// returns the steady-clock time at which the second starts.
qint64 armAndRun(TForm1 &form, sys::SettableClock &clock, int minute, int track,
                 const std::function<void()> &afterArming = {})
{
    const QDateTime second(QDate(2024, 3, 1), QTime(7, minute, 0));
    clock.Hold();
    clock.Set(second.addSecs(-5));
    form.SpinEdit4->SetText(QString::number(track));
    form.SpinEdit1->SetText(QStringLiteral("7"));
    form.SpinEdit2->SetText(QString::number(minute));
    form.SpinEdit3->SetText(QStringLiteral("0"));
    vcl::Dispatch(form.GradBtn5->OnClick, form.GradBtn5);
    if (afterArming)
        afterArming();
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
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
    vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    sys::SettableClock clock;
    sys::Clock::Install(&clock);

    bench::MonitorRecording monitor;
    if (!monitor.start() || !waitFor([&] { return monitor.flowing(); }, 5000)) {
        std::printf("no monitor of the default output (pactl, parec)\n");
        return 1;
    }

    // The wake-up music.
    QTemporaryDir dir;
    const QString cue = writeDisc(dir.path());
    if (cue.isEmpty())
        return 1;
    qputenv(mci::DeviceEnvironmentVariable, QFile::encodeName(cue));
    std::vector<double> music;
    int notSilent = 0;
    {
        TForm1 form;
        form.show();
        wait(500);
        for (int i = 0; i < runs; ++i) {
            const qint64 mark = monitor.mark();
            const qint64 start = armAndRun(form, clock, 10 + i, 1 + i % 5);
            if (waitFor([&] { return monitor.soundAfter(mark) != 0; }, 3000)) {
                const qint64 at = monitor.soundAfter(mark);
                if (at > 0)
                    music.push_back((at - start) / 1e6);
                else
                    ++notSilent;
            }
            vcl::Dispatch(form.GradBtn4->OnClick, form.GradBtn4);
            wait(500);
        }
    }
    report("alarm second to the wake-up music heard", music, notSilent);

    // The chime, on a disc image cut to nothing after arming.
    std::vector<double> chime;
    notSilent = 0;
    for (int i = 0; i < std::max(3, runs / 3); ++i) {
        QTemporaryDir unreadable;
        const QString cut = writeDisc(unreadable.path());
        qputenv(mci::DeviceEnvironmentVariable, QFile::encodeName(cut));
        TForm1 form;
        form.show();
        wait(300);
        const qint64 mark = monitor.mark();
        const qint64 start = armAndRun(form, clock, 30 + i, 2, [&] {
            QFile::resize(unreadable.filePath(QStringLiteral("bench.bin")), 0);
        });
        if (waitFor([&] { return monitor.soundAfter(mark) != 0; }, 5000)) {
            const qint64 at = monitor.soundAfter(mark);
            if (at > 0)
                chime.push_back((at - start) / 1e6);
            else
                ++notSilent;
        }
        vcl::Dispatch(form.GradBtn4->OnClick, form.GradBtn4);
        wait(500);
    }
    report("alarm second to the chime heard (unreadable disc)", chime, notSilent);
    sys::Clock::Install(nullptr);
    return 0;
}
