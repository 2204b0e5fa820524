#include "platform/packs/WinTaskbar.h"

#include "platform/packs/TrayHost.h"
#include "platform/packs/WakeNotice.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

#include <optional>

namespace {

// Qt settles with the first icon whether the icons go to a StatusNotifier-
// Item host over D-Bus (their balloons are notifications it posts itself) or
// into an X11 system tray (their balloons are windows of the program's own).
std::optional<bool> g_iconsOverDBus;

} // namespace

TWinTaskbar::TWinTaskbar(QObject *parent) : QObject(parent)
{
    m_pendingClick.setSingleShot(true);
    m_pendingClick.setInterval(0);
    connect(&m_pendingClick, &QTimer::timeout, this, &TWinTaskbar::click);
    // A notification area that comes (a panel started after the program, a
    // panel restarted) gets a new icon; one that goes takes it along.
    connect(packs::TTrayHost::Instance(), &packs::TTrayHost::changed, this, [this] {
        dropIcon();
        update();
        keepReachable();
    });
}

void TWinTaskbar::KeepReachable(QWidget *window)
{
    m_hiddenWindow = window;
}

void TWinTaskbar::keepReachable()
{
    if (!m_hiddenWindow || m_hiddenWindow->isVisible() || IconInTray())
        return;
    // The window was hidden into a notification area that has gone: it comes
    // back minimised in the task bar, since nothing else would bring it back.
    QWidget *window = std::exchange(m_hiddenWindow, nullptr);
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    window->setVisible(true);
}

TWinTaskbar::~TWinTaskbar()
{
    dropIcon(); // the icon leaves the notification area with the component
    delete m_trayMenu;
}

void TWinTaskbar::dropIcon()
{
    if (!m_tray)
        return;
    m_tray->hide();
    delete std::exchange(m_tray, nullptr);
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
    return packs::TTrayHost::Instance()->Available();
}

void TWinTaskbar::ShowMessage(const QString &title, const QString &text)
{
    if (IconInTray() && g_iconsOverDBus == false) {
        m_tray->showMessage(title, text, QSystemTrayIcon::Warning, TWakeNotice::kWarningShownMs);
    } else {
        // The notification that Qt would post for a D-Bus icon, posted here
        // so that it can be withdrawn; and seen where no tray is there.
        if (!m_message)
            m_message = new TWakeNotice(this, TWakeNotice::Kind::Warning);
        m_message->Show(title, QGuiApplication::desktopFileName(), title, text);
    }
    emit messageShown(title, text);
}

void TWinTaskbar::CloseMessage()
{
    if (m_message)
        m_message->Close();
    // An empty message takes the balloon away and shows none.
    if (m_tray && g_iconsOverDBus == false)
        m_tray->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon);
}

void TWinTaskbar::update()
{
    if (!m_show || m_icon.isNull()) {
        if (m_tray)
            m_tray->hide();
        return;
    }
    // Qt settles at the first icon whether its icons go to a StatusNotifier-
    // Item host or to an XEmbed tray, for the whole run. Made before any
    // notification area is there, an icon would be an XEmbed one for good,
    // which no Wayland panel shows; so the icon waits for a host.
    if (!TrayAvailable())
        return;
    if (!m_tray) {
        if (!g_iconsOverDBus)
            g_iconsOverDBus = packs::TTrayHost::Instance()->StatusNotifierHost();
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, &TWinTaskbar::activated);
    }
    m_tray->setIcon(m_icon);
    m_tray->setToolTip(m_hint);
    if (m_menu && !m_trayMenu) {
        m_trayMenu = new QMenu; // no parent widget: it pops up on its own
        m_trayMenu->setObjectName(m_menu->objectName() + QStringLiteral("Tray"));
        m_trayMenu->addActions(m_menu->actions());
    }
    if (m_trayMenu && m_tray->contextMenu() != m_trayMenu)
        m_tray->setContextMenu(m_trayMenu);
    m_tray->show();
}

bool TWinTaskbar::PopupAtPointer()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.startsWith(QLatin1String("wayland"));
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
        // pointer; a host on X11 that asks for the menu gets the pop-up menu
        // there. On Wayland no program can place a window at the pointer
        // over a panel: a menu opened here would be a window of its own in
        // the middle of the screen. The panel draws the icon's exported menu
        // at the icon instead.
        if (m_menu && !(m_trayMenu && m_trayMenu->isVisible()) && PopupAtPointer())
            m_menu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}
