// The wake timer and the sleep locks through the real window, on a private
// system bus with python3-dbusmock's systemd and logind: arming starts the
// right dawnreel-wake@<epoch>.timer (the epoch from the program's clock,
// across midnight and daylight-saving changes under Europe/Berlin), every way
// of disarming stops it, the ring neither starts nor stops another, a start
// still on its way at exit is stopped, a refused start keeps the computer
// awake and tells the user, a sleep that begins too late for the timer gets a
// new one, a resume after the alarm's second rings at once, and from 90 s
// before the alarm (or a resume after the timer's moment) sleep, idle and the
// lid are held until a stop.
#include "FormTestBase.h"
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
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const char kStartOk[] = "ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/1')";
// A start that systemd answers only after a while (the mock is busy meanwhile).
const char kStartSlow[] =
    "import time; time.sleep(1.5); ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/1')";

QDBusMessage call(const QString &service, const QString &path, const QString &iface, const QString &method,
                  const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m);
}

void replaceUnitMethod(const QString &name, const QString &code)
{
    const QDBusMessage r = call(kSystemd, kSystemdPath, kMock, QStringLiteral("AddMethod"),
                                {kManager, name, QStringLiteral("ss"), QStringLiteral("o"), code});
    QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
}

// "StartUnit <name> <mode>" and "StopUnit ...", in the order systemd got them.
QStringList unitCalls()
{
    const QDBusMessage r = call(kSystemd, kSystemdPath, kMock, QStringLiteral("GetCalls"));
    QStringList out;
    if (r.type() != QDBusMessage::ReplyMessage)
        return {r.errorMessage()};
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        quint64 stamp = 0;
        QString method;
        QVariantList args;
        arg.beginStructure();
        arg >> stamp >> method >> args;
        arg.endStructure();
        if (method != QLatin1String("StartUnit") && method != QLatin1String("StopUnit"))
            continue;
        QStringList words{method};
        for (const QVariant &v : std::as_const(args))
            words << (v.canConvert<QDBusVariant>() ? v.value<QDBusVariant>().variant() : v).toString();
        out << words.join(QLatin1Char(' '));
    }
    arg.endArray();
    return out;
}

// The units started and not stopped since the calls were cleared.
QStringList startedUnits()
{
    QStringList started;
    for (const QString &c : unitCalls()) {
        const QStringList w = c.split(QLatin1Char(' '));
        if (w.value(0) == QLatin1String("StartUnit") && !started.contains(w.value(1)))
            started << w.value(1);
        else if (w.value(0) == QLatin1String("StopUnit"))
            started.removeAll(w.value(1));
    }
    return started;
}

// logind's locks: "what who mode" each.
QStringList inhibitors()
{
    const QDBusMessage r = call(kLogind, kLogindPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                QStringLiteral("ListInhibitors"));
    QStringList out;
    if (r.type() != QDBusMessage::ReplyMessage)
        return {r.errorMessage()};
    const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        out << what + QLatin1Char(' ') + who + QLatin1Char(' ') + mode;
    }
    arg.endArray();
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

QString unitAt(const char *utcText)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(utcText), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return QStringLiteral("dawnreel-wake@%1.timer").arg(t.toSecsSinceEpoch() - 60);
}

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

QString unitAtEpoch(qint64 epoch)
{
    return QStringLiteral("dawnreel-wake@%1.timer").arg(epoch);
}

} // namespace

class TestFormWake : public testsupport::FormTestBase
{
    Q_OBJECT
    sys::SettableClock m_clock;
    QTemporaryDir m_busDir;
    QProcess m_bus;
    QProcess m_systemd;
    QProcess m_logind;

    // Local time under Europe/Berlin.
    void at(const QDateTime &local)
    {
        m_clock.Hold();
        m_clock.Set(local);
    }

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

    bool startMock(QProcess &p, const char *templ)
    {
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(m_busDir.filePath(QString::fromLatin1(templ) + QStringLiteral(".log")));
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                 QStringLiteral("-t"), QString::fromLatin1(templ)});
        return p.waitForStarted();
    }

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

        // A private system bus, open to everyone; the session bus is the same
        // one, where no desktop portal runs.
        const QString config = m_busDir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                    "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
                    "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                    .arg(m_busDir.filePath(QStringLiteral("bus")))
                    .toUtf8());
        f.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
        QVERIFY(m_bus.waitForReadyRead(5000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(startMock(m_systemd, "systemd"));
        QVERIFY(startMock(m_logind, "logind"));
        QDBusConnectionInterface *names = QDBusConnection::systemBus().interface();
        QVERIFY(names);
        QTRY_VERIFY_WITH_TIMEOUT(names->isServiceRegistered(kSystemd) && names->isServiceRegistered(kLogind),
                                 10000);
        // systemd's mock can't hold a unit with '@' in its name: its start and
        // stop only answer, and the calls tell what was asked.
        replaceUnitMethod(QStringLiteral("StartUnit"), QString::fromLatin1(kStartOk));
        replaceUnitMethod(QStringLiteral("StopUnit"), QString::fromLatin1(kStartOk));
    }

    void cleanupTestCase()
    {
        sys::Clock::Install(nullptr);
        for (QProcess *p : {&m_systemd, &m_logind, &m_bus}) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }

    void init()
    {
        // What an earlier window left has ended with it.
        QTRY_COMPARE_WITH_TIMEOUT(startedUnits(), QStringList(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QStringList(), 5000);
        call(kSystemd, kSystemdPath, kMock, QStringLiteral("ClearCalls"));
        at(QDateTime(QDate(2024, 6, 1), QTime(6, 0)));
    }

    // The epoch is the alarm's next moment, a minute early, whichever copy
    // armed it.
    void armStartsTheTimer_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QString>("unit");
        const QDateTime june(QDate(2024, 6, 1), QTime(6, 0));
        QTest::newRow("gradient button")
            << "GradBtn5" << june << QTime(7, 5) << unitAt("2024-06-01T05:05:00");
        QTest::newRow("menu") << "SetAlarm1" << june << QTime(7, 5) << unitAt("2024-06-01T05:05:00");
        QTest::newRow("typed") << "typed" << june << QTime(7, 5) << unitAt("2024-06-01T05:05:00");
        QTest::newRow("passed today: tomorrow")
            << "GradBtn5" << june << QTime(5, 30) << unitAt("2024-06-02T03:30:00");
        QTest::newRow("across midnight") << "GradBtn5" << QDateTime(QDate(2024, 6, 1), QTime(23, 30))
                                         << QTime(0, 15) << unitAt("2024-06-01T22:15:00");
        QTest::newRow("across spring's change") << "GradBtn5" << QDateTime(QDate(2024, 3, 30), QTime(21, 0))
                                                << QTime(7, 0) << unitAt("2024-03-31T05:00:00");
        QTest::newRow("in spring's gap") << "GradBtn5" << QDateTime(QDate(2024, 3, 30), QTime(21, 0))
                                         << QTime(2, 30) << unitAt("2024-03-31T01:00:00");
        QTest::newRow("across autumn's change") << "typed" << QDateTime(QDate(2024, 10, 26), QTime(21, 0))
                                                << QTime(7, 0) << unitAt("2024-10-27T06:00:00");
    }
    void armStartsTheTimer()
    {
        QFETCH(QString, copy);
        QFETCH(QDateTime, now);
        QFETCH(QTime, alarm);
        QFETCH(QString, unit);
        at(now);
        auto form = makeForm(Show::Active);
        QCOMPARE(unitCalls(), QStringList()); // nothing before an alarm
        arm(form.get(), copy, alarm.hour() % 12 == 0 ? 12 : alarm.hour() % 12, alarm.minute(), alarm.second(),
            alarm.hour() >= 12);
        QTRY_COMPARE(startedUnits(), QStringList{unit});
        QVERIFY2(unitCalls().contains(QStringLiteral("StartUnit ") + unit + QStringLiteral(" replace")),
                 qPrintable(unitCalls().join(QLatin1Char('\n'))));
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        QTRY_VERIFY(form->findChild<sys::WakeGuard *>()->WakeTimerSet());
    }

    // Every way the alarm field leaves its time stops the timer; the menu's
    // Stop Alarm leaves both.
    void disarmStopsTheTimer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("after");
        const QString armed = unitAt("2024-06-01T05:05:00");
        QTest::newRow("Stop Alarm Bell") << "GradBtn4" << QStringList();
        QTest::newRow("Stop Alarm (bitmap)") << "BitBtn4" << QStringList();
        QTest::newRow("menu's Stop Alarm") << "StopAlarm1" << QStringList{armed};
        QTest::newRow("a new time") << "new" << QStringList{unitAt("2024-06-01T06:30:00")};
        QTest::newRow("over-long: Error") << "error" << QStringList();
        QTest::newRow("spent: Wake Up") << "spent" << QStringList();
        QTest::newRow("exit") << "exit" << QStringList();
    }
    void disarmStopsTheTimer()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, after);
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 5, 0, false);
        QTRY_COMPARE(startedUnits(), QStringList{unitAt("2024-06-01T05:05:00")});
        if (how == QLatin1String("new"))
            form->Edit1->SetText(QStringLiteral("8:30:00 AM"));
        else if (how == QLatin1String("error"))
            form->Edit1->SetText(QStringLiteral("7:05:00 AM and more"));
        else if (how == QLatin1String("spent")) {
            at(QDateTime(QDate(2024, 6, 1), QTime(7, 5)));
            tick(form.get());
            QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
            runCommand(form.get(), QStringLiteral("GradBtn4"));
        } else if (how == QLatin1String("exit"))
            form.reset();
        else
            runCommand(form.get(), how);
        QTRY_COMPARE(startedUnits(), after);
        QTRY_COMPARE(inhibitors(), after.isEmpty() ? QStringList() : QStringList{kDelay});
        form.reset();
        QTRY_COMPARE(startedUnits(), QStringList());
    }

    // systemd refuses (the package's files are missing, or polkit says no):
    // the computer is kept awake while the alarm is armed, and the user is
    // told once a run.
    void refusedKeepsAwake()
    {
        replaceUnitMethod(
            QStringLiteral("StartUnit"),
            QStringLiteral("raise dbus.exceptions.DBusException('Unit ' + args[0] + ' not found.', "
                           "name='org.freedesktop.systemd1.NoSuchUnit')"));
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
        QVERIFY(form->findChild<sys::WakeGuard *>()->KeptAwake());
        // Armed again, refused again: still awake, told no more.
        form->Edit1->SetText(QStringLiteral("8:00:00 AM"));
        QTRY_COMPARE(unitCalls().filter(QStringLiteral("StartUnit")).size(), 2);
        QTest::qWait(100);
        QCOMPARE(inhibitors(), awake);
        QCOMPARE(balloons.count(), 1);
        // Disarmed: the computer may sleep again.
        runCommand(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(inhibitors(), QStringList());
        replaceUnitMethod(QStringLiteral("StartUnit"), QString::fromLatin1(kStartOk));
        call(kSystemd, kSystemdPath, kMock, QStringLiteral("ClearCalls")); // the refused starts
    }

    // Before sleep the delay lock goes once the timer is set; after a resume
    // it is taken again and the timer started again. A resume after the
    // alarm's second rings at once, and the ringing holds sleep, idle and the
    // lid until a stop.
    void sleepAndResume()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        const QString unit = unitAt("2024-06-01T05:00:00");
        at(QDateTime(QDate(2024, 6, 1), QTime(6, 0)));
        auto form = makeForm(Show::Active, QString(), true);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        QCOMPARE(startedUnits(), QStringList{unit});

        emitPrepareForSleep(true);
        QTRY_COMPARE(inhibitors(), QStringList());
        at(QDateTime(QDate(2024, 6, 1), QTime(6, 30)));
        emitPrepareForSleep(false);
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        QTRY_COMPARE(unitCalls().filter(QStringLiteral("StartUnit ") + unit).size(), 2);
        QCOMPARE(form->Edit1->Text(), QStringLiteral("7:00:00 AM"));

        emitPrepareForSleep(true);
        QTRY_COMPARE(inhibitors(), QStringList());
        at(QDateTime(QDate(2024, 6, 1), QTime(7, 10)));
        emitPrepareForSleep(false);
        QTRY_COMPARE_WITH_TIMEOUT(form->Edit1->Text(), QStringLiteral("Wake Up"), 3000);
        QCOMPARE(form->Edit2->Text(), QStringLiteral("7:10:00 AM"));
        QTRY_COMPARE(inhibitors(), QStringList{kRinging});
        QTRY_COMPARE(startedUnits(), QStringList());

        runCommand(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(inhibitors(), QStringList());
    }

    // The ring stops the rung alarm's timer (it has elapsed, or is still ahead
    // after a late sleep) and starts nothing: the field reads "Wake Up" only
    // after the wake-up has begun.
    void ringStartsNothing()
    {
        TESTSUPPORT_REQUIRE_AUDIO();
        const QString unit = unitAt("2024-06-01T05:00:00");
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        QTRY_COMPARE(startedUnits(), QStringList{unit});
        QTRY_VERIFY(form->findChild<sys::WakeGuard *>()->WakeTimerSet());
        call(kSystemd, kSystemdPath, kMock, QStringLiteral("ClearCalls"));
        at(QDateTime(QDate(2024, 6, 1), QTime(7, 0)));
        tick(form.get());
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        QTRY_COMPARE(unitCalls(),
                     QStringList{QStringLiteral("StopUnit ") + unit + QStringLiteral(" replace")});
        runCommand(form.get(), QStringLiteral("GradBtn4"));
        QTest::qWait(200);
        QCOMPARE(unitCalls(), QStringList{QStringLiteral("StopUnit ") + unit + QStringLiteral(" replace")});
    }

    // Exit while systemd has not answered a start yet: that unit is stopped
    // too, the current alarm's as well as one the alarm left meanwhile.
    void exitStopsStartsOnTheirWay_data()
    {
        QTest::addColumn<QStringList>("alarms");
        QTest::newRow("the armed one") << QStringList{QStringLiteral("7:05:00 AM")};
        QTest::newRow("an earlier one")
            << QStringList{QStringLiteral("7:05:00 AM"), QStringLiteral("8:30:00 AM")};
    }
    void exitStopsStartsOnTheirWay()
    {
        QFETCH(QStringList, alarms);
        replaceUnitMethod(QStringLiteral("StartUnit"), QString::fromLatin1(kStartSlow));
        auto form = makeForm(Show::Active);
        auto *guard = form->findChild<sys::WakeGuard *>();
        for (const QString &alarm : std::as_const(alarms)) {
            form->Edit1->SetText(alarm);
            guard = form->findChild<sys::WakeGuard *>();
            QVERIFY(guard);
            QTRY_COMPARE(
                guard->WakeTimer(),
                unitAt(alarm.startsWith(QLatin1Char('7')) ? "2024-06-01T05:05:00" : "2024-06-01T06:30:00"));
        }
        QVERIFY(!guard->WakeTimerSet()); // not answered yet
        form.reset();
        QTRY_COMPARE_WITH_TIMEOUT(unitCalls().filter(QStringLiteral("StopUnit")).size(), alarms.size(), 5000);
        QCOMPARE(startedUnits(), QStringList());
        replaceUnitMethod(QStringLiteral("StartUnit"), QString::fromLatin1(kStartOk));
    }

    // A sleep that begins when the timer's moment has passed or is less than
    // 15 s ahead: a new timer 15 s after the sleep begins, then the old one
    // stopped, and the delay lock held until systemd has answered the start.
    // Further ahead, the timer stays.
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
        QFETCH(int, secsBefore);
        QFETCH(bool, moved);
        const QDateTime alarm(QDate(2024, 6, 1), QTime(7, 0));
        const QString old = sys::WakeGuard::UnitName(alarm);
        auto form = makeForm(Show::Active);
        arm(form.get(), QStringLiteral("GradBtn5"), 7, 0, 0, false);
        QTRY_COMPARE(startedUnits(), QStringList{old});
        QTRY_VERIFY(form->findChild<sys::WakeGuard *>()->WakeTimerSet());
        at(alarm.addSecs(-secsBefore));
        QTRY_VERIFY(inhibitors().contains(kDelay));
        call(kSystemd, kSystemdPath, kMock, QStringLiteral("ClearCalls"));
        replaceUnitMethod(QStringLiteral("StartUnit"), QString::fromLatin1(kStartSlow));

        auto *guard = form->findChild<sys::WakeGuard *>();
        emitPrepareForSleep(true);
        if (moved) {
            const QString later = unitAtEpoch(alarm.toSecsSinceEpoch() - secsBefore + 15);
            QTRY_COMPARE(guard->WakeTimer(), later);
            // systemd takes its time to answer: the delay lock is still held.
            QVERIFY(!guard->WakeTimerSet());
            QVERIFY2(inhibitors().contains(kDelay), qPrintable(inhibitors().join(QLatin1Char(','))));
            QTRY_VERIFY(!inhibitors().contains(kDelay));
            QVERIFY(guard->WakeTimerSet());
            QCOMPARE(unitCalls(),
                     (QStringList{QStringLiteral("StartUnit ") + later + QStringLiteral(" replace"),
                                  QStringLiteral("StopUnit ") + old + QStringLiteral(" replace")}));
            QCOMPARE(startedUnits(), QStringList{later});
        } else {
            QTRY_VERIFY(!inhibitors().contains(kDelay));
            QCOMPARE(unitCalls(), QStringList());
        }
        emitPrepareForSleep(false);
        QTRY_VERIFY(inhibitors().contains(kDelay));
        replaceUnitMethod(QStringLiteral("StartUnit"), QString::fromLatin1(kStartOk));
        form.reset();
        QTRY_COMPARE(startedUnits(), QStringList());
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
        if (resume)
            emitPrepareForSleep(true);
        else {
            at(QDateTime(QDate(2024, 6, 1), from.addSecs(-1)));
            QTest::qWait(200);
            QCOMPARE(inhibitors(), QStringList{kDelay}); // not yet
        }
        at(QDateTime(QDate(2024, 6, 1), from));
        if (resume)
            emitPrepareForSleep(false);
        QTRY_VERIFY2(inhibitors().contains(kAwake), qPrintable(inhibitors().join(QLatin1Char(','))));
        QVERIFY(form->findChild<sys::WakeGuard *>()->HoldingAwake());

        m_clock.Jump(30 * 1000);
        if (form->Edit1->Text() != QLatin1String("Wake Up")) {
            QTest::qWait(200);
            QVERIFY(inhibitors().contains(kAwake));
            at(QDateTime(QDate(2024, 6, 1), QTime(7, 0)));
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
        at(QDateTime(QDate(2024, 6, 1), QTime(6, 58, 40)));
        QTRY_COMPARE(inhibitors(), (QStringList{kDelay, kAwake}));
        runCommand(form.get(), QStringLiteral("StopAlarm1")); // leaves the alarm set
        QTRY_COMPARE(inhibitors(), QStringList{kDelay});
        at(QDateTime(QDate(2024, 6, 1), QTime(6, 59, 30)));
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
        auto form = makeForm(Show::Active);
        form->Edit1->SetText(QStringLiteral("2:30:00 AM"));
        at(QDateTime(QDate(2024, 3, 31), QTime(1, 59, 58)));
        tick(form.get());
        at(QDateTime(QDate(2024, 3, 31), QTime(1, 59, 59)));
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
        at(QDateTime(QDate(2024, 6, 1), QTime(7, 0)));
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
