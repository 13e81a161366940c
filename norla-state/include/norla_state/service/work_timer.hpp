#pragma once
// A timer for one piece of work (typically one state request) that logs only when the work took unusually
// long: INFO "long <work>" from 300 seconds, WARN "very long <work>" from 540 seconds. A timer dropped
// before it finished reports itself as "(dropped, cancelled, or aborted)".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include "platform/source_location.hpp"
#include <string>
#include <string_view>

namespace norla_state::service {

inline constexpr std::chrono::seconds WORK_TIMER_INFO_THRESHOLD{300};
inline constexpr std::chrono::seconds WORK_TIMER_WARN_THRESHOLD{540};
inline constexpr const char* WORK_TIMER_TARGET = "run time";
inline constexpr const char* WORK_TIMER_DROPPED = "(dropped, cancelled, or aborted)";

// One report line, before it is logged.
struct WorkTimerReport {
  bool warn = false;  // WARN, else INFO
  std::string message;
  std::string time;
  std::string file;
  std::string line;
};

// The report for work that took `elapsed`; none below the information threshold.
std::optional<WorkTimerReport> work_timer_report(std::chrono::nanoseconds elapsed, std::string_view description,
                                                 std::optional<std::string_view> file,
                                                 std::optional<std::uint32_t> line);

// Whole seconds in "1h 2m 3s" form, zero parts left out ("0s" for nothing).
std::string human_duration(std::chrono::nanoseconds elapsed);

class WorkTimer {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const WorkTimerReport&)>;

  static WorkTimer start() { return WorkTimer(Clock::now(), {}); }
  static WorkTimer start_described(const char* description) { return WorkTimer(Clock::now(), description); }
  // A timer that started at `started` and reports to `sink` instead of the log (for tests).
  static WorkTimer started_at(Clock::time_point started, const char* description, Sink sink) {
    WorkTimer t(started, description);
    t.sink_ = std::move(sink);
    return t;
  }

  WorkTimer(WorkTimer&& o) noexcept
      : start_(o.start_), description_(o.description_), finished_(o.finished_), sink_(std::move(o.sink_)) {
    o.finished_ = true;
  }
  WorkTimer& operator=(WorkTimer&&) = delete;
  WorkTimer(const WorkTimer&) = delete;
  WorkTimer& operator=(const WorkTimer&) = delete;
  ~WorkTimer() { report(std::nullopt, std::nullopt, WORK_TIMER_DROPPED); }

  // Reports with the caller's source location; an empty description uses the timer's own.
  void finish(std::string_view description, platform::source_location where = platform::source_location::current()) {
    report(where.file_name(), where.line(), description);
  }
  bool is_finished() const noexcept { return finished_; }

 private:
  WorkTimer(Clock::time_point start, const char* description)
      : start_(start), description_(description != nullptr ? description : "") {}
  void report(std::optional<std::string_view> file, std::optional<std::uint32_t> line, std::string_view description);

  Clock::time_point start_;
  const char* description_ = "";
  bool finished_ = false;
  Sink sink_;
};

}  // namespace norla_state::service
