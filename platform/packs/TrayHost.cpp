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

// The names that hosts take on the bus (the specification's, and KDE's).
const QStringList kHostPrefixes = {QStringLiteral("org.freedesktop.StatusNotifierHost-"),
                                   QStringLiteral("org.kde.StatusNotifierHost-")};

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
    return m_sniHost || m_xembed;
}

void TTrayHost::watchSessionBus()
{
    if (!sys::SessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watch = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                m_owner = newOwner;
                // A new watcher knows no icon yet, and no host until one
                // registers with it.
                const bool replaced = !oldOwner.isEmpty() && m_sniHost;
                m_watcherSaysHost = false;
                m_hostsSeen = false;
                setSniHost(replaced);
                if (!newOwner.isEmpty()) {
                    askWatcher();
                    listHosts();
                }
            });
    // A host that ends takes its name along, whether or not the watcher
    // says so (kded does; a watcher that ended with it cannot).
    m_hostWatch = new QDBusServiceWatcher(this);
    m_hostWatch->setConnection(bus);
    m_hostWatch->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_hostWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &name) {
        QStringList hosts = m_hosts;
        hosts.removeAll(name);
        setHosts(hosts);
        askWatcher();
    });
    // From any sender: the slot keeps to the watcher's own.
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(QString(), kWatcherPath, kWatcher, QString::fromLatin1(signal), this,
                    SLOT(hostsChanged(QDBusMessage)));

    // Who owns the name now, asked without waiting.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << kWatcher;
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(owner), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        if (reply.isError() || !m_owner.isEmpty())
            return; // no watcher, or a change has told already
        m_owner = reply.value();
        askWatcher();
        listHosts();
    });
}

void TTrayHost::listHosts()
{
    QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const quint64 look = ++m_listed;
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(list), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, look](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (look != m_listed || reply.isError())
            return; // a newer look is on its way, or the bus refused
        QStringList hosts;
        for (const QString &name : reply.value()) {
            for (const QString &prefix : kHostPrefixes) {
                if (name.startsWith(prefix))
                    hosts.append(name);
            }
        }
        setHosts(hosts);
    });
}

void TTrayHost::setHosts(const QStringList &names)
{
    m_hosts = names;
    m_hostsSeen = m_hostsSeen || !names.isEmpty();
    if (m_hostWatch)
        m_hostWatch->setWatchedServices(names);
    setSniHost();
}

void TTrayHost::askWatcher()
{
    if (m_owner.isEmpty())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_owner, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const quint64 question = ++m_asked;
    const QString owner = m_owner;
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, question, owner](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (question != m_asked || owner != m_owner)
                    return; // a newer question is on its way
                if (!reply.isError()) {
                    m_watcherSaysHost = reply.value().variant().toBool();
                    setSniHost();
                }
            });
}

void TTrayHost::hostsChanged(const QDBusMessage &message)
{
    // Asked again rather than believed: the answers come from the watcher.
    if (m_owner.isEmpty() || message.service() != m_owner)
        return;
    // A host registered: the hosts' names are looked at afresh (it may have
    // taken a name of another kind than the hosts before it).
    if (message.member() == QLatin1String("StatusNotifierHostRegistered"))
        m_hostsSeen = false;
    askWatcher();
    listHosts();
}

void TTrayHost::setSniHost(bool replaced)
{
    // The watcher's word, unless every host of a name of its kind that was
    // there has ended since.
    const bool present = m_watcherSaysHost && (!m_hostsSeen || !m_hosts.isEmpty());
    if (present == m_sniHost && !replaced)
        return;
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
