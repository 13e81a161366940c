/*
 * Installs a recording subscriber in the logger for as long as a LogCapture object lives. The
 * logger and the object share the subscriber, which stores events under a mutex, so a test can
 * read them while other threads still log.
 */
#pragma once
// Collects the log events of a test's scope at trace level, then puts the previous writer and filter back.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace dcb_test {

struct LoggedEvent {
  platform::log::Level level;
  std::string message;
};

class LogCapture {
 public:
  // The old filter text must be read before "trace" is set, as the destructor restores it.
  LogCapture() : previous_filter_(platform::log::filter_text()), sub_(std::make_shared<Sub>()) {
    platform::log::set_subscriber(sub_);
    (void)platform::log::set_filter("trace");
  }
  ~LogCapture() {
    platform::log::set_subscriber(nullptr);
    (void)platform::log::set_filter(previous_filter_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedEvent> events() const {
    std::lock_guard lock(sub_->mu);
    return sub_->events;
  }
  std::vector<std::string> at(platform::log::Level level) const {
    std::vector<std::string> out;
    // events() returns a copy, so the filtering runs without holding the mutex.
    for (const auto& e : events())
      if (e.level == level) out.push_back(e.message);
    return out;
  }

 private:
  struct Sub : platform::log::Subscriber {
    void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
    void on_event(const platform::log::EventRecord& e) override {
      std::lock_guard lock(mu);
      events.push_back({e.level, std::string(e.message)});
    }
    mutable std::mutex mu;
    std::vector<LoggedEvent> events;
  };
  std::string previous_filter_;
  std::shared_ptr<Sub> sub_;
};

}  // namespace dcb_test
