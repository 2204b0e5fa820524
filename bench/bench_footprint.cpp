// What the program costs beside the floor: a bare Qt window whose label shows
// the time once a second (footprint_bare_clock). Both run in the same run, on
// the same X display (Xvfb) with a window manager (openbox) and a private
// session bus (dbus-daemon), each `runs` times; the figures are medians:
//
//  - start to visible window: from starting the process until its top-level
//    window is viewable under the window manager (listed in _NET_CLIENT_LIST
//    with the process's _NET_WM_PID, and mapped);
//  - CPU over the idle span: the process's CPU time, all its threads, over
//    `idle` seconds that begin `settle` seconds after the window showed; from
//    the threads' schedstat (nanoseconds) and from /proc/PID/stat
//    (utime + stime, in clock ticks of 10 ms);
//  - peak memory: VmHWM of /proc/PID/status at the end of the idle span.
//
//   bench_footprint [idle-seconds] [runs] [settle-seconds]   (20, 3, 3)
//
// Dawnreel runs on the demo disc ($DAWNREEL_CD_DEVICE when set) with its
// window shown, the clock hidden and nothing armed, and finds the sound
// server of the environment (PULSE_RUNTIME_PATH) as it is. $DAWNREEL_EXE
// names another build of the program.
#include "VirtualDisplay.h"
#include "platform/mci/DiscImageWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ------------------------------------------------------------ /proc

struct CpuTime
{
    double schedMs = 0; // the threads' run time (schedstat)
    double statMs = 0;  // utime + stime (clock ticks)
};

CpuTime cpuOf(qint64 pid)
{
    CpuTime t;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        // Fields after the command's closing parenthesis start at field 3;
        // utime and stime are fields 14 and 15.
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            t.statMs =
                double(f[11].toLongLong() + f[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(tasks.filePath(tid) + QStringLiteral("/schedstat"));
        if (sched.open(QIODevice::ReadOnly))
            t.schedMs += double(sched.readAll().split(' ').value(0).toLongLong()) / 1e6;
    }
    return t;
}

// A "Name:   1234 kB" line of /proc/PID/status, in KiB; -1 when missing.
long statusKiB(qint64 pid, const char *name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return -1;
}

int threadsOf(qint64 pid)
{
    return int(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// ------------------------------------------------------------ X

// Watches the display for the window manager and for a process's window.
class XWatch
{
public:
    ~XWatch()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }

    bool connect(const QByteArray &display)
    {
        m_c = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_c))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_clientList = atom("_NET_CLIENT_LIST");
        m_pidAtom = atom("_NET_WM_PID");
        m_wmCheck = atom("_NET_SUPPORTING_WM_CHECK");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        return true;
    }

    bool wmRunning() { return !windows(m_root, m_wmCheck).empty(); }

    // The moment (steady clock, ns) at which a top-level window of `pid`
    // became viewable under the window manager; 0 after `timeoutMs`.
    qint64 waitMapped(qint64 pid, int timeoutMs)
    {
        const qint64 end = nowNs() + qint64(timeoutMs) * 1'000'000;
        while (nowNs() < end) {
            if (viewableWindowOf(pid))
                return nowNs();
            waitEvent(2);
        }
        return 0;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }

    std::vector<uint32_t> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        std::vector<uint32_t> out;
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, prop, type, 0, 1024), nullptr);
        if (r && r->format == 32) {
            const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        free(r);
        return out;
    }
    std::vector<uint32_t> windows(xcb_window_t w, xcb_atom_t prop)
    {
        return property(w, prop, XCB_ATOM_WINDOW);
    }

    bool viewableWindowOf(qint64 pid)
    {
        for (uint32_t w : windows(m_root, m_clientList)) {
            const std::vector<uint32_t> p = property(w, m_pidAtom, XCB_ATOM_CARDINAL);
            if (p.empty() || qint64(p[0]) != pid)
                continue;
            xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (viewable)
                return true;
            // Hear when it maps.
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(m_c);
        }
        return false;
    }

    // Sleeps until an event comes (the events themselves are dropped: the
    // caller looks again) or `ms` pass.
    void waitEvent(int ms)
    {
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        poll(&fd, 1, ms);
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c))
            free(e);
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_clientList = 0, m_pidAtom = 0, m_wmCheck = 0;
};

// ------------------------------------------------------------ programs

struct Program
{
    const char *label;
    QString path;
    // One run's figures.
    std::vector<double> startMs, cpuMs, statMs, hwmKiB, rssKiB, threads;
};

class Running
{
public:
    Running(Program &program, const QProcessEnvironment &env) : m_program(program)
    {
        m_proc.setProcessEnvironment(env);
        m_proc.setStandardOutputFile(QProcess::nullDevice());
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~Running() { stop(); }

    // Starts the program; the moment its window shows, in ms, or -1.
    double start(XWatch &x)
    {
        const qint64 t0 = nowNs();
        m_proc.start(m_program.path, {});
        if (!m_proc.waitForStarted(5000)) {
            std::fprintf(stderr, "bench_footprint: %s did not start\n", qPrintable(m_program.path));
            return -1;
        }
        const qint64 shown = x.waitMapped(m_proc.processId(), 20000);
        return shown ? double(shown - t0) / 1e6 : -1;
    }
    qint64 pid() const { return m_proc.processId(); }
    bool running() const { return m_proc.state() == QProcess::Running; }
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }

private:
    Program &m_program;
    QProcess m_proc;
};

void printRow(const char *what, double bare, double app, double target, int decimals)
{
    const double ratio = bare > 0 ? app / bare : 0;
    std::printf("%-34s %12.*f %12.*f %8.2f", what, decimals, bare, decimals, app, ratio);
    if (target > 0)
        std::printf("   %s %.1fx", ratio <= target ? "meets" : "misses", target);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int idle = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int settle = argc > 3 ? std::max(0, std::atoi(argv[3])) : 3;

    for (const char *tool : {"Xvfb", "openbox", "dbus-daemon"})
        if (!testsupport::haveAll({QString::fromLatin1(tool)})) {
            std::fprintf(stderr, "bench_footprint: %s is missing\n", tool);
            return 1;
        }

    QTemporaryDir dir;
    testsupport::VirtualDisplay display;
    if (!dir.isValid() || !display.start(dir.filePath(QStringLiteral("runtime")))) {
        std::fprintf(stderr, "bench_footprint: no X server\n");
        return 1;
    }
    QProcessEnvironment env = display.env;

    // A private session bus.
    QProcess bus;
    bus.setProcessEnvironment(env);
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
               QStringLiteral("--print-address=1")});
    QByteArray busAddress;
    if (bus.waitForStarted(5000))
        while (!busAddress.contains('\n') && bus.waitForReadyRead(5000))
            busAddress += bus.readAllStandardOutput();
    busAddress = busAddress.trimmed();
    if (busAddress.isEmpty()) {
        std::fprintf(stderr, "bench_footprint: no session bus\n");
        return 1;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));

    // The window manager.
    XWatch x;
    if (!x.connect(env.value(QStringLiteral("DISPLAY")).toLatin1())) {
        std::fprintf(stderr, "bench_footprint: cannot reach the X server\n");
        return 1;
    }
    QProcess wm;
    wm.setProcessEnvironment(env);
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.setStandardErrorFile(QProcess::nullDevice());
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    for (int i = 0; i < 200 && !x.wmRunning(); ++i)
        QThread::msleep(25);
    if (!x.wmRunning()) {
        std::fprintf(stderr, "bench_footprint: openbox did not start\n");
        return 1;
    }

    if (qEnvironmentVariableIsEmpty("DAWNREEL_CD_DEVICE")) {
        QString error;
        if (!mci::DiscImageWriter::Write(dir.path(), QStringLiteral("demo"),
                                         mci::DiscImageWriter::DemoTracks(), &error)) {
            std::fprintf(stderr, "bench_footprint: %s\n", qPrintable(error));
            return 1;
        }
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), dir.filePath(QStringLiteral("demo.cue")));
    }

    Program bare{"bare window", QStringLiteral(BARE_CLOCK_PROGRAM), {}, {}, {}, {}, {}, {}};
    Program dawnreel{"Dawnreel",
                     qEnvironmentVariableIsEmpty("DAWNREEL_EXE") ? QStringLiteral(DAWNREEL_PROGRAM)
                                                                 : qEnvironmentVariable("DAWNREEL_EXE"),
                     {},
                     {},
                     {},
                     {},
                     {},
                     {}};

    std::printf("bench_footprint: %d runs, %d s idle each, %d s to settle; Dawnreel is %s\n", runs, idle,
                settle, qPrintable(dawnreel.path));
    std::fflush(stdout);

    // One start of each first, not counted: the files come into the cache.
    for (Program *p : {&bare, &dawnreel}) {
        Running warm(*p, env);
        if (warm.start(x) < 0) {
            std::fprintf(stderr, "bench_footprint: no window of %s\n", qPrintable(p->path));
            return 1;
        }
        QThread::msleep(500);
    }

    for (int run = 0; run < runs; ++run) {
        // Started one after the other (each settles before the next starts),
        // then idle side by side; the order alternates between runs.
        Program *order[2] = {&bare, &dawnreel};
        if (run % 2)
            std::swap(order[0], order[1]);
        Running first(*order[0], env), second(*order[1], env);
        Running *procs[2] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            const double ms = procs[i]->start(x);
            if (ms < 0) {
                std::fprintf(stderr, "bench_footprint: no window of %s\n", order[i]->label);
                return 1;
            }
            order[i]->startMs.push_back(ms);
            QThread::sleep(settle);
        }
        const CpuTime before[2] = {cpuOf(first.pid()), cpuOf(second.pid())};
        const qint64 t0 = nowNs();
        QThread::sleep(idle);
        const double wallMs = double(nowNs() - t0) / 1e6;
        for (int i = 0; i < 2; ++i) {
            if (!procs[i]->running()) {
                std::fprintf(stderr, "bench_footprint: %s ended during the idle span\n", order[i]->label);
                return 1;
            }
            const CpuTime after = cpuOf(procs[i]->pid());
            order[i]->cpuMs.push_back((after.schedMs - before[i].schedMs) * idle * 1000.0 / wallMs);
            order[i]->statMs.push_back((after.statMs - before[i].statMs) * idle * 1000.0 / wallMs);
            order[i]->hwmKiB.push_back(double(statusKiB(procs[i]->pid(), "VmHWM")));
            order[i]->rssKiB.push_back(double(statusKiB(procs[i]->pid(), "VmRSS")));
            order[i]->threads.push_back(threadsOf(procs[i]->pid()));
        }
        for (Program *p : {&bare, &dawnreel})
            std::printf(
                "run %d  %-12s start %7.1f ms   idle CPU %7.2f ms (stat %5.0f ms)   VmHWM %7.1f MiB   "
                "VmRSS %7.1f MiB   %2.0f threads\n",
                run + 1, p->label, p->startMs.back(), p->cpuMs.back(), p->statMs.back(),
                p->hwmKiB.back() / 1024.0, p->rssKiB.back() / 1024.0, p->threads.back());
        std::fflush(stdout);
    }

    std::printf("\nmedians of %d runs                  %12s %12s %8s\n", runs, "bare window", "Dawnreel",
                "ratio");
    printRow("start to visible window (ms)", median(bare.startMs), median(dawnreel.startMs), 1.3, 1);
    char cpuLine[64];
    std::snprintf(cpuLine, sizeof cpuLine, "CPU over %d s idle (ms)", idle);
    printRow(cpuLine, median(bare.cpuMs), median(dawnreel.cpuMs), 2.0, 2);
    printRow("  as % of one core", median(bare.cpuMs) / idle / 10.0, median(dawnreel.cpuMs) / idle / 10.0, 0,
             3);
    printRow("  by utime+stime (ms, 10 ms ticks)", median(bare.statMs), median(dawnreel.statMs), 0, 0);
    printRow("peak memory VmHWM (MiB)", median(bare.hwmKiB) / 1024.0, median(dawnreel.hwmKiB) / 1024.0, 1.1,
             1);
    printRow("resident at the end, VmRSS (MiB)", median(bare.rssKiB) / 1024.0,
             median(dawnreel.rssKiB) / 1024.0, 0, 1);
    printRow("threads", median(bare.threads), median(dawnreel.threads), 0, 0);

    wm.terminate();
    wm.waitForFinished(3000);
    bus.terminate();
    bus.waitForFinished(3000);
    return 0;
}
