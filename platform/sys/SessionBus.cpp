#include "platform/sys/SessionBus.h"

#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sys {

namespace {

// Where Qt's connection would go: the environment's address, else the
// user's bus socket; empty when neither is there.
QByteArray sessionBusAddress()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (runtime.isEmpty() || !QFileInfo::exists(socket))
        return {};
    return "unix:path=" + socket.toUtf8();
}

// An address that no bus answers at once: libdbus finds no socket there.
constexpr char kSilentBus[] = "unix:path=/nonexistent/dawnreel-session-bus-did-not-answer";

std::atomic<bool> g_silent{false};

} // namespace

bool SessionBusReachable()
{
    if (g_silent.load())
        return false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

namespace {

// The look's outcome, shared with its thread, which may outlive the wait.
struct Look
{
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool over = false;
    QString why; // the error, when there was one
};

// Says hello on a connection of the look's own (not libdbus's shared one),
// closed again at once. libdbus waits for the bus's side of the
// authentication without a time limit: hence a thread of its own.
void lookAt(const QByteArray &address, int answerMs, const std::shared_ptr<Look> &look)
{
    DBusError error;
    dbus_error_init(&error);
    bool answered = false;
    DBusConnection *connection = dbus_connection_open_private(address.constData(), &error);
    if (!connection) {
        answered = true; // nothing listens there: Qt's connection fails as fast
    } else {
        dbus_connection_set_exit_on_disconnect(connection, false);
        DBusMessage *hello = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "Hello");
        DBusMessage *reply =
            hello ? dbus_connection_send_with_reply_and_block(connection, hello, answerMs, &error) : nullptr;
        // An error from the bus is an answer too; no answer in time is not.
        answered = reply
                   || (dbus_error_is_set(&error) && !dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY)
                       && !dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT)
                       && !dbus_error_has_name(&error, DBUS_ERROR_DISCONNECTED));
        if (reply)
            dbus_message_unref(reply);
        if (hello)
            dbus_message_unref(hello);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    const std::lock_guard<std::mutex> lock(look->mutex);
    look->answered = answered;
    if (dbus_error_is_set(&error))
        look->why = QString::fromUtf8(error.message);
    look->over = true;
    dbus_error_free(&error);
    look->done.notify_all();
}

} // namespace

QString CheckSessionBus(int answerMs)
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return {};
    auto look = std::make_shared<Look>();
    std::thread thread(lookAt, address, answerMs, look);
    std::unique_lock<std::mutex> lock(look->mutex);
    const bool over =
        look->done.wait_for(lock, std::chrono::milliseconds(answerMs + 50), [&] { return look->over; });
    const bool answered = over && look->answered;
    const QString why = look->why;
    lock.unlock();
    if (over)
        thread.join();
    else
        thread.detach(); // it waits on in libdbus, with the look's own connection, until the process ends
    if (answered)
        return {};
    g_silent.store(true);
    qputenv("DBUS_SESSION_BUS_ADDRESS", kSilentBus);
    return QStringLiteral("Dawnreel: the session bus (%1) did not answer within %2 ms%3; the media controls, "
                          "the notifications and a tray icon over D-Bus are off until Dawnreel is started "
                          "again")
        .arg(QString::fromUtf8(address))
        .arg(answerMs)
        .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

} // namespace sys
