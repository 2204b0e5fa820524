// Starting the desktop's volume control.
#pragma once

#include <QString>
#include <QStringList>

namespace sys {

// The volume controls looked for, in this order, by the ordinary program
// search (PATH): each entry is the program and its arguments.
QList<QStringList> VolumeControls();

// Asks for the first installed volume control to start, without waiting for
// it. Returns whether a start was requested; otherwise `error` (when given)
// says why: none of the known volume controls is installed, or the one found
// could not be started.
bool StartVolumeControl(QString *error = nullptr);

} // namespace sys
