// The program on a native Wayland desktop: the real program with Qt's Wayland
// plugin on a headless sway, in a session of its own (a private session bus
// with an accessibility bus). sway refuses to run as root, so as root the
// suite runs everything as an unprivileged user of its own, made when
// missing; the program, its disc and the session's files are copied into a
// folder of that user's. A panel (swaybar, also the StatusNotifierItem
// watcher) is started after the program; grim takes screenshots.
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <csignal>
#include <functional>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using testsupport::runProgram;
using testsupport::stop;

const QString kUser = QStringLiteral("dawnreel-wayland");
const QString kWelcome = QStringLiteral("Welcome to the Dawnreel 4.0... ( Pick your Wakeup Track First )");

// Finds a showing accessible by name and role and presses it (press NAME) or
// sets its text to the time of day SECONDS from the moment it is found, as
// the en_US locale writes it (settime NAME SECONDS); exits 1 when it is not
// found.
const QByteArray kAtSpiDo = QByteArray("import sys, time, pyatspi\n") + testsupport::kAtSpiFind + R"PY(
deadline = time.time() + 15
while time.time() < deadline:
    if sys.argv[1] == "press":
        node = findApp(sys.argv[2], ("push button",), showing=True)
        if node is not None:
            node.queryAction().doAction(0)
            sys.exit(0)
    else:
        node = findApp(sys.argv[2], ("text", "entry"), showing=True)
        if node is not None:
            at = time.localtime(time.time() + int(sys.argv[3]))
            text = "%d:%02d:%02d %s" % ((at.tm_hour + 11) % 12 + 1, at.tm_min, at.tm_sec,
                                        "AM" if at.tm_hour < 12 else "PM")
            node.queryEditableText().setTextContents(text)
            sys.exit(0)
    time.sleep(0.3)
sys.exit(1)
)PY";

// Of the 2 x 2 blocks of `area` that lie on an edge of the picture (they
// differ from the block to their right or below, or within), the share whose
// four pixels are alike, for the block grid that gives the most: 1 for a
// picture drawn at scale 1 and doubled, less where the edges are drawn with
// the screen's own pixels.
double doubledShare(const QImage &img, const QRect &area, const std::function<bool(QPoint)> &counted)
{
    double best = 0;
    for (int ox = 0; ox < 2; ++ox)
        for (int oy = 0; oy < 2; ++oy) {
            int edges = 0, alike = 0;
            for (int y = area.top() + oy; y + 3 <= area.bottom(); y += 2)
                for (int x = area.left() + ox; x + 3 <= area.right(); x += 2) {
                    if (!counted(QPoint(x, y)))
                        continue;
                    const QRgb c = img.pixel(x, y);
                    const bool uniform =
                        img.pixel(x + 1, y) == c && img.pixel(x, y + 1) == c && img.pixel(x + 1, y + 1) == c;
                    if (uniform && img.pixel(x + 2, y) == c && img.pixel(x, y + 2) == c)
                        continue; // inside a plain area
                    ++edges;
                    alike += uniform;
                }
            if (edges > 0)
                best = std::max(best, double(alike) / edges);
        }
    return best;
}

bool near(QRgb c, int r, int g, int b, int tolerance)
{
    return qAbs(qRed(c) - r) <= tolerance && qAbs(qGreen(c) - g) <= tolerance
           && qAbs(qBlue(c) - b) <= tolerance;
}

// The box of the pixels of `img` inside `within` that match.
QRect boxOf(const QImage &img, const QRect &within, const std::function<bool(QRgb)> &match)
{
    QRect box;
    for (int y = std::max(0, within.top()); y <= std::min(img.height() - 1, within.bottom()); ++y)
        for (int x = std::max(0, within.left()); x <= std::min(img.width() - 1, within.right()); ++x)
            if (match(img.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class TestE2EWayland : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp{QStringLiteral("/tmp/dawnreel-wayland-XXXXXX")};
    QString m_home;    // the session's folder, the user's own
    QString m_runtime; // its XDG_RUNTIME_DIR
    QString m_config;  // sway's configuration
    qint64 m_sway = 0; // the compositor's process
    QString m_exe;     // the program's copy
    QString m_cue;
    QString m_busAddress;
    QStringList m_sessionEnv; // KEY=VALUE for every program of the session
    bool m_asRoot = false;
    QList<qint64> m_started; // the session's long-lived processes, by id
    int m_programs = 0;
    QString m_programLog;

    // A program of the session, as the session's user, in its environment.
    QStringList command(const QStringList &argv, const QStringList &extraEnv = {}) const
    {
        QStringList c;
        if (m_asRoot)
            c << QStringLiteral("runuser") << QStringLiteral("-u") << kUser << QStringLiteral("--");
        c << QStringLiteral("env") << QStringLiteral("-i") << m_sessionEnv << extraEnv << argv;
        return c;
    }
    QString run(const QStringList &argv, int *exitCode = nullptr, int timeoutMs = 20000) const
    {
        const QStringList c = command(argv);
        QProcess p;
        p.start(c.first(), c.mid(1));
        if (!p.waitForFinished(timeoutMs))
            p.kill();
        if (exitCode)
            *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Starts a long-lived program of the session; its process id (the real
    // program's, not runuser's) is kept to end it with the session.
    qint64 startInSession(const QString &name, const QStringList &argv, const QStringList &extraEnv = {})
    {
        const qint64 pid = testsupport::startDetachedWithPidFile(
            argv, QDir(m_home).filePath(name + QStringLiteral(".pid")),
            QDir(m_home).filePath(name + QStringLiteral(".log")),
            [&](const QStringList &sh) { return command(sh, extraEnv); });
        if (pid > 0)
            m_started << pid;
        return pid;
    }
    QString logOf(const QString &name) const
    {
        QFile f(QDir(m_home).filePath(name + QStringLiteral(".log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool alive(qint64 pid) const { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }
    // What is known of a compositor that is gone: the end of its log and,
    // where it left a core and gdb is there, where it crashed.
    QString swayEnded() const
    {
        QStringList lines = logOf(QStringLiteral("sway")).split(QLatin1Char('\n'));
        QString what = QStringLiteral("sway (pid %1) is gone; the end of its log:\n").arg(m_sway)
                       + lines.mid(std::max<qsizetype>(0, lines.size() - 30)).join(QLatin1Char('\n'));
        const QStringList cores = QDir(m_home).entryList({QStringLiteral("core*")}, QDir::Files);
        if (!cores.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty()) {
            QProcess gdb;
            gdb.start(QStringLiteral("gdb"),
                      {QStringLiteral("-batch"), QStringLiteral("-ex"), QStringLiteral("bt 30"),
                       QStandardPaths::findExecutable(QStringLiteral("sway")),
                       QDir(m_home).filePath(cores.first())});
            gdb.waitForFinished(60000);
            what += QStringLiteral("\nwhere it crashed (%1):\n").arg(cores.first())
                    + QString::fromUtf8(gdb.readAllStandardOutput());
        } else if (!cores.isEmpty()) {
            what += QStringLiteral("\nit left %1 in %2 (no gdb to read it)").arg(cores.first(), m_home);
        }
        return what;
    }

    QJsonObject tree() const
    {
        return QJsonDocument::fromJson(run({QStringLiteral("swaymsg"), QStringLiteral("-r"),
                                            QStringLiteral("-t"), QStringLiteral("get_tree")})
                                           .toUtf8())
            .object();
    }
    // The program's window in sway's tree (its app id), or an empty object.
    static QJsonObject findView(const QJsonObject &node)
    {
        if (node.value(QStringLiteral("app_id")).toString() == QLatin1String("dawnreel"))
            return node;
        for (const char *key : {"nodes", "floating_nodes"})
            for (const QJsonValue &child : node.value(key).toArray()) {
                const QJsonObject hit = findView(child.toObject());
                if (!hit.isEmpty())
                    return hit;
            }
        return {};
    }
    QJsonObject waitForView(const std::function<bool(const QJsonObject &)> &ok, int timeoutMs = 15000) const
    {
        QElapsedTimer t;
        t.start();
        QJsonObject view;
        while (t.elapsed() < timeoutMs) {
            view = findView(tree());
            if (ok(view))
                return view;
            QThread::msleep(100);
        }
        return view;
    }
    bool swaymsg(const QString &commandText) const
    {
        int code = -1;
        run({QStringLiteral("swaymsg"), commandText}, &code);
        return code == 0;
    }
    QString dbus(const QStringList &args) const
    {
        return run(QStringList{QStringLiteral("dbus-send"), QStringLiteral("--session"),
                               QStringLiteral("--print-reply")}
                   + args);
    }
    // The StatusNotifierItems registered with the panel's watcher.
    QStringList trayItems() const
    {
        const QString reply = dbus({QStringLiteral("--dest=org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("/StatusNotifierWatcher"),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("string:RegisteredStatusNotifierItems")});
        QStringList items;
        auto it = QRegularExpression(QStringLiteral("string \"([^\"]+)\"")).globalMatch(reply);
        while (it.hasNext())
            items << it.next().captured(1);
        return items;
    }
    // Writes sway's configuration; with a panel that hosts tray icons.
    bool writeConfig(bool panel)
    {
        QFile f(m_config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write("output HEADLESS-1 resolution 1280x800\nxwayland disable\n");
        if (panel)
            f.write("bar {\n  position top\n  tray_output *\n}\n");
        return true;
    }
    // Starts the program; what it prints goes to the log named m_programLog.
    qint64 startProgram()
    {
        m_programLog = QStringLiteral("dawnreel-%1").arg(++m_programs);
        return startInSession(m_programLog, {m_exe});
    }
    QImage screenshot(const QString &name)
    {
        const QString file = QDir(m_home).filePath(name);
        QFile::remove(file);
        run({QStringLiteral("grim"), file});
        const QImage img(file);
        const QString keep = QDir(qEnvironmentVariable("DAWNREEL_BUILD_DIR", m_tmp.path())).filePath(name);
        QFile::remove(keep);
        QFile::copy(file, keep);
        return img;
    }

private slots:
    void initTestCase()
    {
        const QString exe = qEnvironmentVariable("DAWNREEL_EXE");
        if (exe.isEmpty()
            || !testsupport::haveAll({QStringLiteral("sway"), QStringLiteral("swaymsg"),
                                      QStringLiteral("swaybar"), QStringLiteral("grim"),
                                      QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send")})
            || !QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_WAYLAND"))
                QFAIL("sway, swaybar, grim, dbus, at-spi2-core or the program is missing");
            QSKIP("sway is not installed: no Wayland desktop to test on");
        }
        QVERIFY(m_tmp.isValid());
        m_asRoot = ::geteuid() == 0;
        if (m_asRoot) {
            // sway will not run as root: the session belongs to a user of its own.
            if (!::getpwnam(kUser.toLocal8Bit().constData()))
                QCOMPARE(QProcess::execute(QStringLiteral("useradd"),
                                           {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                            QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                            kUser}),
                         0);
        }
        m_home = m_tmp.path();
        m_runtime = QDir(m_home).filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(m_runtime));
        m_config = QDir(m_home).filePath(QStringLiteral("sway.conf"));
        QVERIFY(writeConfig(false));
        // The program and its disc, where the session's user can read them.
        m_exe = QDir(m_home).filePath(QStringLiteral("dawnreel"));
        QVERIFY(QFile::copy(exe, m_exe));
        QVERIFY(QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFileDevice::ExeOther
                                                 | QFileDevice::ReadOther));
        QVERIFY(QDir().mkpath(QDir(m_home).filePath(QStringLiteral("disc"))));
        m_cue = testsupport::makeToneDisc(QDir(m_home).filePath(QStringLiteral("disc")), 3, 3);
        QVERIFY(!m_cue.isEmpty());
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"),
                                   {QStringLiteral("-R"), QStringLiteral("go+rX"), m_home}),
                 0);
        QVERIFY(QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner));
        if (m_asRoot)
            QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), kUser, m_home}), 0);

        // The program runs in en_US.UTF-8, as a desktop session would have it. A
        // machine that has not generated that locale would make Qt complain on
        // standard error that it fell back to "C": the locale is made for the
        // session's programs alone (LOCPATH) from the locales package's sources.
        const QString locales = QDir(m_home).filePath(QStringLiteral("locale"));
        QVERIFY(QDir().mkpath(locales));
        QCOMPARE(QProcess::execute(QStringLiteral("localedef"),
                                   {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                                    QStringLiteral("UTF-8"),
                                    QDir(locales).filePath(QStringLiteral("en_US.UTF-8"))}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"),
                                   {QStringLiteral("-R"), QStringLiteral("go+rX"), locales}),
                 0);
        if (m_asRoot)
            QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), kUser, locales}), 0);

        m_busAddress = QStringLiteral("unix:path=%1/bus").arg(m_runtime);
        m_sessionEnv = {
            QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"),
            QStringLiteral("HOME=") + m_home,
            QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime,
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_busAddress,
            QStringLiteral(
                "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/dawnreel-tests-have-no-system-bus"),
            QStringLiteral("LC_ALL=en_US.UTF-8"),
            QStringLiteral("LOCPATH=") + locales,
            QStringLiteral("QT_QPA_PLATFORM=wayland"),
            QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
            QStringLiteral("DAWNREEL_CD_DEVICE=") + m_cue,
            // No sound server answers: every wake-up is a silent one.
            QStringLiteral("PULSE_SERVER=unix:/nonexistent/dawnreel-no-sound-server"),
        };
        // The sanitizers' settings of a sanitizer build go along.
        for (const char *name : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                m_sessionEnv << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);

        QVERIFY(startInSession(QStringLiteral("bus"),
                               {QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
                                QStringLiteral("--nofork"), QStringLiteral("--address=") + m_busAddress})
                > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(m_runtime).filePath(QStringLiteral("bus"))), 5000);
        QVERIFY(startInSession(QStringLiteral("atspi"), {QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                                         QStringLiteral("--launch-immediately")})
                > 0);
        // A crash leaves its core in the session's folder, to be read when
        // a row finds the compositor gone (where the machine's core pattern
        // is a plain file name).
        const qint64 sway = m_sway = startInSession(
            QStringLiteral("sway"),
            {QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("ulimit -c unlimited 2>/dev/null; cd \"$HOME\" && exec sway -c \"$1\""),
             QStringLiteral("sh"), m_config},
            {QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
             QStringLiteral("WLR_RENDERER=pixman")});
        QVERIFY(sway > 0);
        // The compositor's sockets: the display and the IPC.
        QString display, ipc;
        QElapsedTimer t;
        t.start();
        while ((display.isEmpty() || ipc.isEmpty()) && t.elapsed() < 10000 && alive(sway)) {
            for (const QString &entry : QDir(m_runtime).entryList(QDir::System | QDir::Files)) {
                if (entry.startsWith(QLatin1String("wayland-")) && !entry.endsWith(QLatin1String(".lock")))
                    display = entry;
                if (entry.startsWith(QLatin1String("sway-ipc.")))
                    ipc = QDir(m_runtime).filePath(entry);
            }
            QThread::msleep(50);
        }
        QVERIFY2(!display.isEmpty() && !ipc.isEmpty(), qPrintable(logOf(QStringLiteral("sway"))));
        m_sessionEnv << QStringLiteral("WAYLAND_DISPLAY=") + display << QStringLiteral("SWAYSOCK=") + ipc;
        QTRY_VERIFY_WITH_TIMEOUT(swaymsg(QStringLiteral("nop")), 5000);
        QFile script(QDir(m_home).filePath(QStringLiteral("atspi.py")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(kAtSpiDo);
        script.close();
        QFile::setPermissions(script.fileName(),
                              QFile::permissions(script.fileName()) | QFileDevice::ReadOther);
    }

    // Every row needs the compositor; one that finds it gone says so, with
    // what it left.
    void init() { QVERIFY2(alive(m_sway), qPrintable(swayEnded())); }
    void cleanup()
    {
        if (!alive(m_sway))
            qWarning("%s", qPrintable(swayEnded()));
    }

    void cleanupTestCase()
    {
        for (auto it = m_started.crbegin(); it != m_started.crend(); ++it)
            stop(*it);
    }

    // Started before any panel: Qt's Wayland plugin draws the window (app id
    // "dawnreel", the welcome caption) and nothing is printed. A panel that
    // hosts tray icons, started later, gets the icon with the pop-up menu's
    // items for the panel to draw; the next hide puts the window into it, and
    // the icon's activation brings it back. When the panel goes while the
    // window is hidden, the window comes back.
    void trayThatComesLate()
    {
        QVERIFY(writeConfig(false));
        QVERIFY(swaymsg(QStringLiteral("reload")));
        const qint64 program = startProgram();
        QVERIFY(program > 0);
        auto stopProgram = qScopeGuard([&] { stop(program); });
        QJsonObject view = waitForView(
            [](const QJsonObject &v) { return v.value(QStringLiteral("name")).toString() == kWelcome; });
        QVERIFY2(!view.isEmpty(), qPrintable(logOf(m_programLog)));
        QCOMPARE(view.value(QStringLiteral("name")).toString(), kWelcome);
        QThread::msleep(1500); // the first ticks, the desktop services started
        QVERIFY(alive(program));
        QCOMPARE(logOf(m_programLog), QString());
        QVERIFY(trayItems().isEmpty());

        // The panel comes.
        QVERIFY(writeConfig(true));
        QVERIFY(swaymsg(QStringLiteral("reload")));
        QStringList items;
        QElapsedTimer t;
        t.start();
        while (items.isEmpty() && t.elapsed() < 15000) {
            items = trayItems();
            QThread::msleep(200);
        }
        QCOMPARE(items.size(), 1);
        const QString item = items.first();
        const QString service = item.section(QLatin1Char('/'), 0, 0);
        QString path = item.mid(service.size());
        if (path.isEmpty())
            path = QStringLiteral("/StatusNotifierItem");
        screenshot(QStringLiteral("e2e-wayland-tray.png"));

        // The item offers the pop-up menu for the panel to draw.
        const QString menuReply = dbus(
            {QStringLiteral("--dest=") + service, path, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.kde.StatusNotifierItem"), QStringLiteral("string:Menu")});
        const QString menuPath =
            QRegularExpression(QStringLiteral("object path \"([^\"]+)\"")).match(menuReply).captured(1);
        QVERIFY2(!menuPath.isEmpty() && menuPath != QLatin1String("/"), qPrintable(menuReply));
        const QString layout =
            dbus({QStringLiteral("--dest=") + service, menuPath,
                  QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("int32:0"),
                  QStringLiteral("int32:-1"), QStringLiteral("array:string:label")});
        for (const char *caption : {"Show", "Hide", "Exit", "PlayCd", "EjectCd"})
            QVERIFY2(layout.contains(QStringLiteral("string \"%1\"").arg(QLatin1String(caption))),
                     qPrintable(layout));

        // A panel that asks for the menu instead gets no window of its own
        // in the middle of the screen.
        const int windowsBefore = QJsonDocument(tree()).toJson().count("\"pid\"");
        dbus({QStringLiteral("--dest=") + service, path,
              QStringLiteral("org.kde.StatusNotifierItem.ContextMenu"), QStringLiteral("int32:1200"),
              QStringLiteral("int32:10")});
        QThread::msleep(800);
        QCOMPARE(QJsonDocument(tree()).toJson().count("\"pid\""), windowsBefore);

        // "Hide" of the menu the panel draws: the window goes into the tray.
        const QString hideId =
            QRegularExpression(QStringLiteral("int32 (\\d+)\\s+array \\[(?:(?!int32).)*?string "
                                              "\"label\"\\s+variant\\s+string \"Hide\""),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(layout)
                .captured(1);
        QVERIFY2(!hideId.isEmpty(), qPrintable(layout));
        dbus({QStringLiteral("--dest=") + service, menuPath, QStringLiteral("com.canonical.dbusmenu.Event"),
              QStringLiteral("int32:") + hideId, QStringLiteral("string:clicked"),
              QStringLiteral("variant:int32:0"), QStringLiteral("uint32:0")});
        view = waitForView([](const QJsonObject &v) { return v.isEmpty(); }, 8000);
        QVERIFY2(view.isEmpty(), "the window did not go into the tray");
        QVERIFY(alive(program));

        // A click on the icon brings it back.
        dbus({QStringLiteral("--dest=") + service, path,
              QStringLiteral("org.kde.StatusNotifierItem.Activate"), QStringLiteral("int32:1200"),
              QStringLiteral("int32:10")});
        view = waitForView([](const QJsonObject &v) { return !v.isEmpty(); }, 8000);
        QVERIFY2(!view.isEmpty(), "the icon did not bring the window back");

        // Hidden again, and the panel goes: the window is not left stranded.
        dbus({QStringLiteral("--dest=") + service, menuPath, QStringLiteral("com.canonical.dbusmenu.Event"),
              QStringLiteral("int32:") + hideId, QStringLiteral("string:clicked"),
              QStringLiteral("variant:int32:0"), QStringLiteral("uint32:0")});
        QVERIFY(waitForView([](const QJsonObject &v) { return v.isEmpty(); }, 8000).isEmpty());
        QVERIFY(writeConfig(false));
        QVERIFY(swaymsg(QStringLiteral("reload")));
        view = waitForView([](const QJsonObject &v) { return !v.isEmpty(); }, 8000);
        QVERIFY2(!view.isEmpty(), "the window stayed hidden in a tray that went away");
        QCOMPARE(logOf(m_programLog), QString());
    }

    // An alarm that no sound output plays is shown: on a workspace the user
    // is not looking at, the window asks for the focus through the
    // activation protocol, and sway marks it urgent.
    void silentAlarmAsksForAttention()
    {
        QVERIFY(writeConfig(false));
        QVERIFY(swaymsg(QStringLiteral("reload")));
        QVERIFY(swaymsg(QStringLiteral("workspace 1")));
        const qint64 program = startProgram();
        QVERIFY(program > 0);
        auto stopProgram = qScopeGuard([&] { stop(program); });
        QVERIFY(!waitForView([](const QJsonObject &v) {
                     return v.value(QStringLiteral("name")).toString() == kWelcome;
                 }).isEmpty());
        QThread::msleep(1000);

        // The alarm a few seconds ahead, written into the alarm field.
        int code = -1;
        run({QStringLiteral("python3"), QDir(m_home).filePath(QStringLiteral("atspi.py")),
             QStringLiteral("settime"), QStringLiteral("Alarm Status"), QStringLiteral("4")},
            &code);
        QCOMPARE(code, 0);
        // The user looks at another workspace.
        QVERIFY(swaymsg(QStringLiteral("workspace 2")));
        QJsonObject view = findView(tree());
        QVERIFY(!view.value(QStringLiteral("focused")).toBool());
        QVERIFY(!view.value(QStringLiteral("urgent")).toBool());

        view = waitForView(
            [](const QJsonObject &v) {
                return v.value(QStringLiteral("name")).toString() == QLatin1String("Good Morning...")
                       && (v.value(QStringLiteral("urgent")).toBool()
                           || v.value(QStringLiteral("focused")).toBool());
            },
            20000);
        QCOMPARE(view.value(QStringLiteral("name")).toString(), QStringLiteral("Good Morning..."));
        QVERIFY2(view.value(QStringLiteral("urgent")).toBool()
                     || view.value(QStringLiteral("focused")).toBool(),
                 qPrintable(logOf(m_programLog)));
        qInfo("the window is %s",
              view.value(QStringLiteral("focused")).toBool() ? "focused" : "marked urgent");
        QVERIFY(swaymsg(QStringLiteral("workspace 1")));
    }

    // On a screen at scale 2 the status light and the analog clock are drawn
    // at the screen's resolution: not their scale-1 pictures with every
    // pixel doubled, and not blurred either.
    void scaleTwo()
    {
        QVERIFY(writeConfig(false));
        QVERIFY(swaymsg(QStringLiteral("reload")));
        // Twice the pixels, the same desktop in logical pixels.
        QVERIFY(swaymsg(QStringLiteral("output HEADLESS-1 resolution 2560x1600 scale 2")));
        auto scaleBack =
            qScopeGuard([&] { swaymsg(QStringLiteral("output HEADLESS-1 resolution 1280x800 scale 1")); });
        const qint64 program = startProgram();
        QVERIFY(program > 0);
        auto stopProgram = qScopeGuard([&] { stop(program); });
        QJsonObject view = waitForView([](const QJsonObject &v) { return !v.isEmpty(); });
        QVERIFY(!view.isEmpty());
        // "Set Alarm" lights the light and shows the clock.
        int code = -1;
        run({QStringLiteral("python3"), QDir(m_home).filePath(QStringLiteral("atspi.py")),
             QStringLiteral("press"), QStringLiteral("Set Alarm")},
            &code);
        QCOMPARE(code, 0);
        view = waitForView([](const QJsonObject &v) {
            return v.value(QStringLiteral("name")).toString() == QLatin1String("Waiting to Ring...");
        });
        QCOMPARE(view.value(QStringLiteral("name")).toString(), QStringLiteral("Waiting to Ring..."));
        QThread::msleep(1200);
        const QImage shot = screenshot(QStringLiteral("e2e-wayland-scale2.png"));
        QCOMPARE(shot.size(), QSize(2560, 1600));
        const QJsonObject r = view.value(QStringLiteral("rect")).toObject();
        const QRect window(r.value(QStringLiteral("x")).toInt() * 2, r.value(QStringLiteral("y")).toInt() * 2,
                           r.value(QStringLiteral("width")).toInt() * 2,
                           r.value(QStringLiteral("height")).toInt() * 2);

        // The light, lit in lime: 13 x 13 at scale 1, so about 26 pixels here.
        // In the status box, at 190,300 of the client area at scale 1.
        const QRect statusBox(window.x() + 2 * 150, window.y() + 2 * 260, 2 * 110, 2 * 120);
        const QRect lamp = boxOf(shot, statusBox, [](QRgb c) { return near(c, 0, 255, 0, 12); });
        QVERIFY2(lamp.width() >= 16 && lamp.width() <= 28 && lamp.height() >= 16 && lamp.height() <= 28,
                 qPrintable(QStringLiteral("%1x%2").arg(lamp.width()).arg(lamp.height())));
        const QRect lampArea = lamp.adjusted(-2, -2, 2, 2);
        const double lampDoubled = doubledShare(shot, lampArea, [](QPoint) { return true; });
        shot.copy(lampArea)
            .scaled(lampArea.size() * 8)
            .save(QDir(qEnvironmentVariable("DAWNREEL_BUILD_DIR", m_tmp.path()))
                      .filePath(QStringLiteral("e2e-wayland-scale2-light.png")));
        qInfo("light: %d x %d, %.2f of its 2 x 2 blocks alike", lamp.width(), lamp.height(), lampDoubled);
        QVERIFY2(lampDoubled < 0.9, qPrintable(QString::number(lampDoubled)));

        // The clock's olive square, 98 x 98 at scale 1.
        // In the alarm box, at 147,84 of the client area at scale 1.
        const QRect alarmBox(window.x() + 2 * 130, window.y() + 2 * 60, 2 * 140, 2 * 160);
        const QRect olive = boxOf(shot, alarmBox, [](QRgb c) { return near(c, 128, 128, 0, 6); });
        QVERIFY2(olive.width() >= 190 && olive.width() <= 200,
                 qPrintable(QStringLiteral("%1x%2").arg(olive.width()).arg(olive.height())));
        const QRect face = olive.adjusted(-8, -8, 8, 8);
        shot.copy(face)
            .scaled(face.size() * 3)
            .save(QDir(qEnvironmentVariable("DAWNREEL_BUILD_DIR", m_tmp.path()))
                      .filePath(QStringLiteral("e2e-wayland-scale2-clock.png")));
        // The dial's rim (45.5 to 48.5 from the centre at scale 1), beyond
        // the hour and minute hands; a doubled picture repeats every pixel
        // of its round edges.
        const QPointF centre = QRectF(olive).center();
        const double clockDoubled = doubledShare(shot, olive, [&](QPoint p) {
            const double d = std::hypot(p.x() - centre.x(), p.y() - centre.y());
            return d > 2 * 44.5 && d < 2 * 50.0;
        });
        qInfo("clock: olive square %d x %d, %.2f of the rim's 2 x 2 blocks alike", olive.width(),
              olive.height(), clockDoubled);
        QVERIFY2(clockDoubled < 0.9, qPrintable(QString::number(clockDoubled)));
        // Not blurred: the olive square's straight edges against the white
        // margin go from one colour to the other within one pixel.
        // Near the corners, where the dial does not reach the square's edge.
        int soft = 0;
        for (int i = 2; i < 40; ++i)
            for (const int y : {olive.top() + i, olive.bottom() - i}) {
                const QRgb outside = shot.pixel(olive.left() - 1, y), inside = shot.pixel(olive.left(), y);
                if (!near(outside, 255, 255, 255, 8) || !near(inside, 128, 128, 0, 8))
                    ++soft;
            }
        QVERIFY2(soft == 0, qPrintable(QString::number(soft)));
    }
};

QTEST_GUILESS_MAIN(TestE2EWayland)
#include "tst_e2e_wayland.moc"
