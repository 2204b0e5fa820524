// Whether the user's session bus is there to be used. Opening the session
// bus where none runs would make libdbus start one for the display (or fail
// slowly); every desktop service of the program asks here first.
#pragma once

namespace sys {

// A session bus can be reached without starting one: its address is in the
// environment, or the user's bus socket exists.
bool SessionBusReachable();

} // namespace sys
