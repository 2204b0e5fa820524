// One inhibition asked of the desktop portal (org.freedesktop.portal.Inhibit).
//
// The desktop's own power manager and session manager honour these, where
// they skip a logind lock of the same user: GNOME's gnome-session (and so
// gsd-power's idle suspend and the end-session dialog), and Plasma's
// PowerDevil through xdg-desktop-portal-kde, which adds it to PowerDevil's
// policy agent (suspend as "InterruptSession", idle as
// "ChangeScreenSettings").
//
// The portal answers a call with a request object and says later, in that
// request's Response signal, whether it granted the inhibition (0) or not
// (1: the user said no, 2: it failed); the inhibition lasts until Close is
// called on the request, or the program leaves the bus. A portal whose
// permission store allows none of the flags never answers: after 5 s the
// inhibition counts as refused.
//
// Nothing here waits for the bus on the caller's thread: the Response
// signals are subscribed to once a process, on a worker thread (which also
// connects the session bus), before the first call; every call is
// asynchronous.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace sys {

class PortalInhibit : public QObject
{
    Q_OBJECT
public:
    // The portal's flags.
    enum Flag : uint { Logout = 1, UserSwitch = 2, Suspend = 4, Idle = 8 };
    enum class State {
        Released, // not asked, or let go
        Asking,   // asked, no answer yet
        Held,     // the portal answered 0
        Refused,  // no portal, no session bus, an answer other than 0, or none in time
    };

    explicit PortalInhibit(uint flags, QObject *parent = nullptr);
    // As Release().
    ~PortalInhibit() override;

    // Asks the portal for the inhibition with `reason` (what the desktop
    // shows). Asking again with the same reason changes nothing; another
    // reason lets the old inhibition go and asks anew. `held` or `refused`
    // follows, never before this returns.
    void Take(const QString &reason);
    // Lets the inhibition go (answered or not), and forgets a refusal.
    void Release();

    State Status() const { return m_state; }
    bool IsHeld() const { return m_state == State::Held; }
    uint Flags() const { return m_flags; }
    QString Reason() const { return m_reason; }

    // How long the portal has to answer, in milliseconds.
    static constexpr int kAnswerWithinMSecs = 5000;

signals:
    void held();
    // `why` says what refused, for a message.
    void refused(const QString &why);

private:
    friend class PortalResponses;
    void ask();
    void answered(const QString &handle, const QString &portal);
    void response(const QString &sender, uint code);
    void refuse(const QString &why);
    void closeRequest(const QString &handle);

    uint m_flags;
    State m_state = State::Released;
    QString m_reason;
    int m_generation = 0;     // counts the asks: an answer to an earlier one is let go
    QString m_handle;         // the request's object path, as expected, then as answered
    QString m_portal;         // the unique name that answered the call
    bool m_answered = false;  // the call's reply has come
    int m_earlyCode = -1;     // a Response that came before the reply
    QString m_earlySender;
    QTimer m_wait;            // the Response's time to come
};

} // namespace sys
