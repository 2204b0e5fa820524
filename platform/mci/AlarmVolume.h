// The output's own volume at the wake-up. People mute their computer or turn
// it down at night; the alarm must still be heard. When the alarm goes off,
// the sound server's default output is unmuted and brought up to half its
// volume if it was lower (the wake-up's own stream plays at full volume on
// top of that), and what was there is remembered. When the alarm ends the
// output gets its mute and volume back, unless someone changed them while it
// rang: then the user has taken charge and the output is left as they set it.
// Plain playback never comes here.
//
// Both calls come from the window's thread and return at once; the server is
// talked to on a thread of libpulse's own. When the application quits (its
// event loop ends, as on SIGTERM), an alarm still holding the output gives it
// back, waiting at most kExitWaitMs for the server.
#pragma once

namespace mci::AlarmVolume {

// The alarm went off: make the default output audible.
void Raise();
// The alarm ended: give the output back as it was.
void Restore();

inline constexpr int kExitWaitMs = 1500;

} // namespace mci::AlarmVolume
