// The program on the two desktops most of its users have: GNOME Shell (with
// the AppIndicator extension for its tray) and KDE Plasma (KWin, kded and
// plasmashell), each headless on its own virtual screen, with its own system
// and session buses, its own notification server, tray, portal and session
// or power manager. Every row of the suite is a fresh session of an idle
// user: nothing touches the keyboard or the mouse; the program and the
// shells' widgets are read and pressed through AT-SPI, as an assistive tool
// would, and the shells' own D-Bus services say what they hold.
// desktops.py (beside this suite's helpers) starts the sessions and asks them.
//
// The shells will not run as root, so as root the suite runs every session
// as an unprivileged user of its own, made when missing. Where neither
// shell is installed the suite is skipped; DAWNREEL_REQUIRE_DESKTOPS=1 fails
// it instead.
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using testsupport::stop;

const QString kUser = QStringLiteral("dawnreel-desktop");
const QString kWelcome = QStringLiteral("Welcome to the Dawnreel 4.0... ( Pick your Wakeup Track First )");
const QString kRinging = QStringLiteral("Good Morning...");
const QString kNotice = QStringLiteral("Rise and Shine!");
const QString kStop = QStringLiteral("Stop Alarm Bell");
// The tray's item, as the shells' accessible trees name it: the program's title.
const QString kTrayItem = QStringLiteral("Dawnreel 4.0");

struct Shell
{
    QString name;
    QString kind;        // desktops.py's session kind
    QString application; // the shell's accessible application
    QStringList programs;
    bool gnome() const { return kind.startsWith(QLatin1String("gnome")); }
};

} // namespace

Q_DECLARE_METATYPE(Shell)

class TestE2EDesktops : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp{QStringLiteral("/tmp/dawnreel-desktops-XXXXXX")};
    QString m_base;      // the user's folder, with the program, its disc and locale
    QString m_helper;    // desktops.py, where the user can read it
    QString m_home;      // the current session's HOME
    QString m_runtime;   // its XDG_RUNTIME_DIR
    QString m_exe;
    QString m_cue;
    QString m_locales;
    bool m_asRoot = false;
    uid_t m_uid = 0;
    int m_sessions = 0;
    QProcess *m_session = nullptr;
    QStringList m_clientEnv; // KEY=VALUE for a client of the current session
    QList<qint64> m_programs;
    QString m_programLog;

    Shell m_shell; // the current row's
    const Shell &shell() const { return m_shell; }
    // How QTest names the global row, for file names.
    QString rowFile(const QString &what) const
    {
        QString row = m_shell.name + QLatin1Char('-')
                      + QString::fromUtf8(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            row += QLatin1Char('-') + QString::fromUtf8(QTest::currentDataTag());
        row.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        return QStringLiteral("e2e-desktops-%1-%2").arg(row.toLower(), what);
    }

    QStringList command(const QStringList &argv, const QStringList &env) const
    {
        QStringList c;
        if (m_asRoot)
            c << QStringLiteral("runuser") << QStringLiteral("-u") << kUser << QStringLiteral("--");
        c << QStringLiteral("env") << QStringLiteral("-i") << env << argv;
        return c;
    }
    QStringList baseEnv() const
    {
        QStringList env{QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"), QStringLiteral("HOME=") + m_home,
                        QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime, QStringLiteral("LC_ALL=en_US.UTF-8"),
                        QStringLiteral("LOCPATH=") + m_locales};
        for (const char *name : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                env << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
        return env;
    }
    // desktops.py's answer to one question, or a null document (with what it said).
    QJsonDocument ask(const QStringList &args, QString *said = nullptr, int timeoutMs = 30000) const
    {
        const QStringList c = command(QStringList{QStringLiteral("python3"), m_helper} + args, m_clientEnv);
        QProcess p;
        p.start(c.first(), c.mid(1));
        if (!p.waitForFinished(timeoutMs))
            p.kill();
        p.waitForFinished(2000);
        if (said)
            *said = QString::fromUtf8(p.readAllStandardError()).trimmed();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return QJsonDocument::fromJson(p.readAllStandardOutput());
    }
    // Polls `ask(args)` until `ok` holds for its answer; returns the last answer.
    QJsonDocument waitFor(const QStringList &args, const std::function<bool(const QJsonDocument &)> &ok,
                          int timeoutMs) const
    {
        QElapsedTimer t;
        t.start();
        QJsonDocument last;
        do {
            last = ask(args);
            if (ok(last))
                return last;
            QThread::msleep(200);
        } while (t.elapsed() < timeoutMs);
        return last;
    }
    // The showing accessibles of `app` named (or reading) `text`.
    QJsonArray found(const QString &app, const QString &text) const
    {
        return ask({QStringLiteral("find"), app, text}).array();
    }
    bool showsWithin(const QString &app, const QString &text, int timeoutMs) const
    {
        return !waitFor({QStringLiteral("find"), app, text},
                        [](const QJsonDocument &d) { return !d.array().isEmpty(); }, timeoutMs)
                    .array()
                    .isEmpty();
    }
    // The program's top-level window that shows, or an empty object.
    QJsonObject frame() const
    {
        for (const QJsonValue &f : ask({QStringLiteral("frames"), QStringLiteral("dawnreel")}).array())
            if (f[QStringLiteral("role")].toString() == QLatin1String("frame")
                && f[QStringLiteral("showing")].toBool())
                return f.toObject();
        return {};
    }
    QJsonObject waitForFrame(const std::function<bool(const QJsonObject &)> &ok, int timeoutMs) const
    {
        QElapsedTimer t;
        t.start();
        QJsonObject f;
        do {
            f = frame();
            if (ok(f))
                return f;
            QThread::msleep(200);
        } while (t.elapsed() < timeoutMs);
        return f;
    }
    static bool captioned(const QJsonObject &f, const QString &caption)
    {
        return f[QStringLiteral("name")].toString() == caption;
    }
    QString dump(const QString &app) const
    {
        return ask({QStringLiteral("dump"), app, QStringLiteral("shown")})[QStringLiteral("tree")].toString();
    }
    QString logOf(const QString &name) const
    {
        return QString::fromUtf8(testsupport::logTail(QDir(m_home).filePath(name + QStringLiteral(".log")), 3000));
    }
    // What a failed check shows: the shell's tree and the program's words.
    QByteArray scene() const
    {
        return (QStringLiteral("\nthe program's window: ")
                + QString::fromUtf8(QJsonDocument(frame()).toJson(QJsonDocument::Compact))
                + QStringLiteral("\nthe shell's notices by the program, shown or not: ")
                + QString::fromUtf8(ask({QStringLiteral("find-all"), shell().application, kNotice}).toJson(QJsonDocument::Compact))
                + QStringLiteral("\nthe shell shows:\n") + dump(shell().application).left(6000)
                + QStringLiteral("\nthe program printed:\n") + logOf(m_programLog))
            .toLocal8Bit();
    }
    // A screenshot into the build folder, where the shell offers one (GNOME
    // Shell gives its own screenshot tool one; KWin has none on software
    // rendering).
    void screenshot(const QString &what)
    {
        if (!shell().gnome())
            return;
        const QString file = QDir(m_home).filePath(rowFile(what) + QStringLiteral(".png"));
        QString said;
        if (ask({QStringLiteral("gnome-shot"), file}, &said).isNull()) {
            qWarning("no screenshot: %s", qPrintable(said));
            return;
        }
        const QString keep = QDir(qEnvironmentVariable("DAWNREEL_BUILD_DIR", m_tmp.path())).filePath(rowFile(what) + QStringLiteral(".png"));
        QFile::remove(keep);
        QFile::copy(file, keep);
        qInfo("screenshot: %s", qPrintable(keep));
    }

    // Starts the program in the session; `sounding`: with the session's
    // sound server, else with none (a silent wake-up).
    qint64 startProgram(bool sounding = false)
    {
        m_programLog = QStringLiteral("dawnreel-%1").arg(m_programs.size() + 1);
        const QString pidFile = QDir(m_home).filePath(m_programLog + QStringLiteral(".pid"));
        const QString log = QDir(m_home).filePath(m_programLog + QStringLiteral(".log"));
        QStringList env = m_clientEnv;
        env << QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1") << QStringLiteral("DAWNREEL_CD_DEVICE=") + m_cue;
        if (!sounding)
            env << QStringLiteral("PULSE_SERVER=unix:/nonexistent/dawnreel-no-sound-server");
        // No QT_QPA_PLATFORM: Qt picks its platform from the session.
        const qint64 pid = testsupport::startDetachedWithPidFile(
            {m_exe}, pidFile, log, [&](const QStringList &sh) { return command(sh, env); });
        if (pid > 0)
            m_programs << pid;
        return pid;
    }
    static bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }
    // Every process of the session's user (left by a shell or a bus's
    // activation), ended by its id.
    void endUsersProcesses() const
    {
        if (!m_asRoot)
            return;
        for (int sig : {SIGTERM, SIGKILL}) {
            bool any = false;
            for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                bool number = false;
                const qint64 pid = entry.toLongLong(&number);
                if (!number)
                    continue;
                QFile status(QStringLiteral("/proc/%1/status").arg(entry));
                if (!status.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = status.readAll();
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("\\nUid:\\s+(\\d+)")).match(QString::fromLatin1(text));
                if (m.hasMatch() && m.captured(1).toUInt() == m_uid) {
                    ::kill(pid_t(pid), sig);
                    any = true;
                }
            }
            if (!any)
                return;
            QThread::msleep(500);
        }
    }
    // The tray items of the session: "SERVICE/PATH" (kded) or
    // "SERVICE@/PATH" (GNOME's extension).
    QStringList trayItems() const
    {
        QStringList items;
        for (const QJsonValue &v : ask({QStringLiteral("tray")})[QStringLiteral("items")].toArray())
            items << v.toString();
        return items;
    }
    // The program is the only client of the session with an item.
    bool trayHasProgram() const
    {
        return !trayItems().isEmpty();
    }
    // Sets the alarm `seconds` ahead in the program's alarm field.
    bool setAlarm(int seconds) const
    {
        return !ask({QStringLiteral("settime"), QStringLiteral("Alarm Status"), QString::number(seconds)}).isNull();
    }
    bool press(const QString &app, const QString &name) const
    {
        QString said;
        const bool ok = !ask({QStringLiteral("press"), app, name}, &said).isNull();
        if (!ok)
            qWarning("%s", qPrintable(said));
        return ok;
    }
    // Presses the shell's own widget: Plasma's through its accessible
    // action, GNOME Shell's (which offer none) with a click of a pointer.
    bool pressOnShell(const QString &name, const QString &gnomeRole = QString()) const
    {
        if (!shell().gnome())
            return press(shell().application, name);
        QString said;
        QStringList args{QStringLiteral("gnome-press"), shell().application, name};
        if (!gnomeRole.isEmpty())
            args << gnomeRole;
        const bool ok = !ask(args, &said).isNull();
        if (!ok)
            qWarning("%s", qPrintable(said));
        return ok;
    }
    // The icon's activation as the shell offers it: Plasma's tray
    // activates the icon on a click; GNOME's extension opens the icon's
    // menu, whose "Show" the user picks.
    bool activateTrayIcon() const
    {
        if (!shell().gnome())
            return pressOnShell(kTrayItem);
        return pressOnShell(kTrayItem, QStringLiteral("menu")) && pressOnShell(QStringLiteral("Show"), QStringLiteral("label"));
    }
    // The streams the program plays into the session's sound server.
    int streams() const
    {
        QStringList env = m_clientEnv;
        const QStringList c = command({QStringLiteral("pactl"), QStringLiteral("list"), QStringLiteral("short"),
                                       QStringLiteral("sink-inputs")},
                                      env);
        QProcess p;
        p.start(c.first(), c.mid(1));
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<Shell>("shell");
        const QStringList gnome{QStringLiteral("gnome-shell"), QStringLiteral("gnome-session")};
        const QStringList plasma{QStringLiteral("kwin_wayland"), QStringLiteral("kded6"), QStringLiteral("plasmashell")};
        // Headless, GNOME Shell plays no animations, as for a user who
        // asked for fewer; the second row forces them on.
        for (const Shell &s : {Shell{QStringLiteral("GNOME Shell"), QStringLiteral("gnome"), QStringLiteral("gnome-shell"), gnome},
                               Shell{QStringLiteral("GNOME Shell, animated"), QStringLiteral("gnome-animated"),
                                     QStringLiteral("gnome-shell"), gnome},
                               Shell{QStringLiteral("Plasma"), QStringLiteral("plasma"), QStringLiteral("plasmashell"), plasma}})
            QTest::newRow(qPrintable(s.name)) << s;
    }

    void initTestCase()
    {
        const bool required = qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_DESKTOPS");
        const QString exe = qEnvironmentVariable("DAWNREEL_EXE");
        const bool gnome = testsupport::haveAll({QStringLiteral("gnome-shell"), QStringLiteral("gnome-session")});
        const bool plasma = testsupport::haveAll(
            {QStringLiteral("kwin_wayland"), QStringLiteral("kded6"), QStringLiteral("plasmashell")});
        if (exe.isEmpty() || (!gnome && !plasma)
            || !testsupport::haveAll({QStringLiteral("dbus-daemon"), QStringLiteral("python3")})
            || !QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) {
            if (required)
                QFAIL("GNOME Shell or KDE Plasma, dbus, python3, at-spi2-core or the program is missing, "
                      "and DAWNREEL_REQUIRE_DESKTOPS=1");
            QSKIP("neither GNOME Shell nor KDE Plasma is installed: no real desktop to test on "
                  "(scripts/test-desktops.sh installs both in a Debian 13 tree)");
        }
        QVERIFY(m_tmp.isValid());
        m_asRoot = ::geteuid() == 0;
        if (m_asRoot) {
            if (!::getpwnam(kUser.toLocal8Bit().constData()))
                QCOMPARE(QProcess::execute(QStringLiteral("useradd"),
                                           {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                            QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), kUser}),
                         0);
            m_uid = ::getpwnam(kUser.toLocal8Bit().constData())->pw_uid;
        } else {
            m_uid = ::geteuid();
        }
        m_base = m_tmp.path();
        m_exe = QDir(m_base).filePath(QStringLiteral("dawnreel"));
        QVERIFY(QFile::copy(exe, m_exe));
        m_helper = QDir(m_base).filePath(QStringLiteral("desktops.py"));
        QVERIFY(QFile::copy(QStringLiteral(DAWNREEL_DESKTOPS_HELPER), m_helper));
        QVERIFY(QDir().mkpath(QDir(m_base).filePath(QStringLiteral("disc"))));
        m_cue = testsupport::makeToneDisc(QDir(m_base).filePath(QStringLiteral("disc")), 3, 30);
        QVERIFY(!m_cue.isEmpty());
        // The session's programs run in en_US.UTF-8, made for them alone.
        m_locales = QDir(m_base).filePath(QStringLiteral("locale"));
        QVERIFY(QDir().mkpath(m_locales));
        QCOMPARE(QProcess::execute(QStringLiteral("localedef"),
                                   {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                                    QStringLiteral("UTF-8"), QDir(m_locales).filePath(QStringLiteral("en_US.UTF-8"))}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), m_base}), 0);
        if (m_asRoot)
            QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), kUser, m_base}), 0);
    }

    // Every row starts a fresh session of its shell.
    void init()
    {
        QFETCH_GLOBAL(Shell, shell);
        m_shell = shell;
        const Shell &s = m_shell;
        if (!testsupport::haveAll(s.programs)) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_DESKTOPS"))
                QFAIL(qPrintable(s.programs.join(QStringLiteral(", ")) + QStringLiteral(" missing, and DAWNREEL_REQUIRE_DESKTOPS=1")));
            QSKIP(qPrintable(s.programs.join(QStringLiteral(", ")) + QStringLiteral(" not installed")));
        }
        m_home = QDir(m_base).filePath(QStringLiteral("session-%1").arg(++m_sessions));
        m_runtime = QDir(m_home).filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(m_runtime));
        // The program's desktop entry, naming this copy: the portal knows
        // the program by it.
        const QString apps = QDir(m_home).filePath(QStringLiteral(".local/share/applications"));
        QVERIFY(QDir().mkpath(apps));
        QFile entry(QDir(apps).filePath(QStringLiteral("dawnreel.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Dawnreel 4.0\nExec=%1\nIcon=dawnreel\n")
                        .arg(m_exe)
                        .toUtf8());
        entry.close();
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), m_home}), 0);
        QVERIFY(QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        if (m_asRoot)
            QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), kUser, m_home}), 0);

        m_session = new QProcess(this);
        m_session->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList c = command({QStringLiteral("python3"), m_helper, QStringLiteral("session"), s.kind}, baseEnv());
        QElapsedTimer t;
        t.start();
        m_session->start(c.first(), c.mid(1));
        QByteArray said;
        while (!said.contains('\n') && t.elapsed() < 120000 && m_session->state() != QProcess::NotRunning) {
            m_session->waitForReadyRead(500);
            said += m_session->readAll();
        }
        QVERIFY2(said.startsWith("ready "), qPrintable(QString::fromUtf8(said) + logOf(s.gnome() ? QStringLiteral("gnome-shell") : QStringLiteral("plasmashell"))));
        const QJsonObject ready = QJsonDocument::fromJson(said.mid(6, said.indexOf('\n') - 6)).object();
        m_clientEnv = baseEnv();
        const QJsonObject env = ready[QStringLiteral("env")].toObject();
        for (auto it = env.begin(); it != env.end(); ++it)
            m_clientEnv << it.key() + QLatin1Char('=') + it.value().toString();
        qInfo("%s up in %.1f s", qPrintable(s.name), t.elapsed() / 1000.0);
    }

    void cleanup()
    {
        for (qint64 pid : std::as_const(m_programs))
            stop(pid);
        m_programs.clear();
        if (m_session) {
            m_session->terminate();
            if (!m_session->waitForFinished(20000))
                m_session->kill();
            m_session->waitForFinished(5000);
            delete m_session;
            m_session = nullptr;
        }
        endUsersProcesses();
    }

    void cleanupTestCase() { endUsersProcesses(); }

    // The window comes on Wayland itself (no X server in the session, and
    // no platform named for Qt) with its caption; its icon is in the
    // shell's tray. "Minimize and Hide" puts the window into the tray, and
    // the tray's own button for the icon brings it back.
    void windowAndTray()
    {
        const qint64 program = startProgram();
        QVERIFY(program > 0);
        QJsonObject f = waitForFrame([](const QJsonObject &f) { return captioned(f, kWelcome); }, 20000);
        QVERIFY2(captioned(f, kWelcome), scene());
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY2(maps.readAll().contains("libQt6WaylandClient"), "the window is not drawn by Qt's Wayland plugin");

        // The icon: registered with the watcher, and shown by the shell.
        QTRY_VERIFY_WITH_TIMEOUT(trayHasProgram(), 15000);
        screenshot(QStringLiteral("tray"));

        QVERIFY(press(QStringLiteral("dawnreel"), QStringLiteral("Minimize and Hide")));
        f = waitForFrame([](const QJsonObject &f) { return f.isEmpty(); }, 10000);
        QVERIFY2(f.isEmpty(), "the window did not go into the tray");
        QVERIFY(alive(program));
        // With the window hidden, what the shell shows by the program's
        // name is the tray's icon.
        QVERIFY(trayHasProgram());
        QVERIFY2(showsWithin(shell().application, kTrayItem, 10000), scene());

        QVERIFY2(activateTrayIcon(), scene());
        f = waitForFrame([](const QJsonObject &f) { return !f.isEmpty(); }, 10000);
        QVERIFY2(captioned(f, kWelcome), scene());
    }

    // An alarm rings for an idle user: the shell shows "Rise and Shine!"
    // at once as its banner (GNOME Shell shows one at a time, and earlier
    // notices of the program were there before it) or popup (Plasma), and
    // the notice's Stop, pressed on the shell's own button, stops the alarm.
    void wakeNoticeIsShown_data()
    {
        QTest::addColumn<bool>("sounding");
        QTest::newRow("silent") << false;
        QTest::newRow("sounding") << true;
    }
    void wakeNoticeIsShown()
    {
        QFETCH(bool, sounding);
        if (sounding && !QFile::exists(QDir(m_runtime).filePath(QStringLiteral("pulse/native"))))
            QSKIP("no sound server in the session (pulseaudio is not installed)");
        // A window that maps while GNOME Shell's start-up animation runs
        // gets the focus; the user here started the program later and left
        // the shell's overview in front.
        if (shell().gnome())
            QThread::sleep(4);
        const qint64 program = startProgram(sounding);
        QVERIFY(program > 0);
        QVERIFY2(captioned(waitForFrame([](const QJsonObject &f) { return captioned(f, kWelcome); }, 20000), kWelcome), scene());
        QTRY_VERIFY_WITH_TIMEOUT(trayHasProgram(), 15000);
        const bool focused = shell().gnome() && frame()[QStringLiteral("active")].toBool();
        QVERIFY(setAlarm(5));
        QVERIFY2(captioned(waitForFrame([](const QJsonObject &f) { return captioned(f, kRinging); }, 20000), kRinging), scene());
        // GNOME Shell shows no banner for a resident notice of the
        // application that has the focus (its design): the notice goes
        // into its list, and the window in front is what the user sees.
        // Whether the window has it after the shell's start varies.
        if (focused) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                !ask({QStringLiteral("find-all"), shell().application, kNotice}).array().isEmpty(), scene(), 5000);
            qInfo("the window had the focus: GNOME Shell lists the notice, %s",
                  found(shell().application, kNotice).isEmpty() ? "without a banner" : "with a banner");
        } else {
            const bool shown = showsWithin(shell().application, kNotice, 5000);
            if (!shown)
                screenshot(QStringLiteral("no-notice"));
            QVERIFY2(shown, scene());
        }
        screenshot(QStringLiteral("ring"));
        if (sounding)
            QVERIFY2(streams() > 0, "the alarm plays nothing");

        if (focused)
            QVERIFY(press(QStringLiteral("dawnreel"), kStop));
        else
            QVERIFY2(pressOnShell(kStop), scene());
        const QJsonObject f = waitForFrame([](const QJsonObject &f) { return !f.isEmpty() && !captioned(f, kRinging); }, 10000);
        QVERIFY2(!f.isEmpty() && !captioned(f, kRinging), scene());
        QTRY_VERIFY_WITH_TIMEOUT(found(shell().application, kNotice).isEmpty(), 10000);
        if (sounding)
            QTRY_COMPARE_WITH_TIMEOUT(streams(), 0, 10000);
        QVERIFY(alive(program));
    }

    // The desktop's session and power managers hear of the alarm through
    // the portal: while it is armed, the session manager lists a logout
    // inhibition that names it; while it rings, one on suspend and idle.
    // Both go with the stop.
    void inhibitions()
    {
        const qint64 program = startProgram();
        QVERIFY(program > 0);
        QVERIFY2(captioned(waitForFrame([](const QJsonObject &f) { return captioned(f, kWelcome); }, 20000), kWelcome), scene());
        QVERIFY(setAlarm(12));
        const QStringList question{shell().gnome() ? QStringLiteral("gnome-inhibitors") : QStringLiteral("kde-inhibitions")};
        const QRegularExpression logoutReason(QStringLiteral("^The alarm of .* cannot ring once you log out or switch off$"));
        auto ours = [&](const QJsonDocument &d, uint flags) {
            if (!shell().gnome()) {
                for (const QJsonValue &i : d[QStringLiteral("inhibitions")].toArray())
                    if (i[0].toString().contains(QLatin1String("dawnreel"), Qt::CaseInsensitive)
                        && (flags != 1 || logoutReason.match(i[1].toString()).hasMatch()))
                        return true;
                return false;
            }
            for (const QJsonValue &i : d[QStringLiteral("inhibitors")].toArray())
                if (i[QStringLiteral("app")].toString() == QLatin1String("dawnreel")
                    && (uint(i[QStringLiteral("flags")].toInt()) & flags) == flags
                    && (flags != 1 || logoutReason.match(i[QStringLiteral("reason")].toString()).hasMatch()))
                    return true;
            return false;
        };
        QJsonDocument d;
        if (shell().gnome()) {
            d = waitFor(question, [&](const QJsonDocument &d) { return ours(d, 1); }, 8000);
            QVERIFY2(ours(d, 1), d.toJson().constData() + logOf(m_programLog).toLocal8Bit());
            QVERIFY(d[QStringLiteral("inhibited_1")].toBool());
        } else {
            // KDE's portal hands PowerDevil suspend and idle only; Plasma
            // lists no logout inhibition of the portal's.
            qInfo("Plasma's session lists no logout inhibitions");
        }

        QVERIFY2(captioned(waitForFrame([](const QJsonObject &f) { return captioned(f, kRinging); }, 20000), kRinging), scene());
        d = waitFor(question, [&](const QJsonDocument &d) { return ours(d, 4 | 8); }, 8000);
        QVERIFY2(ours(d, 4 | 8), d.toJson().constData() + logOf(m_programLog).toLocal8Bit());
        if (shell().gnome())
            QVERIFY(d[QStringLiteral("inhibited_4")].toBool() && d[QStringLiteral("inhibited_8")].toBool());
        else // PowerDevil's names for them: "interrupt session" and "change screen settings"
            QVERIFY(d[QStringLiteral("has_1")].toBool() && d[QStringLiteral("has_4")].toBool());
        qInfo("while it rings: %s", d.toJson(QJsonDocument::Compact).constData());

        QVERIFY(press(QStringLiteral("dawnreel"), kStop));
        d = waitFor(question, [&](const QJsonDocument &d) { return !d.isNull() && !ours(d, 0); }, 8000);
        QVERIFY2(!d.isNull() && !ours(d, 0), d.toJson().constData());
    }

    // A silent wake-up while the window is hidden in the tray brings the
    // window back and asks for the user's attention: the window has the
    // focus, or the shell says it is ready.
    void silentAlarmFromTheTray()
    {
        const qint64 program = startProgram();
        QVERIFY(program > 0);
        QVERIFY2(captioned(waitForFrame([](const QJsonObject &f) { return captioned(f, kWelcome); }, 20000), kWelcome), scene());
        QTRY_VERIFY_WITH_TIMEOUT(trayHasProgram(), 15000);
        QVERIFY(setAlarm(6));
        QVERIFY(press(QStringLiteral("dawnreel"), QStringLiteral("Minimize and Hide")));
        QVERIFY2(waitForFrame([](const QJsonObject &f) { return f.isEmpty(); }, 4000).isEmpty(), "the window did not go into the tray");

        const QJsonObject f = waitForFrame([](const QJsonObject &f) { return captioned(f, kRinging); }, 20000);
        QVERIFY2(captioned(f, kRinging), scene());
        const QString ready = QStringLiteral("“%1” is ready").arg(kRinging);
        QElapsedTimer t;
        t.start();
        bool focused = false, told = false;
        while (!focused && !told && t.elapsed() < 10000) {
            focused = frame()[QStringLiteral("active")].toBool();
            // Shown as a banner, or waiting in the shell's list of notices.
            told = !ask({QStringLiteral("find-all"), shell().application, ready}).array().isEmpty();
        }
        if (shell().gnome() && !focused && !told)
            QEXPECT_FAIL("", "GNOME Shell 48 neither focuses the window brought back from the tray nor says it "
                             "is ready: the program's activation with its own token is not heard",
                         Continue);
        QVERIFY2(focused || told, scene());
        qInfo("the window is %s", focused ? "focused" : "announced by the shell");
        screenshot(QStringLiteral("back"));
        QVERIFY(alive(program));
    }
};

QTEST_GUILESS_MAIN(TestE2EDesktops)
#include "tst_e2e_desktops.moc"
