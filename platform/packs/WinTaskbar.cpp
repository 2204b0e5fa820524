#include "packs/WinTaskbar.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>

TWinTaskbar::TWinTaskbar(QObject *parent) : QObject(parent) {}

TWinTaskbar::~TWinTaskbar()
{
    if (m_tray)
        m_tray->hide(); // the icon leaves the notification area with the component
}

void TWinTaskbar::SetIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

void TWinTaskbar::SetHint(const QString &hint)
{
    m_hint = hint.left(63); // the tip holds at most 63 characters
    update();
}

void TWinTaskbar::SetShowIcon(bool show)
{
    m_show = show;
    update();
}

void TWinTaskbar::update()
{
    if (!m_show || m_icon.isNull()) {
        if (m_tray)
            m_tray->hide();
        return;
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, &TWinTaskbar::activated);
    }
    m_tray->setIcon(m_icon);
    m_tray->setToolTip(m_hint);
    m_tray->show();
}

void TWinTaskbar::bringMainWindowForward()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->isMinimized() && qobject_cast<QWidget *>(parent()) == w) {
            w->raise();
            w->activateWindow();
        }
    }
}

void TWinTaskbar::activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        bringMainWindowForward();
        vcl::Dispatch(OnClick, this);
        break;
    case QSystemTrayIcon::DoubleClick:
        bringMainWindowForward();
        vcl::Dispatch(OnDblClick, this);
        break;
    case QSystemTrayIcon::Context:
        bringMainWindowForward();
        if (m_menu)
            m_menu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}
