// The notification-area icon. A left click or double click brings the main
// window forward and raises OnClick or OnDblClick; the right button brings it
// forward and opens the pop-up menu at the pointer.
//
// Qt reaches the desktop's notification area in one of two ways: over D-Bus
// as a StatusNotifierItem where a watcher runs (KDE Plasma, GNOME with the
// AppIndicator extension, most panels of today), else as an XEmbed icon
// window docked into an X11 system tray (trayer, stalonetray, older panels).
// Both report a left click (XEmbed: when the button goes down), the right
// button and, on XEmbed, a double click; the component maps these reports to
// its events so that a single click raises OnClick once and a double click
// raises OnClick and then OnDblClick.
//
// The pop-up menu's items are also handed to Qt as the icon's own menu:
// StatusNotifierItem hosts that draw menus themselves (GNOME's AppIndicator
// extension shows nothing else on a right click) read it over D-Bus, and an
// XEmbed icon opens it at the pointer when the right button goes down.
#pragma once

#include "platform/vcl/Vcl.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>


class QMenu;
class QWidget;
class TWakeNotice;

class TWinTaskbar : public QObject
{
    Q_OBJECT
public:
    explicit TWinTaskbar(QObject *parent = nullptr);
    ~TWinTaskbar() override;

    void SetIcon(const QIcon &icon);
    void SetHint(const QString &hint);
    void SetShowIcon(bool show);
    void SetPopupMenu(QMenu *menu);
    QString Hint() const { return m_hint; }
    bool ShowIcon() const { return m_show; }
    QMenu *PopupMenu() const { return m_menu; }
    // Whether the icon sits in a notification area now: it is shown and the
    // desktop has a notification area at this moment. Asked afresh each time,
    // since a tray can come and go while the program runs.
    bool IconInTray() const;
    QSystemTrayIcon *TrayIcon() const { return m_tray; }

    // Watches, while `window` stays hidden, that the notification area is
    // still there; when it goes away (a panel ended or restarted without a
    // tray), the window comes back minimised in the task bar, since nothing
    // else would be left to bring it back.
    void KeepReachable(QWidget *window);

    // Whether the desktop offers a notification area now (packs::TTrayHost:
    // learnt without waiting, and followed while the program runs).
    static bool TrayAvailable();
    // Whether a menu that the notification area asks for opens at the mouse
    // pointer; on Wayland the panel draws the icon's exported menu itself.
    static bool PopupAtPointer();

    // A balloon from an icon in an X11 system tray; else (an icon that the
    // panel shows over D-Bus, or no notification area at all) a notification
    // of normal urgency, where a notification server runs. The caller also
    // prints the text. `messageShown` follows in every case.
    void ShowMessage(const QString &title, const QString &text);
    // Withdraws the message shown, so that it holds no banner of the
    // desktop's that a later notice needs.
    void CloseMessage();

    vcl::TNotifyEvent OnClick;
    vcl::TNotifyEvent OnDblClick;

signals:
    void messageShown(const QString &title, const QString &text);

private:
    void update();
    void dropIcon();
    void keepReachable();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void click();
    void bringMainWindowForward();

    QSystemTrayIcon *m_tray = nullptr;
    TWakeNotice *m_message = nullptr; // made with the first message
    QMenu *m_menu = nullptr;
    // The same items as m_menu, in a menu of the icon's own: Qt may give it a
    // D-Bus counterpart, which the window's pop-up menu must not get.
    QMenu *m_trayMenu = nullptr;
    QIcon m_icon;
    QString m_hint;
    bool m_show = false;
    // A click report waits here until the events of its button press have
    // been delivered: when they end in a double click, the press was the
    // second one of that double click and raises no OnClick of its own.
    QTimer m_pendingClick;
    QPointer<QWidget> m_hiddenWindow;
};
