/*
 * Turns termination signals into an ordinary exit of the event loop. The handler writes a byte to
 * one end of a socket pair; a notifier on the other end drains it and calls exit. The pair and the
 * notifier exist before the handlers are installed, so an early signal already has somewhere to
 * go.
 */
#include "platform/sys/TermSignal.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTermSignal, "dawnreel.sys.signal", QtWarningMsg)

namespace sys {

namespace {

int g_pipe[2] = {-1, -1};

// Async-signal-safe: one write, errno kept.
void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void QuitOnTermSignals()
{
    if (g_pipe[0] >= 0 || !QCoreApplication::instance())
        return;
    // Non-blocking at both ends: the drain loop ends once nothing is left to read, and the handler
    // can't hang on a full buffer.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        qCWarning(lcTermSignal, "no pipe for signals: %s", strerror(errno));
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        // Every event loop ends, a modal box's included; the window is then
        // destroyed as after the Exit command.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace sys
