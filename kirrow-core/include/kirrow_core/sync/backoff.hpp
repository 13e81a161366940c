#pragma once
// Retry pacing of the sync tasks. A cause that keeps failing is retried ever more slowly (200 ms doubling
// up to 5 s) and warned about at most once per 30 s, so a permanent cause neither spins nor floods the log.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "platform/clock.hpp"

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
  bool should_warn(const std::string& cause, platform::Clock::time_point now) {
    auto it = last_.find(cause);
    if (it != last_.end() && now - it->second < WARN_INTERVAL) return false;
    last_[cause] = now;
    return true;
  }

 private:
  std::map<std::string, platform::Clock::time_point> last_;
};

// One outage of a polled source as the log shows it: a warning when it begins, a note when it ends, and
// between the two a poll interval that doubles from `base` up to OUTAGE_MAX_DELAY, so that a node that is
// down neither floods the log nor is asked every second.
inline constexpr std::chrono::milliseconds OUTAGE_MAX_DELAY{30000};

class OutageLog {
 public:
  explicit OutageLog(std::chrono::milliseconds base) : base_(base), delay_(base) {}
  // After a failed poll: true when the failure begins an outage (the one to warn about).
  bool failed() {
    const bool begins = !down_;
    delay_ = begins ? base_ : std::min(delay_ * 2, std::max(base_, OUTAGE_MAX_DELAY));
    down_ = true;
    return begins;
  }
  // After a successful poll: true when it ends an outage.
  bool succeeded() {
    const bool ends = down_;
    down_ = false;
    delay_ = base_;
    return ends;
  }
  // The wait before the next poll.
  std::chrono::milliseconds delay() const { return delay_; }

 private:
  std::chrono::milliseconds base_;
  std::chrono::milliseconds delay_;
  bool down_ = false;
};

}  // namespace kirrow_core::sync
