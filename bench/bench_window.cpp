// CPU use and peak memory of the whole window on an X server, in three
// states: idle with the clock hidden; the clock shown with the title
// blinking; the window hidden in the tray.
//
//   bench_window [seconds-per-state]      (default 60)
//
// Uses $DISPLAY when it is set, else starts its own Xvfb. Uses
// $DAWNREEL_CD_DEVICE when it is set, else writes a demo disc to a temporary
// folder.
#include "Unit1/Texts.h"
#include "Unit1/Unit1.h"
#include "platform/mci/DiscImageWriter.h"
#include "platform/vcl/Hints.h"
#include "platform/vcl/Vcl.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void runFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

void measure(const char *state, int seconds)
{
    const double before = cpuSeconds();
    runFor(seconds);
    const double used = cpuSeconds() - before;
    std::printf("%-36s %8.1f ms CPU in %d s = %5.2f %% of one core\n", state, used * 1000.0, seconds,
                100.0 * used / seconds);
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    QProcess xvfb;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        int display = 200 + int(getpid() % 500);
        while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display))) // a display in use
            ++display;
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted()) {
            std::fprintf(stderr, "bench_window: Xvfb did not start\n");
            return 1;
        }
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
            QThread::msleep(50);
        qputenv("DISPLAY", QStringLiteral(":%1").arg(display).toLatin1());
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    QTemporaryDir dir;
    if (qEnvironmentVariableIsEmpty("DAWNREEL_CD_DEVICE")) {
        QString error;
        if (!mci::DiscImageWriter::Write(dir.path(), QStringLiteral("demo"),
                                         mci::DiscImageWriter::DemoTracks(), &error)) {
            std::fprintf(stderr, "bench_window: %s\n", qPrintable(error));
            return 1;
        }
        qputenv("DAWNREEL_CD_DEVICE", (dir.path() + QStringLiteral("/demo.cue")).toLocal8Bit());
    }

    int code = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        vcl::Application()->SetTitle(QString::fromLatin1(texts::ApplicationTitle));
        vcl::InstallHintManager();
        TForm1 form;
        form.show();
        runFor(2); // settle after start-up

        measure("idle, clock hidden", seconds);

        form.GradBtn5Click(&form); // the clock shows and the title blinks
        measure("clock shown, title blinking", seconds);

        form.GradBtn6Click(&form); // minimised and hidden in the tray
        measure("window hidden", seconds);

        std::printf("%-36s %8.1f MiB\n", "peak memory (VmHWM)", double(peakKiB()) / 1024.0);
        code = 0;
    }
    if (xvfb.state() == QProcess::Running) {
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }
    return code;
}
