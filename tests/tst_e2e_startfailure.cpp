// The real program's failure at start-up, on a display of the test's own:
// with no drive, the "Application Error" box comes, Return closes it and the
// program ends with exit code 1. Started again and again, with a session bus,
// with one that does not answer and with no address at all (libdbus then
// starts a bus for the display, as it does on a desktop that names none), it
// must end so every time, and leave no instance lock behind, also while the
// font database, filled beside the window's build, moves its families. A
// start that ends by a signal leaves a core, and the failure shows every
// thread's stack in it.
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using testsupport::runProgram;

class TestE2EStartFailure : public QObject
{
    Q_OBJECT

    static constexpr int kStarts = 10;

    QString m_exe;
    QTemporaryDir m_dir;
    testsupport::VirtualDisplay m_display;
    QProcessEnvironment m_env;
    testsupport::ForkedSessionBus m_bus;

    // The window's id, or none when the time ran out or the program ended
    // first (the wait between looks is where QProcess learns of its end).
    static QString waitForWindow(const QString &namePattern, QProcess &program,
                                 const QProcessEnvironment &env, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && program.state() != QProcess::NotRunning) {
            const QString out =
                runProgram(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--name"), namePattern}, env);
            if (!out.isEmpty())
                return out.section(QLatin1Char('\n'), 0, 0);
            program.waitForFinished(50);
        }
        return {};
    }

    // A runtime directory of a start's own (the owner's alone): no bus
    // socket in it, and no instance lock of the start before.
    QString runtimeDir(const QString &name) const
    {
        const QString dir = m_dir.filePath(name);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return dir;
    }

    // Every thread's stack in the core that a start ended by a signal left
    // in its working directory (where the system writes cores to a file
    // named after "core"); otherwise a word on why there is none.
    QString stacksOf(const QString &workDir) const
    {
        const QStringList cores = QDir(workDir).entryList({QStringLiteral("core*")}, QDir::Files);
        if (cores.isEmpty()) {
            QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
            pattern.open(QIODevice::ReadOnly);
            return QStringLiteral("(no core in %1; the system's core_pattern is \"%2\")")
                .arg(workDir, QString::fromLocal8Bit(pattern.readAll()).trimmed());
        }
        if (QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
            return QStringLiteral("(a core is in %1; no gdb here to read it)").arg(workDir);
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(QStringLiteral("gdb"),
                  {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                   QStringLiteral("thread apply all bt 30"), m_exe, QDir(workDir).filePath(cores.first())});
        gdb.waitForFinished(120000);
        return QString::fromLocal8Bit(gdb.readAll());
    }

    // One start with no drive: the box, Return, and the end with exit code 1.
    // What the start wrote to its error output goes to errorOutput.
    void startAndFail(const QProcessEnvironment &env, const QString &workDir, int start,
                      QString *errorOutput = nullptr)
    {
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(workDir);
        program.setChildProcessModifier([] {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
        });
        program.start(m_exe, {});
        QVERIFY(program.waitForStarted());
        const QString id = waitForWindow(QStringLiteral("^Application Error$"), program, env);
        const bool boxCame = !id.isEmpty();
        if (boxCame) {
            runProgram(QStringLiteral("xdotool"),
                       {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, env);
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, env);
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(3000);
                QFAIL(qPrintable(QStringLiteral("start %1: the program did not end after the box").arg(start)));
            }
        }
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        if (errorOutput)
            *errorOutput = err;
        if (program.state() == QProcess::NotRunning && program.exitStatus() != QProcess::NormalExit) {
            // Whole, on the error output: a failure's message is cut short.
            const QString when =
                boxCame ? QStringLiteral("after its box") : QStringLiteral("before its box came");
            const QString report =
                QStringLiteral("start %1 ended by a signal %2; it printed:\n%3\nits threads:\n%4\n")
                    .arg(start)
                    .arg(when, err, stacksOf(workDir));
            std::fputs(report.toLocal8Bit().constData(), stderr);
            QFAIL(qPrintable(QStringLiteral("start %1 ended by a signal %2 (its threads are printed above)")
                                 .arg(start)
                                 .arg(when)));
        }
        if (!boxCame) {
            program.kill();
            program.waitForFinished(3000);
            QFAIL(qPrintable(
                QStringLiteral("start %1: no Application Error box; it printed:\n%2").arg(start).arg(err)));
        }
        QVERIFY2(program.exitCode() == 1, qPrintable(QStringLiteral("start %1 ended with %2; it printed:\n%3")
                                                         .arg(start)
                                                         .arg(program.exitCode())
                                                         .arg(err)));
        // The instance lock went with it: the next start is the first copy.
        const QString lock = QDir(env.value(QStringLiteral("XDG_RUNTIME_DIR")))
                                 .filePath(QFileInfo(m_exe).fileName() + QStringLiteral(".instance.lock"));
        QVERIFY2(!QFile::exists(lock), qPrintable(QStringLiteral("start %1 left %2").arg(start).arg(lock)));
    }

private slots:
    void initTestCase()
    {
        m_exe = qEnvironmentVariable("DAWNREEL_EXE");
        const bool haveX = !m_exe.isEmpty()
                           && testsupport::haveAll({QStringLiteral("Xvfb"), QStringLiteral("xdotool"),
                                                    QStringLiteral("dbus-daemon")});
        if (!haveX) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("Xvfb, xdotool, dbus-daemon or the program is missing");
            QSKIP("no Xvfb, xdotool or dbus-daemon here");
        }
        QVERIFY(m_display.start(m_dir.filePath(QStringLiteral("run"))));
        m_env = m_display.env;
        QVERIFY(m_bus.start(m_env));
    }

    void cleanupTestCase()
    {
        m_bus.stop();
        m_display.stop();
    }

    void noDriveEndsWithOne_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::addColumn<bool>("familiesMove");
        QTest::newRow("no session bus") << false << false;
        QTest::newRow("a session bus") << true << false;
        // The warm-up thread fills the font database while the window is
        // built on the main one. Here the database's family array moves each
        // time it grows there, and the filling waits 3 ms with the old array
        // freed: a look at the families on the main thread that does not
        // take the database's lock finds the freed array and crashes.
        QTest::newRow("font families moving beside the window's build") << false << true;
    }

    void noDriveEndsWithOne()
    {
        QFETCH(bool, sessionBus);
        QFETCH(bool, familiesMove);
        QProcessEnvironment env = m_env;
        if (familiesMove) {
            const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
            env.insert(QStringLiteral("LD_PRELOAD"),
                       preload.isEmpty() ? QStringLiteral(DAWNREEL_FONT_FAMILY_RACE)
                                         : QStringLiteral(DAWNREEL_FONT_FAMILY_RACE ":") + preload);
        }
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), QStringLiteral("/nonexistent/drive"));
        // Without a bus: an address that nothing answers.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   sessionBus ? m_bus.address
                              : QStringLiteral("unix:path=/nonexistent/dawnreel-no-session-bus"));
        int holds = 0;
        for (int i = 0; i < kStarts; ++i) {
            const QString runtime =
                runtimeDir(QStringLiteral("start%1%2%3").arg(sessionBus).arg(familiesMove).arg(i));
            QVERIFY(QFileInfo(runtime).isDir());
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            QString err;
            startAndFail(env, runtime, i + 1, &err);
            if (QTest::currentTestFailed())
                return;
            holds += int(err.count(QLatin1String("held the font families' array")));
        }
        // Not one start whose warm-up filled the database while the window
        // was built would leave the row proving nothing.
        if (familiesMove)
            QVERIFY2(holds > 0,
                     "in no start did the font database's family array move beside the window's build");
    }

    // No bus address at all, on a display that no bus serves yet: libdbus
    // starts one for the display (dbus-launch) while the window is built,
    // and the program ends with that bus alive. A display of each start's
    // own, so that every start starts a bus; the bus ends with its display.
    void noDriveNoBusAddressEndsWithOne()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty()) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("dbus-launch (dbus-x11) is missing");
            QSKIP("no dbus-launch here");
        }
        for (int i = 0; i < kStarts; ++i) {
            const QString runtime = m_dir.filePath(QStringLiteral("launched%1").arg(i));
            testsupport::VirtualDisplay display;
            QVERIFY(display.start(runtime));
            QProcessEnvironment env = display.env;
            env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), QStringLiteral("/nonexistent/drive"));
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            // dbus-launch notes the bus it starts under the home directory.
            env.insert(QStringLiteral("HOME"), runtime);
            startAndFail(env, runtime, i + 1);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // No display to connect to: Qt says so on the error output, and the start
    // ends with exit code 1 like any failed start, not with an abort.
    void noDisplayEndsWithOne_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("X11, no X server") << "xcb";
        QTest::newRow("Wayland, no compositor") << "wayland";
    }

    void noDisplayEndsWithOne()
    {
        QFETCH(QString, platform);
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":59999"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("dawnreel-no-compositor"));
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), QStringLiteral("/nonexistent/drive"));
        const QString runtime = runtimeDir(QStringLiteral("nodisplay-") + platform);
        QVERIFY(QFileInfo(runtime).isDir());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(runtime);
        program.start(m_exe, {});
        QVERIFY(program.waitForStarted());
        QVERIFY(program.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("it ended by a signal; it printed:\n") + err));
        QCOMPARE(program.exitCode(), 1);
        // Qt's own words for a platform that could not start.
        QVERIFY2(err.contains(QLatin1String("no Qt platform plugin could be initialized")), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestE2EStartFailure)
#include "tst_e2e_startfailure.moc"
