// How much later the window comes when the session bus takes the connection
// and never answers (a bus daemon stopped or stuck) than when it answers:
// the program starts on an Xvfb of its own, beside a dbus-daemon and beside
// a listening socket that nothing reads, and the time from the start to its
// window's caption is taken each time. The target: at most 1000 ms more
// than with the bus that answers (libdbus alone would wait 25 s).
//
//   bench_silentbus [starts]      (default 5 of each)
#include "BenchSupport.h"
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr double kTargetMs = 1000;

// Milliseconds from the start to the window, -1 when it did not come in 30 s.
double startToWindow(const QString &exe, const QProcessEnvironment &env)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer since;
    since.start();
    program.start(exe, {});
    double ms = -1;
    if (program.waitForStarted()) {
        while (since.elapsed() < 30000 && program.state() != QProcess::NotRunning) {
            if (!testsupport::runProgram(QStringLiteral("xdotool"),
                                         {"search", "--name", "^Welcome to the Dawnreel 4\\.0"}, env)
                     .isEmpty()) {
                ms = double(since.nsecsElapsed()) / 1e6;
                break;
            }
            QThread::msleep(5);
        }
    }
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(3000);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString exe = QStringLiteral(DAWNREEL_PROGRAM);
    QTemporaryDir dir;
    testsupport::VirtualDisplay display;
    if (!display.start(dir.filePath(QStringLiteral("run")))) {
        std::fprintf(stderr, "no Xvfb\n");
        return 2;
    }
    QProcessEnvironment env = display.env;
    const QString cue = testsupport::makeToneDisc(dir.path(), 2, 3);
    env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), cue);

    QProcess bus;
    bus.setProcessEnvironment(env);
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    bus.waitForFinished(10000);
    const QStringList out =
        QString::fromUtf8(bus.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (out.size() != 2) {
        std::fprintf(stderr, "no dbus-daemon\n");
        return 2;
    }
    const QString silentPath = dir.filePath(QStringLiteral("silent-bus"));
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(silentPath);
    std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof(address.sun_path) - 1));
    if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(silent, 128) != 0) {
        std::fprintf(stderr, "no socket\n");
        return 2;
    }

    std::vector<double> answering, stalled;
    for (int i = 0; i < starts; ++i) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), out.at(0));
        answering.push_back(startToWindow(exe, env));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + silentPath);
        stalled.push_back(startToWindow(exe, env));
    }
    ::kill(pid_t(out.at(1).toLongLong()), SIGTERM);
    ::close(silent);
    display.stop();

    const double a = bench::median(answering), s = bench::median(stalled);
    std::printf("start to window, median of %d: %.0f ms with a session bus that answers, %.0f ms with one "
                "that never answers: %.0f ms more (target: at most %.0f ms more)\n",
                starts, a, s, s - a, kTargetMs);
    // Every start showed its window.
    const bool all = *std::min_element(answering.begin(), answering.end()) >= 0
                     && *std::min_element(stalled.begin(), stalled.end()) >= 0;
    const bool met = all && s - a <= kTargetMs;
    std::printf("%s\n", met ? "met" : "missed");
    return met ? 0 : 1;
}
