/*
 * Judges by the environment and the file system alone, so that asking neither opens a connection
 * nor starts a bus.
 */
#include "platform/sys/SessionBus.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace sys {

bool SessionBusReachable()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace sys
