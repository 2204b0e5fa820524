// What the end-to-end suites share: an X server of their own (Xvfb), the
// environment in which the real program and the X tools run on it, and a
// session bus of their own.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// Runs a program to its end (15 s at the most) in `env`; returns what it
// printed, trimmed. (The window's commands are run by `run` in FormTestBase.h.)
QString runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   int *exitCode = nullptr);

// Whether all these programs are on the path.
bool haveAll(const QStringList &programs);

// Python (pyatspi) for scripts that read the accessibility tree:
// find(node, name, roles) gives the first node at or below `node` with that
// name and one of the roles in the tuple `roles` (roleOf(name) gives a role
// by its name), findApp(name, roleNames) the first in any application on
// the desktop with one of the role names in the tuple `roleNames`; None
// where there is none. With showing=True both pass over nodes not showing.
extern const char *const kAtSpiFind;

// A 1024 x 768 Xvfb display of the test's own while the object lives.
class VirtualDisplay
{
public:
    ~VirtualDisplay() { stop(); }
    // Starts the server on a display that is free. The environment of the
    // programs on it: the system's, with this display, the xcb platform and
    // `runtimeDir` (created, the owner's alone) as their runtime directory,
    // so that the program's instance lock is the test's alone, and the
    // sound server that answers `pactl` named by its address (PULSE_SERVER).
    bool start(const QString &runtimeDir);
    void stop();
    QProcessEnvironment env;

private:
    QProcess m_xvfb;
};

// A session dbus-daemon of the test's own, forked into the background in
// `env` as a desktop's is (it outlives the process that starts it), while
// the object lives or until stop().
class ForkedSessionBus
{
public:
    ~ForkedSessionBus() { stop(); }
    bool start(const QProcessEnvironment &env);
    void stop();
    QString address;
    qint64 pid = 0;
};

} // namespace testsupport
