// Every text that the controls framework writes: error texts, the start-up
// failure box's caption and failure lines, the media bar's texts. (The
// window's texts are in Unit1/Texts.h, the CD device's in mci/MciTexts.h.)
#pragma once

#include <QString>

namespace vcl::texts {

// The last-resort box of a failed start-up: its caption, and what failed.
inline const QString ApplicationError = QStringLiteral("Application Error");
inline const QString ProgramNotStarted = QStringLiteral("The program could not be started.");
inline const QString CdDeviceNotOpened = QStringLiteral("The CD device could not be opened.");

// A focus move to a control that can't take the focus.
inline const QString CannotFocus = QStringLiteral("Cannot focus a disabled or invisible window");

// The media bar: an operation without an open device, and a device error
// without a text of its own.
inline const QString NotOpen = QStringLiteral("No MCI device open");
inline const QString UnknownError = QStringLiteral("Unknown error code");

} // namespace vcl::texts
