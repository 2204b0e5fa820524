// Helpers shared by the display components: the system colours they default
// to, and their accessibility (role and name for each component class).
#pragma once

#include <QColor>

class QWidget;

namespace packs {

// The system colours, read from the application palette when asked.
QColor clBtnFace();
QColor clBtnShadow();
QColor clBtnHighlight();
QColor clWindowFrame();
QColor clWindowText();

// The colour a control drawn on its parent shows through: the colour the
// parent fills its background with (the window colour without a parent).
QColor ParentColor(const QWidget *w);

// Installs, once, the accessibility factory that gives the display
// components their roles and names. Every component's constructor calls it.
void InstallAccessibility();
// Tells the accessibility bridge that the control's name (the text it draws)
// has changed, so that screen readers read the new text.
void AnnounceNameChange(QWidget *control);

// Connects to the session bus when it is reachable (sys::SessionBusReachable;
// the desktop services stay idle without one), so that the tray icon
// and the desktop's media controls find the connection made; any thread.
void ConnectSessionBus();

} // namespace packs
