#pragma once
// Retry pacing of the sync tasks. A cause that keeps failing is retried ever more slowly (200 ms doubling
// up to 5 s) and warned about at most once per 30 s, so a permanent cause neither spins nor floods the log.
#include <chrono>
#include <map>
#include <string>

#include "kirrow_core/sync/clock.hpp"

namespace kirrow_core::sync {

inline constexpr std::chrono::milliseconds RETRY_FIRST_DELAY{200};
inline constexpr std::chrono::milliseconds RETRY_MAX_DELAY{5000};
inline constexpr std::chrono::milliseconds WARN_INTERVAL{30000};

class RetryBackoff {
 public:
  // The delay before the next retry; each call doubles the following one up to the cap.
  std::chrono::milliseconds next() {
    const auto d = next_;
    next_ = std::min(next_ * 2, RETRY_MAX_DELAY);
    return d;
  }
  // After a success the next failure starts again from the first delay.
  void reset() { next_ = RETRY_FIRST_DELAY; }

 private:
  std::chrono::milliseconds next_ = RETRY_FIRST_DELAY;
};

// Decides whether a warning for a cause is due now.
class WarnLimiter {
 public:
  bool should_warn(const std::string& cause, SyncClock::time_point now) {
    auto it = last_.find(cause);
    if (it != last_.end() && now - it->second < WARN_INTERVAL) return false;
    last_[cause] = now;
    return true;
  }

 private:
  std::map<std::string, SyncClock::time_point> last_;
};

}  // namespace kirrow_core::sync
