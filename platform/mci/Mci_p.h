// Shared inside the mci layer only: how a device's notice reaches its window.
#pragma once

#include "platform/mci/Mci.h"

namespace mci::detail {

// Hands the notice `code` of device `id` to the target's callback on the
// receiver's own thread, by way of the application's thread; nothing when
// the receiver is gone.
void PostNotice(const NotifyTarget &target, MCIDEVICEID id, int code);

} // namespace mci::detail
