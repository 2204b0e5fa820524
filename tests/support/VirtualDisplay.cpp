/*
 * Gives a suite a display and session bus of its own, and the means to run programs on them and
 * search their accessibility tree. VirtualDisplay::start() brings up Xvfb and then fills `env`,
 * the environment to pass to runProgram() or ForkedSessionBus::start(). Xvfb stays a child held in
 * m_xvfb, while the bus daemon forks away and is known only by its id. Each has a stop() to end
 * it.
 */
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace testsupport {

// Blocks for up to 15 s and returns only standard output, with surrounding whitespace trimmed.
QString runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   int *exitCode)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(15000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Python text to be placed in a script that has imported pyatspi itself. find() searches depth
// first, at most 40 levels below its start, and returns the first match. A node that raises an
// error while being read counts as no match, so elements that vanish during the walk do not end
// the search.
const char *const kAtSpiFind = R"PY(
def roleOf(name):
    # A role by its value, named as pyatspi's constants are ("push button" is
    # ROLE_PUSH_BUTTON): the names that AT-SPI gives its roles change between
    # its releases (2.56 calls a push button "button"), the values do not.
    return getattr(pyatspi, "ROLE_" + name.upper().replace(" ", "_"))
def find(node, name, roles, depth=0, showing=False):
    if node is None or depth > 40:
        return None
    try:
        if node.name == name and node.getRole() in roles \
                and (not showing or node.getState().contains(pyatspi.STATE_SHOWING)):
            return node
        count = node.childCount
    except Exception:
        return None
    for i in range(count):
        try:
            hit = find(node.getChildAtIndex(i), name, roles, depth + 1, showing)
        except Exception:
            hit = None
        if hit is not None:
            return hit
    return None
def findApp(name, roleNames, showing=False):
    roles = tuple(roleOf(r) for r in roleNames)
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        hit = find(desktop.getChildAtIndex(i), name, roles, 0, showing)
        if hit is not None:
            return hit
    return None
)PY";

// An empty list gives true.
bool haveAll(const QStringList &programs)
{
    for (const QString &program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty())
            return false;
    return true;
}

bool VirtualDisplay::start(const QString &runtimeDir)
{
    // Starting from the process id keeps suites that run side by side apart: id 12345 gives 60 +
    // 45, display :105. Numbers whose lock file exists are then skipped.
    int display = 60 + int(QCoreApplication::applicationPid() % 300);
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display))) // a display in use
        ++display;
    // -noreset keeps the server from resetting when its last client leaves, as happens between two
    // programs run in turn.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-noreset")});
    if (!m_xvfb.waitForStarted())
        return false;
    // A started process does not yet accept clients; its socket shows that it listens. The wait is
    // at most 100 times 50 ms, or 5 s.
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    if (!QFile::exists(socket))
        return false;

    // Filled only once the display is up, so a failed start leaves `env` as it was.
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QDir().mkpath(runtimeDir);
    // The XDG rules want a runtime directory that its owner alone can access.
    QFile::setPermissions(runtimeDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // With a runtime directory of their own, the programs would look for the
    // sound server there: it is named by its address instead.
    if (!env.contains(QStringLiteral("PULSE_SERVER"))) {
        // Asked in the suite's own environment, because `env` already names the new runtime
        // directory, where pactl would not find the server.
        const QString info = runProgram(QStringLiteral("pactl"), {QStringLiteral("info")},
                                        QProcessEnvironment::systemEnvironment());
        // Takes the rest of the line after "Server String: "; without such a line the result is
        // empty and PULSE_SERVER stays unset.
        QString server =
            info.section(QStringLiteral("Server String: "), 1, 1).section(QLatin1Char('\n'), 0, 0);
        // A bare socket path such as /run/user/1000/pulse/native becomes
        // unix:/run/user/1000/pulse/native.
        if (server.startsWith(QLatin1Char('/')))
            server.prepend(QStringLiteral("unix:"));
        if (!server.isEmpty())
            env.insert(QStringLiteral("PULSE_SERVER"), server);
    }
    return true;
}

void VirtualDisplay::stop()
{
    if (m_xvfb.state() == QProcess::NotRunning)
        return;
    m_xvfb.terminate();
    m_xvfb.waitForFinished(3000);
}

bool ForkedSessionBus::start(const QProcessEnvironment &env)
{
    QProcess bus;
    bus.setProcessEnvironment(env);
    // With --fork the launched process exits once the daemon runs in the background, so waiting
    // for its end is waiting for the bus to be ready.
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    if (!bus.waitForFinished(10000))
        return false;
    const QStringList out =
        QString::fromUtf8(bus.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two lines are expected, the address and then the daemon's id; anything else counts
    // as a failed start.
    if (out.size() != 2)
        return false;
    address = out.at(0);
    pid = out.at(1).toLongLong();
    return pid > 0;
}

void ForkedSessionBus::stop()
{
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    // Clearing the id makes a second stop() do nothing, so it cannot signal a process that has
    // since been given the same id.
    pid = 0;
}

} // namespace testsupport
