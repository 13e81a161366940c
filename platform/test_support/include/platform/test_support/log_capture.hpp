// A log subscriber that keeps every event (level, target, message, fields) for a test to inspect.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
  // A capture installed as the process's subscriber.
  static std::shared_ptr<LogCapture> install() {
    auto c = std::make_shared<LogCapture>();
    platform::log::set_subscriber(c);
    return c;
  }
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
  // The first event with this message, if any.
  std::optional<Event> find(std::string_view message) {
    std::lock_guard lock(mu_);
    for (const auto& e : events_)
      if (e.message == message) return e;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace platform::test_support
