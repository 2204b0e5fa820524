// The wake timer and the sleep locks through the real window, with the
// build's wake helper and python3-dbusmock's logind on a private system bus:
// arming has the helper hold the kernel's alarm timer (CLOCK_REALTIME_ALARM,
// read from /proc/<pid>/fdinfo) at the alarm's next moment less a minute
// (the moment from the program's clock, across midnight and daylight-saving
// changes under Europe/Berlin), every way of disarming disarms it, a new
// zone aims it anew, the helper ends with the program, a missing helper
// keeps the computer awake and tells the user, a sleep that begins too late
// for the timer gets a new moment before the delay lock goes, a resume after
// the alarm's second rings at once within ten minutes and reports a missed
// alarm after that, and from 90 s before the alarm (or a resume after the
// timer's moment) sleep, idle and the lid are held until a stop. The
// helper's refusals are tried on the helper itself.
#include "FormTestBase.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wake.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kHelper = QStringLiteral(DAWNREEL_WAKE_HELPER);

QDBusMessage call(const QString &service, const QString &path, const QString &iface, const QString &method,
                  const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m);
}

// Each element of the array that a reply's first argument holds, handed to
// `element` to take apart; the error's text when the call failed.
QStringList eachOfArray(const QDBusMessage &reply,
                        const std::function<QString(const QDBusArgument &)> &element)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {reply.errorMessage()};
    QStringList out;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd())
        out << element(arg);
    arg.endArray();
    return out;
}

// logind's locks: "what who mode" each.
QStringList inhibitors()
{
    QStringList out = eachOfArray(call(kLogind, kLogindPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                       QStringLiteral("ListInhibitors")),
                                  [](const QDBusArgument &arg) {
                                      QString what, who, why, mode;
                                      uint uid = 0, pid = 0;
                                      arg.beginStructure();
                                      arg >> what >> who >> why >> mode >> uid >> pid;
                                      arg.endStructure();
                                      return what + QLatin1Char(' ') + who + QLatin1Char(' ') + mode;
                                  });
    out.sort();
    return out;
}

void emitPrepareForSleep(bool sleeping)
{
    const QDBusMessage r =
        call(kLogind, kLogindPath, kMock, QStringLiteral("EmitSignal"),
             {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
              QStringLiteral("b"),
              QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(sleeping))})});
    QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
}

const QTimeZone &berlin()
{
    static const QTimeZone zone("Europe/Berlin");
    return zone;
}

// The next change of Berlin's offset after now that goes forwards (spring)
// or backwards (autumn): the day it falls on.
QDate nextChange(bool spring)
{
    QDateTime after = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 4; ++i) {
        const QTimeZone::OffsetData t = berlin().nextTransition(after);
        if (!t.atUtc.isValid())
            break;
        const int before = berlin().offsetFromUtc(t.atUtc.addSecs(-1));
        if ((t.offsetFromUtc > before) == spring)
            return t.atUtc.toTimeZone(berlin()).date();
        after = t.atUtc;
    }
    return {};
}

// A day of the program's clock: tomorrow, so that every moment the tests arm
// is ahead of the kernel's clock too.
QDate day()
{
    return QDate::currentDate().addDays(1);
}

qint64 utcEpoch(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
}

qint64 localEpoch(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, berlin()).toSecsSinceEpoch();
}

// The helper's alarm timer, as the kernel shows it.
struct KernelTimer
{
    bool found = false;    // a timerfd on CLOCK_REALTIME_ALARM (held only while armed)
    bool absolute = false; // armed with TFD_TIMER_ABSTIME
    qint64 at = 0;         // the moment it fires (seconds since the epoch)
};

KernelTimer kernelTimer(qint64 pid)
{
    KernelTimer t;
    const QString dir = QStringLiteral("/proc/%1/fdinfo").arg(pid);
    for (const QString &fd : QDir(dir).entryList(QDir::Files)) {
        QFile f(dir + QLatin1Char('/') + fd);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString info = QString::fromLatin1(f.readAll());
        if (!info.contains(QLatin1String("\nclockid: 8\n")))
            continue;
        t.found = true;
        t.absolute = info.contains(QLatin1String("settime flags: 01"));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("it_value: \\((\\d+), (\\d+)\\)")).match(info);
        const qint64 secs = m.captured(1).toLongLong(), nsecs = m.captured(2).toLongLong();
        if (secs || nsecs)
            t.at = QDateTime::currentSecsSinceEpoch() + secs + (nsecs > 500000000 ? 1 : 0);
    }
    return t;
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const qsizetype paren = s.lastIndexOf(')');
    return paren < 0 || s.mid(paren + 2, 1) == "Z";
}

// Whether the kernel's timer of `guard`'s helper fires at `epoch` (0: the
// helper holds none); within a second, as it counts down meanwhile.
bool helperAt(const sys::WakeGuard *guard, qint64 epoch)
{
    const qint64 pid = guard ? guard->HelperPid() : 0;
    if (pid <= 0)
        return epoch == 0;
    const KernelTimer t = kernelTimer(pid);
    if (epoch == 0 || !t.found)
        return epoch == 0 && !t.found && guard->ArmedMoment() == 0;
    return t.absolute && qAbs(t.at - epoch) <= 1 && guard->ArmedMoment() == epoch;
}

QString describe(const sys::WakeGuard *guard)
{
    if (!guard)
        return QStringLiteral("no guard");
    const KernelTimer t = kernelTimer(guard->HelperPid());
    return QStringLiteral("helper %1: kernel timer %2 at %3 (absolute %4); wanted %5, answered %6")
        .arg(guard->HelperPid())
        .arg(t.found)
        .arg(t.at)
        .arg(t.absolute)
        .arg(guard->WakeMoment())
        .arg(guard->ArmedMoment());
}

#define QTRY_HELPER_AT(guard, epoch)                                                                         \
    QTRY_VERIFY2(helperAt(guard, epoch),                                                                     \
                 qPrintable(describe(guard) + QStringLiteral(", expected %1").arg(epoch)))

void runCommand(TForm1 *form, const QString &name)
{
    testsupport::run(form, name);
}

void tick(TForm1 *form)
{
    vcl::Dispatch(form->Timer1->OnTimer, form->Timer1);
}

const QString kDelay = QStringLiteral("sleep Dawnreel delay");
const QString kIdle = QStringLiteral("idle Dawnreel block");
const QString kRinging = QStringLiteral("sleep:idle:handle-lid-switch Dawnreel block");
// The same lock, taken before the ring.
const QString kAwake = kRinging;

} // namespace

class TestFormWake : public testsupport::FormTestBase
{
    Q_OBJECT
    sys::SettableClock m_clock;
    QTemporaryDir m_dir; // a folder with no wake helper in it
    testsupport::PrivateBus m_bus{QStringLiteral("system")};
    QString m_helperSkip; // why the helper arms nothing here, if it doesn't

    // Local time under Europe/Berlin.
    void at(const QDateTime &local)
    {
        m_clock.Hold();
        m_clock.Set(local);
    }
    void at(const QTime &time) { at(QDateTime(day(), time)); }

    static sys::WakeGuard *guardOf(TForm1 *form) { return form->findChild<sys::WakeGuard *>(); }

    static void arm(TForm1 *form, const QString &copy, int hour, int minute, int second, bool pm)
    {
        if (copy == QLatin1String("typed")) {
            form->Edit1->SetText(QStringLiteral("%1:%2:%3 %4")
                                     .arg(hour)
                                     .arg(minute, 2, 10, QLatin1Char('0'))
                                     .arg(second, 2, 10, QLatin1Char('0'))
                                     .arg(pm ? "PM" : "AM"));
            return;
        }
        form->SpinEdit1->SetText(QString::number(hour));
        form->SpinEdit2->SetText(QString::number(minute));
        form->SpinEdit3->SetText(QString::number(second));
        if (pm)
            form->CheckBox2->SetChecked(true);
        else
            form->CheckBox1->SetChecked(true);
        runCommand(form, copy);
    }

    // The helper's answer to one request, from a helper of its own.
    static QString askHelper(const QByteArray &request, const QStringList &runAs = {})
    {
        QProcess p;
        if (runAs.isEmpty())
            p.start(kHelper, {});
        else
            p.start(runAs.first(), runAs.mid(1) + QStringList{kHelper});
        if (!p.waitForStarted(5000))
            return p.errorString();
        p.write(request + '\n');
        p.closeWriteChannel();
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

#define REQUIRE_HELPER()                                                                                     \
    do {                                                                                                     \
        if (!m_helperSkip.isEmpty())                                                                         \
            QSKIP(qPrintable(m_helperSkip));                                                                 \
    } while (false)

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/dbus-daemon"))
            || QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import dbusmock"}) != 0)
            QFAIL("dbus and python3-dbusmock are needed (scripts/install-deps.sh)");
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(3, 6));
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        sys::Clock::Install(&m_clock);
        qputenv("DAWNREEL_WAKE_HELPER", kHelper.toLocal8Bit());

        // The helper arms the kernel's alarm timer as root, or with its
        // capability in a local, active session; else the suites that need
        // it say so and skip.
        const QString probe = askHelper(QByteArray::number(QDateTime::currentSecsSinceEpoch() + 3600));
        if (!probe.startsWith(QLatin1String("armed ")))
            m_helperSkip =
                QStringLiteral("the wake helper %1 arms no alarm timer here (\"%2\"); as root, or "
                               "with setcap cap_wake_alarm=ep on it in an active local session, it "
                               "does")
                    .arg(kHelper, probe);

        // A private system bus, open to everyone; the session bus is the same
        // one, where no desktop portal runs.
        QString error;
        QVERIFY2(m_bus.Start(&error), qPrintable(error));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address());
        QVERIFY2(m_bus.StartMock(QStringLiteral("logind"), kLogind, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        sys::Clock::Install(nullptr);
    }

    void init()
    {
        // What an earlier window left has ended with it.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QStringList(), 5000);
        qputenv("TZ", "Europe/Berlin");
        tzset();
        qputenv("DAWNREEL_WAKE_HELPER", kHelper.toLocal8Bit());
        at(QTime(6, 0));
    }

    // The helper's timer is the alarm's next moment, a minute early, whichever
    // copy armed it; nothing runs before an alarm.
    void armArmsTheHelper_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<qint64>("wake");
        const QDateTime morning(day(), QTime(6, 0));
        const qint64 early = -60;
        QTest::newRow("gradient button")
            << "GradBtn5" << morning << QTime(7, 5) << localEpoch(day(), QTime(7, 5)) + early;
        QTest::newRow("menu") << "SetAlarm1" << morning << QTime(7, 5)
                              << localEpoch(day(), QTime(7, 5)) + early;
        QTest::newRow("typed") << "typed" << morning << QTime(7, 5) << localEpoch(day(), QTime(7, 5)) + early;
        QTest::newRow("passed today: tomorrow")
            << "GradBtn5" << morning << QTime(5, 30) << localEpoch(day().addDays(1), QTime(5, 30)) + early;
        QTest::newRow("across midnight") << "GradBtn5" << QDateTime(day(), QTime(23, 30)) << QTime(0, 15)
                                         << localEpoch(day().addDays(1), QTime(0, 15)) + early;
        // Berlin's changes fall at 01:00 UTC.
        const QDate spring = nextChange(true), autumn = nextChange(false);
        QTest::newRow("across spring's change") << "GradBtn5" << QDateTime(spring.addDays(-1), QTime(21, 0))
                                                << QTime(7, 0) << utcEpoch(spring, QTime(5, 0)) + early;
        QTest::newRow("in spring's gap") << "GradBtn5" << QDateTime(spring.addDays(-1), QTime(21, 0))
                                         << QTime(2, 30) << utcEpoch(spring, QTime(1, 0)) + early;
        QTest::newRow("across autumn's change") << "typed" << QDateTime(autumn.addDays(-1), QTime(21, 0))
                                                << QTime(7, 0) << utcEpoch(autumn, QTime(6, 0)) + early;
    }
    void armArmsTheHelper()
    {
        REQUIRE_HELPER();
        QFETCH(QString, copy);
        QFETCH(QDateTime, now);
        QFETCH(QTime, alarm);
        QFETCH(qint64, wake);
        at(now);
        auto form = makeForm(Show::Active);
        QCOMPARE(guardOf(form.get()) ? guardOf(form.get())->HelperPid() : 0, 0); // nothing before an alarm
        arm(form.get(), copy, alarm.hour() % 12 == 0 ? 12 : alarm.hour() % 12, alarm.minute(), alarm.second(),
            alarm.hour() >= 12);
        auto *guard = guardOf(form.get());
        QVERIFY(guard);
        QCOMPARE(guard->WakeMoment(), wake);
        QTRY_HELPER_AT(guard, wake);
        QVERIFY(guard->WakeTimerSet());
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
    }

    // Every way the alarm field leaves its time disarms the helper's timer;
    // the menu's Stop Alarm leaves it armed, a new time re-aims it, and the
    // helper ends with the window.
    void disarmDisarmsTheHelper_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("after");
        QTest::newRow("Stop Alarm Bell") << "GradBtn4" << qint64(0);
        QTest::newRow("Stop Alarm (bitmap)") << "BitBtn4" << qint64(0);
        QTest::newRow("menu's Stop Alarm") << "StopAlarm1" << localEpoch(day(), QTime(7, 4));
        QTest::newRow("a new time") << "new" << localEpoch(day(), QTime(8, 29));
        QTest::newRow("over-long: Error") << "error" << qint64(0);
        QTest::newRow("spent: Wake Up") << "spent" << qint64(0);
    }
    void disarmDisarmsTheHelper()
    {
        REQUIRE_HELPER();
        QFETCH(QString, how);
        QFETCH(qint64, after);
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 5, 0, false);
        auto *guard = guardOf(form.get());
        QTRY_HELPER_AT(guard, localEpoch(day(), QTime(7, 4)));
        const qint64 pid = guard->HelperPid();
        if (how == QLatin1String("new"))
            form->Edit1->SetText(QStringLiteral("8:30:00 AM"));
        else if (how == QLatin1String("error"))
            form->Edit1->SetText(QStringLiteral("7:05:00 AM and more"));
        else if (how == QLatin1String("spent")) {
            at(QTime(7, 5));
            tick(form.get());
            QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
            runCommand(form.get(), QStringLiteral("GradBtn4"));
        } else
            runCommand(form.get(), how);
        QTRY_HELPER_AT(guard, after);
        QCOMPARE(guard->HelperPid(), pid); // the same helper, aimed anew
        QTRY_COMPARE(inhibitors(), after ? QStringList{kDelay} : QStringList());
        form.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ended(pid), 1000);
    }

    // The program's end ends the helper and its timer: its exit, and SIGKILL
    // (here of a program of the test's own that started the helper as the
    // window does, with a pipe).
    void helperEndsWithTheProgram_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("exit") << false;
        QTest::newRow("SIGKILL") << true;
    }
    void helperEndsWithTheProgram()
    {
        REQUIRE_HELPER();
        QFETCH(bool, killed);
        const qint64 wake = QDateTime::currentSecsSinceEpoch() + 3600;
        qint64 helper = 0;
        QProcess program;
        std::unique_ptr<TForm1> form;
        if (killed) {
            program.start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import subprocess, sys, time\n"
                                          "p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, "
                                          "stdout=subprocess.PIPE)\n"
                                          "p.stdin.write(sys.argv[2].encode() + b'\\n'); p.stdin.flush()\n"
                                          "print(p.pid, p.stdout.readline().decode().strip(), flush=True)\n"
                                          "time.sleep(60)\n"),
                           kHelper, QString::number(wake)});
            QVERIFY(program.waitForStarted(5000));
            QElapsedTimer wait;
            wait.start();
            while (!program.canReadLine() && wait.elapsed() < 10000 && program.state() == QProcess::Running)
                program.waitForReadyRead(100);
            const QString line = QString::fromUtf8(program.readLine()).trimmed();
            const QStringList words = line.split(QLatin1Char(' '));
            QVERIFY2(words.size() == 3, qPrintable(line + QString::fromUtf8(program.readAllStandardError())));
            QCOMPARE(words.mid(1), (QStringList{QStringLiteral("armed"), QString::number(wake)}));
            helper = words.value(0).toLongLong();
            QVERIFY(kernelTimer(helper).found);
            ::kill(pid_t(program.processId()), SIGKILL);
        } else {
            form = makeForm(Show::Active);
            arm(form.get(), QStringLiteral("GradBtn5"), 7, 5, 0, false);
            QTRY_HELPER_AT(guardOf(form.get()), localEpoch(day(), QTime(7, 4)));
            helper = guardOf(form.get())->HelperPid();
            vcl::Dispatch(form->GradBtn3->OnClick, form->GradBtn3); // Exit
            form.reset();
        }
        QElapsedTimer gone;
        gone.start();
        QTRY_VERIFY_WITH_TIMEOUT(ended(helper), 1000);
        qInfo("the helper ended %lld ms after its program", gone.elapsed());
        program.waitForFinished(3000);
    }

    // A new time zone moves the alarm's moment: the helper is aimed anew.
    void zoneChangeReaims()
    {
        REQUIRE_HELPER();
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 5, 0, false);
        auto *guard = guardOf(form.get());
        const qint64 inBerlin = localEpoch(day(), QTime(7, 4));
        QTRY_HELPER_AT(guard, inBerlin);
        // 6:00 in Berlin is midnight in New York, whose 7:05 comes six hours
        // after Berlin's (both in winter time or both in summer time).
        const qint64 inNewYork =
            QDateTime(QDateTime(day(), QTime(6, 0)).toTimeZone(QTimeZone("America/New_York")).date(),
                      QTime(7, 4), QTimeZone("America/New_York"))
                .toSecsSinceEpoch();
        qputenv("TZ", "America/New_York");
        tzset();
        QTRY_HELPER_AT(guard, inNewYork);
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:05:00 AM"));
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QTRY_HELPER_AT(guard, inBerlin);
    }

    // No helper to start: the computer is kept awake while the alarm is
    // armed, and the user is told once a run.
    void noHelperKeepsAwake()
    {
        qputenv("DAWNREEL_WAKE_HELPER", m_dir.filePath(QStringLiteral("no-such-helper")).toLocal8Bit());
        auto form = makeForm(Show::Active);
        QSignalSpy balloons(form->WinTaskbar1, &TWinTaskbar::messageShown);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 5, 0, false);
        const QStringList awake{kIdle, kDelay}; // armed: the delay lock on sleep too
        QTRY_COMPARE(inhibitors(), awake);
        QCOMPARE(balloons.count(), 1);
        QCOMPARE(
            balloons.at(0).at(1).toString(),
            QStringLiteral("This alarm cannot wake the computer from sleep. The computer will be kept awake "
                           "instead while the alarm is set."));
        QVERIFY(guardOf(form.get())->KeptAwake());
        QVERIFY(!guardOf(form.get())->WakeTimerSet());
        // Armed again, failed again: still awake, told no more.
        form->Edit1->SetText(QStringLiteral("8:00:00 AM"));
        QTest::qWait(100);
        QCOMPARE(inhibitors(), awake);
        QCOMPARE(balloons.count(), 1);
        // Disarmed: the computer may sleep again.
        runCommand(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(inhibitors(), QStringList());
    }

    // What the helper refuses, each with a line that says why, and what it
    // takes.
    void helperRefuses_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("runAs");
        QTest::addColumn<QString>("answer"); // a regular expression
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("a past moment")
            << QByteArray::number(now - 1) << QStringList()
            << "error: the moment \\d+ is not in the future \\(now \\d+\\); nothing is armed";
        QTest::newRow("the epoch") << QByteArray("0") << QStringList()
                                   << "error: the moment 0 is not in the future .*";
        QTest::newRow("garbage")
            << QByteArray("7:05 tomorrow") << QStringList()
            << "error: not a moment: expected seconds since the epoch or \"none\"; nothing is armed";
        QTest::newRow("a sign") << QByteArray("+") + QByteArray::number(now + 600) << QStringList()
                                << "error: not a moment: .*";
        QTest::newRow("an empty line") << QByteArray() << QStringList() << "error: not a moment: .*";
        QTest::newRow("more than 400 days")
            << QByteArray::number(now + 400 * 86400 + 60) << QStringList()
            << "error: the moment \\d+ is more than 400 days ahead; nothing is armed";
        QTest::newRow("too long") << QByteArray(100, '1') << QStringList()
                                  << "error: a request longer than 64 characters; nothing is armed";
        QTest::newRow("399 days: armed") << QByteArray::number(now + 399 * 86400) << QStringList()
                                         << "armed " + QString::number(now + 399 * 86400);
        QTest::newRow("none") << QByteArray("none") << QStringList() << "disarmed";
        QTest::newRow("a user without a session")
            << QByteArray::number(now + 600)
            << QStringList{QStringLiteral("/usr/sbin/runuser"), QStringLiteral("-u"),
                           QStringLiteral("nobody"), QStringLiteral("--")}
            << "error: refused: the program that started the helper is in no login session .*";
    }
    void helperRefuses()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, runAs);
        QFETCH(QString, answer);
        if (runAs.isEmpty())
            REQUIRE_HELPER();
        else if (!QFile::exists(runAs.first()))
            QSKIP("runuser is needed (util-linux)");
        const QString got = askHelper(request, runAs);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(answer)).match(got).hasMatch(),
                 qPrintable(got));
    }

    // Before sleep the delay lock goes once the helper has answered; after a
    // resume it is taken again, the timer unchanged. A resume after the
    // alarm's second rings at once, and the ringing holds sleep, idle and the
    // lid until a stop.
    void sleepAndResume()
    {
        REQUIRE_HELPER();
        TESTSUPPORT_REQUIRE_AUDIO();
        const qint64 wake = localEpoch(day(), QTime(6, 59));
        auto form = makeForm(Show::Active, QString(), true);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        auto *guard = guardOf(form.get());
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        QTRY_HELPER_AT(guard, wake);
        tick(form.get());

        emitPrepareForSleep(true);
        QTRY_COMPARE(inhibitors(), QStringList());
        QVERIFY(helperAt(guard, wake));
        at(QTime(6, 30));
        emitPrepareForSleep(false);
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        QVERIFY(helperAt(guard, wake));
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:00:00 AM"));

        emitPrepareForSleep(true);
        QTRY_COMPARE(inhibitors(), QStringList());
        at(QTime(7, 10));
        emitPrepareForSleep(false);
        QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->Text(), QStringLiteral("Wake Up"), 3000);
        QCOMPARE(form->Edit2->Text(), QStringLiteral("7:10:00 AM"));
        QTRY_COMPARE(inhibitors(), QStringList{kRinging});
        QTRY_HELPER_AT(guard, 0);

        runCommand(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(inhibitors(), QStringList());
    }

    // A resume long after the alarm's moment: within ten minutes it rings;
    // further back nothing sounds, the user is told that the alarm was
    // missed, and it stays armed for its next moment.
    void lateResume_data()
    {
        QTest::addColumn<int>("minutesLate");
        QTest::addColumn<bool>("rings");
        QTest::newRow("9 minutes") << 9 << true;
        QTest::newRow("11 minutes") << 11 << false;
    }
    void lateResume()
    {
        REQUIRE_HELPER();
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(int, minutesLate);
        QFETCH(bool, rings);
        auto form = makeForm(Show::Active);
        QSignalSpy balloons(form->WinTaskbar1, &TWinTaskbar::messageShown);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        auto *guard = guardOf(form.get());
        QTRY_HELPER_AT(guard, localEpoch(day(), QTime(6, 59)));
        tick(form.get());
        emitPrepareForSleep(true);
        QTRY_COMPARE(inhibitors(), QStringList());
        at(QTime(7, minutesLate));
        emitPrepareForSleep(false);
        tick(form.get()); // the window's clock tick is off here: the resume's tick by hand
        if (rings) {
            QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->Text(), QStringLiteral("Wake Up"), 3000);
            QTRY_COMPARE(inhibitors(), QStringList{kRinging});
            QCOMPARE(balloons.count(), 0);
            runCommand(form.get(), QStringLiteral("GradBtn4"));
            return;
        }
        QTRY_COMPARE(balloons.count(), 1);
        QCOMPARE(
            balloons.at(0).at(1).toString(),
            QStringLiteral("The alarm of 7:00:00 AM was missed while the computer slept. It stays set for "
                           "its next time."));
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:00:00 AM"));
        QCOMPARE(form->DRLabel1->Caption(), QStringLiteral("Waiting to Ring..."));
        QVERIFY(!form->ChimeRinging() && !form->BellRinging());
        QVERIFY(form->DRLabel1->Blink() != TDRLabel::blHiLo);
        QTRY_HELPER_AT(guard, localEpoch(day().addDays(1), QTime(6, 59)));
        QTRY_COMPARE(inhibitors(), QStringList{kDelay}); // nothing keeps it awake for the missed one
        tick(form.get());
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:00:00 AM"));
    }

    // A sleep that begins when the wake moment has passed or is less than
    // 15 s ahead: the helper is aimed 15 s after the sleep begins, and the
    // delay lock goes once it has answered. Further ahead, the timer stays.
    void lateSleepWakesAfter15s_data()
    {
        QTest::addColumn<int>("secsBefore"); // the sleep begins this long before the 7:00 alarm
        QTest::addColumn<bool>("moved");
        QTest::newRow("alarm minus 30 s") << 30 << true;
        QTest::newRow("alarm minus 74 s") << 74 << true;
        QTest::newRow("alarm minus 76 s") << 76 << false;
    }
    void lateSleepWakesAfter15s()
    {
        REQUIRE_HELPER();
        QFETCH(int, secsBefore);
        QFETCH(bool, moved);
        const QDateTime alarm(day(), QTime(7, 0));
        const qint64 first = alarm.toSecsSinceEpoch() - 60;
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        auto *guard = guardOf(form.get());
        QTRY_HELPER_AT(guard, first);
        at(alarm.addSecs(-secsBefore));
        QTRY_VERIFY(inhibitors().contains(kDelay));

        emitPrepareForSleep(true);
        const qint64 expected = moved ? alarm.toSecsSinceEpoch() - secsBefore + 15 : first;
        // The delay lock goes only once the helper holds the new moment.
        QTRY_VERIFY(!inhibitors().contains(kDelay));
        QCOMPARE(guard->ArmedMoment(), expected);
        QVERIFY2(helperAt(guard, expected), qPrintable(describe(guard)));
        emitPrepareForSleep(false);
        QTRY_VERIFY(inhibitors().contains(kDelay));
        form.reset();
    }

    // From 90 s before the alarm, or from a resume after the wake timer's
    // moment, sleep, idle and the lid are held: still 30 s later, when
    // logind would suspend a computer with its lid closed again, through the
    // ring, until the stop.
    void keptAwakeUntilTheStop_data()
    {
        QTest::addColumn<QTime>("from");
        QTest::addColumn<bool>("resume");
        QTest::newRow("90 s before") << QTime(6, 58, 30) << false;
        QTest::newRow("a resume after the wake moment") << QTime(6, 59, 5) << true;
        QTest::newRow("a resume after the alarm") << QTime(7, 0, 20) << true;
    }
    void keptAwakeUntilTheStop()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QTime, from);
        QFETCH(bool, resume);
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        if (resume) {
            tick(form.get());
            emitPrepareForSleep(true);
        } else {
            at(from.addSecs(-1));
            QTest::qWait(200);
            QCOMPARE(inhibitors(), QStringList{kDelay}); // not yet
        }
        at(from);
        if (resume)
            emitPrepareForSleep(false);
        QTRY_VERIFY2(inhibitors().contains(kAwake), qPrintable(inhibitors().join(QLatin1Char(','))));
        QVERIFY(guardOf(form.get())->HoldingAwake());

        m_clock.Jump(30 * 1000);
        if (form->Edit1->Text() != QLatin1String("Wake Up")) {
            QTest::qWait(200);
            QVERIFY(inhibitors().contains(kAwake));
            at(QTime(7, 0));
            tick(form.get());
        }
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        QTRY_COMPARE(inhibitors(), QStringList{kRinging});
        runCommand(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(inhibitors(), QStringList());
    }

    // A stop command before the ring lets the computer sleep again, and the
    // minute before the alarm does not take the lock once more.
    void stopBeforeTheRingLetsSleep()
    {
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        at(QTime(6, 58, 40));
        QTRY_COMPARE(inhibitors(), (QStringList{kDelay, kAwake}));
        runCommand(form.get(), QStringLiteral("StopAlarm1")); // leaves the alarm set
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        at(QTime(6, 59, 30));
        QTest::qWait(200);
        QCOMPARE(inhibitors(), QStringList{kDelay});
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:00:00 AM"));
    }

    // The tick itself: 2:30 does not exist on the night of spring's change,
    // so the alarm rings at 3:00:00, the first second after the gap, and only
    // then.
    void gapRingsAtItsEnd()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        const QDate spring = nextChange(true);
        auto form = makeForm(Show::Active);
        form->Edit1->SetText(QStringLiteral("2:30:00 AM"));
        at(QDateTime(spring, QTime(1, 59, 58)));
        tick(form.get());
        at(QDateTime(spring, QTime(1, 59, 59)));
        tick(form.get());
        QCOMPARE(form->Edit1->Text(), QStringLiteral("2:30:00 AM"));
        m_clock.Jump(1000); // one real second: 3:00:00 CEST
        tick(form.get());
        QCOMPARE(form->Edit2->Text(), QStringLiteral("3:00:00 AM"));
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        runCommand(form.get(), QStringLiteral("GradBtn4"));
    }

    // The ringing holds its lock until the menu's Stop Alarm too, and the
    // lock goes at exit.
    void ringingLockEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("menu's Stop Alarm") << "StopAlarm1";
        QTest::newRow("exit") << "exit";
    }
    void ringingLockEnds()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        QFETCH(QString, how);
        auto form = makeForm(Show::Active);
        form->Edit1->SetText(QStringLiteral("7:00:00 AM"));
        at(QTime(7, 0));
        tick(form.get());
        QTRY_COMPARE(inhibitors(), QStringList{kRinging});
        if (how == QLatin1String("exit"))
            form.reset();
        else
            runCommand(form.get(), how);
        QTRY_COMPARE(inhibitors(), QStringList());
    }
};

QTEST_MAIN(TestFormWake)
#include "tst_form_wake.moc"
