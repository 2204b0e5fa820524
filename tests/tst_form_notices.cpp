// The window's notices on a private session bus, with a notification server
// of the test's own that logs each call and can hold its answers: the ring
// withdraws every earlier notice before it posts the wake-up's, a silent
// alarm asks for attention only once the wake-up's notice is there, a
// warning with no tray is a notification, and only the server that answered
// the post can stop the alarm or end the notice. No sound server answers
// here, so every alarm is a silent one: the bell rings and the window shows.
#include "FakeNotifications.h"
#include "FormTestBase.h"
#include "PrivateBus.h"

#include "Unit1/Unit1.h"
#include "platform/packs/WakeNotice.h"
#include "platform/packs/WinTaskbar.h"
#include "platform/sys/Clock.h"
#include "platform/vcl/SpinEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/Timer.h"
#include "platform/vcl/Vcl.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

namespace {

const QDate kDay(2026, 12, 17);
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

using testsupport::FakeNotifications;

} // namespace

class TestFormNotices : public testsupport::FormTestBase
{
    Q_OBJECT
    testsupport::PrivateBus m_bus{QStringLiteral("session")};
    QDBusConnection m_server{QString()};
    FakeNotifications m_notifications;
    sys::SettableClock m_clock;

    static QDBusConnection busClient(const QString &name)
    {
        return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
    }

    // The window at 7:05:00, shown (or hidden in no tray), with the alarm
    // armed for then on track 2.
    std::unique_ptr<TForm1> armed(bool hidden = false)
    {
        m_clock.Hold();
        m_clock.Set(QDateTime(kDay, QTime(7, 5, 0)));
        auto form = makeForm(Show::Active);
        if (!form)
            return form;
        form->SpinEdit4->SetText(QStringLiteral("2"));
        form->SpinEdit1->SetText(QStringLiteral("7"));
        form->SpinEdit2->SetText(QStringLiteral("5"));
        form->SpinEdit3->SetText(QStringLiteral("0"));
        testsupport::run(form.get(), QStringLiteral("GradBtn5")); // Set Alarm
        if (hidden)
            form->hide();
        return form;
    }
    static void ring(TForm1 *form)
    {
        vcl::Application()->Dispatch([&] { form->Timer1Timer(form->Timer1); });
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
    }
    // A signal of the notification interface, from `bus`.
    static bool sendSignal(QDBusConnection &bus, const QString &name, const QVariantList &args)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal.setArguments(args);
        return bus.send(signal);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            if (qEnvironmentVariableIntValue("DAWNREEL_REQUIRE_X"))
                QFAIL("dbus-daemon is missing");
            QSKIP("no dbus-daemon here");
        }
        QString error;
        QVERIFY2(m_bus.Start(&error), qPrintable(error));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        m_server = busClient(QStringLiteral("notifications"));
        m_notifications.next = 70;
        QVERIFY(m_server.registerObject(kPath, &m_notifications, QDBusConnection::ExportAllSlots));
        QVERIFY(m_server.registerService(kInterface));

        // No sound server: every alarm is a silent one.
        qputenv("PULSE_SERVER", "unix:/nonexistent/dawnreel-no-sound");
        vcl::Application()->SetTitle(QStringLiteral("Dawnreel 4.0"));
        QVERIFY(makeDisc(3, 20));
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        sys::Clock::Install(&m_clock);
    }
    void cleanupTestCase()
    {
        sys::Clock::Install(nullptr);
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }
    void init() { m_notifications.Clear(); }
    void cleanup()
    {
        m_notifications.Release();
        stopDrive(m_cue);
    }

    // The warning that an alarm cannot wake the computer (here there is no
    // system bus; it comes once a run, so this is the suite's first test), with no tray to show a balloon: a
    // notification of normal urgency that expires, with no action. At the ring it is withdrawn before the
    // wake-up's notice is posted (a desktop that shows one banner at a time would keep it).
    void ringWithdrawsEarlierNotices()
    {
        auto form = armed();
        QVERIFY(form);
        QTRY_COMPARE(m_notifications.calls, QStringList{QStringLiteral("Notify Dawnreel 4.0")});
        const FakeNotifications::Notice warning = m_notifications.notices.first();
        QCOMPARE(warning.body,
                 QStringLiteral("This alarm cannot wake the computer from sleep. The computer will "
                                "be kept awake instead while the alarm is set."));
        QCOMPARE(warning.icon, QGuiApplication::desktopFileName());
        QCOMPARE(warning.hints.value(QStringLiteral("urgency")).toInt(), 1);
        QVERIFY(!warning.hints.contains(QStringLiteral("resident")));
        QVERIFY(warning.actions.isEmpty());
        QCOMPARE(warning.timeout, TWakeNotice::kWarningShownMs);
        const uint warningId = m_notifications.next;
        QTest::qWait(100); // the answer is in

        ring(form.get());
        const QStringList order{QStringLiteral("Notify Dawnreel 4.0"),
                                QStringLiteral("CloseNotification %1").arg(warningId),
                                QStringLiteral("Notify Rise and Shine!")};
        QTRY_COMPARE(m_notifications.calls, order);
        QCOMPARE(m_notifications.notices.at(1).hints.value(QStringLiteral("urgency")).toInt(), 2);

        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QTRY_COMPARE(m_notifications.calls.size(), 4);
        QCOMPARE(m_notifications.calls.last(),
                 QStringLiteral("CloseNotification %1").arg(m_notifications.next));
    }

    // A silent alarm of a window hidden in no tray: the bell rings at once,
    // but the window asks for attention (and so shows) only once the server
    // has answered the notice's post; a server that does not answer holds
    // it up for kAnswerWaitMs at most.
    void attentionAfterTheNotice_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("the server answers late") << true;
        QTest::newRow("the server does not answer") << false;
    }
    void attentionAfterTheNotice()
    {
        QFETCH(bool, answers);
        auto form = armed(true);
        QVERIFY(form);
        QVERIFY(!form->isVisible());
        m_notifications.hold = true;
        QElapsedTimer since;
        since.start();
        ring(form.get());
        QTRY_COMPARE(m_notifications.calls.filter(QStringLiteral("Notify Rise")),
                     QStringList{QStringLiteral("Notify Rise and Shine!")});
        QTRY_VERIFY_WITH_TIMEOUT(form->BellRinging(), 3000);
        QTest::qWait(300);
        QVERIFY2(!form->isVisible(), "the window asked for attention before the notice was there");
        if (answers) {
            m_notifications.Release();
            QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 1000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), TWakeNotice::kAnswerWaitMs + 1000);
            QVERIFY2(since.elapsed() >= TWakeNotice::kAnswerWaitMs,
                     qPrintable(QString::number(since.elapsed())));
        }
        testsupport::run(form.get(), QStringLiteral("GradBtn4"));
        QVERIFY(!form->BellRinging());
    }

    // Another program on the bus sends the notification interface's signals
    // with the notice's id, before or after the server's answer: the alarm
    // rings on, and the notice is still closed at the stop. The server's own
    // action then stops it.
    void othersSignalsIgnored_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("answered");
        QTest::newRow("ActionInvoked before the answer") << "ActionInvoked" << false;
        QTest::newRow("ActionInvoked") << "ActionInvoked" << true;
        QTest::newRow("NotificationClosed") << "NotificationClosed" << true;
    }
    void othersSignalsIgnored()
    {
        QFETCH(QString, signal);
        QFETCH(bool, answered);
        auto form = armed();
        QVERIFY(form);
        m_notifications.hold = !answered;
        ring(form.get());
        QTRY_COMPARE(m_notifications.calls.filter(QStringLiteral("Notify Rise")),
                     QStringList{QStringLiteral("Notify Rise and Shine!")});
        const uint id = m_notifications.next;
        QTest::qWait(100); // an answer is in

        QDBusConnection other = busClient(QStringLiteral("other"));
        auto gone = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other")); });
        QVERIFY(other.isConnected());
        QVERIFY(sendSignal(other, signal,
                           signal == QLatin1String("ActionInvoked")
                               ? QVariantList{id, QString::fromLatin1(TWakeNotice::kActionKey)}
                               : QVariantList{id, 2u}));
        QTest::qWait(300);
        QCOMPARE(form->Edit1->Text(), QStringLiteral("Wake Up"));
        QVERIFY(form->BellRinging());

        m_notifications.Release();
        QTest::qWait(100);
        QVERIFY(sendSignal(m_server, QStringLiteral("ActionInvoked"),
                           {id, QString::fromLatin1(TWakeNotice::kActionKey)}));
        QTRY_COMPARE(form->Edit1->Text(), QStringLiteral("Not Yet Set"));
        QVERIFY(!form->BellRinging());
        QTRY_VERIFY(m_notifications.calls.contains(QStringLiteral("CloseNotification %1").arg(id)));
    }
};

QTEST_MAIN(TestFormNotices)
#include "tst_form_notices.moc"
