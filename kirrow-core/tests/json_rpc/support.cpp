/*
 * Collects log events in memory so a test can inspect them afterwards. ScopedCapture lowers the
 * filter and subscribes a LogCapture, whose on_event stores each record; events and mentions read
 * the same list under the same mutex.
 */
#include "support.hpp"

#include <cstdlib>

namespace kirrow_core::json_rpc::testing {

LogCapture::LogCapture() = default;
LogCapture::~LogCapture() = default;

void LogCapture::on_event(const platform::log::EventRecord& e) {
  // The copy is built before the lock is taken, so the mutex covers only the append.
  CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
  for (const auto& f : e.fields) c.fields.emplace_back(std::string(f.key), f.value);
  std::lock_guard l(m_);
  events_.push_back(std::move(c));
}

std::vector<CapturedEvent> LogCapture::events(std::string_view target_prefix) const {
  std::lock_guard l(m_);
  std::vector<CapturedEvent> out;
  // rfind from position 0 matches only at the start, and an empty prefix keeps every event.
  for (const auto& e : events_)
    if (e.target.rfind(target_prefix, 0) == 0) out.push_back(e);
  return out;
}

bool LogCapture::mentions(std::string_view text) const {
  std::lock_guard l(m_);
  for (const auto& e : events_) {
    if (e.message.find(text) != std::string::npos) return true;
    for (const auto& [k, v] : e.fields)
      if (v.find(text) != std::string::npos) return true;
  }
  return false;
}

ScopedCapture::ScopedCapture() : capture_(std::make_shared<LogCapture>()), old_filter_(platform::log::filter_text()) {
  (void)platform::log::set_filter("debug");
  platform::log::set_subscriber(capture_);
}

ScopedCapture::~ScopedCapture() {
  platform::log::set_subscriber(nullptr);
  (void)platform::log::set_filter(old_filter_);
}

}  // namespace kirrow_core::json_rpc::testing
