// Starting the desktop's volume control.
#pragma once

namespace sys {

// Asks for the volume control utility to start, without waiting and without
// looking at the outcome. Returns whether a start was requested.
bool StartVolumeControl();

} // namespace sys
