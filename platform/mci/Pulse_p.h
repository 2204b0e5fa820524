// Shared inside the mci layer only: what the libpulse clients (the sound
// output, the alarm's volume) share.
#pragma once

#include <pulse/thread-mainloop.h>

namespace mci::detail {

// Holds a threaded main loop's lock for its life.
class PulseLock
{
public:
    explicit PulseLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~PulseLock() { pa_threaded_mainloop_unlock(m_loop); }
    PulseLock(const PulseLock &) = delete;
    PulseLock &operator=(const PulseLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace mci::detail
