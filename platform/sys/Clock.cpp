/*
 * Serves the wall-clock time from whichever clock is installed, falling back on the system clock.
 * A settable clock derives its reading from a base value and the steady clock, so a change of the
 * system time doesn't move it. Installing a clock, or setting, jumping or resuming the one in use,
 * is announced through the notifier, so that listeners can realign.
 */
#include "platform/sys/Clock.h"

#include <atomic>
#include <chrono>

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
    // Loaded once into a local: a second load after the check could see a null that another thread
    // has just installed.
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
    emit ClockNotifier::Instance()->jumped();
}

ClockNotifier *ClockNotifier::Instance()
{
    static ClockNotifier *notifier = new ClockNotifier;
    return notifier;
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
    // With m_base 10000 taken at steady time 500, a call at 750 reads 10250; a held clock still
    // reads 10000.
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
    // The lock is released before this: a directly connected slot may read this clock, and
    // std::mutex can't be locked twice by one thread.
    if (&Current() == this)
        emit ClockNotifier::Instance()->jumped();
}

void SettableClock::Set(const QDateTime &moment)
{
    SetMSecs(moment.toMSecsSinceEpoch());
}

void SettableClock::Jump(qint64 msecs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        setLocked(readingLocked() + msecs);
    }
    if (&Current() == this)
        emit ClockNotifier::Instance()->jumped();
}

void SettableClock::Hold()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Must come before the flag is cleared; otherwise readingLocked() would return the old base
    // and lose the time run since then.
    setLocked(readingLocked());
    m_running = false;
}

void SettableClock::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_running)
            return;
        // m_base already holds the frozen reading, so restarting m_since alone keeps the held time
        // out of it.
        m_since = steadyMSecs();
        m_running = true;
    }
    if (&Current() == this)
        emit ClockNotifier::Instance()->jumped();
}

} // namespace sys
