/*
 * Plays the watcher and host of a StatusNotifierItem tray on D-Bus. Each has a named connection of
 * its own, and ending that connection makes the bus drop the names it owns. Starting or stopping a
 * host changes the state of the watcher object, which clients read over the bus, and then emits
 * its signal. The watcher must be started first for that signal to go out.
 */
#include "FakeTray.h"

#include <QDBusMessage>
#include <QTest>

namespace testsupport {

namespace {

const QString kWatcherConnection = QStringLiteral("fake tray watcher");
const QString kHostConnection = QStringLiteral("fake tray host");
const QString kForgerConnection = QStringLiteral("fake tray forger");

QDBusConnection connectTo(const QString &name)
{
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
}

// A name just given up by a connection that ended may still be held until
// the bus has seen it go.
bool takeName(QDBusConnection &bus, const QString &name)
{
    // At most 100 tries, 50 ms apart: about 5 s before it gives up.
    for (int i = 0; i < 100; ++i) {
        if (bus.registerService(name))
            return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

FakeTray::~FakeTray()
{
    if (m_hostUp)
        QDBusConnection::disconnectFromBus(kHostConnection);
    if (m_watcherUp)
        QDBusConnection::disconnectFromBus(kWatcherConnection);
    QDBusConnection::disconnectFromBus(kForgerConnection);
}

bool FakeTray::StartWatcher()
{
    QDBusConnection bus = connectTo(kWatcherConnection);
    // The object is exported before the name is taken, so a client that sees the name appear finds
    // the object there.
    m_watcherUp = bus.isConnected()
                  && bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                        QDBusConnection::ExportAllContents)
                  && takeName(bus, QStringLiteral("org.kde.StatusNotifierWatcher"));
    return m_watcherUp;
}

void FakeTray::StopWatcher()
{
    watcher.hostRegistered = false;
    watcher.items.clear();
    QDBusConnection::disconnectFromBus(kWatcherConnection);
    m_watcherUp = false;
    if (m_hostUp) {
        QDBusConnection::disconnectFromBus(kHostConnection);
        m_hostUp = false;
    }
}

bool FakeTray::StartHost(const QString &name)
{
    QDBusConnection bus = connectTo(kHostConnection);
    m_hostUp = bus.isConnected() && takeName(bus, name);
    if (!m_hostUp)
        return false;
    watcher.hostRegistered = true;
    emit watcher.StatusNotifierHostRegistered();
    return true;
}

void FakeTray::StopHost(bool watcherTells)
{
    QDBusConnection::disconnectFromBus(kHostConnection);
    m_hostUp = false;
    if (watcherTells) {
        // Set before the signal, so that a client that reads the property on hearing it gets the
        // new value.
        watcher.hostRegistered = false;
        emit watcher.StatusNotifierHostUnregistered();
    }
}

void FakeTray::ForgeHostUnregistered()
{
    QDBusConnection forger = connectTo(kForgerConnection);
    // Path, interface and member match the watcher's own signal; only the sender differs, and
    // watcher.hostRegistered stays as it was.
    forger.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                           QStringLiteral("org.kde.StatusNotifierWatcher"),
                                           QStringLiteral("StatusNotifierHostUnregistered")));
}

} // namespace testsupport
