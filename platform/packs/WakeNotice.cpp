#include "packs/WakeNotice.h"

#include "packs/PackSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TWakeNotice::TWakeNotice(QObject *parent) : QObject(parent)
{
    if (!packs::SessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_bus = true;
    // From any sender: the server's signals name the notice by its id.
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActivationToken"), this,
                SLOT(activationToken(uint, QString)));
}

void TWakeNotice::Show(const QString &appName, const QString &icon, const QString &summary,
                       const QString &body, const QString &action)
{
    if (!m_bus)
        return;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2))); // critical
    hints.insert(QStringLiteral("resident"), true);
    hints.insert(QStringLiteral("desktop-entry"), icon);
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << appName << m_id << icon << summary << body
           << QStringList{QString::fromLatin1(kActionKey), action} << hints << qint32(0);
    const quint64 post = ++m_posted;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, post](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return; // no server, or it refused: nothing shows
        const uint id = reply.value();
        if (post <= m_withdrawn)
            closeId(id); // a stop came while the notice was on its way
        else if (post == m_posted)
            m_id = id;
    });
}

void TWakeNotice::Close()
{
    m_withdrawn = m_posted;
    if (m_id)
        closeId(std::exchange(m_id, 0u));
}

void TWakeNotice::closeId(uint id)
{
    QDBusMessage close =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    close << id;
    QDBusConnection::sessionBus().asyncCall(close);
}

void TWakeNotice::actionInvoked(uint id, const QString &key)
{
    if (!id || id != m_id || key != QLatin1String(kActionKey) || !OnAction)
        return;
    // From the event loop, as a click is.
    QTimer::singleShot(0, this, [this] {
        if (OnAction)
            OnAction();
    });
}

void TWakeNotice::activationToken(uint id, const QString &token)
{
    if (id && id == m_id)
        emit activationTokenArrived(token);
}

void TWakeNotice::notificationClosed(uint id, uint)
{
    if (id && id == m_id)
        m_id = 0;
}
