/*
 * Helpers with which a suite drives the program and its surroundings: answering the boxes it
 * opens, writing tone discs, changing environment variables for a scope, finding the sound server,
 * recording the media bar's commands and running detached processes. The sound server check and
 * its report each keep a function-local static, so they act once per process. EnvGuard and
 * CommandTrace work by lifetime instead and undo themselves in their destructors. A process begun
 * by startDetachedWithPidFile() is not tied to any object, so its id has to be handed to stop().
 */
#include "TestSupport.h"

#include "platform/mci/DiscImageWriter.h"
#include "platform/mci/Mci.h"
#include "platform/vcl/MPlayer.h"
#include "platform/vcl/Vcl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>

namespace testsupport {

// The box is answered from inside `action`: a modal box blocks there until the boxShown handler or
// the guard timer closes it. If no box comes, `shown` stays false and the strings stay empty.
BoxSeen expectBox(const std::function<void()> &action, int timeoutMs)
{
    BoxSeen seen;
    auto *app = vcl::Application();
    QMetaObject::Connection c = QObject::connect(app, &vcl::TApplication::boxShown, app, [&](QWidget *box) {
        seen.shown = true;
        seen.caption = box->windowTitle();
        seen.objectName = box->objectName();
        if (auto *mb = qobject_cast<QMessageBox *>(box))
            seen.text = mb->text();
        else if (auto *label = box->findChild<QLabel *>(QStringLiteral("MessageText")))
            seen.text = label->text();
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->accept();
    });
    // The timer fires only while an event loop runs, such as that of a modal dialog opened by
    // `action`. It rejects a dialog still open then, so the suite does not hang on it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &guard, [] {
        if (auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            w->reject();
    });
    guard.start(timeoutMs);
    action();
    // The handler writes to the local `seen` by reference, so it must be disconnected before the
    // function returns.
    QObject::disconnect(c);
    return seen;
}

QString makeToneDisc(const QString &dir, const std::vector<double> &seconds, QString *error)
{
    QString why;
    if (!mci::DiscImageWriter::Write(dir, QStringLiteral("tones"),
                                     mci::DiscImageWriter::TestToneTracks(seconds), &why)) {
        if (error)
            *error = why;
        return {};
    }
    return dir + QStringLiteral("/tones.cue");
}

QString makeToneDisc(const QString &dir, int tracks, int seconds)
{
    // For example, 3 tracks of 2 seconds become the lengths {2.0, 2.0, 2.0}.
    return makeToneDisc(dir, std::vector<double>(size_t(tracks), double(seconds)));
}

EnvGuard::EnvGuard(const char *name)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
{}

// Delegating first notes the old value before set() overwrites it.
EnvGuard::EnvGuard(const char *name, const QByteArray &value) : EnvGuard(name)
{
    set(value);
}

EnvGuard::~EnvGuard()
{
    // m_had tells a variable that was unset from one that was set but empty.
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

void EnvGuard::set(const QByteArray &value)
{
    // Null and empty differ: QByteArray() removes the variable, while QByteArray("") leaves it set
    // without content.
    if (value.isNull())
        qunsetenv(m_name.constData());
    else
        qputenv(m_name.constData(), value);
}

DeviceEnv::DeviceEnv() : EnvGuard(mci::DeviceEnvironmentVariable) {}

DeviceEnv::DeviceEnv(const QString &path) : EnvGuard(mci::DeviceEnvironmentVariable)
{
    set(path);
}

// The bytes go to the base unchanged, as a trip through QString could alter those that are no
// valid text.
DeviceEnv::DeviceEnv(const QByteArray &rawPath) : EnvGuard(mci::DeviceEnvironmentVariable, rawPath) {}

void DeviceEnv::set(const QString &path)
{
    EnvGuard::set(path.isNull() ? QByteArray() : QFile::encodeName(path));
}

// Empty when pactl cannot be started, takes longer than 5 s, crashes or returns an error code.
QString defaultSink()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")});
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool soundServerAnswers()
{
    // The first answer holds for the whole process, so a server that starts or dies later is not
    // noticed.
    static const bool answers = !defaultSink().isEmpty();
    return answers;
}

QByteArray logTail(const QString &path, qsizetype bytes)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QByteArray("(no log at " + QFile::encodeName(path) + ": " + log.errorString().toUtf8() + ")");
    // With the default 4000 bytes, a log of 10000 is read from offset 6000, so the first line may
    // be cut.
    if (log.size() > bytes)
        log.seek(log.size() - bytes);
    return log.readAll();
}

void reportNoSoundServer()
{
    static bool reported = false; // once per suite
    if (reported)
        return;
    reported = true;
    QString path = qEnvironmentVariable("DAWNREEL_SOUND_SERVER_LOG");
    if (path.isEmpty() && qEnvironmentVariableIsSet("DAWNREEL_BUILD_DIR"))
        path = qEnvironmentVariable("DAWNREEL_BUILD_DIR") + QStringLiteral("/pulseaudio.log");
    const QByteArray server = qEnvironmentVariableIsSet("PULSE_SERVER") ? qgetenv("PULSE_SERVER")
                                                                       : QByteArray("the default address");
    if (path.isEmpty()) {
        qWarning("%s: no sound server answers at %s (no server log is known)",
                 qPrintable(QCoreApplication::applicationName()), server.constData());
        return;
    }
    qWarning("%s: no sound server answers at %s; the shared server's log (%s) ends:\n%s",
             qPrintable(QCoreApplication::applicationName()), server.constData(), qPrintable(path),
             logTail(path).constData());
}

// The connection's lambda holds `this`, so the trace must stay where it was built; `bar` as
// context also ends the connection when the bar is destroyed.
CommandTrace::CommandTrace(vcl::TMediaPlayer *bar)
    : m_c(QObject::connect(bar, &vcl::TMediaPlayer::commandSent, bar, [this](const QString &c) { all << c; }))
{}

void CommandTrace::end()
{
    QObject::disconnect(m_c);
}

QStringList CommandTrace::ops() const
{
    QStringList out;
    for (const QString &c : all)
        if (!c.startsWith(QLatin1String("status")) && !c.startsWith(QLatin1String("devcaps"))
            && !c.startsWith(QLatin1String("set time format")))
            out << c;
    return out;
}

QStringList CommandTrace::verbs() const
{
    QStringList out;
    // "play cd from 2" gives "play".
    for (const QString &c : all)
        out << c.section(QLatin1Char(' '), 0, 0);
    return out;
}

int CommandTrace::starting(QLatin1String prefix) const
{
    int n = 0;
    for (const QString &c : all)
        if (c.startsWith(prefix))
            ++n;
    return n;
}

QString usableButtons(const vcl::TMediaPlayer *bar)
{
    QStringList out;
    for (int k = 0; k < vcl::TMediaPlayer::kButtonKinds; ++k)
        if (bar->ButtonUsable(k))
            out << QLatin1String(vcl::TMediaPlayer::ButtonKindName(k));
    return out.join(QLatin1Char(','));
}

qint64 startDetachedWithPidFile(const QStringList &argv, const QString &pidFile, const QString &log,
                                const std::function<QStringList(const QStringList &)> &wrap)
{
    // A file left by an earlier run would otherwise be read below as the new program's id.
    QFile::remove(pidFile);
    // The shell writes its own id, and exec keeps that id for the program. The last "sh" becomes
    // $0, so `argv` arrives whole as "$@" without further quoting. Both paths stand in single
    // quotes and so must not contain one.
    const QStringList sh =
        QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("echo $$ > '%1'; exec \"$@\" >'%2' 2>&1").arg(pidFile, log),
                    QStringLiteral("sh")}
        + argv;
    const QStringList c = wrap ? wrap(sh) : sh;
    if (!QProcess::startDetached(c.first(), c.mid(1)))
        return -1;
    QElapsedTimer t;
    t.start();
    // The redirection creates the file before echo fills it, so an empty file reads as 0 and the
    // loop tries again.
    while (t.elapsed() < 5000) {
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly)) {
            const qint64 pid = f.readAll().trimmed().toLongLong();
            if (pid > 0)
                return pid;
        }
        QThread::msleep(20);
    }
    return -1;
}

void stop(qint64 pid)
{
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so the -1
    // of a failed start must not get that far.
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    // Signal 0 delivers nothing and only tests whether the process exists; 100 rounds of 30 ms
    // make the 3 s.
    for (int i = 0; i < 100 && ::kill(pid_t(pid), 0) == 0; ++i)
        QThread::msleep(30);
    ::kill(pid_t(pid), SIGKILL);
}

} // namespace testsupport
