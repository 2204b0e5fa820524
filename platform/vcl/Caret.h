// The text cursor of the focused field blinks while the user works and stands
// still once keyboard and mouse have rested a while, as the text fields of GTK
// do (their cursor-blink timeout is 10 s): a window left showing all night
// does not redraw its focused field twice a second.
#pragma once

namespace vcl {

// From now on; a key, a click, the wheel or a focus change makes the cursor
// blink again, for `restMs` more.
void InstallCaretRest(int restMs = 10000);

} // namespace vcl
