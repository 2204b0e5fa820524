#include "platform/packs/WakeNotice.h"

#include "platform/sys/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TWakeNotice::TWakeNotice(QObject *parent, Kind kind) : QObject(parent), m_kind(kind)
{
    if (!sys::SessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_bus = true;
    // From any sender; the sender is checked against the notice's server.
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString, QDBusMessage)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint, QDBusMessage)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActivationToken"), this,
                SLOT(activationToken(uint, QString, QDBusMessage)));
    m_watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
        m_ownerKnown = true;
        m_owner = newOwner;
        serverChanged(oldOwner, newOwner);
    });
    // Who serves the name now, asked without waiting.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << kService;
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(owner), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        if (!m_ownerKnown && !reply.isError())
            m_owner = reply.value(); // else no server, or a change has told already
        m_ownerKnown = true;
    });
}

void TWakeNotice::Show(const QString &appName, const QString &icon, const QString &summary,
                       const QString &body, const QString &action)
{
    if (!m_bus)
        return;
    m_notice = {appName, icon, summary, body, action};
    m_wanted = true;
    post();
}

void TWakeNotice::post()
{
    const QString &appName = m_notice.at(0), &icon = m_notice.at(1);
    const bool wakeUp = m_kind == Kind::WakeUp;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(wakeUp ? 2 : 1))); // critical, normal
    if (wakeUp)
        hints.insert(QStringLiteral("resident"), true);
    hints.insert(QStringLiteral("desktop-entry"), icon);
    QStringList actions;
    if (!m_notice.at(4).isEmpty())
        actions << QString::fromLatin1(kActionKey) << m_notice.at(4);
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << appName << m_id << icon << m_notice.at(2) << m_notice.at(3) << actions << hints
           << qint32(wakeUp ? 0 : kWarningShownMs);
    const quint64 post = ++m_posted;
    m_replaced = m_id;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, post](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        auto after = qScopeGuard([this, post] { answered(post); });
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            return; // no server, or it refused: nothing shows
        const uint id = reply.value();
        const QString server = reply.reply().service();
        if (post == m_posted && post > m_withdrawn) {
            m_id = id;
            m_server = server;
        } else if (post <= m_withdrawn || (id != m_replaced && !(id == m_id && server == m_server))) {
            // A stop came while the notice was on its way, or a newer post
            // overtook this one and shows a notice of its own: this one
            // would stay, resident, for good.
            closeId(id, server);
        }
    });
}

void TWakeNotice::answered(quint64 post)
{
    m_answered = std::max(m_answered, post);
    if (m_answered >= m_posted) // else a newer post is still on its way
        runAfterAnswer();
}

void TWakeNotice::runAfterAnswer()
{
    for (const std::function<void()> &then : std::exchange(m_afterAnswer, {}))
        then();
}

void TWakeNotice::WhenAnswered(std::function<void()> then)
{
    if (m_answered >= m_posted) {
        then();
        return;
    }
    m_afterAnswer.append(then);
    // A server that takes its time holds nothing up for long.
    QTimer::singleShot(kAnswerWaitMs, Qt::PreciseTimer, this, [this, post = m_posted] {
        if (m_answered < post)
            runAfterAnswer();
    });
}

void TWakeNotice::Close()
{
    m_wanted = false;
    m_withdrawn = m_posted;
    if (m_id)
        closeId(std::exchange(m_id, 0u), std::exchange(m_server, QString()));
}

void TWakeNotice::closeId(uint id, const QString &server)
{
    // To the server that gave the id: another server's notice of the same
    // number is not ours to close. A reply that named no sender leaves only
    // the service's name, which reaches the server of the moment.
    QDBusMessage close = QDBusMessage::createMethodCall(server.isEmpty() ? kService : server, kPath,
                                                        kInterface, QStringLiteral("CloseNotification"));
    close << id;
    QDBusConnection::sessionBus().asyncCall(close);
}

// A signal from the server that gave the notice: the unique name that
// answered its post; until then (or where the answer named no sender) the
// present owner of the service's name. Any other program on the bus could
// send these signals, and an ActionInvoked stops the alarm.
bool TWakeNotice::fromServer(const QDBusMessage &message) const
{
    const QString &server = m_server.isEmpty() ? m_owner : m_server;
    return !server.isEmpty() && message.service() == server;
}

void TWakeNotice::serverChanged(const QString &oldOwner, const QString &newOwner)
{
    if ((!m_server.isEmpty() && oldOwner == m_server) || (!newOwner.isEmpty() && newOwner != m_server)) {
        // Gone, or the name is another server's now: the notice went with it.
        m_id = 0;
        m_server.clear();
    }
    if (!newOwner.isEmpty() && m_wanted)
        post();
}

void TWakeNotice::actionInvoked(uint id, const QString &key, const QDBusMessage &message)
{
    if (!id || id != m_id || !fromServer(message) || key != QLatin1String(kActionKey) || !OnAction)
        return;
    // From the event loop, as a click is.
    QTimer::singleShot(0, this, [this] {
        if (OnAction)
            OnAction();
    });
}

void TWakeNotice::activationToken(uint id, const QString &token, const QDBusMessage &message)
{
    if (id && id == m_id && fromServer(message))
        emit activationTokenArrived(token);
}

void TWakeNotice::notificationClosed(uint id, uint, const QDBusMessage &message)
{
    if (id && id == m_id && fromServer(message)) {
        m_id = 0;
        m_server.clear();
        // A warning the user dismissed or that expired is not posted again
        // on a new server; the wake-up's notice is, while the alarm rings.
        if (m_kind == Kind::Warning)
            m_wanted = false;
    }
}
