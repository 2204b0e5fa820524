// CPU cost of the display components in a shown window: the analog clock
// redrawing from the local time and the title label blinking, then the same
// with the clock hidden, then a quiet window for comparison.
//
// Usage: bench_displays [seconds-per-phase]   (default 60)
// Runs on the offscreen platform unless QT_QPA_PLATFORM or DISPLAY is set.
#include "platform/packs/AMClock.h"
#include "platform/packs/DRLabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Measures by difference: process CPU time, user plus system over all threads, is read before and
// after an event loop runs for a fixed span, and paint events are counted by filters on the two
// widgets. main builds one window and passes it through three phases in a row, each changing one
// thing and keeping the rest, so their order matters. Only the counters are reset between phases.
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto sec = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Counts without interfering: returning false lets each event go on to the watched widget, which
// still paints.
struct PaintCounter : QObject
{
    long paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void phase(const char *name, int seconds, PaintCounter &clockPaints, PaintCounter &labelPaints)
{
    // Both counts restart here, so the rates below belong to this phase alone.
    clockPaints.paints = labelPaints.paints = 0;
    QElapsedTimer wall;
    const double cpu0 = cpuSeconds();
    wall.start();
    QEventLoop loop;
    // A precise timer, since Qt's default coarse one may be off by 5 %, which is 3 s in 60.
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpu0;
    // Rates divide by the measured time, not the requested one: 300 ms of CPU in 60.00 s prints as
    // 0.500 %, and 120 paints as 2.00/s.
    const double secs = wall.elapsed() / 1000.0;
    std::printf("%-32s wall %7.2f s  cpu %8.1f ms  (%6.3f %% of one core)  clock paints %6.2f/s  label "
                "paints %6.2f/s\n",
                name, secs, cpu * 1000.0, 100.0 * cpu / secs, clockPaints.paints / secs,
                labelPaints.paints / secs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin while being constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi and is raised to 1 s.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    QWidget window;
    window.resize(608, 393);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    window.setPalette(pal);
    window.setAutoFillBackground(true);

    auto *label = new TDRLabel(&window);
    label->setGeometry(20, 21, 563, 22);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setBold(true);
    label->setFont(font);
    label->SetCaption(QStringLiteral("Waiting to Ring..."));
    label->SetAlignment(Qt::AlignHCenter);
    label->SetFontColor(QColor(0, 0, 128));
    label->SetBlinkInterval(500);
    label->SetBorder(TDRLabel::boLowered);
    label->Loaded();

    auto *clock = new TAMClock(&window);
    clock->move(147, 84);
    clock->SetPicture(QStringLiteral(":/resources/pictures/clockface.png"));
    clock->SetPriority(TAMClock::tpTimeCritical);

    PaintCounter clockPaints, labelPaints;
    clock->installEventFilter(&clockPaints);
    label->installEventFilter(&labelPaints);

    window.show();
    // Half a second of events lets the first show and paint pass before anything is measured.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    std::printf("bench_displays: %d s a phase, platform %s\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    label->SetBlink(TDRLabel::blBlink);
    phase("clock shown, label blinking", seconds, clockPaints, labelPaints);
    // A hidden widget gets no paint events, and the clock stays hidden through the last phase too.
    clock->hide();
    phase("clock hidden, label blinking", seconds, clockPaints, labelPaints);
    label->SetBlink(TDRLabel::blNone);
    phase("clock hidden, label steady", seconds, clockPaints, labelPaints);
    return 0;
}
