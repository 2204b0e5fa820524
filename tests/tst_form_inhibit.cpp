// The locks that the desktop honours, through the real window: a desktop
// portal of python3-dbusmock (support/portal_inhibit.py) on a private session
// bus, and logind and systemd of python3-dbusmock on a private system bus.
// Every keep-awake period asks the portal for suspend and idle with its own
// reason and holds logind's lid lock beside it; a refusal, a failure, no
// answer or no portal at all leave logind's own block as before; the stop
// closes the portal's request. The armed alarm is listed for the end-session
// dialog by its time until it rings or is stopped.
#include "FormTestBase.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include "Unit1/Unit1.h"
#include "platform/sys/Clock.h"
#include "platform/sys/PortalInhibit.h"
#include "platform/sys/Wake.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <ctime>

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

const QString kDelay = QStringLiteral("sleep Dawnreel delay");
const QString kLid = QStringLiteral("handle-lid-switch Dawnreel block");
const QString kAwake = QStringLiteral("sleep:idle:handle-lid-switch Dawnreel block");
const QString kIdle = QStringLiteral("idle Dawnreel block");
const QString kSoon = QStringLiteral("The alarm rings in a moment, or is ringing");
const QString kNoWake = QStringLiteral("An alarm is set and this computer can't be woken from sleep for it");

QString logoutReason(const char *time)
{
    return QStringLiteral("The alarm of %1 cannot ring once you log out or switch off").arg(QLatin1String(time));
}

void tick(TForm1 *form)
{
    vcl::Dispatch(form->Timer1->OnTimer, form->Timer1);
}

} // namespace

class TestFormInhibit : public testsupport::FormTestBase
{
    Q_OBJECT
    sys::SettableClock m_clock;
    testsupport::PrivateBus m_system{QStringLiteral("system")};
    testsupport::PrivateBus m_session{QStringLiteral("session")};

    void at(const QTime &time)
    {
        m_clock.Hold();
        m_clock.Set(QDateTime(QDate(2024, 6, 1), time));
    }

    // systemd's mock can't hold a unit with '@' in its name: its start and
    // stop only answer.
    void setUnitMethod(const QString &method, const QString &code)
    {
        const QDBusMessage r =
            m_system.Call(kSystemd, kSystemdPath, kMock, QStringLiteral("AddMethod"),
                          {QStringLiteral("org.freedesktop.systemd1.Manager"), method, QStringLiteral("ss"),
                           QStringLiteral("o"), code});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
    }
    void setUnitStart(const QString &code) { setUnitMethod(QStringLiteral("StartUnit"), code); }

    void setResponse(int code)
    {
        const QDBusMessage r = m_session.Call(kPortal, kPortalPath, kMock, QStringLiteral("SetResponse"), {code});
        QVERIFY2(r.type() == QDBusMessage::ReplyMessage, qPrintable(r.errorMessage()));
    }

    // logind's locks: "what who mode" each.
    QStringList inhibitors() const
    {
        const QDBusMessage r = m_system.Call(kLogind, kLogindPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("ListInhibitors"));
        if (r.type() != QDBusMessage::ReplyMessage)
            return {r.errorMessage()};
        QStringList out;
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

    // The portal's inhibitions of `flags`, in the order asked: "reason: state".
    QStringList portalLocks(uint flags) const
    {
        const QDBusMessage r = m_session.Call(kPortal, kPortalPath, kMock, QStringLiteral("Inhibitions"));
        if (r.type() != QDBusMessage::ReplyMessage)
            return {r.errorMessage()};
        QStringList out;
        const QDBusArgument arg = r.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            uint f = 0;
            QString reason, path, state;
            arg.beginStructure();
            arg >> f >> reason >> path >> state;
            arg.endStructure();
            if (f == flags)
                out << reason + QStringLiteral(": ") + state;
        }
        arg.endArray();
        return out;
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
        QString error;
        QVERIFY2(m_system.Start(&error), qPrintable(error));
        QVERIFY2(m_session.Start(&error), qPrintable(error));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_system.Address());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session.Address());
        QVERIFY2(m_system.StartMock(QStringLiteral("systemd"), kSystemd, &error), qPrintable(error));
        QVERIFY2(m_system.StartMock(QStringLiteral("logind"), kLogind, &error), qPrintable(error));
        QVERIFY2(m_session.StartMock(QStringLiteral(DAWNREEL_PORTAL_TEMPLATE), kPortal, &error), qPrintable(error));
        setUnitStart(QStringLiteral("ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/1')"));
        setUnitMethod(QStringLiteral("StopUnit"), QStringLiteral("ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/1')"));
    }

    // A row that stopped the portal or made systemd refuse puts them back.
    void cleanup()
    {
        if (!m_session.Connection().interface()->isServiceRegistered(kPortal)) {
            QString error;
            QVERIFY2(m_session.StartMock(QStringLiteral(DAWNREEL_PORTAL_TEMPLATE), kPortal, &error),
                     qPrintable(error));
        }
        setUnitStart(QStringLiteral("ret = dbus.ObjectPath('/org/freedesktop/systemd1/job/1')"));
    }

    void cleanupTestCase()
    {
        sys::Clock::Install(nullptr);
    }

    void init()
    {
        // What an earlier window held has ended with it.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), QStringList(), 5000);
        m_session.Call(kPortal, kPortalPath, kMock, QStringLiteral("ClearInhibitions"));
        setResponse(0);
        at(QTime(6, 0));
    }

    // Each keep-awake period with each of the portal's answers: held (0),
    // refused by the user (1), failed (2), never answered, no portal.
    void keepAwakePeriods_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<int>("response"); // -1: none; -2: no portal
        QTest::addColumn<QStringList>("logind");
        const QStringList nearHeld{kDelay, kLid};
        const QStringList nearRefused{kAwake, kDelay};
        QTest::newRow("90 s before, held") << "near" << 0 << nearHeld;
        QTest::newRow("90 s before, refused") << "near" << 1 << nearRefused;
        QTest::newRow("90 s before, failed") << "near" << 2 << nearRefused;
        QTest::newRow("90 s before, no answer") << "near" << -1 << nearRefused;
        QTest::newRow("90 s before, no portal") << "near" << -2 << nearRefused;
        QTest::newRow("ringing, held") << "ringing" << 0 << QStringList{kLid};
        QTest::newRow("ringing, failed") << "ringing" << 2 << QStringList{kAwake};
        QTest::newRow("armed, no wake, held") << "nowake" << 0 << QStringList{kDelay};
        QTest::newRow("armed, no wake, refused") << "nowake" << 1 << QStringList{kDelay, kIdle};
    }
    void keepAwakePeriods()
    {
        QFETCH(QString, period);
        QFETCH(int, response);
        QFETCH(QStringList, logind);
        logind.sort();
        if (period == QLatin1String("ringing"))
            TESTSUPPORT_REQUIRE_AUDIO();
        if (response == -2)
            QVERIFY(m_session.StopMock(kPortal));
        else
            setResponse(response);
        if (period == QLatin1String("nowake"))
            setUnitStart(QStringLiteral("raise dbus.exceptions.DBusException('no', "
                                        "name='org.freedesktop.systemd1.NoSuchUnit')"));
        auto form = makeForm(Show::Active);
        form->Edit1->SetText(QStringLiteral("7:00:00 AM"));
        const QString reason = period == QLatin1String("nowake") ? kNoWake : kSoon;
        if (period == QLatin1String("near"))
            at(QTime(6, 58, 30));
        else if (period == QLatin1String("ringing")) {
            at(QTime(7, 0));
            tick(form.get());
            QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        }
        const int waitMs = sys::PortalInhibit::kAnswerWithinMSecs + 5000;
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors(), logind, waitMs);
        if (response != -2) {
            // Refused or not answered in time: closed at once.
            const QString state = response == 0 ? QStringLiteral("held") : QStringLiteral("closed");
            QTRY_COMPARE(portalLocks(sys::PortalInhibit::Suspend | sys::PortalInhibit::Idle),
                         QStringList{reason + QStringLiteral(": ") + state});
        }
        QTest::qWait(100);
        QCOMPARE(inhibitors(), logind); // and nothing more

        // The stop lets the computer sleep: the request is closed, logind's locks go.
        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(inhibitors(), QStringList());
        if (response >= 0)
            QTRY_COMPARE(portalLocks(sys::PortalInhibit::Suspend | sys::PortalInhibit::Idle),
                         QStringList{reason + QStringLiteral(": closed")});
    }

    // The armed alarm is listed, by its time in the window's format, until it
    // is stopped or rings; a new time is listed in its place.
    void logoutListsTheAlarm_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("after");
        const QString seven = logoutReason("7:00:00 AM");
        QTest::newRow("Stop Alarm Bell") << "GradBtn4" << QStringList{seven + QStringLiteral(": closed")};
        QTest::newRow("rung") << "rung" << QStringList{seven + QStringLiteral(": closed")};
        QTest::newRow("a new time") << "new"
                                    << QStringList{seven + QStringLiteral(": closed"),
                                                   logoutReason("8:30:00 PM") + QStringLiteral(": held")};
        QTest::newRow("exit") << "exit" << QStringList{seven + QStringLiteral(": closed")};
    }
    void logoutListsTheAlarm()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, after);
        if (how == QLatin1String("rung"))
            TESTSUPPORT_REQUIRE_AUDIO();
        auto form = makeForm(Show::Active);
        QTest::qWait(100);
        QCOMPARE(portalLocks(sys::PortalInhibit::Logout), QStringList()); // nothing before an alarm
        form->Edit1->SetText(QStringLiteral("7:00:00 AM"));
        QTRY_COMPARE(portalLocks(sys::PortalInhibit::Logout),
                     QStringList{logoutReason("7:00:00 AM") + QStringLiteral(": held")});
        if (how == QLatin1String("rung")) {
            at(QTime(7, 0));
            tick(form.get());
            QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        } else if (how == QLatin1String("new"))
            form->Edit1->SetText(QStringLiteral("8:30:00 PM"));
        else if (how == QLatin1String("exit"))
            form.reset();
        else
            testsupport::run(form.get(), how);
        QTRY_COMPARE(portalLocks(sys::PortalInhibit::Logout), after);
        if (form)
            testsupport::run(form.get(), QStringLiteral("GradBtn4"));
    }
};

QTEST_MAIN(TestFormInhibit)
#include "tst_form_inhibit.moc"
