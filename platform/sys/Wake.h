// Keeps the computer able to ring the alarm.
//
// While the alarm field holds an armed time, the kernel's alarm timer wakes
// the computer from sleep a minute before the alarm, so that sound and disc
// are back in time. It is held by the wake helper (dawnreel-wake, installed
// in <libexecdir>/dawnreel with the capability CAP_WAKE_ALARM alone), which
// the guard starts on first need and speaks to over a pipe: it writes a
// moment (seconds since the epoch) or "none" and reads "armed <epoch>",
// "disarmed" or "error: <why>". The helper ends when the pipe closes, so its
// timer ends with the program however that ends. What the guard counts as
// set is what the helper answered.
//
// A delay lock on sleep lets the program make sure of the timer before the
// computer sleeps: a sleep that begins less than 75 s before the alarm (the
// timer's moment passed, or too close to be sure of) gets a moment 15 s
// after the sleep begins, and the lock goes once the helper has answered. On
// resume the tick runs at once, so that an alarm whose second passed in the
// sleep rings now, if it passed at most ten minutes ago (the window asks
// MissedInSleep()); further back it is missed, and stays armed for its next
// moment. A change of the zone's offset for the alarm's moment (a new time
// zone, new rules) aims the timer anew.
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
// Where no wake timer can be set (no helper, the helper without its
// capability, a session that it does not serve), an idle lock keeps the
// computer from going to sleep on its own while the alarm is armed, and the
// user is told once a run.
//
// While an alarm is armed and has not rung, the portal's inhibition of
// logout names it ("The alarm of 7:00:00 AM cannot ring once you log out or
// switch off"), so that the desktop's end-session dialog lists it.
//
// Nothing here blocks the window's thread: the helper's pipe is read and
// written as the event loop finds it ready; the buses are connected on a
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

#include <deque>
#include <optional>

class QDBusPendingCallWatcher;
class QProcess;

namespace sys {

// Whether the buses of the wake guards are still being connected: a bus that
// took the connection and never answers holds that thread (and Qt's bus
// thread) until libdbus gives up, and the libraries' teardown at the end
// waits for both.
bool WakeBusesConnecting();

class WakeGuard : public QObject
{
    Q_OBJECT
public:
    explicit WakeGuard(QObject *parent = nullptr);
    // As Exit().
    ~WakeGuard() override;

    // The alarm field now reads `text`: an armed time sets its wake timer (in
    // place of the one before), anything else disarms it.
    void AlarmTextChanged(const QString &text);
    // The wake-up rings (true); a stop command (false) ends the ringing and
    // the keeping awake before it.
    void SetRinging(bool ringing);
    // The program ends: the helper goes with its timer, every lock is let go.
    void Exit();

    // Whether the alarm's `moment`, which the tick at `now` catches up, is
    // missed: it passed more than ten minutes before `now` and the computer
    // slept since `sleepMark` (a SleepMark() of an earlier tick). The guard
    // then aims at the alarm's next moment.
    bool MissedInSleep(const QDateTime &moment, const QDateTime &now, qint64 sleepMark);
    // Grows with every sleep of the computer: the resumes that logind
    // announced and the seconds the kernel spent suspended (which a tick
    // between the resume and logind's word already sees).
    qint64 SleepMark() const;

    // The wake helper: beside the program (a build folder), else in
    // <libexecdir>/dawnreel; DAWNREEL_WAKE_HELPER names another.
    static QString HelperPath();

    // What the guard holds now, for the curious (and the tests).
    // The moment the wake timer is for (seconds since the epoch; 0: none).
    qint64 WakeMoment() const { return m_want; }
    // The moment the helper answered "armed" for (0: none armed).
    qint64 ArmedMoment() const { return m_armed; }
    bool WakeTimerSet() const { return m_want != 0 && m_armed == m_want; }
    qint64 HelperPid() const;
    bool KeptAwake() const { return m_noWake && m_at.isValid(); }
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
    void followZone();
    void send(qint64 epoch);
    bool startHelper();
    void helperAnswered();
    void helperEnded(const QString &reason);
    void wakeFailed(const QString &reason);
    void keep(Lock &lock, bool want);
    void keepLogout();
    void takeFromLogind(Lock &lock, const QString &what);
    void release(Lock &lock);
    void prepareForSleep(bool sleeping);
    bool busWanted() const;

    std::optional<QTime> m_alarm;
    QDateTime m_at;                // the armed alarm's moment; kept once come, until it is stopped
    qint64 m_notBefore = 0;        // a sleep began late: the wake timer is not before this epoch
    QDateTime m_heldFor;           // the moment whose 90 s before took the block lock
    bool m_holdAwake = false;      // the block lock before the alarm, until a stop command
    QTimer m_holdTimer;            // 90 s before the alarm
    QTimer m_zoneTimer;            // looks at the zone's offset for the alarm's moment
    int m_atOffset = 0;            // the offset from UTC that the moment was found under
    qint64 m_aim = 0;              // the wake timer's moment (the alarm's less 60 s, or later)
    qint64 m_want = 0;             // the same while still ahead, which the helper is asked to hold
    qint64 m_sent = -1;            // the last request written to the helper (0: "none"; -1: none yet)
    qint64 m_armed = 0;            // what the helper last answered it holds
    std::deque<qint64> m_requests; // written, not answered yet
    QProcess *m_helper = nullptr;
    QByteArray m_helperOut;      // an answer not ended by its newline yet
    QString m_helperError;       // its last "error: " line
    bool m_helperFailed = false; // it failed or ended: not started again until a new alarm
    bool m_noWake = false;       // no wake timer could be set: kept awake instead
    qint64 m_sleeps = 0;         // resumes that logind announced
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
