// The wake-up's desktop notification (org.freedesktop.Notifications on the
// session bus): urgent and resident, with one action that stops the alarm,
// so that a user woken while the window is hidden or the screen is locked
// need not look for the tray icon. A warning (Kind::Warning) goes the same
// way as a notice of normal urgency that the server lets expire.
//
// Every call is asynchronous and its errors are ignored: without a
// notification server nothing shows and nothing waits. A notice's id belongs
// to the server that gave it: it is closed through that server alone and
// its signals are heard from that server alone (from the name's present
// owner, learnt without waiting, until the server's answer names it). When the server goes and
// another takes the name (a restart, another desktop's), the notice is
// posted anew on the new one while it is still wanted.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QDBusMessage;
class QDBusServiceWatcher;

class TWakeNotice : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kActionKey = "stop-alarm";
    // How long WhenAnswered waits at most for the server's answer.
    static constexpr int kAnswerWaitMs = 2000;

    enum class Kind {
        WakeUp,  // critical and resident: it stays until withdrawn
        Warning, // normal urgency, gone after kWarningShownMs or when dismissed
    };
    static constexpr int kWarningShownMs = 15000;

    explicit TWakeNotice(QObject *parent = nullptr, Kind kind = Kind::WakeUp);

    // Posts the notice (replacing one still shown) with one action labelled
    // `action` (none when empty); OnAction runs when the user chooses it.
    void Show(const QString &appName, const QString &icon, const QString &summary, const QString &body,
              const QString &action = {});
    // Withdraws the notice; also one whose posting is still under way.
    void Close();

    // Runs `then` once the server has answered the latest post (either way),
    // at once when no post awaits an answer, and after kAnswerWaitMs at the
    // latest. A desktop that shows one banner at a time queues what comes
    // after the notice behind it only once the notice is there.
    void WhenAnswered(std::function<void()> then);

    std::function<void()> OnAction;

    // The server's id of the notice shown (0: none), and the server's unique
    // name on the bus, for observers such as tests.
    uint Id() const { return m_id; }
    QString Server() const { return m_server; }

signals:
    // The server hands over an activation token right before it reports the
    // chosen action: with it a window of the program may take the focus
    // (Wayland's xdg-activation).
    void activationTokenArrived(const QString &token);

private slots:
    void activationToken(uint id, const QString &token, const QDBusMessage &message);
    void actionInvoked(uint id, const QString &key, const QDBusMessage &message);
    void notificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    void post();
    void answered(quint64 post);
    void runAfterAnswer();
    void closeId(uint id, const QString &server);
    void serverChanged(const QString &oldOwner, const QString &newOwner);
    bool fromServer(const QDBusMessage &message) const;

    Kind m_kind;
    bool m_bus = false;
    QDBusServiceWatcher *m_watcher = nullptr;
    uint m_id = 0;
    QString m_server;         // the unique name of the server that gave m_id
    QString m_owner;          // the unique name that owns the service's name now
    bool m_ownerKnown = false;
    bool m_wanted = false;    // shown and not withdrawn: posted again on a new server
    QStringList m_notice;     // what was shown: app, icon, summary, body, action
    quint64 m_posted = 0;     // how many posts were made
    quint64 m_withdrawn = 0;  // the posts up to this one are to be closed
    uint m_replaced = 0;      // the id that the latest post replaces
    quint64 m_answered = 0;   // the latest post that the server has answered
    QList<std::function<void()>> m_afterAnswer; // WhenAnswered's, until then
};
