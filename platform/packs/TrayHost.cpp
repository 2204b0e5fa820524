/*
 * Keeps two flags, one for a StatusNotifierItem host and one for an XEmbed tray, and emits changed
 * when either moves. On the bus side the watcher's owner is learnt first, then that owner is asked
 * whether a host is registered, and later registrations arrive as signals. On X11 the plugin's
 * signal leads to a fresh read of the tray window. Replies come through the event loop, so the
 * first answers of Available may be false until they arrive.
 */
#include "platform/packs/TrayHost.h"

#include "platform/packs/PackSupport.h"
#include "platform/sys/SessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

namespace packs {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

std::optional<bool> g_availableForTesting;

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

TTrayHost *TTrayHost::Instance()
{
    static QPointer<TTrayHost> instance;
    // The object is a child of the application and dies with it; the QPointer then reads null
    // instead of dangling. The application must exist before the first call.
    if (!instance)
        instance = new TTrayHost;
    return instance;
}

TTrayHost::TTrayHost() : QObject(QCoreApplication::instance())
{
    watchSessionBus();
    if (onX11()) {
        // Qt's X11 plugin follows the tray selection's owner and says so by
        // this signal of its own (no other plugin has it). Asking for the
        // tray window first makes it start following.
        connect(QGuiApplication::platformNativeInterface(), SIGNAL(systemTrayWindowChanged(QScreen *)), this,
                SLOT(xembedTrayChanged(QScreen *)));
        // A changed emitted here reaches nobody, as Instance has not returned yet, so users must
        // also ask Available themselves.
        readXEmbedTray();
    }
}

bool TTrayHost::Available() const
{
    if (g_availableForTesting)
        return *g_availableForTesting;
    return m_sniHost || m_xembed;
}

void TTrayHost::SetAvailableForTesting(std::optional<bool> available)
{
    g_availableForTesting = available;
    // Emitted even if the answer stays the same, so listeners must cope with a repeated notice.
    emit Instance()->changed();
}

void TTrayHost::watchSessionBus()
{
    if (!sys::SessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The watch is set up before the owner is asked for, so that a change in between is not
    // missed.
    m_watch = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                m_owner = newOwner;
                // A new watcher knows no icon yet, and no host until one
                // registers with it.
                setSniHost(false, !oldOwner.isEmpty() && m_sniHost);
                if (!newOwner.isEmpty())
                    askWatcher();
            });
    // From any sender: the slot keeps to the watcher's own.
    bus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(hostRegistered(QDBusMessage)));

    // Who owns the name now, asked without waiting.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << kWatcher;
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(owner), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // Deleted later, since this runs inside the watcher's own signal.
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        if (reply.isError() || !m_owner.isEmpty())
            return; // no watcher, or a change has told already
        m_owner = reply.value();
        askWatcher();
    });
}

void TTrayHost::askWatcher()
{
    if (m_owner.isEmpty())
        return;
    // Addressed to the unique name, so that a successor under the well-known name cannot answer
    // for this owner.
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_owner, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // With questions 1 and 2 under way, m_asked is 2 and the answer to 1 is dropped. The owner is
    // compared as well, because a watcher that goes away clears m_owner without a new question.
    const quint64 question = ++m_asked;
    const QString owner = m_owner;
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, question, owner](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (question != m_asked || owner != m_owner)
                    return; // a newer question is on its way
                // An error leaves the flag as it was.
                if (!reply.isError())
                    setSniHost(reply.value().variant().toBool(), false);
            });
}

void TTrayHost::hostRegistered(const QDBusMessage &message)
{
    // A signal that comes before the owner is known is dropped; askWatcher, run once the owner is
    // learnt, still finds that host.
    if (!m_owner.isEmpty() && message.service() == m_owner)
        setSniHost(true, false);
}

void TTrayHost::setSniHost(bool present, bool replaced)
{
    if (present == m_sniHost && !replaced)
        return;
    // Stored before the signal, because listeners such as TWinTaskbar call Available from their
    // slot.
    m_sniHost = present;
    emit changed();
}

void TTrayHost::readXEmbedTray()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    const bool present =
        screen && native && native->nativeResourceForScreen(QByteArrayLiteral("traywindow"), screen);
    // The flags report separately: a tray that goes while a StatusNotifierItem host stays emits
    // changed, though Available remains true.
    if (present == m_xembed)
        return;
    m_xembed = present;
    emit changed();
}

void TTrayHost::xembedTrayChanged(QScreen *)
{
    // The screen named by the signal is ignored; the primary screen is what counts.
    readXEmbedTray();
}

} // namespace packs
