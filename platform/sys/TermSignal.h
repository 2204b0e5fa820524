// Ending on a signal as on the Exit command: SIGTERM (a logout, a shutdown,
// `kill`), SIGINT and SIGHUP end the event loop normally, so that the window
// and its components are destroyed in order and whatever waits for the
// application's end (the output's volume given back after an alarm) runs.
#pragma once

namespace sys {

// Call once, after the application object exists. The handler only writes a
// byte into a pipe; the event loop reads it and quits with code 0.
void QuitOnTermSignals();

} // namespace sys
