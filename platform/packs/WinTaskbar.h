// The notification-area icon. A left click or double click brings the main
// window forward and raises OnClick or OnDblClick; the right button brings it
// forward and opens the pop-up menu at the pointer.
#pragma once

#include "vcl/Vcl.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

class TWinTaskbar : public QObject
{
    Q_OBJECT
public:
    explicit TWinTaskbar(QObject *parent = nullptr);
    ~TWinTaskbar() override;

    void SetIcon(const QIcon &icon);
    void SetHint(const QString &hint);
    void SetShowIcon(bool show);
    void SetPopupMenu(QMenu *menu) { m_menu = menu; }
    QString Hint() const { return m_hint; }
    bool ShowIcon() const { return m_show; }
    QMenu *PopupMenu() const { return m_menu; }
    QSystemTrayIcon *TrayIcon() const { return m_tray; }

    vcl::TNotifyEvent OnClick;
    vcl::TNotifyEvent OnDblClick;

private:
    void update();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void bringMainWindowForward();

    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
    QIcon m_icon;
    QString m_hint;
    bool m_show = false;
};
