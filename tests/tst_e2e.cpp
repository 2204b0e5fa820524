// The program as a user meets it: real processes on a virtual X server.
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>

#include <cmath>

namespace {

using testsupport::runProgram;

// Skips a test that needs the accessibility bus where it is missing; with
// DAWNREEL_REQUIRE_X=1 that fails it instead.
#define REQUIRE_ATSPI()                                                                                      \
    do {                                                                                                     \
        if (!haveAtSpi()) {                                                                                  \
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))                                          \
                QFAIL("at-spi2-core, dbus or python3-pyatspi is missing");                                   \
            QSKIP("no accessibility bus here");                                                              \
        }                                                                                                    \
    } while (0)

bool near(QRgb c, int r, int g, int b, int tolerance = 24)
{
    return qAbs(qRed(c) - r) <= tolerance && qAbs(qGreen(c) - g) <= tolerance
           && qAbs(qBlue(c) - b) <= tolerance;
}

} // namespace

class TestE2E : public QObject
{
    Q_OBJECT
    testsupport::VirtualDisplay m_display;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_exe;
    QString m_cue;
    // The assistive tools' sessions play a disc that outlasts their steps: a
    // step finds its control by walking the whole accessible tree, which
    // takes seconds on a busy machine, and a play that ends before "Stop" is
    // pressed leaves Stop disabled, with no action to offer.
    QString m_longCue;

    QStringList windows(const QString &namePattern)
    {
        const QString out = runProgram(QStringLiteral("xdotool"), {"search", "--name", namePattern}, m_env);
        return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
    }
    QString waitForWindow(const QString &namePattern, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            const QStringList ids = windows(namePattern);
            if (!ids.isEmpty())
                return ids.first();
            QThread::msleep(100);
        }
        return {};
    }
    void startProgram(QProcess &p, const QString &exe, const QString &device)
    {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), device);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(exe, {});
        QVERIFY(p.waitForStarted());
    }

    // The height of the menu bar above the window's client area: the first
    // silver row of the outer panel.
    int clientTopOf(const QString &id)
    {
        const QString file = m_dir.filePath(QStringLiteral("top.png"));
        runProgram(QStringLiteral("import"), {"-window", id, file}, m_env);
        const QImage img(file);
        int top = 0;
        while (!img.isNull() && top < 60 && !near(img.pixel(300, top + 5), 192, 192, 192, 8))
            ++top;
        return top;
    }
    void clickAt(const QString &id, int x, int y, int button = 1)
    {
        runProgram(QStringLiteral("xdotool"),
                   {"mousemove", "--window", id, QString::number(x), QString::number(y)}, m_env);
        runProgram(QStringLiteral("xdotool"), {"click", QString::number(button)}, m_env);
    }
    QString mapState(const QString &id)
    {
        const QString info = runProgram(QStringLiteral("xwininfo"), {"-id", id}, m_env);
        return QRegularExpression(QStringLiteral("Map State: (\\w+)")).match(info).captured(1);
    }
    bool waitForMapState(const QString &id, const QString &state, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (mapState(id) != state && t.elapsed() < timeoutMs)
            QThread::msleep(50);
        return mapState(id) == state;
    }
    // The program's visible windows (the main window, its menus, boxes).
    int visibleWindowsOf(const QProcess &p)
    {
        const QString out =
            runProgram(QStringLiteral("xdotool"),
                       {"search", "--onlyvisible", "--pid", QString::number(p.processId())}, m_env);
        return out.isEmpty() ? 0 : int(out.split(QLatin1Char('\n')).size());
    }
    // Chooses the n-th item (1-based) of the main menu "Main" with real keys.
    void chooseMainMenuItem(const QString &id, int clientTop, int n)
    {
        clickAt(id, 20, clientTop / 2);
        QThread::msleep(300);
        QStringList keys{QStringLiteral("key")};
        for (int i = 0; i < n; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        runProgram(QStringLiteral("xdotool"), keys, m_env);
        QThread::msleep(300);
    }
    // The environment of a session script: the program to start, in
    // DAWNREEL_EXE, on the long disc.
    QProcessEnvironment sessionEnv() const
    {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), m_longCue);
        env.insert(QStringLiteral("DAWNREEL_EXE"), m_exe);
        return env;
    }
    // Writes a script of the test's own; empty when it can't.
    QString writeScript(const QString &name, const QByteArray &text)
    {
        QFile f(m_dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return QString();
        return f.fileName();
    }
    static bool haveAtSpi()
    {
        return QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))
               && QFile::exists(QStringLiteral("/usr/bin/python3"))
               && !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
               && QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import pyatspi"}) == 0;
    }
    // Runs the program with accessibility on, in a session bus of its own with
    // an accessibility bus, and the Python script with `args` beside it.
    // Returns the script's exit code; `output` gets what it printed.
    int runUnderAtSpi(const QString &script, const QStringList &args, QString *output)
    {
        const QString session = m_dir.filePath(QStringLiteral("session.sh"));
        QFile sh(session);
        if (!sh.open(QIODevice::WriteOnly))
            return -1;
        sh.write(R"SH(set -u
/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$DAWNREEL_EXE" & app=$!
/usr/bin/python3 "$@"
code=$?
kill $app $bus 2>/dev/null
wait $app 2>/dev/null
exit $code
)SH");
        sh.close();
        QProcess p;
        p.setProcessEnvironment(sessionEnv());
        p.start(QStringLiteral("dbus-run-session"), QStringList{"--", "bash", session, script} + args);
        if (!p.waitForFinished(60000))
            p.kill();
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed() + QLatin1Char('\n')
                  + QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // A helper program on the test's display (tray, window manager).
    bool startHelper(QProcess &p, const QString &program, const QStringList &args)
    {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return false;
        p.setProcessEnvironment(m_env);
        p.start(program, args);
        return p.waitForStarted();
    }
    static void stopHelper(QProcess &p)
    {
        p.terminate();
        if (!p.waitForFinished(3000))
            p.kill();
        p.waitForFinished(1000);
    }

private slots:
    void initTestCase()
    {
        m_exe = qEnvironmentVariable("DAWNREEL_EXE");
        if (m_exe.isEmpty() || !testsupport::haveAll({QStringLiteral("Xvfb"), QStringLiteral("xdotool")})) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("Xvfb, xdotool or the program is missing");
            QSKIP("no Xvfb/xdotool here");
        }
        QVERIFY(m_display.start(m_dir.filePath(QStringLiteral("run"))));
        m_env = m_display.env;
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        m_cue = testsupport::makeToneDisc(m_dir.path(), 3, 3);
        QVERIFY(!m_cue.isEmpty());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("long")));
        m_longCue = testsupport::makeToneDisc(m_dir.filePath(QStringLiteral("long")), 3, 40);
        QVERIFY(!m_longCue.isEmpty());
    }

    void cleanupTestCase() { m_display.stop(); }

    void startUpSecondCopyAndExit()
    {
        QProcess first;
        startProgram(first, m_exe, m_cue);
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY2(!id.isEmpty(), "the window did not show");

        // The caption exactly as the window manager reads it, and the icon name.
        const QString name = runProgram(QStringLiteral("xprop"), {"-id", id, "_NET_WM_NAME"}, m_env);
        QCOMPARE(name, QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Welcome to the Dawnreel 4.0... ( Pick "
                                      "your Wakeup Track First )\""));
        const QString iconName = runProgram(QStringLiteral("xprop"), {"-id", id, "_NET_WM_ICON_NAME"}, m_env);
        QCOMPARE(iconName, QStringLiteral("_NET_WM_ICON_NAME(UTF8_STRING) = \"Dawnreel 4.0\""));

        // Centred on the 1024 x 768 screen.
        const QString geometry = runProgram(QStringLiteral("xdotool"), {"getwindowgeometry", id}, m_env);
        const auto m = QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(geometry);
        QVERIFY2(m.hasMatch(), qPrintable(geometry));
        const int x = m.captured(1).toInt(), y = m.captured(2).toInt(), w = m.captured(3).toInt(),
                  h = m.captured(4).toInt();
        QCOMPARE(w, 608);
        QVERIFY(qAbs(x + w / 2 - 512) <= 2);
        QVERIFY(qAbs(y + h / 2 - 384) <= 2);

        // The layout in a screenshot: find the black time field, then check
        // the controls around it at their described places.
        QThread::msleep(1500); // a tick has written the time
        const QString shot = QDir(qEnvironmentVariable("DAWNREEL_BUILD_DIR", m_dir.path()))
                                 .filePath(QStringLiteral("e2e-window.png"));
        runProgram(QStringLiteral("import"), {"-window", id, shot}, m_env);
        QImage img(shot);
        QVERIFY2(!img.isNull(), qPrintable(shot));
        QCOMPARE(img.width(), 608);
        int top = -1; // the time field's top edge
        for (int yy = 150; yy < img.height() && top < 0; ++yy)
            if (near(img.pixel(45, yy), 0, 0, 0, 8) && near(img.pixel(80, yy), 0, 0, 0, 8))
                top = yy;
        QVERIFY(top > 0);
        const int clientTop = top - (60 + 184 + 24); // Panel3 + GroupBox1 + Edit2
        QVERIFY2(clientTop >= 0 && clientTop < 40, qPrintable(QString::number(clientTop)));
        QVERIFY(near(img.pixel(40, clientTop + 60 + 184 + 56 + 3), 0, 0, 0, 8));        // Edit1, black
        QVERIFY(near(img.pixel(14 + 8 + 84, clientTop + 60 + 5 + 27 + 2), 0, 0, 0, 8)); // SpinEdit4, black
        QVERIFY(
            near(img.pixel(14 + 8 + 4, clientTop + 60 + 152 + 20), 128, 0, 128, 40)); // NetGradient1, purple
        QVERIFY(near(img.pixel(300, clientTop + 5), 192, 192, 192, 8));               // Panel1, silver
        // The title row reads navy text somewhere in its clear middle.
        bool navy = false;
        for (int xx = 14 + 180; xx < 14 + 400 && !navy; ++xx)
            for (int yy = clientTop + 15 + 8; yy < clientTop + 15 + 26 && !navy; ++yy)
                navy = near(img.pixel(xx, yy), 0, 0, 128, 40);
        QVERIFY(navy);

        // A second copy ends at once with 0 and shows nothing.
        const int windowsBefore = windows(QStringLiteral(".*")).size();
        QProcess second;
        QElapsedTimer t;
        t.start();
        startProgram(second, m_exe, m_cue);
        QVERIFY(second.waitForFinished(5000));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(windows(QStringLiteral(".*")).size(), windowsBefore);
        QCOMPARE(windows(QStringLiteral("^Welcome to the Dawnreel")).size(), 1);
        QCOMPARE(first.state(), QProcess::Running);

        // The same program under another file name is no second copy.
        const QString other = m_dir.filePath(QStringLiteral("dawnreel-copy"));
        QFile::remove(other);
        QVERIFY(QFile::copy(m_exe, other));
        QProcess third;
        startProgram(third, other, m_cue);
        QElapsedTimer t3;
        t3.start();
        while (windows(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).size() < 2 && t3.elapsed() < 15000)
            QThread::msleep(100);
        QCOMPARE(windows(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).size(), 2);
        third.terminate();
        QVERIFY(third.waitForFinished(5000));

        // "Exit" ends the first copy with 0, and a new start runs normally.
        const int exitX = 14 + 414 + 75, exitY = clientTop + 60 + 14 + 15;
        runProgram(QStringLiteral("xdotool"),
                   {"mousemove", "--window", id, QString::number(exitX), QString::number(exitY)}, m_env);
        runProgram(QStringLiteral("xdotool"), {"click", "1"}, m_env);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);

        QProcess again;
        startProgram(again, m_exe, m_cue);
        QVERIFY(!waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).isEmpty());
        again.terminate();
        QVERIFY(again.waitForFinished(5000));
    }

    // Set Alarm shows the analog clock with the current time; a click on it
    // opens the calendar over it, a click in the calendar closes it again.
    void clockShowsTheTimeAndOpensTheCalendar()
    {
        QProcess p;
        startProgram(p, m_exe, m_cue);
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        auto shot = [&] {
            const QString file = m_dir.filePath(QStringLiteral("clock.png"));
            runProgram(QStringLiteral("import"), {"-window", id, file}, m_env);
            return QImage(file);
        };
        auto click = [&](int x, int y) {
            runProgram(QStringLiteral("xdotool"),
                       {"mousemove", "--window", id, QString::number(x), QString::number(y)}, m_env);
            runProgram(QStringLiteral("xdotool"), {"click", "1"}, m_env);
        };
        QThread::msleep(800); // painted
        // The menu bar's height: the first silver row of the outer panel.
        QImage img = shot();
        int clientTop = 0;
        while (clientTop < 60 && !near(img.pixel(300, clientTop + 5), 192, 192, 192, 8))
            ++clientTop;
        QVERIFY(clientTop < 60);

        click(14 + 256 + 24 + 60, clientTop + 60 + 50 + 32 + 20); // "Set Alarm"
        QVERIFY(!waitForWindow(QStringLiteral("^Waiting to Ring\\.\\.\\.$"), 5000).isEmpty());
        QThread::msleep(600);
        const QTime now = QTime::currentTime();
        img = shot();
        img.save(QDir(qEnvironmentVariable("DAWNREEL_BUILD_DIR", m_dir.path()))
                     .filePath(QStringLiteral("e2e-clock.png")));
        qInfo("clock captured at %s", qPrintable(now.toString()));
        // Find the face by its olive square, which starts 4 pixels into the clock.
        QPoint clock(-1, -1);
        for (int yy = clientTop + 70; yy < clientTop + 110 && clock.x() < 0; ++yy)
            for (int xx = 135; xx < 165 && clock.x() < 0; ++xx)
                if (near(img.pixel(xx, yy), 128, 128, 0, 8))
                    clock = QPoint(xx - 4, yy - 4);
        QVERIFY2(clock.x() >= 0, "no clock face");
        QCOMPARE(clock.x(), 14 + 8 + 125); // AMClock1 in GroupBox2 in Panel3
        const QPoint centre = clock + QPoint(53, 53);
        // The minute hand stands where the minute says (whole minutes, 6 degrees
        // each): black pixels along its direction inside the numerals.
        const double minuteAngle = now.minute() * 6.0 * M_PI / 180.0;
        bool dark = false;
        for (int r = 22; r <= 28 && !dark; ++r)
            for (int dx = -1; dx <= 1 && !dark; ++dx)
                for (int dy = -1; dy <= 1 && !dark; ++dy) {
                    const QRgb c = img.pixel(centre
                                             + QPoint(qRound(r * std::sin(minuteAngle)) + dx,
                                                      qRound(-r * std::cos(minuteAngle)) + dy));
                    dark = qRed(c) < 80 && qGreen(c) < 80 && qBlue(c) < 80;
                }
        QVERIFY2(dark || now.second() == 0, "no minute hand where the time says");

        click(clock.x() + 53, clock.y() + 30); // the clock: the calendar opens over it
        QThread::msleep(500);
        img = shot();
        QVERIFY(!near(img.pixel(clock + QPoint(6, 6)), 128, 128, 0, 8));
        click(clock.x() + 50, clock.y() + 70); // a day in the calendar closes it
        QThread::msleep(500);
        img = shot();
        QVERIFY(near(img.pixel(clock + QPoint(6, 6)), 128, 128, 0, 8));

        p.terminate();
        QVERIFY(p.waitForFinished(5000));
    }

    // With a notification area on the screen, the icon is there while the
    // program runs, a second copy adds none, and it leaves with the program.
    void trayIconLivesWithTheProgram()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("trayer is missing");
            QSKIP("no trayer here");
        }
        QProcess trayer;
        trayer.setProcessEnvironment(m_env);
        trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                "--width", "120", "--height", "24"});
        QVERIFY(trayer.waitForStarted());
        QVERIFY(!waitForWindow(QStringLiteral("^panel$")).isEmpty());
        auto trayIcons = [&] {
            // The icon is a small window of ours embedded in the tray's panel.
            const QString tree = runProgram(QStringLiteral("xwininfo"), {"-root", "-tree"}, m_env);
            return int(tree.count(QRegularExpression(
                QStringLiteral("\"Dawnreel 4\\.0\": \\(\"[^\"]*\" \"Dawnreel 4\\.0\"\\)\\s+\\d+x\\d+"))));
        };
        auto waitForIcons = [&](int n) {
            QElapsedTimer t;
            t.start();
            while (trayIcons() != n && t.elapsed() < 10000)
                QThread::msleep(100);
            return trayIcons();
        };
        QCOMPARE(trayIcons(), 0);

        QProcess first;
        startProgram(first, m_exe, m_cue);
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        QCOMPARE(waitForIcons(1), 1);

        QProcess second;
        startProgram(second, m_exe, m_cue);
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
        QThread::msleep(300);
        QCOMPARE(trayIcons(), 1);

        // The pop-up menu's "Exit" and the others end with the window; the
        // close button here, as the window manager's would.
        QThread::msleep(800);
        const QImage img = [&] {
            const QString file = m_dir.filePath(QStringLiteral("tray.png"));
            runProgram(QStringLiteral("import"), {"-window", id, file}, m_env);
            return QImage(file);
        }();
        int clientTop = 0;
        while (clientTop < 60 && !near(img.pixel(300, clientTop + 5), 192, 192, 192, 8))
            ++clientTop;
        runProgram(QStringLiteral("xdotool"),
                   {"mousemove", "--window", id, QString::number(14 + 414 + 75),
                    QString::number(clientTop + 60 + 14 + 15)},
                   m_env);
        runProgram(QStringLiteral("xdotool"), {"click", "1"}, m_env);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(waitForIcons(0), 0);

        trayer.terminate();
        trayer.waitForFinished(3000);
    }

    // With an XEmbed notification area: "Minimize and Hide" takes the window
    // off the screen, a click on the icon brings it back, a right click on it
    // opens the pop-up menu, whose "Show" shows the window.
    void hideIntoTrayAndBack()
    {
        QProcess trayer;
        if (!startHelper(trayer, QStringLiteral("trayer"),
                         {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                          "--height", "24"})) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("trayer is missing");
            QSKIP("no trayer here");
        }
        QVERIFY(!waitForWindow(QStringLiteral("^panel$")).isEmpty());
        QProcess p;
        startProgram(p, m_exe, m_cue);
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        // The icon: a window of ours in the tray's panel, with its place on the screen.
        QPoint icon;
        QElapsedTimer t;
        t.start();
        const QRegularExpression iconLine(
            QStringLiteral("\"Dawnreel 4\\.0\": \\(\"[^\"]*\" \"Dawnreel "
                           "4\\.0\"\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
        while (icon.isNull() && t.elapsed() < 10000) {
            const auto m = iconLine.match(runProgram(QStringLiteral("xwininfo"), {"-root", "-tree"}, m_env));
            if (m.hasMatch())
                icon = QPoint(m.captured(3).toInt() + m.captured(1).toInt() / 2,
                              m.captured(4).toInt() + m.captured(2).toInt() / 2);
            else
                QThread::msleep(100);
        }
        QVERIFY2(!icon.isNull(), "no tray icon");
        QThread::msleep(500);
        const int top = clientTopOf(id);
        QVERIFY(top < 60);
        auto clickIcon = [&](int button) {
            runProgram(QStringLiteral("xdotool"),
                       {"mousemove", QString::number(icon.x()), QString::number(icon.y())}, m_env);
            runProgram(QStringLiteral("xdotool"), {"click", QString::number(button)}, m_env);
        };

        // A right click while the window shows: one menu opens, and stays.
        const int shown = visibleWindowsOf(p);
        clickIcon(3);
        t.restart();
        while (visibleWindowsOf(p) == shown && t.elapsed() < 5000)
            QThread::msleep(50);
        QThread::msleep(300);
        QCOMPARE(visibleWindowsOf(p), shown + 1);
        runProgram(QStringLiteral("xdotool"), {"key", "Escape"}, m_env);
        t.restart();
        while (visibleWindowsOf(p) != shown && t.elapsed() < 5000)
            QThread::msleep(50);
        QCOMPARE(visibleWindowsOf(p), shown);

        clickAt(id, 358, top + 290); // "Minimize and Hide"
        QVERIFY2(waitForMapState(id, QStringLiteral("IsUnMapped")), qPrintable(mapState(id)));
        QVERIFY(windows(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).contains(id));

        clickIcon(1);
        QVERIFY2(waitForMapState(id, QStringLiteral("IsViewable")), qPrintable(mapState(id)));

        clickAt(id, 358, top + 290);
        QVERIFY(waitForMapState(id, QStringLiteral("IsUnMapped")));
        const int hidden = visibleWindowsOf(p); // the icon's own window
        clickIcon(3);                           // the pop-up menu opens at the pointer
        t.restart();
        while (visibleWindowsOf(p) == hidden && t.elapsed() < 5000)
            QThread::msleep(50);
        QCOMPARE(visibleWindowsOf(p), hidden + 1);
        QCOMPARE(mapState(id), QStringLiteral("IsUnMapped"));
        QThread::msleep(300);
        // Its first item, "Show", lies just below and right of the pointer.
        runProgram(QStringLiteral("xdotool"),
                   {"mousemove", QString::number(icon.x() + 25), QString::number(icon.y() + 10)}, m_env);
        QThread::msleep(200);
        runProgram(QStringLiteral("xdotool"), {"click", "1"}, m_env);
        QVERIFY2(waitForMapState(id, QStringLiteral("IsViewable")), qPrintable(mapState(id)));

        // The tray ends while the window is hidden in it: the window comes back.
        clickAt(id, 358, top + 290);
        QVERIFY(waitForMapState(id, QStringLiteral("IsUnMapped")));
        stopHelper(trayer);
        QVERIFY2(waitForMapState(id, QStringLiteral("IsViewable"), 5000), qPrintable(mapState(id)));

        p.terminate();
        QVERIFY(p.waitForFinished(5000));
    }

    // Where a StatusNotifierItem watcher runs (KDE Plasma, GNOME with the
    // AppIndicator extension), the icon registers with it over D-Bus; the
    // hide commands hide the window, and the host's Activate (a left click)
    // brings it back, its ContextMenu (a right click) opens the pop-up menu.
    void statusNotifierItemPath()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty()
            || QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "from gi.repository import Gio"})
                   != 0) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("dbus or python3-gi is missing");
            QSKIP("no D-Bus tools here");
        }
        QDir dir(m_dir.filePath(QStringLiteral("sni")));
        dir.removeRecursively();
        QVERIFY(dir.mkpath(QStringLiteral(".")));
        QFile watcher(dir.filePath(QStringLiteral("watcher.py")));
        QVERIFY(watcher.open(QIODevice::WriteOnly));
        // A bare watcher with a host, as a desktop's panel provides it; it
        // writes each registered item's bus name and path to a file.
        watcher.write(R"PY(import sys
from gi.repository import Gio, GLib
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""
items = []
def call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        item = params.unpack()[0]
        if item.startswith("/"):
            service, path = sender, item
        else:
            service, path = item, "/StatusNotifierItem"
        items.append(service + path)
        with open(sys.argv[1], "a") as f:
            f.write(service + " " + path + "\n")
    invocation.return_value(None)
def get(conn, sender, path, iface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", info.interfaces[0], call, get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
)PY");
        watcher.close();
        QFile sh(dir.filePath(QStringLiteral("session.sh")));
        QVERIFY(sh.open(QIODevice::WriteOnly));
        sh.write(R"SH(set -u
d=$1
/usr/bin/python3 "$d/watcher.py" "$d/items" & w=$!
for i in $(seq 50); do dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break; sleep 0.1; done
echo "$DBUS_SESSION_BUS_ADDRESS" > "$d/bus"
"$DAWNREEL_EXE" & app=$!
while [ ! -e "$d/stop" ]; do sleep 0.1; done
kill $app $w 2>/dev/null
wait $app 2>/dev/null
exit 0
)SH");
        sh.close();
        QProcess session;
        session.setProcessEnvironment(sessionEnv());
        session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        session.start(QStringLiteral("dbus-run-session"), {"--", "bash", sh.fileName(), dir.path()});
        QVERIFY(session.waitForStarted());
        auto stop = qScopeGuard([&] {
            QFile(dir.filePath(QStringLiteral("stop"))).open(QIODevice::WriteOnly);
            if (!session.waitForFinished(10000))
                session.kill();
        });

        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        QElapsedTimer t;
        t.start();
        QFile items(dir.filePath(QStringLiteral("items")));
        while (!items.exists() && t.elapsed() < 10000)
            QThread::msleep(100);
        QVERIFY2(items.open(QIODevice::ReadOnly), "the icon did not register with the watcher");
        const QStringList item = QString::fromUtf8(items.readLine()).trimmed().split(QLatin1Char(' '));
        QCOMPARE(item.size(), 2);
        QFile busFile(dir.filePath(QStringLiteral("bus")));
        QVERIFY(busFile.open(QIODevice::ReadOnly));
        QProcessEnvironment busEnv = m_env;
        busEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                      QString::fromUtf8(busFile.readAll()).trimmed());
        auto host = [&](const char *method) {
            int code = -1;
            runProgram(QStringLiteral("dbus-send"),
                       {"--session", "--print-reply", "--dest=" + item[0], item[1],
                        QStringLiteral("org.kde.StatusNotifierItem.") + QLatin1String(method), "int32:200",
                        "int32:150"},
                       busEnv, &code);
            return code;
        };

        // Hosts that draw the menu themselves read its items over D-Bus.
        const QString menuPath = runProgram(QStringLiteral("dbus-send"),
                                            {"--session", "--print-reply", "--dest=" + item[0], item[1],
                                             "org.freedesktop.DBus.Properties.Get",
                                             "string:org.kde.StatusNotifierItem", "string:Menu"},
                                            busEnv);
        const QString path =
            QRegularExpression(QStringLiteral("object path \"([^\"]+)\"")).match(menuPath).captured(1);
        QVERIFY2(!path.isEmpty() && path != QLatin1String("/NO_DBUSMENU"), qPrintable(menuPath));
        const QString layout =
            runProgram(QStringLiteral("dbus-send"),
                       {"--session", "--print-reply", "--dest=" + item[0], path,
                        "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1", "array:string:label"},
                       busEnv);
        for (const char *label : {"Show", "Hide", "Exit", "PlayCd", "EjectCd"})
            QVERIFY2(layout.contains(QStringLiteral("string \"%1\"").arg(QLatin1String(label))),
                     qPrintable(layout));

        QThread::msleep(500);
        const int top = clientTopOf(id);
        QVERIFY(top < 60);
        clickAt(id, 358, top + 290); // "Minimize and Hide"
        QVERIFY2(waitForMapState(id, QStringLiteral("IsUnMapped")), qPrintable(mapState(id)));
        QCOMPARE(host("Activate"), 0);
        QVERIFY2(waitForMapState(id, QStringLiteral("IsViewable")), qPrintable(mapState(id)));

        clickAt(id, 358, top + 290);
        QVERIFY(waitForMapState(id, QStringLiteral("IsUnMapped")));
        auto shownWindows = [&] {
            return runProgram(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--class", "dawnreel"},
                              m_env);
        };
        QVERIFY(shownWindows().isEmpty());
        runProgram(QStringLiteral("xdotool"), {"mousemove", "200", "150"}, m_env);
        QCOMPARE(host("ContextMenu"), 0);
        // The pop-up menu: a new visible window of the program, at the pointer.
        bool menu = false;
        t.restart();
        while (!menu && t.elapsed() < 5000) {
            menu = !shownWindows().isEmpty();
            if (!menu)
                QThread::msleep(50);
        }
        QVERIFY(menu);
        QCOMPARE(mapState(id), QStringLiteral("IsUnMapped"));
    }

    // The desktop's media controls on the real program, on a session bus of
    // the test's own: playerctl plays and stops the disc, a watcher on the
    // bus hears the change, Raise brings the window back from the tray and
    // Quit ends the program.
    void mediaControlsOnTheRealProgram()
    {
        QProcess trayer;
        if (!testsupport::haveAll({QStringLiteral("playerctl"), QStringLiteral("dbus-daemon"),
                                   QStringLiteral("dbus-monitor"), QStringLiteral("dbus-send")})
            || !startHelper(trayer, QStringLiteral("trayer"),
                            {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                             "--height", "24"})) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("playerctl, dbus or trayer is missing");
            QSKIP("no playerctl, dbus or trayer here");
        }
        auto stopTrayer = qScopeGuard([&] { stopHelper(trayer); });
        QVERIFY(!waitForWindow(QStringLiteral("^panel$")).isEmpty());
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted() && bus.waitForReadyRead(5000));
        auto stopBus = qScopeGuard([&] { stopHelper(bus); });
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
        QProcess monitor;
        monitor.setProcessEnvironment(env);
        monitor.start(QStringLiteral("dbus-monitor"),
                      {"--session", "type='signal',interface='org.freedesktop.DBus.Properties',"
                                    "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"});
        QVERIFY(monitor.waitForStarted());
        auto stopMonitor = qScopeGuard([&] { stopHelper(monitor); });

        QProcess p;
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), m_cue);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(m_exe, {});
        QVERIFY(p.waitForStarted());
        auto stopProgram = qScopeGuard([&] { stopHelper(p); });
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        auto ctl = [&](const QString &command) {
            return runProgram(QStringLiteral("playerctl"), {"-p", "dawnreel", command}, env);
        };
        auto settles = [&](const QString &command, const QString &want) {
            QElapsedTimer t;
            t.start();
            while (ctl(command) != want && t.elapsed() < 5000)
                QThread::msleep(100);
            return ctl(command) == want;
        };
        QVERIFY2(settles(QStringLiteral("status"), QStringLiteral("Stopped")), "the player did not appear");
        QCOMPARE(runProgram(QStringLiteral("playerctl"), {"-p", "dawnreel", "metadata", "xesam:title"}, env),
                 QStringLiteral("Track 1"));

        ctl(QStringLiteral("play-pause"));
        QVERIFY(settles(QStringLiteral("status"), QStringLiteral("Playing")));
        ctl(QStringLiteral("stop"));
        QVERIFY(settles(QStringLiteral("status"), QStringLiteral("Stopped")));
        QVERIFY(
            !waitForWindow(QStringLiteral("^Dawnreel 4\\.0 by Quellmore$"), 3000).isEmpty()); // "Stop Cd" ran
        QString heard;
        auto allHeard = [&] {
            return heard.contains(QLatin1String("string \"PlaybackStatus\""))
                   && heard.contains(QLatin1String("string \"Playing\""))
                   && heard.contains(QLatin1String("string \"Stopped\""));
        };
        for (QElapsedTimer t; !t.isValid() || (!allHeard() && t.elapsed() < 3000);) {
            if (!t.isValid())
                t.start();
            monitor.waitForReadyRead(200);
            heard += QString::fromUtf8(monitor.readAllStandardOutput());
        }
        QVERIFY2(heard.contains(QLatin1String("string \"PlaybackStatus\""))
                     && heard.contains(QLatin1String("string \"Playing\""))
                     && heard.contains(QLatin1String("string \"Stopped\"")),
                 qPrintable(heard));

        const int top = clientTopOf(id);
        QVERIFY(top < 60);
        clickAt(id, 358, top + 290); // "Minimize and Hide"
        QVERIFY2(waitForMapState(id, QStringLiteral("IsUnMapped")), qPrintable(mapState(id)));
        int code = -1;
        runProgram(QStringLiteral("dbus-send"),
            {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.dawnreel",
             "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Raise"},
            env, &code);
        QCOMPARE(code, 0);
        QVERIFY2(waitForMapState(id, QStringLiteral("IsViewable")), qPrintable(mapState(id)));

        // Quit ends the program as Exit does.
        runProgram(QStringLiteral("dbus-send"),
            {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.dawnreel",
             "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"},
            env, &code);
        QCOMPARE(code, 0);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    // Under a window manager without a notification area, "Minimize and Hide"
    // leaves the window minimised in the task bar, where the window manager
    // still lists it; nothing is lost.
    void hideWithoutTrayMinimises()
    {
        QProcess wm;
        if (!startHelper(wm, QStringLiteral("openbox"), {"--sm-disable"})) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("openbox is missing");
            QSKIP("no openbox here");
        }
        QThread::msleep(500);
        QProcess p;
        startProgram(p, m_exe, m_cue);
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        auto wmState = [&] { return runProgram(QStringLiteral("xprop"), {"-id", id, "WM_STATE"}, m_env); };
        QElapsedTimer t;
        t.start();
        while (!wmState().contains(QLatin1String("Normal")) && t.elapsed() < 5000)
            QThread::msleep(50);
        QVERIFY2(wmState().contains(QLatin1String("window state: Normal")), qPrintable(wmState()));
        QThread::msleep(500);
        const int top = clientTopOf(id);
        QVERIFY(top < 60);
        clickAt(id, 358, top + 290); // "Minimize and Hide"
        t.restart();
        while (!wmState().contains(QLatin1String("Iconic")) && t.elapsed() < 5000)
            QThread::msleep(50);
        QVERIFY2(wmState().contains(QLatin1String("window state: Iconic")), qPrintable(wmState()));
        QThread::msleep(300);
        QVERIFY2(wmState().contains(QLatin1String("window state: Iconic")), qPrintable(wmState()));
        const QString clients = runProgram(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST"}, m_env);
        QVERIFY2(clients.contains(QStringLiteral("0x%1").arg(id.toULongLong(), 0, 16)), qPrintable(clients));

        p.terminate();
        QVERIFY(p.waitForFinished(5000));
        stopHelper(wm);
    }

    // The display options and Help from the main menu, with the real mouse
    // and keys: the tooltips go off and come back, the bitmap button set
    // shows and hides, and the Help box closes with Enter.
    void displayOptionsAndHelpFromTheMenu()
    {
        QProcess p;
        startProgram(p, m_exe, m_cue);
        const QString id = waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0"));
        QVERIFY(!id.isEmpty());
        QThread::msleep(800);
        const int top = clientTopOf(id);
        QVERIFY(top < 60);
        const int base = visibleWindowsOf(p);
        // Rests the pointer on the track box after a move away; true when a
        // tooltip window shows within the wait.
        auto tooltipShows = [&] {
            runProgram(QStringLiteral("xdotool"),
                       {"mousemove", "--window", id, "300", QString::number(top + 5)}, m_env);
            QThread::msleep(300);
            runProgram(QStringLiteral("xdotool"),
                       {"mousemove", "--window", id, "122", QString::number(top + 103)}, m_env);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 1500) {
                if (visibleWindowsOf(p) > base)
                    return true;
                QThread::msleep(50);
            }
            return false;
        };
        QVERIFY(tooltipShows());
        chooseMainMenuItem(id, top, 7); // "ToolTip Help Off"
        QVERIFY(!tooltipShows());
        chooseMainMenuItem(id, top, 6); // "ToolTip Help On"
        QVERIFY(tooltipShows());

        // The buttons' look where "Minimize and Hide" lies.
        auto buttons = [&] {
            runProgram(QStringLiteral("xdotool"),
                       {"mousemove", "--window", id, "300", QString::number(top + 5)}, m_env);
            QThread::msleep(300);
            const QString file = m_dir.filePath(QStringLiteral("buttons.png"));
            runProgram(QStringLiteral("import"), {"-window", id, file}, m_env);
            return QImage(file).copy(294, top + 270, 129, 41);
        };
        const QImage gradient = buttons();
        QVERIFY(!gradient.isNull());
        chooseMainMenuItem(id, top, 8); // "Low Res Controls On"
        const QImage bitmap = buttons();
        QVERIFY(bitmap != gradient);
        chooseMainMenuItem(id, top, 9); // "Low Res Controls Off"
        QCOMPARE(buttons(), gradient);

        chooseMainMenuItem(id, top, 10); // "Help"
        const QString box = waitForWindow(QStringLiteral("^Dawnreel 4\\.0$"), 5000);
        QVERIFY2(!box.isEmpty(), "no Help box");
        QVERIFY(!windows(QStringLiteral("^Dawnreel 4\\.0 by Quellmore$")).isEmpty()); // the idle caption
        auto boxShows = [&] {
            return !runProgram(QStringLiteral("xdotool"),
                               {"search", "--onlyvisible", "--name", "^Dawnreel 4\\.0$"}, m_env)
                        .isEmpty();
        };
        QVERIFY(boxShows());
        runProgram(QStringLiteral("xdotool"), {"windowfocus", "--sync", box}, m_env);
        runProgram(QStringLiteral("xdotool"), {"key", "Return"}, m_env);
        QElapsedTimer t;
        t.start();
        while (boxShows() && t.elapsed() < 5000)
            QThread::msleep(50);
        QVERIFY(!boxShows());
        QCOMPARE(p.state(), QProcess::Running);

        p.terminate();
        QVERIFY(p.waitForFinished(5000));
    }

    // A copy that crashed leaves no lock behind that would stop the next start.
    void crashedCopyLeavesNoStaleLock()
    {
        QProcess crashed;
        startProgram(crashed, m_exe, m_cue);
        QVERIFY(!waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).isEmpty());
        crashed.kill(); // SIGKILL: no clean-up at all
        QVERIFY(crashed.waitForFinished(5000));
        QElapsedTimer t;
        t.start();
        while (!windows(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).isEmpty() && t.elapsed() < 5000)
            QThread::msleep(50);

        QProcess next;
        startProgram(next, m_exe, m_cue);
        QVERIFY(!next.waitForFinished(1500)); // not ended as a second copy
        QVERIFY(!waitForWindow(QStringLiteral("^Welcome to the Dawnreel 4\\.0")).isEmpty());
        next.terminate();
        QVERIFY(next.waitForFinished(5000));
    }

    // Screen readers and automation tools find the main controls by name over
    // the desktop's accessibility bus.
    void accessibleOverAtSpi()
    {
        REQUIRE_ATSPI();
        // Looks for each name with its role in the whole accessible tree.
        const QString finder = writeScript(QStringLiteral("find.py"), R"PY(import sys, time, pyatspi
)PY" + QByteArray(testsupport::kAtSpiFind) + R"PY(
wanted = [a.split("=", 1) for a in sys.argv[1:]]
seen = {}
def walk(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        seen.setdefault(node.name, set()).add(node.getRole())
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            walk(node.getChildAtIndex(i), depth + 1)
        except Exception:
            pass
deadline = time.time() + 20
while True:
    seen.clear()
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        walk(desktop.getChildAtIndex(i))
    missing = [n + "=" + r for n, r in wanted if roleOf(r) not in seen.get(n, set())]
    if not missing or time.time() > deadline:
        break
    time.sleep(0.5)
print("missing: " + ", ".join(missing) if missing else "all found")
sys.exit(1 if missing else 0)
)PY");
        QVERIFY(!finder.isEmpty());
        QString out;
        const int code =
            runUnderAtSpi(finder,
                          {"Set Alarm=push button", "Alarm Status=text", "Current Time Display Clock=text",
                           "Cd Player Media Bar=tool bar", "Pick Wakeup Track=spin button"},
                          &out);
        QVERIFY2(code == 0, qPrintable(out));
    }

    // Assistive tools act as a click does: each control kind's accessible
    // action or value runs the control's handler, cascade and all. Steps:
    // "do|name|role|action", "value|name|role|number", "checked|name|role|0 or 1",
    // "enabled|name|role|0 or 1",
    // "text|name|role|text", "frame|caption"; every read is taken twice.
    void accessibleActionsActAsClicks_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("check box: PM clears AM")
            << QStringList{"do|PM|check box|toggle", "checked|PM|check box|1", "checked|AM|check box|0",
                           "do|AM|check box|toggle", "checked|AM|check box|1", "checked|PM|check box|0"};
        QTest::newRow("gradient button: Set Alarm after PM") << QStringList{
            "do|PM|check box|toggle", "checked|AM|check box|0", "do|Set Alarm|push button|press",
            "text|Alarm Status|text|1:00:00 PM", "frame|Waiting to Ring..."};
        QTest::newRow("spin box: track value")
            << QStringList{"value|Pick Wakeup Track|spin button|3", "frame|Pick your Hour to Wake at..."};
        QTest::newRow("media bar: Play, then Stop") << QStringList{
            "enabled|Stop|push button|0", "do|Play|push button|press", "enabled|Stop|push button|1",
            "enabled|Play|push button|0", "do|Stop|push button|press", "enabled|Play|push button|1",
            "enabled|Stop|push button|0"};
        QTest::newRow("menu item: Stop Alarm")
            << QStringList{"do|Set Alarm|push button|press", "frame|Waiting to Ring...",
                           "do|Stop Alarm|menu item|press", "frame|Dawnreel 4.0 by Quellmore"};
    }
    void accessibleActionsActAsClicks()
    {
        REQUIRE_ATSPI();
        QFETCH(QStringList, steps);
        const QString script = writeScript(QStringLiteral("act.py"), R"PY(import sys, time, pyatspi
)PY" + QByteArray(testsupport::kAtSpiFind) + R"PY(
def node(name, role):
    deadline = time.time() + 20
    while time.time() < deadline:
        hit = findApp(name, (role,))
        if hit is not None:
            return hit
        time.sleep(0.3)
    print("not found: %s (%s)" % (name, role))
    sys.exit(2)
def settled(read, want, what):
    # A value counts once two reads in a row agree on it.
    deadline = time.time() + 10
    last = None
    while time.time() < deadline:
        now = read()
        if now == want and last == want:
            return
        last = now
        time.sleep(0.3)
    print("%s: %r, expected %r" % (what, last, want))
    sys.exit(1)
def text(n):
    try:
        t = n.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return n.name
for step in sys.argv[1:]:
    kind, *args = step.split("|")
    if kind == "do":
        n = node(args[0], args[1])
        # A control offers its actions only while enabled, and AT-SPI can
        # answer with what it offered a moment ago: wait for the action.
        deadline = time.time() + 10
        while True:
            action = n.queryAction()
            names = [action.getName(i).lower() for i in range(action.nActions)]
            if args[2] in names or time.time() > deadline:
                break
            time.sleep(0.3)
        if args[2] not in names:
            print("%s has actions %r, not %s" % (args[0], names, args[2]))
            sys.exit(1)
        action.doAction(names.index(args[2]))
    elif kind == "value":
        node(args[0], args[1]).queryValue().currentValue = float(args[2])
    elif kind == "checked":
        n = node(args[0], args[1])
        settled(lambda: "1" if n.getState().contains(pyatspi.STATE_CHECKED) else "0", args[2], step)
    elif kind == "enabled":
        n = node(args[0], args[1])
        settled(lambda: "1" if n.getState().contains(pyatspi.STATE_ENABLED) else "0", args[2], step)
    elif kind == "text":
        n = node(args[0], args[1])
        settled(lambda: text(n), args[2], step)
    elif kind == "frame":
        node(args[0], "frame")
    time.sleep(0.3)
print("all steps done")
)PY");
        QVERIFY(!script.isEmpty());
        QString out;
        const int code = runUnderAtSpi(script, steps, &out);
        QVERIFY2(code == 0, qPrintable(out));
    }

    // A screen reader hears the title label's new texts: the change of its
    // name is announced when Set Alarm writes "Waiting to Ring...".
    void titleChangesAreAnnounced()
    {
        REQUIRE_ATSPI();
        const QString listener = writeScript(QStringLiteral("names.py"), R"PY(import sys, time, pyatspi
from gi.repository import GLib
)PY" + QByteArray(testsupport::kAtSpiFind) + R"PY(
deadline = time.time() + 20
title = button = None
while (title is None or button is None) and time.time() < deadline:
    title = findApp("Dawnreel 4.0", ("label", "static"))
    button = findApp("Set Alarm", ("push button",))
    if title is None or button is None:
        time.sleep(0.5)
if title is None or button is None:
    print("title label or Set Alarm not found")
    sys.exit(2)
heard = []
def onName(event):
    try:
        if event.source == title:
            heard.append(str(event.any_data))
    except Exception:
        pass
    if any("Waiting to Ring..." in h for h in heard):
        pyatspi.Registry.stop()
pyatspi.Registry.registerEventListener(onName, "object:property-change:accessible-name")
def press():
    button.queryAction().doAction(0)
    return False
GLib.timeout_add(500, press)
GLib.timeout_add(10000, lambda: pyatspi.Registry.stop())
pyatspi.Registry.start()
print("heard: " + repr(heard) + ", name now: " + title.name)
sys.exit(0 if any("Waiting to Ring..." in h for h in heard) and title.name == "Waiting to Ring..." else 1)
)PY");
        QVERIFY(!listener.isEmpty());
        QString out;
        const int code = runUnderAtSpi(listener, {}, &out);
        QVERIFY2(code == 0, qPrintable(out));
    }

    void noDriveIsAnApplicationError()
    {
        QProcess p;
        startProgram(p, m_exe, m_dir.filePath(QStringLiteral("missing.cue")));
        const QString id = waitForWindow(QStringLiteral("^Application Error$"));
        QVERIFY2(!id.isEmpty(), "no Application Error box");
        QVERIFY(windows(QStringLiteral("^Welcome to the Dawnreel")).isEmpty());
        runProgram(QStringLiteral("xdotool"), {"windowfocus", "--sync", id}, m_env);
        runProgram(QStringLiteral("xdotool"), {"key", "Return"}, m_env);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestE2E)
#include "tst_e2e.moc"
