/*
 * Supplies the current time through a replaceable clock and announces breaks in it. Readings go
 * through one atomic pointer, where null stands for the system clock. Swapping the pointer, or
 * setting, shifting or restarting the settable clock while it is in use, emits the notifier's
 * signal; a kernel timer adds steps of the system clock. The first request for the notifier builds
 * it, so the application object must exist by then for those steps to be watched.
 */
#include "platform/sys/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

#include <sys/timerfd.h>
#include <unistd.h>

namespace sys {

namespace {

class RealClock : public Clock
{
public:
    qint64 MSecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

const RealClock g_realClock;
std::atomic<const Clock *> g_clock{nullptr};

} // namespace

const Clock &Clock::Current()
{
    const Clock *c = g_clock.load();
    return c ? *c : g_realClock;
}

QDateTime Clock::Now()
{
    return QDateTime::fromMSecsSinceEpoch(NowMSecs());
}

void Clock::Install(const Clock *clock)
{
    g_clock = clock;
    ClockNotifier::Instance()->clockJumped();
}

ClockNotifier *ClockNotifier::Instance()
{
    // Lives as long as the process.
    static ClockNotifier *notifier = new ClockNotifier;
    return notifier;
}

ClockNotifier::ClockNotifier()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return; // no event loop to watch the real clock from
    // The queued call below runs on the thread this object belongs to, so the move comes first.
    moveToThread(app->thread());
    m_stepFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_stepFd < 0 || !armStepWatch()) {
        qWarning("Dawnreel: the system clock's steps cannot be watched (%s); after one, the clock may "
                 "tick off the second until the next tick",
                 strerror(errno));
        return;
    }
    // Made on the application's thread, whichever thread asked first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            auto *watch = new QSocketNotifier(m_stepFd, QSocketNotifier::Read, this);
            connect(watch, &QSocketNotifier::activated, this, [this] { stepSeen(); });
        },
        Qt::QueuedConnection);
}

ClockNotifier::~ClockNotifier()
{
    if (m_stepFd >= 0)
        ::close(m_stepFd);
}

bool ClockNotifier::armStepWatch()
{
    // A moment that never comes: only a step of the clock ends the wait.
    itimerspec far{};
    far.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    return timerfd_settime(m_stepFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

void ClockNotifier::stepSeen()
{
    std::uint64_t expirations = 0;
    // A step makes the read fail with ECANCELED; errno is tested here, before re-arming can
    // overwrite it.
    const bool stepped = ::read(m_stepFd, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
    armStepWatch();
    // With another clock installed, a system step changes no reading, so it is used up silently.
    if (stepped && !g_clock.load())
        clockJumped();
}

void ClockNotifier::clockJumped()
{
    emit jumped();
}

SettableClock::SettableClock() : SettableClock(QDateTime::currentDateTime()) {}

SettableClock::SettableClock(const QDateTime &moment, bool running)
    : m_base(moment.toMSecsSinceEpoch()), m_since(steadyMSecs()), m_running(running)
{}

qint64 SettableClock::steadyMSecs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 SettableClock::readingLocked() const
{
    // With m_base 1000, m_since 500 and the steady clock at 750, a running clock reads 1250, a
    // held one 1000.
    return m_running ? m_base + (steadyMSecs() - m_since) : m_base;
}

void SettableClock::setLocked(qint64 msecs)
{
    m_base = msecs;
    m_since = steadyMSecs();
}

qint64 SettableClock::MSecsSinceEpoch() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return readingLocked();
}

bool SettableClock::Running() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

void SettableClock::SetMSecs(qint64 msecs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        setLocked(msecs);
    }
    // Sent after the lock is released: a directly connected slot may read this clock, and the
    // mutex is not recursive.
    if (&Current() == this)
        ClockNotifier::Instance()->clockJumped();
}

void SettableClock::Set(const QDateTime &moment)
{
    SetMSecs(moment.toMSecsSinceEpoch());
}

void SettableClock::Jump(qint64 msecs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The old reading is taken before m_since restarts: 1250 with a jump of -200 gives a base
        // of 1050.
        setLocked(readingLocked() + msecs);
    }
    if (&Current() == this)
        ClockNotifier::Instance()->clockJumped();
}

void SettableClock::Hold()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Folds the elapsed time into m_base; clearing the flag alone would drop the reading back to
    // the last base.
    setLocked(readingLocked());
    m_running = false;
}

void SettableClock::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_running)
            return;
        // Leaves out the time spent held. On a clock already running this would lose elapsed time,
        // hence the early return.
        m_since = steadyMSecs();
        m_running = true;
    }
    if (&Current() == this)
        ClockNotifier::Instance()->clockJumped();
}

} // namespace sys
