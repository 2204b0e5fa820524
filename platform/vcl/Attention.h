// Bringing a window before the user's eyes when the program, not a click of
// the user's, wants it seen: an alarm that can't be heard is at least seen.
//
// On X11 the window is raised and activated, and marked as demanding
// attention (the task bar flashes its button where the window manager lets
// another program keep the focus). On Wayland a program may not take the
// focus by itself: it asks the compositor through the activation protocol
// (xdg-activation-v1) where the compositor offers it. With a token handed
// over by the program the user acted in (the notification server, when its
// action was chosen) the compositor may give the window the focus at once;
// without one the program asks for a token of its own, and the compositor
// focuses the window or marks it urgent, as its policy says (sway and GNOME
// mark it, KDE Plasma flashes its task bar entry).
#pragma once

#include <QString>

class QWidget;

namespace vcl {

enum class TAttention {
    Raised,         // X11 and others: raised, activated and marked
    ActivationSent, // Wayland: an activation request went to the compositor
    Marked,         // Wayland without the activation protocol: only marked
};

// Shows `window` (a minimised one restored to its normal size), raises it,
// asks for its activation and marks it as demanding attention. `token` is
// an activation token from another program, or empty.
TAttention DemandAttention(QWidget *window, const QString &token = {});

} // namespace vcl
