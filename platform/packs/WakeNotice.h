// The wake-up's desktop notification (org.freedesktop.Notifications on the
// session bus): urgent and resident, with one action that stops the alarm,
// so that a user woken while the window is hidden or the screen is locked
// need not look for the tray icon.
//
// Every call is asynchronous and its errors are ignored: without a
// notification server nothing shows and nothing waits.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class TWakeNotice : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kActionKey = "stop-alarm";

    explicit TWakeNotice(QObject *parent = nullptr);

    // Posts the notice (replacing one still shown) with one action labelled
    // `action`; OnAction runs when the user chooses it.
    void Show(const QString &appName, const QString &icon, const QString &summary, const QString &body,
              const QString &action);
    // Withdraws the notice; also one whose posting is still under way.
    void Close();

    std::function<void()> OnAction;

    // The server's id of the notice shown (0: none), for observers such as tests.
    uint Id() const { return m_id; }

signals:
    // The server hands over an activation token right before it reports the
    // chosen action: with it a window of the program may take the focus
    // (Wayland's xdg-activation).
    void activationTokenArrived(const QString &token);

private slots:
    void activationToken(uint id, const QString &token);
    void actionInvoked(uint id, const QString &key);
    void notificationClosed(uint id, uint reason);

private:
    void closeId(uint id);

    bool m_bus = false;
    uint m_id = 0;
    quint64 m_posted = 0;    // how many posts were made
    quint64 m_withdrawn = 0; // the posts up to this one are to be closed
};
