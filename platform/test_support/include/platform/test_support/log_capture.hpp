// A log subscriber that keeps every event (level, target, message, fields) for a test to inspect.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.hpp"

namespace platform::test_support {

class LogCapture final : public platform::log::Subscriber {
 public:
  struct Event {
    platform::log::Level level;
    std::string target, message;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    Event ev{e.level, std::string(e.target), std::string(e.message), {}};
    for (const auto& f : e.fields) ev.fields.emplace_back(std::string(f.key), f.value);
    std::lock_guard lock(mu_);
    events_.push_back(std::move(ev));
  }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace platform::test_support
