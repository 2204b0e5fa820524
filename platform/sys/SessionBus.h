// Whether the user's session bus is there to be used. Opening the session
// bus where none runs would make libdbus start one for the display (or fail
// slowly); every desktop service of the program asks here first.
#pragma once

#include <QString>

namespace sys {

// A session bus can be reached without starting one: its address is in the
// environment, or the user's bus socket exists; and it answered the start's
// look (CheckSessionBus), where one was taken.
bool SessionBusReachable();

// How long the start waits at most for the session bus to answer.
inline constexpr int kSessionBusAnswerMs = 500;

// Says hello to the session bus on a connection of its own and waits at most
// `answerMs` for the answer. Qt's connection to the bus, which Qt itself
// opens on the window's thread (the accessibility bridge does while the
// window is built) and which the tray icon and the desktop services use,
// waits libdbus's 25 s for a bus that accepts the connection and never
// answers. A bus that does not answer in time is put out of reach for the
// run: the address in the environment becomes one that fails at once, and
// SessionBusReachable() says no. Returns what to tell the user then (empty
// when the bus answered or none is there).
//
// Call it first thing in main(), before any other thread runs: it may write
// the environment (the look's own thread, left waiting in libdbus on its own
// connection when the bus does not answer, reads it no more).
QString CheckSessionBus(int answerMs = kSessionBusAnswerMs);

} // namespace sys
