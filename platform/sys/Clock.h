// The wall clock that the program reads: the time field, the alarm and the
// clock tick all take "now" from here. The real clock is in use by default;
// another clock put in its place (a test's, or a benchmark's) can set the time
// of day anywhere, hold it, or jump it forwards and backwards.
#pragma once

#include <QDateTime>
#include <QObject>

#include <mutex>

namespace sys {

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since the epoch (UTC).
    virtual qint64 MSecsSinceEpoch() const = 0;

    // The clock in use and what it reads now.
    static const Clock &Current();
    static qint64 NowMSecs() { return Current().MSecsSinceEpoch(); }
    // The local date and time now.
    static QDateTime Now();

    // Puts `clock` in use; nullptr puts the real clock back. The caller keeps
    // the clock alive while it is in use.
    static void Install(const Clock *clock);
};

// Tells whoever keeps in step with the wall clock (the framework's timer,
// the wake guard) that the clock in use jumped. It sees every jump itself:
// another clock put in use, a settable clock set or run on, and a step of
// the system's real-time clock while that is in use (set by hand or by time
// synchronisation, or moved on by a resume from sleep, which the kernel
// reports to a timer that asks to be cancelled by a step).
class ClockNotifier : public QObject
{
    Q_OBJECT
public:
    static ClockNotifier *Instance();
signals:
    void jumped();

private:
    friend class Clock;
    friend class SettableClock;
    ClockNotifier();
    ~ClockNotifier() override;
    // The clock in use jumped.
    void clockJumped();
    // Arms (again) the timer that the kernel cancels at a step of the
    // real-time clock.
    bool armStepWatch();
    void stepSeen();

    int m_stepFd = -1;
};

// A clock that is set to a moment and then runs on in real time from there,
// or stands still while held. Any thread may read it while another sets it:
// its three figures change together under one lock.
class SettableClock : public Clock
{
public:
    SettableClock();
    explicit SettableClock(const QDateTime &moment, bool running = true);

    qint64 MSecsSinceEpoch() const override;

    // Sets the moment; it runs on from there unless the clock is held.
    void Set(const QDateTime &moment);
    void SetMSecs(qint64 msecsSinceEpoch);
    // Moves the clock by `msecs` (negative: backwards).
    void Jump(qint64 msecs);
    // Stands still at the present reading, or runs on from it.
    void Hold();
    void Run();
    bool Running() const;

private:
    static qint64 steadyMSecs();
    qint64 readingLocked() const;
    void setLocked(qint64 msecs);

    mutable std::mutex m_lock;
    qint64 m_base = 0;  // the reading at m_since
    qint64 m_since = 0; // steady-clock milliseconds
    bool m_running = true;
};

} // namespace sys
