#include "platform/runtime/time_slice.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace platform::runtime {

namespace {

// The kernel's `struct sched_attr` (its first, 48-byte version): its header clashes with <sched.h>.
struct sched_attr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};
static_assert(sizeof(sched_attr) == 48);

bool read_attributes(sched_attr& attr, pid_t thread = 0) noexcept {
  attr = {};
  return ::syscall(SYS_sched_getattr, thread, &attr, sizeof attr, 0) == 0;
}

// The slice is the only attribute changed: the policy and nice value are written back as they were read.
bool set_slice(std::uint64_t nanoseconds) noexcept {
  sched_attr attr;
  if (!read_attributes(attr)) return false;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH && attr.sched_policy != SCHED_IDLE)
    return false;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = nanoseconds;
  attr.sched_deadline = 0;
  attr.sched_period = 0;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

bool request_time_slice(std::chrono::nanoseconds slice) noexcept {
  if (slice.count() <= 0) return false;
  return set_slice(static_cast<std::uint64_t>(slice.count()));
}

bool reset_time_slice() noexcept { return set_slice(0); }

std::chrono::nanoseconds time_slice(pid_t thread) noexcept {
  sched_attr attr;
  if (!read_attributes(attr, thread)) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(attr.sched_runtime));
}

}  // namespace platform::runtime
