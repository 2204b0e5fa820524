// Keeps the computer able to ring the alarm.
//
// While the alarm field holds an armed time, a system timer of the package,
// dawnreel-wake@<epoch>.timer (WakeSystem=yes), wakes the computer from sleep
// a minute before the alarm, so that sound and disc are back in time. The
// package's polkit rule lets the active local user start and stop these
// timers without a password. A delay lock on sleep lets the program make sure
// of the timer before the computer sleeps: a sleep that begins less than 75 s
// before the alarm (the timer's moment passed, or too close to be sure of)
// gets a new timer 15 s after the sleep begins. On resume the tick runs at
// once, so that an alarm whose second passed in the sleep rings now.
//
// From 90 s before the alarm, and from any resume after the wake timer's
// moment, until a stop command or the end, the computer is kept awake; the
// ringing is kept awake the same way. The desktop portal's inhibition of
// suspend and idle comes first: the desktop's own power manager (GNOME's
// gsd-power, Plasma's PowerDevil) suspends as the user and so skips a
// logind lock of that same user. Beside it a logind block lock on the lid
// switch: GNOME leaves the lid to logind, which suspends a laptop woken with
// its lid closed again 30 s after the wake. Where the portal refuses or is
// absent, logind's block lock on sleep, idle and the lid switch instead
// (sleep and idle alone where logind refuses the lid switch).
//
// Where no wake timer can be set (the package's files are not installed, no
// systemd, the start refused), the portal's inhibition of suspend and idle
// (else logind's idle lock) keeps the computer from going to sleep on its
// own while the alarm is armed, and the user is told once a run.
//
// While an alarm is armed and has not rung, the portal's inhibition of
// logout names it ("The alarm of 7:00:00 AM cannot ring once you log out or
// switch off"), so that the desktop's end-session dialog lists it.
//
// Nothing here blocks the window's thread: the buses are connected on a
// worker thread the first time they are needed (never before an alarm is
// armed; the session bus only where one is reachable), and every call is
// asynchronous. No call allows interactive authorisation, so no password
// prompt ever shows.
#pragma once

#include "platform/sys/PortalInhibit.h"

#include <QDBusUnixFileDescriptor>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>

#include <optional>

class QDBusPendingCallWatcher;

namespace sys {

class WakeGuard : public QObject
{
    Q_OBJECT
public:
    explicit WakeGuard(QObject *parent = nullptr);
    // As Exit().
    ~WakeGuard() override;

    // The alarm field now reads `text`: an armed time sets its wake timer (in
    // place of the one before), anything else stops it.
    void AlarmTextChanged(const QString &text);
    // The wake-up rings (true); a stop command (false) ends the ringing and
    // the keeping awake before it.
    void SetRinging(bool ringing);
    // The program ends: the wake timer is stopped and every lock let go.
    void Exit();

    // The wake timer of the alarm that comes at `moment`.
    static QString UnitName(const QDateTime &moment);
    // The wake timer that elapses at `epoch` (seconds since the epoch, UTC).
    static QString UnitNameAt(qint64 epoch);

    // What the guard holds now, for the curious (and the tests).
    QString WakeTimer() const { return m_unit; }
    bool WakeTimerSet() const { return m_unitSet; }
    bool KeptAwake() const { return m_noWake && !m_unit.isEmpty(); }
    // The block lock on sleep, idle and the lid is wanted (before the alarm,
    // or while it rings).
    bool HoldingAwake() const { return m_holdAwake || m_ringing; }

signals:
    // No wake timer can be set for the armed alarm, so the computer is kept
    // awake instead: sent once a run, `reason` says why.
    void cannotWake(const QString &reason);
    // The computer is back from sleep: the tick is due now.
    void resumed();

private:
    struct Lock
    {
        Lock(const QString &w, const QString &m, const QString &lid = QString())
            : what(w), mode(m), withPortal(lid)
        {}
        QString what;       // logind's "what" where the portal's inhibition is not held
        QString mode;
        QString withPortal; // logind's "what" beside the portal's (none if empty)
        PortalInhibit *portal = nullptr; // the portal's suspend and idle, asked first
        bool pending = false;
        QDBusUnixFileDescriptor fd;
        bool held() const { return fd.isValid() || (portal && portal->IsHeld()); }
        bool portalWanted() const { return portal && portal->Status() != PortalInhibit::State::Released; }
    };

    void busReady();
    void sync();
    void followAlarm();
    void aimHoldTimer();
    void startUnit(const QString &unit);
    void stopUnit(const QString &unit);
    void unitFailed(const QString &unit, const QString &reason);
    void keep(Lock &lock, bool want);
    void keepLogout();
    void takeFromLogind(Lock &lock, const QString &what);
    void release(Lock &lock);
    void prepareForSleep(bool sleeping);
    bool busWanted() const;

    std::optional<QTime> m_alarm;
    QDateTime m_at;           // the armed alarm's moment; kept once come, until it is stopped
    qint64 m_notBefore = 0;   // a sleep began late: the wake timer is not before this epoch
    QDateTime m_heldFor;      // the moment whose 90 s before took the block lock
    bool m_holdAwake = false; // the block lock before the alarm, until a stop command
    QTimer m_holdTimer;       // 90 s before the alarm
    QString m_unit;           // the wake timer started for the armed alarm
    qint64 m_unitEpoch = 0;   // its moment
    bool m_unitSet = false;   // systemd accepted its start
    int m_startsPending = 0;  // starts not answered yet
    QStringList m_starting;   // their units: stopped at the end, answered or not
    bool m_noWake = false;    // its start failed: kept awake instead
    bool m_recheck = false;   // after a resume: start the timer again in case it was lost
    bool m_ringing = false;
    bool m_sleeping = false; // between PrepareForSleep(true) and (false)
    bool m_ended = false;
    bool m_busReady = false;
    Lock m_delay{QStringLiteral("sleep"), QStringLiteral("delay")};
    Lock m_idle{QStringLiteral("idle"), QStringLiteral("block")};
    Lock m_block{QStringLiteral("sleep:idle:handle-lid-switch"), QStringLiteral("block"),
                 QStringLiteral("handle-lid-switch")};
    PortalInhibit *m_logout = nullptr; // the armed alarm, listed where a logout would lose it
};

} // namespace sys
