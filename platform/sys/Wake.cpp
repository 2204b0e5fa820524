#include "platform/sys/Wake.h"
#include "platform/sys/AlarmMoment.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LocaleTime.h"
#include "platform/sys/SessionBus.h"
#include "platform/sys/Wake_p.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace sys {

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kSystemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kSystemdManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kWho = QStringLiteral("Dawnreel");
// The wake timer fires this long before the alarm: sound and disc are back
// in time.
constexpr qint64 kWakeAheadSecs = 60;
// A sleep that begins later than this before the wake timer's moment gets a
// timer this long after its start: the suspend itself takes a few seconds.
constexpr qint64 kWakeAfterSleepSecs = 15;
// The computer is kept from sleep (and a closed lid from suspending it) from
// this long before the alarm.
constexpr qint64 kHoldAwakeSecs = 90;
bool g_toldCannotWake = false; // once a run
bool g_toldPortalAwake = false;  // once a run
bool g_toldPortalLogout = false; // once a run

QString why(const QString &what)
{
    if (what == QLatin1String("sleep"))
        return QStringLiteral("Making sure the alarm's wake-up timer is set before sleep");
    if (what.startsWith(QLatin1String("sleep:idle")))
        return QStringLiteral("The alarm rings in a moment, or is ringing");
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
        // Only a bus that runs: libdbus would start one for the display.
        if (SessionBusReachable())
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
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] { sync(); });
    for (Lock *lock : {&m_idle, &m_block}) {
        lock->portal = new PortalInhibit(PortalInhibit::Suspend | PortalInhibit::Idle, this);
        connect(lock->portal, &PortalInhibit::held, this, [this] { sync(); });
        connect(lock->portal, &PortalInhibit::refused, this, [this](const QString &reason) {
            if (!std::exchange(g_toldPortalAwake, true))
                qWarning("Dawnreel: the desktop portal did not keep the computer awake (%s); the desktop's "
                         "own power manager may put it to sleep",
                         qPrintable(reason));
            sync();
        });
    }
    m_logout = new PortalInhibit(PortalInhibit::Logout, this);
    connect(m_logout, &PortalInhibit::refused, this, [](const QString &reason) {
        if (!std::exchange(g_toldPortalLogout, true))
            qWarning("Dawnreel: the desktop portal will not warn of the armed alarm at logout (%s)",
                     qPrintable(reason));
    });
    // A clock that jumps may have come within 90 s of the alarm.
    connect(
        ClockNotifier::Instance(), &ClockNotifier::jumped, this, [this] { sync(); }, Qt::QueuedConnection);
}

WakeGuard::~WakeGuard()
{
    Exit();
}

QString WakeGuard::UnitName(const QDateTime &moment)
{
    return UnitNameAt(moment.toSecsSinceEpoch() - kWakeAheadSecs);
}

QString WakeGuard::UnitNameAt(qint64 epoch)
{
    return QStringLiteral("dawnreel-wake@%1.timer").arg(epoch);
}

void WakeGuard::AlarmTextChanged(const QString &text)
{
    const std::optional<QTime> alarm = ParseTime(text, SystemTimeFormat());
    if (alarm != m_alarm)
        m_at = QDateTime(); // a new alarm: its moment is found anew
    m_alarm = alarm;
    sync();
}

void WakeGuard::SetRinging(bool ringing)
{
    if (!ringing) {
        // A stop command: the computer may sleep again, and an alarm whose
        // moment came is next due tomorrow.
        m_holdAwake = false;
        if (m_at.isValid() && m_at <= Clock::Now())
            m_at = QDateTime();
    }
    if (m_ringing == ringing && ringing)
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
    m_holdAwake = false;
    m_holdTimer.stop();
    // Every start still unanswered is stopped too (whatever moment it was
    // for): the bus keeps the order, so systemd gets the stop after it.
    QStringList stops = m_starting;
    if (m_unitSet && !stops.contains(m_unit))
        stops << m_unit;
    stops.removeDuplicates();
    for (const QString &unit : std::as_const(stops))
        stopUnit(unit);
    m_unit.clear();
    m_unitSet = false;
    release(m_delay);
    release(m_idle);
    release(m_block);
    m_logout->Release();
}

bool WakeGuard::busWanted() const
{
    return m_alarm || m_ringing || !m_unit.isEmpty() || m_delay.held() || m_idle.held() || m_block.held()
           || m_idle.portalWanted() || m_block.portalWanted();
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

// The armed alarm's moment. Once come it stays until a stop command or a
// new alarm, so that the ringing (which begins before the field reads "Wake
// Up") neither starts tomorrow's timer nor stops one.
void WakeGuard::followAlarm()
{
    const QDateTime now = Clock::Now();
    QDateTime at;
    if (m_alarm)
        at = NextAlarmMoment(now, *m_alarm, QTimeZone::systemTimeZone());
    const bool came = m_at.isValid() && m_at <= now;
    // A clock put back brings the alarm's next moment before the one kept.
    if (m_alarm && came && (!at.isValid() || at >= m_at))
        at = m_at;
    if (at != m_at) {
        m_at = at;
        m_notBefore = 0;
        m_holdAwake = false; // kept awake for another moment
    }
    // From 90 s before the alarm, once for each moment (a stop command ends
    // it for good).
    if (m_at.isValid() && m_heldFor != m_at && now.secsTo(m_at) <= kHoldAwakeSecs) {
        m_heldFor = m_at;
        m_holdAwake = true;
    }
}

void WakeGuard::aimHoldTimer()
{
    m_holdTimer.stop();
    if (!m_at.isValid() || m_heldFor == m_at)
        return;
    const qint64 due = m_at.toMSecsSinceEpoch() - kHoldAwakeSecs * 1000 - Clock::NowMSecs();
    m_holdTimer.start(int(std::clamp<qint64>(due, 0, 24 * 3600 * 1000)));
}

// Brings the wake timer and the locks in line with the alarm field, the
// wake-up and the sleep. Called after every change; changes nothing that is
// already right.
void WakeGuard::sync()
{
    if (m_ended)
        return;
    followAlarm();
    aimHoldTimer();
    if (!busWanted())
        return;
    if (!m_busReady) {
        if (WakeBus::Instance()->IsOpen())
            busReady(); // another window opened them
        else
            WakeBus::Instance()->Open(); // busReady() follows
        return;
    }

    QString unit;
    qint64 epoch = 0;
    if (m_at.isValid()) {
        epoch = std::max(m_at.toSecsSinceEpoch() - kWakeAheadSecs, m_notBefore);
        unit = UnitNameAt(epoch);
    }
    if (unit != m_unit) {
        const QString old = std::exchange(m_unit, unit);
        const bool oldSet = std::exchange(m_unitSet, false);
        m_unitEpoch = epoch;
        if (!m_unit.isEmpty())
            startUnit(m_unit);
        // A start still unanswered is stopped when its answer comes.
        if (oldSet)
            stopUnit(old);
    } else if (m_recheck && !m_unit.isEmpty()) {
        startUnit(m_unit); // lost in the sleep? Starting a started timer changes nothing.
    }
    m_recheck = false;

    const bool armed = !m_unit.isEmpty();
    // Before sleep, the delay lock is let go once the timer's start is answered.
    keep(m_delay, armed && (!m_sleeping || m_startsPending > 0));
    keep(m_idle, armed && m_noWake);
    keep(m_block, m_holdAwake || m_ringing);
    keepLogout();
}

// The armed alarm, until it rings, is listed by the end-session dialog.
void WakeGuard::keepLogout()
{
    if (m_alarm && m_at.isValid() && m_at > Clock::Now() && !m_ringing)
        m_logout->Take(QStringLiteral("The alarm of %1 cannot ring once you log out or switch off")
                           .arg(FormatTime(*m_alarm, SystemTimeFormat())));
    else
        m_logout->Release();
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
    m_starting << unit;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, unit](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        --m_startsPending;
        m_starting.removeOne(unit);
        if (m_ended)
            return; // stopped at the end already
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            unitFailed(unit, errorText(reply.error()));
            return;
        }
        if (unit != m_unit) {
            // The alarm changed while it started (a start of the same unit
            // still on its way is answered after this one).
            if (!m_starting.contains(unit))
                stopUnit(unit);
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
    if (!want) {
        if (lock.held() || lock.portalWanted())
            release(lock);
        return;
    }
    if (lock.portal) {
        // The portal first: its answer says what logind holds beside it.
        if (lock.portal->Status() == PortalInhibit::State::Released) {
            lock.portal->Take(why(lock.what));
            return;
        }
        if (lock.portal->Status() == PortalInhibit::State::Asking)
            return;
    }
    const QString what = lock.portal && lock.portal->IsHeld() ? lock.withPortal : lock.what;
    if (!what.isEmpty() && !lock.fd.isValid() && !lock.pending)
        takeFromLogind(lock, what);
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
    if (lock.portal)
        lock.portal->Release(); // Close on its request
}

// ---- Sleep -------------------------------------------------------------------

void WakeGuard::prepareForSleep(bool sleeping)
{
    if (m_ended)
        return;
    m_sleeping = sleeping;
    const qint64 now = (Clock::NowMSecs() + 999) / 1000;
    if (sleeping) {
        // A timer whose moment has passed never elapses, and one a few
        // seconds ahead may elapse before the sleep has begun: the computer
        // is woken 15 s after the sleep begins instead. The delay lock goes
        // once that start is answered.
        followAlarm();
        if (m_at.isValid() && m_at.toSecsSinceEpoch() - kWakeAheadSecs < now + kWakeAfterSleepSecs)
            m_notBefore = std::max(m_notBefore, now + kWakeAfterSleepSecs);
        sync();
        return;
    }
    // Back after the wake timer's moment (its own wake, the lid opened, a
    // key): kept awake until the alarm rings and is stopped, so that a closed
    // lid does not suspend the computer again meanwhile.
    if (!m_unit.isEmpty() && now >= m_unitEpoch)
        m_holdAwake = true;
    // The tick runs now, then the delay lock is taken again and the timer
    // started again in case it was lost.
    m_recheck = true;
    emit resumed();
    sync();
}

} // namespace sys
