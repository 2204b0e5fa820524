// Small helpers shared by the test suites.
#pragma once
#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;
namespace vcl {
class TMediaPlayer;
}

namespace testsupport {

// Runs `action`, which is expected to open an application box (error box or
// message box); once the box shows, records its caption and text and closes it
// with "OK". Returns false when no box showed within the timeout.
struct BoxSeen
{
    bool shown = false;
    QString caption;
    QString text;
    QString objectName;
};
BoxSeen expectBox(const std::function<void()> &action, int timeoutMs = 5000);

// Writes a BIN/CUE disc image "tones.cue" into `dir`, one track of the given
// length each, a steady tone of its own pitch (the disc image writer's test
// tones), and returns the .cue path; an empty path (and `error`) when it
// cannot.
QString makeToneDisc(const QString &dir, const std::vector<double> &seconds, QString *error = nullptr);
// `tracks` tracks of `seconds` each.
QString makeToneDisc(const QString &dir, int tracks, int seconds);

// An environment variable for the life of the guard: the constructor notes
// its value, set() changes it (a null value unsets it), the destructor puts
// the noted value back.
class EnvGuard
{
public:
    explicit EnvGuard(const char *name);
    EnvGuard(const char *name, const QByteArray &value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    void set(const QByteArray &value);

private:
    QByteArray m_name;
    bool m_had;
    QByteArray m_old;
};

// The CD device variable for the life of the guard; a null path unsets it.
class DeviceEnv : public EnvGuard
{
public:
    DeviceEnv();
    explicit DeviceEnv(const QString &path);
    explicit DeviceEnv(const QByteArray &rawPath); // a path that is no valid text
    void set(const QString &path);
};

// Whether a sound server answers (its default sink is named); asked once.
QString defaultSink();
bool soundServerAnswers();

// The last `bytes` of a log file, or a word that it cannot be read.
QByteArray logTail(const QString &path, qsizetype bytes = 4000);
// Says on stderr which suite found no sound server, with the end of the
// shared server's log (scripts/start-pulseaudio.sh writes it into the build
// directory, or where DAWNREEL_SOUND_SERVER_LOG names), so that a server that
// died during an earlier suite leaves word of why.
void reportNoSoundServer();

// The commands the media bar sends while the trace lives; end() stops it
// sooner (before the window goes, whose close it would record).
class CommandTrace
{
public:
    explicit CommandTrace(vcl::TMediaPlayer *bar);
    ~CommandTrace() { end(); }
    CommandTrace(const CommandTrace &) = delete;
    CommandTrace &operator=(const CommandTrace &) = delete;
    void end();
    // Those that act on the device: no status, capability or time-format
    // queries.
    QStringList ops() const;
    // The first word of each.
    QStringList verbs() const;
    // How many begin with `prefix`.
    int starting(QLatin1String prefix) const;
    QStringList all;

private:
    QMetaObject::Connection m_c;
};

// The usable buttons of the bar, by their names, comma-separated.
QString usableButtons(const vcl::TMediaPlayer *bar);

// Starts `argv` detached through a shell that writes its process id to
// `pidFile` and its output to `log` before it becomes the program; `wrap`
// makes that shell's command line into the one to start (as the session's
// user, in an environment of its own). Returns the program's own id (not
// runuser's), or -1 when none is written within 5 s.
qint64 startDetachedWithPidFile(const QStringList &argv, const QString &pidFile, const QString &log,
                                const std::function<QStringList(const QStringList &)> &wrap = {});
// Ends the process by its id: SIGTERM, then SIGKILL if it is there after 3 s.
void stop(qint64 pid);

} // namespace testsupport

// Skips a test that needs sound when no sound server answers; with
// DAWNREEL_REQUIRE_AUDIO=1 (as on CI) that fails it instead.
#define TESTSUPPORT_REQUIRE_AUDIO()                                                                          \
    do {                                                                                                     \
        if (!testsupport::soundServerAnswers()) {                                                            \
            testsupport::reportNoSoundServer();                                                              \
            if (qgetenv("DAWNREEL_REQUIRE_AUDIO") == "1")                                                    \
                QFAIL("no sound server answers, and DAWNREEL_REQUIRE_AUDIO=1");                              \
            QSKIP("no sound server answers (start one, or set DAWNREEL_REQUIRE_AUDIO=1 to fail)");           \
        }                                                                                                    \
    } while (0)
