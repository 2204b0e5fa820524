#include "platform/sys/Wake.h"
#include "platform/sys/AlarmMoment.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LocaleTime.h"
#include "platform/sys/Wake_p.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThreadPool>
#include <QTimeZone>

namespace sys {

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kSystemdManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kWho = QStringLiteral("Dawnreel");
// The wake timer fires this long before the alarm: sound and disc are back
// in time.
constexpr qint64 kWakeAheadSecs = 60;
// The portal's inhibit flags: suspend and idle.
constexpr uint kPortalSuspendAndIdle = 4 | 8;

bool g_toldCannotWake = false; // once a run

QString why(const QString &what)
{
    if (what == QLatin1String("sleep"))
        return QStringLiteral("Making sure the alarm's wake-up timer is set before sleep");
    if (what.startsWith(QLatin1String("sleep:idle")))
        return QStringLiteral("The alarm is ringing");
    return QStringLiteral("An alarm is set and this computer can't be woken from sleep for it");
}

QString errorText(const QDBusError &error)
{
    return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

// ---- The buses ---------------------------------------------------------------

namespace detail {

WakeBus *WakeBus::Instance()
{
    // Lives as long as the process: a worker may still report to it.
    static WakeBus *bus = [] {
        auto *b = new WakeBus;
        if (QCoreApplication::instance())
            b->moveToThread(QCoreApplication::instance()->thread());
        return b;
    }();
    return bus;
}

void WakeBus::Open()
{
    if (m_state != State::Closed)
        return;
    m_state = State::Opening;
    QThreadPool::globalInstance()->start([this] {
        // Connecting waits for the bus's answer: never on the window's thread.
        QDBusConnection system = QDBusConnection::systemBus();
        if (system.isConnected())
            system.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
        QDBusConnection::sessionBus();
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_state = State::Open;
                emit opened();
            },
            Qt::QueuedConnection);
    });
}

void WakeBus::prepareForSleep(bool goingToSleep)
{
    emit sleeping(goingToSleep);
}

} // namespace detail

using detail::WakeBus;

// ---- The guard ---------------------------------------------------------------

WakeGuard::WakeGuard(QObject *parent) : QObject(parent)
{
    connect(WakeBus::Instance(), &WakeBus::opened, this, [this] { busReady(); });
    connect(WakeBus::Instance(), &WakeBus::sleeping, this,
            [this](bool sleeping) { prepareForSleep(sleeping); });
}

WakeGuard::~WakeGuard()
{
    Exit();
}

QString WakeGuard::UnitName(const QDateTime &moment)
{
    return QStringLiteral("dawnreel-wake@%1.timer").arg(moment.toSecsSinceEpoch() - kWakeAheadSecs);
}

void WakeGuard::AlarmTextChanged(const QString &text)
{
    m_alarm = ParseTime(text, SystemTimeFormat());
    sync();
}

void WakeGuard::SetRinging(bool ringing)
{
    if (m_ringing == ringing)
        return;
    m_ringing = ringing;
    sync();
}

void WakeGuard::Exit()
{
    if (m_ended)
        return;
    m_ended = true;
    m_alarm.reset();
    m_ringing = false;
    // A start still unanswered is stopped too: the bus keeps the order.
    if (!m_unit.isEmpty() && (m_unitSet || m_startsPending > 0))
        stopUnit(m_unit);
    m_unit.clear();
    m_unitSet = false;
    release(m_delay);
    release(m_idle);
    release(m_block);
}

bool WakeGuard::busWanted() const
{
    return m_alarm || m_ringing || !m_unit.isEmpty() || m_delay.held() || m_idle.held() || m_block.held();
}

void WakeGuard::busReady()
{
    if (m_busReady || m_ended)
        return;
    m_busReady = true;
    if (!QDBusConnection::systemBus().isConnected())
        qWarning("Dawnreel: no system bus; an alarm can neither wake this computer nor keep it awake");
    sync();
}

// Brings the wake timer and the locks in line with the alarm field, the
// wake-up and the sleep. Called after every change; changes nothing that is
// already right.
void WakeGuard::sync()
{
    if (m_ended || !busWanted())
        return;
    if (!m_busReady) {
        if (WakeBus::Instance()->IsOpen())
            busReady(); // another window opened them
        else
            WakeBus::Instance()->Open(); // busReady() follows
        return;
    }

    QString unit;
    if (m_alarm) {
        const QDateTime at = NextAlarmMoment(Clock::Now(), *m_alarm, QTimeZone::systemTimeZone());
        if (at.isValid())
            unit = UnitName(at);
    }
    if (unit != m_unit) {
        // A start still unanswered is stopped when its answer comes.
        if (m_unitSet)
            stopUnit(m_unit);
        m_unit = unit;
        m_unitSet = false;
        if (!m_unit.isEmpty())
            startUnit(m_unit);
    } else if (m_recheck && !m_unit.isEmpty()) {
        startUnit(m_unit); // lost in the sleep? Starting a started timer changes nothing.
    }
    m_recheck = false;

    const bool armed = !m_unit.isEmpty();
    // Before sleep, the delay lock is let go once the timer's start is answered.
    keep(m_delay, armed && (!m_sleeping || m_startsPending > 0));
    keep(m_idle, armed && m_noWake);
    keep(m_block, m_ringing);
}

void WakeGuard::startUnit(const QString &unit)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        unitFailed(unit, QStringLiteral("there is no system bus"));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSystemd, kSystemdPath, kSystemdManager, QStringLiteral("StartUnit"));
    call << unit << QStringLiteral("replace");
    ++m_startsPending;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, unit](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        --m_startsPending;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            unitFailed(unit, errorText(reply.error()));
            return;
        }
        if (unit != m_unit || m_ended) {
            stopUnit(unit); // the alarm changed while it started
        } else {
            m_unitSet = true;
            m_noWake = false;
        }
        sync();
    });
}

void WakeGuard::stopUnit(const QString &unit)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSystemd, kSystemdPath, kSystemdManager, QStringLiteral("StopUnit"));
    call << unit << QStringLiteral("replace");
    if (m_ended || !bus.isConnected()) {
        bus.send(call); // at the end nobody waits for the answer
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [unit](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            qWarning("Dawnreel: the wake timer %s could not be stopped (%s); it may wake the computer "
                     "for nothing",
                     qPrintable(unit), qPrintable(errorText(w->error())));
    });
}

void WakeGuard::unitFailed(const QString &unit, const QString &reason)
{
    if (unit != m_unit || m_ended)
        return;
    m_noWake = true;
    if (!g_toldCannotWake) {
        g_toldCannotWake = true;
        emit cannotWake(reason);
    }
    sync();
}

// ---- Locks -------------------------------------------------------------------

void WakeGuard::keep(Lock &lock, bool want)
{
    if (want && !lock.held() && !lock.pending)
        take(lock);
    else if (!want && lock.held())
        release(lock);
}

void WakeGuard::take(Lock &lock)
{
    if (&lock != &m_idle) {
        takeFromLogind(lock, lock.what);
        return;
    }
    // The desktop's portal, where one runs, speaks for the whole session
    // (screen saver and power manager); else logind.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        takeFromLogind(lock, lock.what);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortal, kPortalPath, kPortalInhibit, QStringLiteral("Inhibit"));
    call << QString() << kPortalSuspendAndIdle << QVariantMap{{QStringLiteral("reason"), why(lock.what)}};
    lock.pending = true;
    auto *watcher = new QDBusPendingCallWatcher(session.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, &lock](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        lock.pending = false;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (m_ended)
            return;
        if (reply.isError()) {
            takeFromLogind(lock, lock.what);
            return;
        }
        lock.portalHandle = reply.value().path();
        sync();
    });
}

void WakeGuard::takeFromLogind(Lock &lock, const QString &what)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    call << what << kWho << why(what) << lock.mode;
    lock.pending = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, &lock, what](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                lock.pending = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                if (m_ended)
                    return; // the lock goes with the answer
                if (reply.isError()) {
                    // The lid switch is for the active local session only:
                    // elsewhere sleep and idle are held without it.
                    const QString withoutLid = QStringLiteral("sleep:idle");
                    if (what != withoutLid && what.startsWith(withoutLid)) {
                        takeFromLogind(lock, withoutLid);
                        return;
                    }
                    qWarning("Dawnreel: logind refused the %s lock on %s (%s)", qPrintable(lock.mode),
                             qPrintable(what), qPrintable(errorText(reply.error())));
                    return;
                }
                lock.fd = reply.value();
                sync();
            });
}

void WakeGuard::release(Lock &lock)
{
    lock.fd = QDBusUnixFileDescriptor(); // closing it ends logind's lock
    if (!lock.portalHandle.isEmpty()) {
        QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
            kPortal, lock.portalHandle, kPortalRequest, QStringLiteral("Close")));
        lock.portalHandle.clear();
    }
}

// ---- Sleep -------------------------------------------------------------------

void WakeGuard::prepareForSleep(bool sleeping)
{
    if (m_ended)
        return;
    m_sleeping = sleeping;
    if (sleeping) {
        sync(); // the timer's start answered: the delay lock goes
        return;
    }
    // Back: the tick runs now, then the delay lock is taken again and the
    // timer started again in case it was lost.
    m_recheck = true;
    emit resumed();
    sync();
}

} // namespace sys
