// The real program beside a system bus that takes the connection and never
// answers (a listening socket that nobody reads, as a hung dbus-daemon
// leaves it): nothing on the window's thread waits for it. Against a start
// with no system bus at all, on the same display: the window shows within a
// second of it, an alarm set with real keys arms, and SIGTERM ends the
// program normally and as promptly.
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::runProgram;

class TestE2ESystemBus : public QObject
{
    Q_OBJECT

    QString m_exe;
    QString m_cue;
    QTemporaryDir m_dir;
    testsupport::VirtualDisplay m_display;
    int m_silent = -1; // the socket that listens and never answers
    QString m_silentAddress;

    struct Start
    {
        qint64 shownMs = -1; // from the start to the window
        bool armed = false;  // the title said "Waiting to Ring..." after Set Alarm
        qint64 endedMs = -1; // from SIGTERM to the end
        int exitCode = -1;
        bool normalExit = false;
        QString err;
    };

    QString window(const QString &pattern, QProcess &program, const QProcessEnvironment &env, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && program.state() != QProcess::NotRunning) {
            const QString out = runProgram(QStringLiteral("xdotool"), {"search", "--name", pattern}, env);
            if (!out.isEmpty())
                return out.section(QLatin1Char('\n'), 0, 0);
            program.waitForFinished(20);
        }
        return {};
    }

    // One start with the system bus at `address`: the window, track 2 and
    // 7:05:00 typed (each digit moves the focus on; the last one to Set
    // Alarm, which the space bar presses), then SIGTERM.
    Start start(const QString &address, const QString &name)
    {
        Start s;
        QProcessEnvironment env = m_display.env;
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/dawnreel-no-session-bus"));
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), m_cue);
        const QString runtime = m_dir.filePath(name);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess program;
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        program.start(m_exe, {});
        if (!program.waitForStarted())
            return s;
        const QString id = window(QStringLiteral("^Welcome to the Dawnreel 4\\.0"), program, env, 15000);
        if (!id.isEmpty()) {
            s.shownMs = clock.elapsed();
            runProgram(QStringLiteral("xdotool"), {"windowfocus", "--sync", id}, env);
            for (const char *key : {"2", "7", "5", "0", "space"}) {
                runProgram(QStringLiteral("xdotool"), {"key", QString::fromLatin1(key)}, env);
                QTest::qWait(250);
            }
            s.armed = !window(QStringLiteral("^Waiting to Ring\\.\\.\\.$"), program, env, 5000).isEmpty();
            QTest::qWait(1000); // the buses are opened meanwhile, on their thread
        }
        QElapsedTimer end;
        end.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        if (program.waitForFinished(30000)) {
            s.endedMs = end.elapsed();
            s.exitCode = program.exitCode();
            s.normalExit = program.exitStatus() == QProcess::NormalExit;
        } else {
            program.kill();
            program.waitForFinished(3000);
        }
        s.err = QString::fromLocal8Bit(program.readAllStandardError());
        return s;
    }

private slots:
    void initTestCase()
    {
        m_exe = qEnvironmentVariable("DAWNREEL_EXE");
        if (m_exe.isEmpty() || !testsupport::haveAll({QStringLiteral("Xvfb"), QStringLiteral("xdotool")})) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("Xvfb, xdotool or the program is missing");
            QSKIP("no Xvfb or xdotool here");
        }
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("disc"))));
        m_cue = testsupport::makeToneDisc(m_dir.filePath(QStringLiteral("disc")), 3, 6);
        QVERIFY(!m_cue.isEmpty());
        QVERIFY(m_display.start(m_dir.filePath(QStringLiteral("run"))));
        // Listens, and is never read: the kernel completes each connection
        // into the backlog, and the client waits for an answer that never
        // comes.
        const QString path = m_dir.filePath(QStringLiteral("silent-bus"));
        m_silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(m_silent >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        QVERIFY(size_t(p.size()) < sizeof addr.sun_path);
        memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        QVERIFY(::bind(m_silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(m_silent, 64) == 0);
        m_silentAddress = QStringLiteral("unix:path=") + path;
    }

    void cleanupTestCase()
    {
        if (m_silent >= 0)
            ::close(m_silent);
        m_display.stop();
    }

    void silentSystemBusHoldsNothingUp()
    {
        const Start plain = start(QStringLiteral("unix:path=/nonexistent/dawnreel-no-system-bus"), "plain");
        QVERIFY2(
            plain.shownMs >= 0 && plain.armed && plain.normalExit && plain.exitCode == 0,
            qPrintable(QStringLiteral("the start without a system bus failed; it printed:\n") + plain.err));
        const Start silent = start(m_silentAddress, "silent");
        qInfo("window shown after %lld ms (no system bus: %lld ms); SIGTERM ended it after %lld ms (%lld ms)",
              silent.shownMs, plain.shownMs, silent.endedMs, plain.endedMs);
        QVERIFY2(silent.shownMs >= 0, qPrintable(QStringLiteral("no window; it printed:\n") + silent.err));
        QVERIFY2(
            silent.shownMs <= plain.shownMs + 1000,
            qPrintable(QStringLiteral("the window came %1 ms after the start, %2 ms without a system bus")
                           .arg(silent.shownMs)
                           .arg(plain.shownMs)));
        QVERIFY2(silent.armed,
                 qPrintable(QStringLiteral("Set Alarm did not arm; it printed:\n") + silent.err));
        QVERIFY2(silent.endedMs >= 0 && silent.normalExit && silent.exitCode == 0,
                 qPrintable(QStringLiteral("SIGTERM did not end it normally within 30 s; it printed:\n")
                            + silent.err));
        QVERIFY2(silent.endedMs <= plain.endedMs + 1000,
                 qPrintable(QStringLiteral("SIGTERM ended it after %1 ms, %2 ms without a system bus")
                                .arg(silent.endedMs)
                                .arg(plain.endedMs)));
    }
};

QTEST_GUILESS_MAIN(TestE2ESystemBus)
#include "tst_e2e_systembus.moc"
