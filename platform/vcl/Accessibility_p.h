// Shared inside the vcl layer only: the controls' accessibility.
#pragma once

namespace vcl {

// Registers the accessibility descriptions of the framework's controls
// (done by every control's constructor; idempotent).
void RegisterAccessibility();

} // namespace vcl
