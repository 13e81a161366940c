#pragma once
// The time slice the scheduler gives the calling thread (and the threads it starts later, which inherit it).
// A thread that works in short bursts between waits, handing each item to another thread, gains from a short
// slice when its processors are shared: a woken thread with a short slice runs at once instead of waiting for
// the running one's slice to end, while each thread's share of the processor stays what its nice value gives.
#include <sys/types.h>

#include <chrono>

namespace platform::runtime {

// Asks for `slice` (the kernel clamps it to its own bounds) for a thread of the normal, batch or idle
// policies; a real-time thread, or a kernel that keeps no slice per thread, is left as it is. Whether the
// request was taken.
bool request_time_slice(std::chrono::nanoseconds slice) noexcept;
// Back to the kernel's default slice, for a thread that works for long stretches.
bool reset_time_slice() noexcept;
// A thread's slice as the kernel reports it (the calling thread's by default); zero when it reports none or
// the thread is gone.
std::chrono::nanoseconds time_slice(pid_t thread = 0) noexcept;

}  // namespace platform::runtime
