// The real program's failure at start-up, on a display of the test's own:
// with no drive, the "Application Error" box comes, Return closes it and the
// program ends with exit code 1. Started again and again, with and without a
// session bus, it must end so every time (a teardown that races with a
// thread of the start-up ends in an abort once in many starts).
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

using testsupport::runProgram;

class TestE2EStartFailure : public QObject
{
    Q_OBJECT

    static constexpr int kStarts = 10;

    QString m_exe;
    QTemporaryDir m_dir;
    testsupport::VirtualDisplay m_display;
    QProcessEnvironment m_env;
    qint64 m_busPid = 0;
    QString m_busAddress;

    QString waitForWindow(const QString &namePattern, const QProcess &program, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs && program.state() != QProcess::NotRunning) {
            const QString out =
                runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), namePattern},
                           m_env);
            if (!out.isEmpty())
                return out.section(QLatin1Char('\n'), 0, 0);
            QThread::msleep(50);
        }
        return {};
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
        QProcess bus;
        bus.setProcessEnvironment(m_env);
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--fork", "--print-address=1", "--print-pid=1"});
        QVERIFY(bus.waitForFinished(10000));
        const QStringList out =
            QString::fromUtf8(bus.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(out.size(), 2);
        m_busAddress = out.at(0);
        m_busPid = out.at(1).toLongLong();
    }

    void cleanupTestCase()
    {
        if (m_busPid > 0)
            ::kill(pid_t(m_busPid), SIGTERM);
        m_display.stop();
    }

    void noDriveEndsWithOne_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::newRow("no session bus") << false;
        QTest::newRow("a session bus") << true;
    }

    void noDriveEndsWithOne()
    {
        QFETCH(bool, sessionBus);
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), QStringLiteral("/nonexistent/drive"));
        // Without a bus: an address that nothing answers (libdbus would start
        // a bus of its own for the display if none were named).
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   sessionBus ? m_busAddress : QStringLiteral("unix:path=/nonexistent/dawnreel-no-session-bus"));
        for (int i = 0; i < kStarts; ++i) {
            // A runtime directory of each start's own: no bus socket in it,
            // and no instance lock of the start before.
            const QString runtime = m_dir.filePath(QStringLiteral("start%1%2").arg(sessionBus).arg(i));
            QVERIFY(QDir().mkpath(runtime));
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            QProcess program;
            program.setProcessEnvironment(env);
            program.start(m_exe, {});
            QVERIFY(program.waitForStarted());
            const QString id = waitForWindow(QStringLiteral("^Application Error$"), program);
            QVERIFY2(!id.isEmpty(), qPrintable(QStringLiteral("start %1: no Application Error box; it printed:\n%2")
                                                   .arg(i + 1)
                                                   .arg(QString::fromLocal8Bit(program.readAllStandardError()))));
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, m_env);
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, m_env);
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished(3000);
                QFAIL(qPrintable(QStringLiteral("start %1: the program did not end after the box").arg(i + 1)));
            }
            const QString err = QString::fromLocal8Bit(program.readAllStandardError());
            QVERIFY2(program.exitStatus() == QProcess::NormalExit,
                     qPrintable(QStringLiteral("start %1 ended by a signal; it printed:\n%2").arg(i + 1).arg(err)));
            QVERIFY2(program.exitCode() == 1, qPrintable(QStringLiteral("start %1 ended with %2; it printed:\n%3")
                                                             .arg(i + 1)
                                                             .arg(program.exitCode())
                                                             .arg(err)));
        }
    }
};

QTEST_GUILESS_MAIN(TestE2EStartFailure)
#include "tst_e2e_startfailure.moc"
