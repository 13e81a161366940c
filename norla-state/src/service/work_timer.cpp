/*
 * Turns the time a piece of work took into a log record, but only when it took long enough. The
 * timer passes its elapsed time through the pure report builder, which decides level and text, and
 * the result goes to the sink if one is set or else to the log.
 */
#include "norla_state/service/work_timer.hpp"

#include "platform/log.hpp"

namespace norla_state::service {

std::string human_duration(std::chrono::nanoseconds elapsed) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // Anything under a full second, negative spans included, gives "0s"; otherwise zero parts are
  // skipped, so 3600 s reads "1h" and 3661 s reads "1h 1m 1s".
  if (secs <= 0) return "0s";
  const auto h = secs / 3600;
  const auto m = (secs % 3600) / 60;
  const auto s = secs % 60;
  std::string out;
  auto part = [&](long long v, const char* unit) {
    if (v == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(v) + unit;
  };
  part(h, "h");
  part(m, "m");
  part(s, "s");
  return out;
}

std::optional<WorkTimerReport> work_timer_report(std::chrono::nanoseconds elapsed, std::string_view description,
                                                 std::optional<std::string_view> file,
                                                 std::optional<std::uint32_t> line) {
  if (elapsed < WORK_TIMER_INFO_THRESHOLD) return std::nullopt;
  WorkTimerReport r;
  // Both thresholds are inclusive: a span exactly at the warning threshold already warns.
  r.warn = elapsed >= WORK_TIMER_WARN_THRESHOLD;
  r.message = std::string(r.warn ? "very long " : "long ") + std::string(description);
  r.time = human_duration(elapsed);
  r.file = file ? std::string(*file) : std::string();
  r.line = line ? std::to_string(*line) : std::string();
  return r;
}

void WorkTimer::report(std::optional<std::string_view> file, std::optional<std::uint32_t> line,
                       std::string_view description) {
  if (finished_) return;
  if (description.empty()) description = description_;
  // Set before the threshold test, so a first call that was too short to report still silences
  // later ones.
  finished_ = true;
  const auto r = work_timer_report(Clock::now() - start_, description, file, line);
  if (!r) return;
  if (sink_) {
    sink_(*r);
    return;
  }
  // Fields are quoted texts.
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  std::initializer_list<platform::log::Field> fields = {
      {"time", quoted(r->time)}, {"file", quoted(r->file)}, {"line", quoted(r->line)}};
  if (r->warn) {
    platform::log::warn(WORK_TIMER_TARGET, r->message, fields);
  } else {
    platform::log::info(WORK_TIMER_TARGET, r->message, fields);
  }
}

}  // namespace norla_state::service
