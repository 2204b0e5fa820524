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
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <utility>

namespace sys {

namespace {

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
// An alarm whose moment passed in a sleep rings at the resume if it passed at
// most this long ago; further back it is missed.
constexpr qint64 kLateRingSecs = 10 * 60;
// How often the zone's offset for the alarm's moment is looked at.
constexpr int kZoneCheckMs = 1000;

bool g_toldCannotWake = false; // once a run
bool g_toldPortalAwake = false;  // once a run
bool g_toldPortalLogout = false; // once a run
std::atomic<bool> g_connecting{false};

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

// The C library's offset from UTC at `epoch` in the system's zone: it reads
// the zone anew when TZ or /etc/localtime changed.
int libcOffsetAt(qint64 epoch)
{
    tzset();
    const time_t t = time_t(epoch);
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return 0;
    return int(local.tm_gmtoff);
}

// Seconds the kernel spent suspended since it started.
qint64 suspendedSecs()
{
    timespec boot{}, mono{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return qint64(boot.tv_sec - mono.tv_sec);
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
    g_connecting = true;
    QThreadPool::globalInstance()->start([this] {
        // Connecting waits for the bus's answer: never on the window's thread.
        QDBusConnection system = QDBusConnection::systemBus();
        if (system.isConnected())
            system.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
        // Only a bus that runs: libdbus would start one for the display.
        if (SessionBusReachable())
            QDBusConnection::sessionBus();
        g_connecting = false;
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

bool WakeBusesConnecting()
{
    return g_connecting;
}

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
    m_zoneTimer.setInterval(kZoneCheckMs);
    connect(&m_zoneTimer, &QTimer::timeout, this, [this] { followZone(); });
    // A clock that jumps may have come within 90 s of the alarm.
    connect(
        ClockNotifier::Instance(), &ClockNotifier::jumped, this, [this] { sync(); }, Qt::QueuedConnection);
}

WakeGuard::~WakeGuard()
{
    Exit();
}

QString WakeGuard::HelperPath()
{
    // DAWNREEL_WAKE_HELPER names another one (the tests' build of it, or
    // none at all): the capability is the file's, so the name gives the
    // program nothing it did not have.
    const QString named = qEnvironmentVariable("DAWNREEL_WAKE_HELPER");
    if (!named.isEmpty())
        return named;
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/dawnreel-wake");
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(dir + QStringLiteral("/" DAWNREEL_WAKE_HELPER_FROM_BINDIR));
}

qint64 WakeGuard::HelperPid() const
{
    return m_helper ? m_helper->processId() : 0;
}

void WakeGuard::AlarmTextChanged(const QString &text)
{
    const std::optional<QTime> alarm = ParseTime(text, SystemTimeFormat());
    if (alarm != m_alarm) {
        m_at = QDateTime();     // a new alarm: its moment is found anew
        m_helperFailed = false; // and the helper tried again
    }
    m_alarm = alarm;
    if (m_alarm)
        m_zoneTimer.start();
    else
        m_zoneTimer.stop();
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
    m_zoneTimer.stop();
    if (m_helper) {
        // The helper ends at the end of its input; it is killed too, so
        // that it is gone when the guard is.
        m_helper->disconnect(this);
        m_helper->closeWriteChannel();
        m_helper->kill();
        m_helper->waitForFinished(1000);
        delete std::exchange(m_helper, nullptr);
    }
    m_want = 0;
    m_armed = 0;
    m_requests.clear();
    release(m_delay);
    release(m_idle);
    release(m_block);
    m_logout->Release();
}

qint64 WakeGuard::SleepMark() const
{
    return m_sleeps + suspendedSecs();
}

bool WakeGuard::MissedInSleep(const QDateTime &moment, const QDateTime &now, qint64 sleepMark)
{
    if (m_ringing || SleepMark() == sleepMark || moment.secsTo(now) <= kLateRingSecs)
        return false;
    // Missed: the alarm's next moment is aimed at, and nothing keeps the
    // computer awake for this one.
    m_at = QDateTime();
    m_notBefore = 0;
    m_holdAwake = false;
    sync();
    return true;
}

bool WakeGuard::busWanted() const
{
    return m_alarm || m_ringing || m_delay.held() || m_idle.held() || m_block.held() || m_idle.portalWanted()
           || m_block.portalWanted();
}

void WakeGuard::busReady()
{
    if (m_busReady || m_ended)
        return;
    m_busReady = true;
    if (!QDBusConnection::systemBus().isConnected())
        qWarning("Dawnreel: no system bus; an alarm can't keep this computer awake, nor make sure of its "
                 "wake timer before a sleep");
    sync();
}

// The armed alarm's moment. Once come it stays until a stop command or a
// new alarm, so that the ringing (which begins before the field reads "Wake
// Up") neither aims at tomorrow nor disarms anything.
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
    else if (at.isValid()) {
        // Qt keeps a zone's rules as it first read them; the C library reads
        // the zone's file again when it changed (new rules): its offset wins.
        const int libc = libcOffsetAt(at.toSecsSinceEpoch());
        if (libc != at.offsetFromUtc())
            at = at.addSecs(at.offsetFromUtc() - libc);
    }
    if (at != m_at) {
        m_at = at;
        m_atOffset = at.isValid() ? libcOffsetAt(at.toSecsSinceEpoch()) : 0;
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

// A new zone, or new rules for it, may move the alarm's moment: it is found
// anew (one that has come stays).
void WakeGuard::followZone()
{
    if (!m_at.isValid() || m_at <= Clock::Now())
        return;
    if (libcOffsetAt(m_at.toSecsSinceEpoch()) == m_atOffset)
        return;
    m_at = QDateTime();
    sync();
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

    // The helper holds the moment while it is ahead; one that has passed
    // wakes nothing, and the computer is awake for it.
    m_aim = m_at.isValid() ? std::max(m_at.toSecsSinceEpoch() - kWakeAheadSecs, m_notBefore) : 0;
    m_want = m_aim * 1000 > Clock::NowMSecs() ? m_aim : 0;
    if (m_want != m_armed || !m_requests.empty()) {
        if (m_want != m_sent && (m_helper || (m_want != 0 && startHelper())))
            send(m_want);
    }

    if (!busWanted())
        return;
    if (!m_busReady) {
        if (WakeBus::Instance()->IsOpen())
            busReady(); // another window opened them
        else
            WakeBus::Instance()->Open(); // busReady() follows
        return;
    }
    const bool armed = m_at.isValid();
    // Before sleep, the delay lock is let go once the helper has answered.
    keep(m_delay, armed && (!m_sleeping || !m_requests.empty()));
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

bool WakeGuard::startHelper()
{
    if (m_helperFailed)
        return false;
    const QString path = HelperPath();
    if (!QFileInfo(path).isExecutable()) {
        m_helperFailed = true;
        wakeFailed(QStringLiteral("the wake helper %1 is not installed").arg(path));
        return false;
    }
    m_helper = new QProcess(this);
    m_helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_helperOut.clear();
    m_helperError.clear();
    m_sent = -1;
    m_armed = 0;
    connect(m_helper, &QProcess::readyReadStandardOutput, this, [this] { helperAnswered(); });
    connect(m_helper, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        helperAnswered(); // its last words
        helperEnded(status == QProcess::CrashExit
                        ? QStringLiteral("the wake helper ended by a signal")
                        : QStringLiteral("the wake helper ended with code %1").arg(code));
    });
    connect(m_helper, &QProcess::errorOccurred, this, [this, path](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helperEnded(QStringLiteral("the wake helper %1 could not be started (%2)")
                            .arg(path, m_helper->errorString()));
    });
    // Started here, from the window's thread, which lives as long as the
    // program: the helper's parent-death signal follows the thread that
    // started it.
    m_helper->start(path, {});
    return true;
}

void WakeGuard::send(qint64 epoch)
{
    m_sent = epoch;
    m_requests.push_back(epoch);
    // QProcess writes as the pipe takes it, from the event loop.
    m_helper->write(epoch ? QByteArray::number(epoch) + '\n' : QByteArrayLiteral("none\n"));
}

void WakeGuard::helperAnswered()
{
    if (!m_helper)
        return;
    m_helperOut += m_helper->readAllStandardOutput();
    bool answered = false;
    for (qsizetype nl; (nl = m_helperOut.indexOf('\n')) >= 0;) {
        const QString line = QString::fromUtf8(m_helperOut.left(nl)).trimmed();
        m_helperOut.remove(0, nl + 1);
        const qint64 asked = m_requests.empty() ? -1 : m_requests.front();
        if (!m_requests.empty())
            m_requests.pop_front();
        answered = true;
        if (line.startsWith(QLatin1String("armed "))) {
            bool ok = false;
            const qint64 at = line.mid(6).toLongLong(&ok);
            m_armed = ok ? at : 0;
            if (ok && at == m_want)
                m_noWake = false;
        } else if (line == QLatin1String("disarmed")) {
            m_armed = 0;
        } else {
            // A refusal leaves nothing armed.
            m_armed = 0;
            m_helperError = line.startsWith(QLatin1String("error: ")) ? line.mid(7) : line;
            if (asked != 0 && asked == m_want)
                wakeFailed(m_helperError);
        }
    }
    if (answered)
        sync();
}

void WakeGuard::helperEnded(const QString &reason)
{
    if (!m_helper || m_ended)
        return;
    m_helper->disconnect(this);
    m_helper->deleteLater();
    m_helper = nullptr;
    m_requests.clear();
    m_armed = 0;
    m_sent = -1;
    m_helperFailed = true; // tried again for the next alarm
    if (m_want != 0)
        wakeFailed(m_helperError.isEmpty() ? reason : m_helperError);
    else
        sync();
}

void WakeGuard::wakeFailed(const QString &reason)
{
    if (m_ended)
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
        // A moment that has passed wakes nothing, and one a few seconds
        // ahead may come before the sleep has begun: the computer is woken
        // 15 s after the sleep begins instead. The delay lock goes once the
        // helper has answered.
        followAlarm();
        if (m_at.isValid() && m_at.toSecsSinceEpoch() - kWakeAheadSecs < now + kWakeAfterSleepSecs)
            m_notBefore = std::max(m_notBefore, now + kWakeAfterSleepSecs);
        sync();
        return;
    }
    ++m_sleeps;
    // Back after the wake timer's moment (its own wake, the lid opened, a
    // key): kept awake until the alarm rings and is stopped, so that a closed
    // lid does not suspend the computer again meanwhile. An alarm missed in
    // the sleep lets go of it again (MissedInSleep, from the tick).
    if (m_aim != 0 && now >= m_aim)
        m_holdAwake = true;
    // The tick runs now, then the delay lock is taken again.
    emit resumed();
    sync();
}

} // namespace sys
