// The real program with a session bus that takes the connection and never
// answers (a bus daemon stopped or stuck): libdbus would wait 25 s for its
// answer, and Qt connects on the window's thread while the window is built.
// The window comes as with a bus that answers, the icon docks in the X11
// tray, the program says on stderr that the bus is left alone, and SIGTERM
// ends it with exit code 0. Beside it the same start with a bus that
// answers; the time to the window is printed for both (bench_silentbus
// holds the figure).
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::runProgram;

class TestE2ESilentBus : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    testsupport::VirtualDisplay m_display;
    QProcessEnvironment m_env;
    QString m_exe;
    QString m_cue;
    testsupport::ForkedSessionBus m_bus;
    // A listening socket that nothing reads from: the kernel completes each
    // connection, and no answer ever comes.
    int m_silent = -1;
    QString m_silentPath;
    QList<int> m_held;

    // The connections made to the silent bus so far.
    int silentConnections()
    {
        for (int fd; (fd = ::accept4(m_silent, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            m_held.append(fd);
        return int(m_held.size());
    }

    int trayIcons() const
    {
        const QString tree = runProgram(QStringLiteral("xwininfo"), {"-root", "-tree"}, m_env);
        return int(tree.count(QRegularExpression(
            QStringLiteral("\"Dawnreel 4\\.0\": \\(\"[^\"]*\" \"Dawnreel 4\\.0\"\\)\\s+\\d+x\\d+"))));
    }

private slots:
    void initTestCase()
    {
        m_exe = qEnvironmentVariable("DAWNREEL_EXE");
        if (m_exe.isEmpty()
            || !testsupport::haveAll({QStringLiteral("Xvfb"), QStringLiteral("xdotool"),
                                      QStringLiteral("xwininfo"), QStringLiteral("dbus-daemon"),
                                      QStringLiteral("trayer")})) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("Xvfb, xdotool, xwininfo, dbus-daemon, trayer or the program is missing");
            QSKIP("no Xvfb, xdotool, xwininfo, dbus-daemon or trayer here");
        }
        QVERIFY(m_display.start(m_dir.filePath(QStringLiteral("run"))));
        m_env = m_display.env;
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        m_cue = testsupport::makeToneDisc(m_dir.path(), 2, 3);
        QVERIFY(!m_cue.isEmpty());
        m_env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), m_cue);

        QVERIFY(m_bus.start(m_env));

        m_silentPath = m_dir.filePath(QStringLiteral("silent-bus"));
        m_silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_silentPath);
        QVERIFY(m_silent >= 0 && size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(m_silent, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
        QVERIFY(::listen(m_silent, 64) == 0);
    }
    void cleanupTestCase()
    {
        m_bus.stop();
        for (int fd : m_held)
            ::close(fd);
        if (m_silent >= 0)
            ::close(m_silent);
        m_display.stop();
    }

    void windowComesAndEnds_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("a session bus that answers") << true;
        QTest::newRow("a session bus that never answers") << false;
    }
    void windowComesAndEnds()
    {
        QFETCH(bool, answers);
        QProcess trayer;
        trayer.setProcessEnvironment(m_env);
        trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                "--width", "120", "--height", "24"});
        QVERIFY(trayer.waitForStarted());
        auto stopTrayer = qScopeGuard([&] {
            trayer.terminate();
            trayer.waitForFinished(3000);
        });
        QElapsedTimer panel;
        panel.start();
        while (runProgram(QStringLiteral("xdotool"), {"search", "--name", "^panel$"}, m_env).isEmpty()
               && panel.elapsed() < 10000)
            QThread::msleep(50);

        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   answers ? m_bus.address : QStringLiteral("unix:path=") + m_silentPath);
        QProcess program;
        program.setProcessEnvironment(env);
        QElapsedTimer since;
        since.start();
        program.start(m_exe, {});
        QVERIFY(program.waitForStarted());
        auto kill = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(3000);
            }
        });
        // Well before libdbus's 25 s.
        QString window;
        while (window.isEmpty() && since.elapsed() < 10000 && program.state() != QProcess::NotRunning) {
            window = runProgram(QStringLiteral("xdotool"),
                                {"search", "--name", "^Welcome to the Dawnreel 4\\.0"}, env);
            if (window.isEmpty())
                QTest::qWait(20);
        }
        const qint64 shownMs = since.elapsed();
        if (window.isEmpty())
            QFAIL(qPrintable(QString::fromLocal8Bit(program.readAllStandardError())));
        qInfo("the window came after %lld ms", shownMs);
        QTRY_COMPARE_WITH_TIMEOUT(trayIcons(), 1, 10000);
        if (!answers)
            QVERIFY(silentConnections() > 0); // the start did look at the silent bus

        program.terminate();
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        const QString told = QStringLiteral("did not answer within");
        QVERIFY2(err.contains(told) == !answers, qPrintable(err));
        if (!answers)
            QVERIFY2(err.contains(m_silentPath), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestE2ESilentBus)
#include "tst_e2e_silentbus.moc"
