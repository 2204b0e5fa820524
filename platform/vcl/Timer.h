// The framework's timer: a periodic tick on the window's thread.
//
// Ticks come only from the event loop or a pump; each runs OnTimer under the
// default error handler. A tick can come while an earlier tick's handler still
// waits (in a modal box, or in a pump that holds on), so the handler re-enters,
// as the window's timer must keep ticking while any box is open. Ticks do not
// pile up: one that falls due while the thread is busy arrives once, late.
//
// An interval of whole seconds is kept in step with the wall clock: each tick
// is aimed a few milliseconds past a wall-clock second, so a clock shown once a
// tick neither skips nor repeats a second. The wall clock is the one in use
// (sys::Clock); when it jumps, the next tick is aimed anew.
#pragma once

#include "platform/vcl/Vcl.h"

#include <QObject>
#include <QTimer>

namespace vcl {

class TTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
public:
    explicit TTimer(QObject *parent = nullptr);

    TNotifyEvent OnTimer;

    bool Enabled() const { return m_enabled; }
    // Enabling an enabled timer (or disabling a disabled one) changes nothing
    // and keeps the rhythm; disabling drops a tick that has not run yet.
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval; }
    // A different interval starts the rhythm anew; 0 stops the ticks.
    void SetInterval(int msec);

    // How far past a wall-clock second a whole-second tick is aimed.
    static constexpr int SecondOffset = 10;
    // The wait from `nowMsecsSinceEpoch` to the next tick of a whole-second
    // interval. A timer that fires a hair early counts as on its second.
    static int DelayToNextTick(qint64 nowMsecsSinceEpoch, int intervalMsec);

protected:
    bool event(QEvent *event) override;

private:
    void restart();
    void due();
    bool wholeSeconds() const { return m_interval > 0 && m_interval % 1000 == 0; }

    QTimer m_timer;
    bool m_enabled = true;
    int m_interval = 1000;
    bool m_tickWaiting = false;
    quint64 m_generation = 0;
};

} // namespace vcl
