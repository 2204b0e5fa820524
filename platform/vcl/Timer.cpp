#include "platform/vcl/Timer.h"

#include "platform/sys/Clock.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace vcl {

namespace {

QEvent::Type tickEventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// A tick posted to the timer; the generation tells it from the ticks of an
// earlier rhythm.
class TickEvent : public QEvent
{
public:
    explicit TickEvent(quint64 generation) : QEvent(tickEventType()), generation(generation) {}
    const quint64 generation;
};

// A timer firing this close before a second counts as on that second.
constexpr int kEarlyTolerance = 50;

} // namespace

TTimer::TTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    // The QTimer only posts the tick and returns, so it is free to fire again
    // while a handler still runs (Qt never re-enters a timer's own slot).
    connect(&m_timer, &QTimer::timeout, this, &TTimer::due);
    // A clock that jumps (or another clock put in use) moves the seconds:
    // the next tick is aimed anew, the rhythm goes on.
    connect(sys::ClockNotifier::Instance(), &sys::ClockNotifier::jumped, this, [this] {
        if (m_enabled && wholeSeconds() && m_timer.isActive())
            m_timer.start(DelayToNextTick(sys::Clock::NowMSecs(), m_interval));
    });
    restart();
}

int TTimer::DelayToNextTick(qint64 now, int interval)
{
    const qint64 intoSecond = ((now % 1000) + 1000) % 1000;
    qint64 second = now - intoSecond;
    if (intoSecond >= 1000 - kEarlyTolerance)
        second += 1000;
    return int(second + interval + SecondOffset - now);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

void TTimer::SetInterval(int msec)
{
    msec = std::max(0, msec);
    if (msec == m_interval)
        return;
    m_interval = msec;
    restart();
}

void TTimer::restart()
{
    m_timer.stop();
    ++m_generation; // a tick of the old rhythm that has not run yet is dropped
    m_tickWaiting = false;
    if (!m_enabled || m_interval <= 0)
        return;
    if (wholeSeconds()) {
        m_timer.setSingleShot(true);
        m_timer.start(DelayToNextTick(sys::Clock::NowMSecs(), m_interval));
    } else {
        m_timer.setSingleShot(false);
        m_timer.start(m_interval);
    }
}

void TTimer::due()
{
    if (wholeSeconds())
        m_timer.start(DelayToNextTick(sys::Clock::NowMSecs(), m_interval));
    if (m_tickWaiting)
        return; // one tick waits already: late ticks arrive once
    m_tickWaiting = true;
    QCoreApplication::postEvent(this, new TickEvent(m_generation));
}

bool TTimer::event(QEvent *event)
{
    if (event->type() == tickEventType()) {
        if (static_cast<TickEvent *>(event)->generation == m_generation) {
            m_tickWaiting = false;
            if (m_enabled)
                Dispatch(OnTimer, this);
        }
        return true;
    }
    return QObject::event(event);
}

} // namespace vcl
