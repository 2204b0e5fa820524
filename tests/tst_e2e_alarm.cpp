// The alarm as a user meets it: the real program on a virtual X server, its
// wall clock put just before the alarm by libfaketime, the alarm entered with
// real keys and heard on the sound server's monitor, under four locales.
#include "MciFixture.h"
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include "platform/mci/Chime.h"
#include "platform/mci/DiscImageWriter.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

using testsupport::runProgram;

QString libFaketime()
{
    for (const QString &dir : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString lib = QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(dir);
        if (QFile::exists(lib))
            return lib;
    }
    return QFile::exists(QStringLiteral("/usr/lib/faketime/libfaketime.so.1"))
               ? QStringLiteral("/usr/lib/faketime/libfaketime.so.1")
               : QString();
}

// Reads the alarm field's text over the accessibility bus; prints it once two
// reads in a row agree on `expected`, or the last text read after a while.
const QByteArray kReadAlarmField = QByteArray("import sys, time, pyatspi") + testsupport::kAtSpiFind + R"PY(
deadline = time.time() + 10
last, agreed = None, 0
while time.time() < deadline:
    field = findApp("Alarm Status", ("text",))
    text = field.queryText().getText(0, -1) if field is not None else None
    agreed = agreed + 1 if text is not None and text == last else 0
    last = text
    if agreed >= 1 and text == sys.argv[1]:
        break
    time.sleep(0.3)
sys.stdout.write(str(last))
)PY";

} // namespace

class TestE2EAlarm : public QObject
{
    Q_OBJECT
    testsupport::VirtualDisplay m_display;
    QProcess m_atspi;
    testsupport::ForkedSessionBus m_bus;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_exe;
    QString m_faketime;
    int m_clientTop = -1; // the menu bar's height

    // What the sound server plays, each sample placed on m_clock by its
    // count back from the latest delivery.
    mcitest::MonitorRecorder m_recorder;
    QElapsedTimer m_clock;
    qint64 m_anchorMs = 0;
    qsizetype m_anchorBytes = 0;
    qint64 m_firstMs = 0; // the first delivery, to measure the timeline against
    qsizetype m_firstBytes = 0;

    void waitMs(qint64 ms)
    {
        const qint64 until = m_clock.elapsed() + ms;
        while (m_clock.elapsed() < until) {
            QTest::qWait(5);
            if (m_recorder.data().size() != m_anchorBytes) {
                m_anchorBytes = m_recorder.data().size();
                m_anchorMs = m_clock.elapsed();
            }
        }
    }
    void waitUntil(qint64 clockMs) { waitMs(clockMs - m_clock.elapsed()); }
    qsizetype byteAt(qint64 clockMs) const
    {
        const qsizetype back = qsizetype(double(m_anchorMs - clockMs) * 44.1) * 4;
        return std::clamp<qsizetype>(m_anchorBytes - back, 0, m_anchorBytes);
    }
    QByteArray heard(qint64 fromMs, qint64 toMs) const
    {
        const qsizetype from = byteAt(fromMs);
        return m_recorder.data().mid(from, byteAt(toMs) - from);
    }
    // How far the recording's own count of time has fallen behind the clock
    // since the first delivery: a recorder that lost sound, or one whose
    // deliveries lag, places every sample too early.
    QString timeline() const
    {
        const qint64 recordedMs = qint64(double(m_anchorBytes - m_firstBytes) / (44.1 * 4));
        return QStringLiteral("the recorder delivered %1 ms of sound in %2 ms")
            .arg(recordedMs)
            .arg(m_anchorMs - m_firstMs);
    }
    // The first 10 ms at or after `fromMs` that are not silent; -1 if none.
    qint64 onset(qint64 fromMs) const
    {
        for (qint64 t = fromMs; t + 10 <= m_anchorMs; t += 10)
            if (mcitest::rms(heard(t, t + 10)) > 1000)
                return t;
        return -1;
    }

    QString window(const QString &namePattern, int timeoutMs)
    {
        const qint64 until = m_clock.elapsed() + timeoutMs;
        do {
            const QString out =
                runProgram(QStringLiteral("xdotool"), {"search", "--name", namePattern}, m_env);
            if (!out.isEmpty())
                return out.section(QLatin1Char('\n'), 0, 0);
            waitMs(50);
        } while (m_clock.elapsed() < until);
        return {};
    }
    void click(const QString &id, int x, int y)
    {
        runProgram(QStringLiteral("xdotool"),
                   {"mousemove", "--window", id, QString::number(x), QString::number(y)}, m_env);
        runProgram(QStringLiteral("xdotool"), {"click", "1"}, m_env);
    }
    void key(const QString &name)
    {
        runProgram(QStringLiteral("xdotool"), {"key", name}, m_env);
        waitMs(250);
    }
    int clientTop(const QString &id)
    {
        for (int tries = 0; m_clientTop < 0 && tries < 20; ++tries) { // once painted
            if (tries)
                waitMs(150);
            const QString file = m_dir.filePath(QStringLiteral("window.png"));
            runProgram(QStringLiteral("import"), {"-window", id, file}, m_env);
            const QImage img(file);
            int top = 0;
            while (top < 60 && !img.isNull() && img.pixel(300, top + 5) != qRgb(192, 192, 192))
                ++top;
            if (top < 60)
                m_clientTop = top;
        }
        return m_clientTop;
    }

private slots:
    void initTestCase()
    {
        m_exe = qEnvironmentVariable("DAWNREEL_EXE");
        m_faketime = libFaketime();
        const bool haveX = !m_exe.isEmpty() && !m_faketime.isEmpty()
                           && testsupport::haveAll(
                               {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")});
        if (!haveX) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("Xvfb, xdotool, ImageMagick, libfaketime or the program is missing");
            QSKIP("no Xvfb, xdotool, ImageMagick or libfaketime here");
        }
        TESTSUPPORT_REQUIRE_AUDIO();
        m_clock.start();

        // The program gets a runtime directory of its own; the display's
        // environment names the sound server by its address.
        QVERIFY(m_display.start(m_dir.filePath(QStringLiteral("run"))));
        m_env = m_display.env;
        m_env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        QVERIFY(m_env.contains(QStringLiteral("PULSE_SERVER")));

        // A session bus of our own with the accessibility bus on it, to read
        // the alarm field as assistive tools do.
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        const bool haveAtspi =
            QFile::exists(launcher)
            && !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            && QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import pyatspi"}) == 0;
        if (!haveAtspi) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("at-spi2-core, dbus or python3-pyatspi is missing");
            QSKIP("no accessibility bus here");
        }
        QVERIFY(m_bus.start(m_env));
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address);
        m_env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_atspi.setProcessEnvironment(m_env);
        m_atspi.start(launcher, {"--launch-immediately"});
        QVERIFY(m_atspi.waitForStarted());
        QFile script(m_dir.filePath(QStringLiteral("alarmfield.py")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(kReadAlarmField);
        script.close();

        QVERIFY(m_recorder.start());
        for (int i = 0; i < 50 && m_anchorBytes == 0; ++i) // a fresh recorder takes a while
            waitMs(100);
        waitMs(300);
        QVERIFY2(m_anchorBytes > 0, "the sound server's monitor delivers nothing");
        m_firstMs = m_anchorMs;
        m_firstBytes = m_anchorBytes;
    }

    void cleanupTestCase()
    {
        m_recorder.stop();
        m_atspi.terminate();
        m_atspi.waitForFinished(3000);
        m_bus.stop();
        m_display.stop();
    }

    // Track 2 and the time picked with the keyboard, Set Alarm, and the
    // wake-up heard at its second; then "Stop Alarm Bell" silences it. Under
    // each locale: the button and the menu copy of Set Alarm, a 4-second
    // hold-up of the program over the alarm's second, and a disc image cut
    // to nothing after arming, which rings the chime.
    void wakeUp_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("pm");
        QTest::addColumn<QString>("alarmText"); // as the locale writes it, %1 the second's digit
        QTest::addColumn<bool>("menuCopy");
        QTest::addColumn<QString>("trouble");
        struct Locale
        {
            const char *name;
            bool pm;
            const char *text;
        };
        const Locale locales[] = {
            {"en_US", false, "7:05:0%1 AM"},
            {"de_DE", true, "19:05:0%1"},
            {"en_CA", true, "7:05:0%1 p.m."},
            {"ko_KR", false, "\xec\x98\xa4\xec\xa0\x84 7:05:0%1"}, // 오전 7:05:0%1
        };
        for (const Locale &l : locales) {
            const QString text = QString::fromUtf8(l.text);
            QTest::addRow("%s button", l.name) << l.name << l.pm << text << false << "";
            QTest::addRow("%s menu", l.name) << l.name << l.pm << text << true << "";
            QTest::addRow("%s held up", l.name) << l.name << l.pm << text << false << "hold-up";
            QTest::addRow("%s unreadable disc", l.name) << l.name << l.pm << text << false << "unreadable";
        }
    }

    void wakeUp()
    {
        QFETCH(QString, locale);
        QFETCH(bool, pm);
        QFETCH(QString, alarmText);
        QFETCH(bool, menuCopy);
        QFETCH(QString, trouble);

        QTemporaryDir discDir;
        const QString cue = testsupport::makeToneDisc(discDir.path(), 3, 4);
        QVERIFY(!cue.isEmpty());

        // The program's clock starts at 7:04:57 (AM or PM); the alarm is set
        // for the first of 7:05:00 to 7:05:09 that leaves time enough for the
        // rest of the steps.
        const QDateTime fakeStart(QDate(2026, 12, 17), QTime(pm ? 19 : 7, 4, 57), Qt::UTC);
        const qint64 stepsMs = 1800 + (menuCopy ? 800 : 0) + (pm ? 400 : 0)
                               + (trouble == QLatin1String("hold-up") ? 1500 : 0)
                               + (!menuCopy && trouble.isEmpty() ? 2500 : 0); // reading the alarm field
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("LC_ALL"), locale + QStringLiteral(".UTF-8"));
        env.insert(QStringLiteral("LANG"), locale + QStringLiteral(".UTF-8"));
        env.insert(QStringLiteral("DAWNREEL_CD_DEVICE"), cue);
        // A runtime directory of the run's own: the instance lock of an
        // earlier run, ended by the test, would carry a time of the real clock.
        QVERIFY(QDir(discDir.path()).mkdir(QStringLiteral("run")));
        QFile::setPermissions(discDir.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), discDir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("LD_PRELOAD"), m_faketime);
        env.insert(QStringLiteral("FAKETIME"), fakeStart.toString(QStringLiteral("'@'yyyy-MM-dd HH:mm:ss")));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 startedAt = m_clock.elapsed();
        program.start(m_exe, {});
        QVERIFY(program.waitForStarted());
        auto stopProgram = qScopeGuard([&] {
            ::kill(pid_t(program.processId()), SIGCONT);
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
        });

        const QString id = window(QStringLiteral("^Welcome to the Dawnreel 4\\.0"), 8000);
        QVERIFY2(!id.isEmpty(), "the window did not show");
        const int top = clientTop(id);
        QVERIFY(top >= 0);

        // Real keys into the focused window: track 2, hour 7, minute 5, the
        // second; each digit moves the focus on to the next box.
        runProgram(QStringLiteral("xdotool"), {"windowfocus", "--sync", id}, m_env);
        waitMs(200);
        for (const char *digit : {"2", "7", "5"})
            key(QString::fromLatin1(digit));
        const qint64 fakeMs = fakeStart.toMSecsSinceEpoch() + (m_clock.elapsed() - startedAt) + stepsMs;
        const qint64 fullMinute = fakeStart.addSecs(3).toMSecsSinceEpoch(); // 7:05:00
        const int second = int(std::max<qint64>(0, (fakeMs - fullMinute + 999) / 1000));
        QVERIFY2(second <= 9, "the entry took too long");
        key(QString::number(second));
        const qint64 alarmAt = startedAt + 3000 + second * 1000; // on m_clock
        alarmText = alarmText.arg(second);
        QVERIFY2(!window(QStringLiteral("^Now Click on the \"Set Alarm\" Button"), 3000).isEmpty(),
                 "the keys did not walk the boxes");
        if (pm)
            click(id, 14 + 8 + 24 + 10, top + 60 + 5 + 104 + 8); // the PM box

        if (menuCopy) {
            click(id, 20, top / 2); // "Main"
            waitMs(300);
            key(QStringLiteral("Down"));
            key(QStringLiteral("Return")); // its first item, "Set Alarm"
        } else {
            click(id, 14 + 256 + 24 + 64, top + 60 + 50 + 32 + 20); // GradBtn5 "Set Alarm"
            QVERIFY(!window(QStringLiteral("^Waiting to Ring\\.\\.\\.$"), 3000).isEmpty());
        }
        const qint64 armedAt = m_clock.elapsed();
        if (trouble == QLatin1String("unreadable"))
            QVERIFY(QFile::resize(discDir.filePath(QStringLiteral("tones.bin")), 0));
        if (!menuCopy && trouble.isEmpty()) {
            // The alarm field holds the text in the locale's own form.
            const QString text =
                runProgram(QStringLiteral("/usr/bin/python3"),
                           {m_dir.filePath(QStringLiteral("alarmfield.py")), alarmText}, m_env);
            QCOMPARE(text, alarmText);
        }
        QVERIFY2(armedAt < alarmAt - 500,
                 qPrintable(QStringLiteral("armed only %1 ms before the alarm").arg(alarmAt - armedAt)));

        qint64 expectedFrom = alarmAt, expectedTo = alarmAt + 700; // the tick of that second, not the next
        if (trouble == QLatin1String("hold-up")) {
            // No tick falls within the alarm's second: it fires right after.
            waitUntil(alarmAt - 1500);
            QVERIFY2(m_clock.elapsed() < alarmAt - 1200, "too late for the hold-up");
            ::kill(pid_t(program.processId()), SIGSTOP);
            waitMs(4000);
            ::kill(pid_t(program.processId()), SIGCONT);
            expectedFrom = m_clock.elapsed();
            expectedTo = expectedFrom + 1000;
        } else if (trouble == QLatin1String("unreadable")) {
            expectedTo = alarmAt + 3000; // the music is found silent, the chime rings
        }
        QVERIFY(!window(QStringLiteral("^Good Morning\\.\\.\\.$"), int(expectedTo + 1000 - m_clock.elapsed()))
                     .isEmpty());
        waitUntil(expectedTo + 800);

        const qint64 heardAt = onset(armedAt);
        QVERIFY2(heardAt >= 0, qPrintable(QStringLiteral("nothing heard; ") + timeline()));
        qInfo("armed %lld ms before the alarm; heard %lld ms after the alarm's second began; %s",
              alarmAt - armedAt, heardAt - alarmAt, qPrintable(timeline()));
        QVERIFY2(
            heardAt >= expectedFrom - 60 && heardAt <= expectedTo,
            qPrintable(QStringLiteral("heard %1 ms after the alarm's second began, expected %2 to %3; %4")
                           .arg(heardAt - alarmAt)
                           .arg(expectedFrom - alarmAt)
                           .arg(expectedTo - alarmAt)
                           .arg(timeline())));
        const QByteArray sound = heard(heardAt + 50, heardAt + 350);
        const double chime = mcitest::goertzel(sound, mci::Chime::kStrikeHz);
        const double tone = mcitest::goertzel(sound, mci::DiscImageWriter::TestToneFrequency(2));
        if (trouble == QLatin1String("unreadable"))
            QVERIFY2(chime > 10 * tone,
                     qPrintable(QStringLiteral("chime %1, track 2 %2").arg(chime).arg(tone)));
        else
            QCOMPARE(mcitest::heardTrack(sound, 3), 2);

        // "Stop Alarm Bell" silences music and chime alike.
        const qint64 stopAt = m_clock.elapsed();
        QVERIFY2(mcitest::rms(heard(stopAt - 1400, stopAt - 50)) > 500, "silent before the stop");
        click(id, 14 + 256 + 160 + 64, top + 60 + 50 + 32 + 20); // GradBtn4
        QVERIFY(!window(QStringLiteral("^Dawnreel 4\\.0 by Quellmore$"), 3000).isEmpty());
        waitMs(1200);
        const qint64 quietFrom = stopAt + 800;
        QVERIFY2(mcitest::rms(heard(quietFrom, m_anchorMs)) < 50,
                 qPrintable(QStringLiteral("still sounding %1 ms after the stop").arg(quietFrom - stopAt)));
    }
};

QTEST_GUILESS_MAIN(TestE2EAlarm)
#include "tst_e2e_alarm.moc"
