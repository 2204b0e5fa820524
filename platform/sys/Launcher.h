// Starting the desktop's volume control.
#pragma once

#include <QString>
#include <QStringList>

namespace sys {

// The volume controls looked for, in this order, by the ordinary program
// search (PATH): each entry is the program and its arguments.
QList<QStringList> VolumeControls();

// Asks for the first installed volume control to start, without waiting for
// it. Says whether a start was requested, or why not: none of the known
// volume controls is installed, or the one found (its path in `program`)
// could not be started. The window words the outcome for the user.
enum class VolumeControlStart { Started, NoneInstalled, NotStarted };
VolumeControlStart StartVolumeControl(QString *program = nullptr);

} // namespace sys
