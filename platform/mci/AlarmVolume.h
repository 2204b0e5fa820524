// The sink's own volume at the wake-up. People mute their computer or turn
// it down at night; the alarm must still be heard. From the moment the alarm
// goes off until it ends, each sink that one of the wake-up's sink inputs
// plays on (the role "alarm" of this process: the music, the chime) is
// unmuted and brought up to half its volume if it was lower (the stream
// plays at full volume on top of that), and what was there is remembered.
// That is the sink the sink input is on, wherever the server put it, and a
// sink input that moves while it rings (a headset plugged in) raises its new
// sink too. When the alarm ends each sink gets its mute and volume back,
// unless someone changed them while it rang: then the user has taken charge
// and that sink is left as they set it. Plain playback never comes here.
//
// Both calls come from the window's thread and return at once; the server is
// talked to on a thread of libpulse's own. When the application quits (its
// event loop ends, as on SIGTERM), an alarm that still has a sink raised gives
// it back, waiting at most kExitWaitMs for the server.
#pragma once

namespace mci::AlarmVolume {

// The alarm went off: make the sinks of its sink inputs audible, those
// playing now and those to come.
void Raise();
// The alarm ended: give each sink back as it was.
void Restore();

inline constexpr int kExitWaitMs = 1500;

} // namespace mci::AlarmVolume
