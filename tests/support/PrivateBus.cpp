/*
 * Runs a dbus-daemon of its own, with its configuration, socket and logs in one folder, and
 * python-dbusmock processes that act as services on it. Start must succeed before anything else,
 * since it sets the address and the connection name that the other methods use. StartMock and
 * StopMock return true only once the bus itself shows the name taken or gone, so a test can go
 * straight on. Both block the calling thread while they wait.
 */
#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <functional>

namespace testsupport {

namespace {

// Asks at least once, even with no time left, then every 20 ms. It sleeps without running the
// event loop, so the condition has to fetch its own news, as a blocking call to the bus does.
bool waitFor(const std::function<bool()> &done, int msecs)
{
    QDeadlineTimer deadline(msecs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

PrivateBus::PrivateBus(const QString &type) : m_type(type) {}

PrivateBus::~PrivateBus()
{
    // Mocks go first, then this process's connection, and the daemon they all depend on last.
    for (auto &[name, mock] : m_mocks) {
        mock->terminate();
        mock->waitForFinished(3000);
    }
    m_mocks.clear();
    if (!m_connection.isEmpty())
        QDBusConnection::disconnectFromBus(m_connection);
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}

bool PrivateBus::Start(QString *error)
{
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write ") + config;
        return false;
    }
    // The policy lets any user own any name and call anything, so a mock can take a system
    // service's name without a policy file of its own.
    f.write(QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>%1</type><listen>unix:path=%2</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                .arg(m_type, m_dir.filePath(QStringLiteral("bus")))
                .toUtf8());
    f.close();
    m_daemon.setStandardErrorFile(m_dir.filePath(QStringLiteral("daemon.log")));
    // With --nofork the daemon stays this QProcess's child, so terminate() reaches it. The address
    // it prints is also the sign that it is up.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForReadyRead(5000)) {
        *error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    m_address = m_daemon.readLine().trimmed();
    // Set before Connection() is first called, which needs it. The type keeps a system and a
    // session bus apart: "system" gives testsupport-system-bus.
    m_connection = QStringLiteral("testsupport-%1-bus").arg(m_type);
    if (m_address.isEmpty() || !Connection().isConnected()) {
        *error = QStringLiteral("dbus-daemon gave no address to connect to");
        return false;
    }
    return true;
}

QDBusConnection PrivateBus::Connection() const
{
    // The first call opens the connection; later ones get the same one back by its name.
    return QDBusConnection::connectToBus(QString::fromLatin1(m_address), m_connection);
}

bool PrivateBus::StartMock(const QString &templ, const QString &name, QString *error)
{
    auto mock = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable and the --system or --session option below both follow m_type, so the mock
    // looks for its bus at this daemon's address.
    env.insert(m_type == QLatin1String("system") ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS")
                                                 : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QString::fromLatin1(m_address));
    mock->setProcessEnvironment(env);
    mock->setStandardOutputFile(QProcess::nullDevice());
    mock->setStandardErrorFile(m_dir.filePath(name + QStringLiteral(".log")));
    mock->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                     QStringLiteral("--") + m_type, QStringLiteral("-t"), templ});
    if (!mock->waitForStarted()) {
        *error = QStringLiteral("python3 -m dbusmock did not start: ") + mock->errorString();
        return false;
    }
    QDBusConnectionInterface *names = Connection().interface();
    QProcess *started = mock.get();
    // Stored before the wait, so a mock that fails to take its name is still ended by StopMock or
    // the destructor. The name is the key here, the log's file name and the bus name waited for,
    // so it must be the one the template takes.
    m_mocks[name] = std::move(mock);
    if (!waitFor([&] { return started->state() != QProcess::Running || names->isServiceRegistered(name); },
                 10000)
        || !names->isServiceRegistered(name)) {
        QFile log(m_dir.filePath(name + QStringLiteral(".log")));
        log.open(QIODevice::ReadOnly);
        *error = QStringLiteral("the mock of %1 did not come: %2").arg(name, QString::fromUtf8(log.readAll()));
        return false;
    }
    return true;
}

bool PrivateBus::StopMock(const QString &name)
{
    const auto it = m_mocks.find(name);
    if (it == m_mocks.end())
        return true;
    it->second->terminate();
    it->second->waitForFinished(3000);
    m_mocks.erase(it);
    QDBusConnectionInterface *names = Connection().interface();
    // The process may be gone a moment before the bus releases its name.
    return waitFor([&] { return !names->isServiceRegistered(name); }, 5000);
}

QDBusMessage PrivateBus::Call(const QString &service, const QString &path, const QString &iface,
                              const QString &method, const QVariantList &args) const
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    // Blocks until the reply; a failed call comes back as an error message, so the caller checks
    // its type.
    return Connection().call(m);
}

} // namespace testsupport
