// A private D-Bus daemon for a suite, open to everyone, and python3-dbusmock's
// mocks on it: logind and systemd on a "system" bus, a desktop portal on a
// "session" bus. The suite points the program's default buses at it
// (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <map>
#include <memory>

namespace testsupport {

class PrivateBus
{
public:
    // `type` is "system" or "session".
    explicit PrivateBus(const QString &type);
    // Stops the mocks, then the daemon.
    ~PrivateBus();

    // Starts the daemon; false (and `error`) when it does not come.
    bool Start(QString *error);
    QByteArray Address() const { return m_address; }
    // A connection of the suite's own to the bus.
    QDBusConnection Connection() const;

    // Starts python3-dbusmock with `templ` (a template's name or the path of
    // a template file) and waits until it owns `name`. Its log goes to
    // <name>.log in the bus's folder.
    bool StartMock(const QString &templ, const QString &name, QString *error);
    // Stops the mock that owns `name` and waits until the name is gone.
    bool StopMock(const QString &name);

    // A blocking call on the bus (the suite's, not the program's).
    QDBusMessage Call(const QString &service, const QString &path, const QString &iface, const QString &method,
                      const QVariantList &args = {}) const;

private:
    QString m_type;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_address;
    QString m_connection;
    std::map<QString, std::unique_ptr<QProcess>> m_mocks;
};

} // namespace testsupport
