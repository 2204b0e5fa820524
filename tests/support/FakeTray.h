// A notification area on a session bus of the test's own, as KDE Plasma
// has one: a StatusNotifierItem watcher (kded's part) and a host (the
// panel's), each on a connection of its own, so that either can end alone.
// The program finds them as it finds a desktop's: nothing in it knows of
// the test.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace testsupport {

class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    bool IsStatusNotifierHostRegistered() const { return hostRegistered; }
    QStringList RegisteredStatusNotifierItems() const { return items; }
    int ProtocolVersion() const { return 0; }

    bool hostRegistered = false;
    QStringList items;

public slots:
    void RegisterStatusNotifierItem(const QString &service) { items.append(service); }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
};

class FakeTray
{
public:
    ~FakeTray();

    // The watcher takes its name on the bus of DBUS_SESSION_BUS_ADDRESS.
    bool StartWatcher();
    // The watcher ends (kded ended): its name goes, and the host's with it.
    void StopWatcher();
    bool WatcherUp() const { return m_watcherUp; }
    // A host starts: it takes a name of its own (of the kind hosts take, or
    // any other) and registers with the watcher, which says so.
    bool StartHost(const QString &name = QStringLiteral("org.kde.StatusNotifierHost-4242"));
    // The host ends. When `watcherTells`, the watcher says so as kded does
    // (StatusNotifierHostUnregistered, and no host registered); else it
    // goes on saying that a host is there, as a watcher slow to notice does.
    void StopHost(bool watcherTells);
    // Another program on the bus sends the watcher's signal.
    void ForgeHostUnregistered();

    FakeStatusNotifierWatcher watcher;

private:
    bool m_watcherUp = false;
    bool m_hostUp = false;
};

} // namespace testsupport
