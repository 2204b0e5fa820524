#include "platform/packs/WinTaskbar.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>

namespace {
std::optional<bool> g_trayAvailableForTesting;
} // namespace

TWinTaskbar::TWinTaskbar(QObject *parent) : QObject(parent)
{
    m_pendingClick.setSingleShot(true);
    m_pendingClick.setInterval(0);
    connect(&m_pendingClick, &QTimer::timeout, this, &TWinTaskbar::click);
    m_trayWatch.setInterval(1000);
    connect(&m_trayWatch, &QTimer::timeout, this, [this] {
        if (!m_hiddenWindow || m_hiddenWindow->isVisible()) {
            m_trayWatch.stop();
            return;
        }
        if (IconInTray())
            return;
        m_trayWatch.stop();
        m_hiddenWindow->setWindowState(m_hiddenWindow->windowState() | Qt::WindowMinimized);
        m_hiddenWindow->setVisible(true);
    });
}

void TWinTaskbar::KeepReachable(QWidget *window)
{
    m_hiddenWindow = window;
    m_trayWatch.start();
}

TWinTaskbar::~TWinTaskbar()
{
    if (m_tray)
        m_tray->hide(); // the icon leaves the notification area with the component
    delete m_trayMenu;
}

void TWinTaskbar::SetPopupMenu(QMenu *menu)
{
    m_menu = menu;
    update();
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

bool TWinTaskbar::IconInTray() const
{
    return m_tray && m_tray->isVisible() && TrayAvailable();
}

bool TWinTaskbar::TrayAvailable()
{
    if (g_trayAvailableForTesting)
        return *g_trayAvailableForTesting;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TWinTaskbar::SetTrayAvailableForTesting(std::optional<bool> available)
{
    g_trayAvailableForTesting = available;
}

void TWinTaskbar::ShowMessage(const QString &title, const QString &text)
{
    if (m_tray)
        m_tray->showMessage(title, text, QSystemTrayIcon::Warning, 15000);
    emit messageShown(title, text);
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
    if (m_menu && !m_trayMenu) {
        m_trayMenu = new QMenu; // no parent widget: it pops up on its own
        m_trayMenu->setObjectName(m_menu->objectName() + QStringLiteral("Tray"));
        m_trayMenu->addActions(m_menu->actions());
        m_tray->setContextMenu(m_trayMenu);
    }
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

void TWinTaskbar::click()
{
    bringMainWindowForward();
    vcl::Dispatch(OnClick, this);
}

void TWinTaskbar::activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // The XEmbed icon reports the second press of a double click as a
        // click too, right before the double click. A click still waiting
        // belongs to an earlier press: it goes first.
        if (m_pendingClick.isActive()) {
            m_pendingClick.stop();
            click();
        }
        m_pendingClick.start();
        break;
    case QSystemTrayIcon::DoubleClick:
        m_pendingClick.stop(); // the press that ended the double click
        bringMainWindowForward();
        vcl::Dispatch(OnDblClick, this);
        break;
    case QSystemTrayIcon::Context:
        bringMainWindowForward();
        // An XEmbed icon has already opened the icon's own menu at the
        // pointer; a host that asks for the menu gets the pop-up menu there.
        if (m_menu && !(m_trayMenu && m_trayMenu->isVisible()))
            m_menu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}
