// What the CD device suites share: a small disc image of test tones, the
// device variable, a recorder of what the sound server plays, and a pitch
// check.
#pragma once

#include "TestSupport.h"

#include "platform/mci/DiscImageWriter.h"
#include "platform/mci/Mci.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mcitest {

// Ten tracks of steady tones; track 5 is long enough to stand 10 s into it.
inline const std::vector<double> kToneSeconds = {3, 3, 3, 3, 12, 3, 3, 3, 3, 4};

using testsupport::defaultSink;
using testsupport::DeviceEnv;
using testsupport::soundServerAnswers;

// A disc image of tones in a folder of its own, which goes with it.
class ToneDisc
{
public:
    explicit ToneDisc(const std::vector<double> &seconds = kToneSeconds)
    {
        QString error;
        m_ok = m_dir.isValid() && !testsupport::makeToneDisc(m_dir.path(), seconds, &error).isEmpty();
        if (!m_ok)
            qWarning("cannot write the test disc: %s", qPrintable(error));
    }
    bool ok() const { return m_ok; }
    QString cue() const { return m_dir.filePath(QStringLiteral("tones.cue")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Writes a file beside the image and returns its path.
    QString write(const QString &name, const QByteArray &content) const
    {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        return f.fileName();
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// The tone disc that a suite's device variable names while it lives: made
// in initTestCase, dropped in cleanupTestCase.
struct SuiteDisc : ToneDisc
{
    DeviceEnv env{cue()};
};

// The device's mode, compared as such, so that a failing comparison names
// the modes: QCOMPARE(Mode(d.mode()), Mode::Play).
enum class Mode : quint32 {
    NotReady = mci::MCI_MODE_NOT_READY,
    Stop = mci::MCI_MODE_STOP,
    Play = mci::MCI_MODE_PLAY,
    Record = mci::MCI_MODE_RECORD,
    Seek = mci::MCI_MODE_SEEK,
    Pause = mci::MCI_MODE_PAUSE,
    Open = mci::MCI_MODE_OPEN,
};

inline char *toString(Mode mode)
{
    switch (mode) {
    case Mode::NotReady:
        return qstrdup("not ready");
    case Mode::Stop:
        return qstrdup("stopped");
    case Mode::Play:
        return qstrdup("playing");
    case Mode::Record:
        return qstrdup("recording");
    case Mode::Seek:
        return qstrdup("seeking");
    case Mode::Pause:
        return qstrdup("paused");
    case Mode::Open:
        return qstrdup("open");
    }
    return qstrdup(QByteArray("mode " + QByteArray::number(quint32(mode))).constData());
}

// A position or length in the track/minute/second/frame format (on a handle
// set to MCI_FORMAT_TMSF), compared as such: a failing comparison prints
// "track 3 at 00:01:30", not a packed number.
struct Tmsf
{
    quint32 value = 0;
    friend bool operator==(Tmsf a, Tmsf b) { return a.value == b.value; }
};

inline char *toString(Tmsf p)
{
    return qstrdup(QStringLiteral("track %1 at %2:%3:%4")
                       .arg(mci::TmsfTrack(p.value))
                       .arg(mci::TmsfMinute(p.value), 2, 10, QLatin1Char('0'))
                       .arg(mci::TmsfSecond(p.value), 2, 10, QLatin1Char('0'))
                       .arg(mci::TmsfFrame(p.value), 2, 10, QLatin1Char('0'))
                       .toUtf8()
                       .constData());
}

// A device handle that closes itself.
class Device
{
public:
    Device() { rc = mci::Open(mci::OpenParams{}, &id); }
    ~Device()
    {
        if (id)
            mci::Close(id);
    }
    quint32 status(mci::StatusItem item, std::optional<quint32> track = {}) const
    {
        quint32 v = 0;
        mci::Status(id, item, &v, track);
        return v;
    }
    quint32 position() const { return status(mci::MCI_STATUS_POSITION); }
    quint32 mode() const { return status(mci::MCI_STATUS_MODE); }
    // The same, for comparisons that print words (tmsf() on a handle in
    // the TMSF format).
    Mode modeNamed() const { return Mode(mode()); }
    Tmsf tmsf() const { return Tmsf{position()}; }
    mci::MCIDEVICEID id = 0;
    mci::MCIERROR rc = 0;
};

// A sound server of the test's own, with a null sink, for the life of the
// guard; the process talks to it (through PULSE_SERVER) whether it runs or
// not, so a test can start and kill it at will. It may have more null sinks
// (the first is the default) and flat volumes (the loudest stream sets its
// sink's volume), which only the daemon's configuration file sets. A library
// may be preloaded into it, to make it misbehave on purpose.
//
// It is PulseAudio, or, where the run plays through PipeWire
// (DAWNREEL_SOUND_SERVER=pipewire, as scripts/test-debian13.sh runs Debian
// 13's desktop default), PipeWire, WirePlumber and pipewire-pulse of its own,
// with configuration and state in its folder and its sinks made by
// PipeWire's configuration. Flat volumes and the preloaded library are
// PulseAudio's own: a server that needs them stays PulseAudio.
struct ServerOptions
{
    QStringList sinks{QStringLiteral("null")};
    bool flatVolumes = false;
    QString preload;
};

class PrivateServer
{
public:
    using Options = ServerOptions;
    explicit PrivateServer(Options options = {})
        : m_options(std::move(options)),
          m_pipeWire(qgetenv("DAWNREEL_SOUND_SERVER") == "pipewire" && !m_options.flatVolumes
                     && m_options.preload.isEmpty())
    {
        m_socket = m_pipeWire ? m_dir.filePath(QStringLiteral("run/pulse/native"))
                              : m_dir.filePath(QStringLiteral("native"));
        m_env.set("unix:" + QFile::encodeName(m_socket));
    }
    ~PrivateServer() { kill(); }
    bool pipeWire() const { return m_pipeWire; }
    bool start()
    {
        if (m_pipeWire)
            return startPipeWire();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
        if (m_options.flatVolumes) {
            QFile conf(m_dir.filePath(QStringLiteral("daemon.conf")));
            if (!conf.open(QIODevice::WriteOnly) || conf.write("flat-volumes = yes\n") <= 0)
                return false;
            env.insert(QStringLiteral("PULSE_CONFIG"), conf.fileName());
        }
        if (!m_options.preload.isEmpty())
            env.insert(QStringLiteral("LD_PRELOAD"), m_options.preload);
        QStringList args{QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("-n"),           QStringLiteral("--system=false"),
                         QStringLiteral("--disallow-exit"), QStringLiteral("--log-target=stderr")};
        for (const QString &sink : m_options.sinks)
            args << QStringLiteral("--load=module-null-sink sink_name=") + sink;
        args << QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket;
        if (!launch(m_proc, QStringLiteral("pulseaudio"), args, env))
            return false;
        return QTest::qWaitFor([] { return !defaultSink().isEmpty(); }, 5000);
    }
    bool running() const { return m_proc.state() == QProcess::Running; }
    QByteArray log() const
    {
        QByteArray all;
        for (const char *name : {"pipewire", "wireplumber", "pipewire-pulse", "pulseaudio"}) {
            QFile f(m_dir.filePath(QString::fromLatin1(name) + QStringLiteral(".log")));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
    void kill()
    {
        m_killing = true;
        for (QProcess *p : {&m_proc, &m_wirePlumber, &m_pipeWireDaemon}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->kill();
            p->waitForFinished(5000);
        }
        m_killing = false;
    }
    // A server with no memory of the streams before. PulseAudio started with
    // -n keeps none; WirePlumber remembers where a stream of a role was moved
    // and sends later ones there, so it starts again on an empty state.
    bool forgetStreams()
    {
        if (!m_pipeWire)
            return true;
        m_killing = true;
        m_wirePlumber.kill();
        m_wirePlumber.waitForFinished(5000);
        m_killing = false;
        QDir(m_dir.filePath(QStringLiteral("state/wireplumber"))).removeRecursively();
        return launch(m_wirePlumber, QStringLiteral("wireplumber"), {}, pipeWireEnv()) && sinksReady();
    }

private:
    bool launch(QProcess &p, const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        p.setProcessEnvironment(env);
        const QString logPath = m_dir.filePath(program + QStringLiteral(".log"));
        p.setStandardErrorFile(logPath);
        // A server that ends on its own leaves every later check of the suite
        // failing for no visible reason: say so, with what it logged.
        QObject::disconnect(&p, &QProcess::finished, nullptr, nullptr);
        QObject::connect(&p, &QProcess::finished, &p, [this, program, logPath](int code, QProcess::ExitStatus status) {
            if (m_killing)
                return;
            qWarning("the test's sound server (%s) ended on its own (%s %d); its log ends:\n%s", qPrintable(program),
                     status == QProcess::CrashExit ? "signal" : "exit code", code,
                     testsupport::logTail(logPath).constData());
        });
        p.start(program, args);
        return p.waitForStarted(5000);
    }
    QProcessEnvironment pipeWireEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        // Nothing of the suite's session bus: the server is the test's alone.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }
    // Every sink is there and the first is the default.
    bool sinksReady()
    {
        const QString first = m_options.sinks.value(0);
        return QTest::qWaitFor(
            [&] {
                const QString sink = defaultSink();
                if (sink.isEmpty())
                    return false;
                if (sink == first)
                    return true;
                QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), first});
                return false;
            },
            5000);
    }
    bool startPipeWire()
    {
        const QString confDir = m_dir.filePath(QStringLiteral("config/pipewire/pipewire.conf.d"));
        if (!QDir().mkpath(confDir) || !QDir().mkpath(m_dir.filePath(QStringLiteral("run")))
            || !QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        // Null sinks as pipewire-pulse's module-null-sink makes them: the
        // monitor carries the sink's volume and mute, as PulseAudio's does.
        QByteArray conf = "context.objects = [\n";
        int priority = 2000;
        for (const QString &sink : m_options.sinks)
            conf += "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = \""
                    + sink.toUtf8() + "\" media.class = Audio/Sink audio.position = [ FL FR ]"
                    + " monitor.channel-volumes = true monitor.passthrough = true priority.session = "
                    + QByteArray::number(priority--) + " } }\n";
        conf += "]\n";
        QFile f(confDir + QStringLiteral("/sinks.conf"));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size())
            return false;
        f.close();
        const QProcessEnvironment env = pipeWireEnv();
        // A server killed before leaves its sockets behind: the wait below
        // must see the new one, or its clients would find nobody listening.
        for (const char *stale : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
            QFile::remove(m_dir.filePath(QStringLiteral("run/") + QLatin1String(stale)));
        if (!launch(m_pipeWireDaemon, QStringLiteral("pipewire"), {}, env)
            || !QTest::qWaitFor([&] { return QFile::exists(m_dir.filePath(QStringLiteral("run/pipewire-0"))); }, 5000))
            return false;
        return launch(m_wirePlumber, QStringLiteral("wireplumber"), {}, env)
               && launch(m_proc, QStringLiteral("pipewire-pulse"), {}, env) && sinksReady();
    }

    Options m_options;
    const bool m_pipeWire;
    testsupport::EnvGuard m_env{"PULSE_SERVER"};
    // A path without blanks: it goes into a module argument.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/dawnreel-pulse-XXXXXX")};
    QString m_socket;
    QProcess m_proc; // the server the clients talk to: PulseAudio or pipewire-pulse
    QProcess m_wirePlumber;
    QProcess m_pipeWireDaemon;
    bool m_killing = false;
};

// Records what a sink (the default one unless named) plays, from its monitor.
class MonitorRecorder
{
public:
    ~MonitorRecorder() { stop(); }
    bool start(QString sink = QString())
    {
        if (sink.isEmpty())
            sink = defaultSink();
        if (sink.isEmpty())
            return false;
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, &m_proc,
                         [this] { m_data += m_proc.readAllStandardOutput(); });
        m_proc.start(QStringLiteral("parec"), {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                                               QStringLiteral("--format=s16le"),
                                               QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"),
                                               QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
        return m_proc.waitForStarted(5000);
    }
    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(3000))
                m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
    void clear() { m_data.clear(); }
    const QByteArray &data() const { return m_data; }
    // The last `seconds` recorded.
    QByteArray last(double seconds) const
    {
        const qsizetype bytes = qsizetype(seconds * 44100) * 4;
        return m_data.right(std::min(bytes, m_data.size()));
    }

private:
    QProcess m_proc;
    QByteArray m_data;
};

// The power of one frequency in the left channel of interleaved stereo samples.
inline double goertzel(const QByteArray &pcm, double freq)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const qsizetype n = pcm.size() / 4;
    const double w = 2 * M_PI * freq / 44100.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double s0 = s[2 * i] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(std::max<qsizetype>(n, 1));
}

inline double rms(const QByteArray &pcm)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Which test-tone track the recording plays: 0 for silence.
inline int heardTrack(const QByteArray &pcm, int tracks = 10)
{
    if (pcm.size() < 4 * 2205 || rms(pcm) < 500)
        return 0;
    int best = 0;
    double bestPower = 0;
    for (int k = 1; k <= tracks; ++k) {
        const double p = goertzel(pcm, mci::DiscImageWriter::TestToneFrequency(k));
        if (p > bestPower) {
            bestPower = p;
            best = k;
        }
    }
    return best;
}

// Position helpers in TMSF.
inline double tmsfSeconds(quint32 v)
{
    return mci::TmsfMinute(v) * 60 + mci::TmsfSecond(v) + mci::TmsfFrame(v) / 75.0;
}

} // namespace mcitest
