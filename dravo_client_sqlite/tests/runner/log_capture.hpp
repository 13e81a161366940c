#pragma once
// Every log event of the process while it lives, with its level, target, message and field values.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace dravo_client_sqlite::testing {

struct CapturedEvent {
  platform::log::Level level;
  std::string target;
  std::string message;
  std::vector<std::string> field_values;
};

class CapturedLog : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    CapturedEvent c{e.level, std::string(e.target), std::string(e.message), {}};
    for (const auto& f : e.fields) c.field_values.push_back(f.value);
    const std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(c));
  }
  std::vector<CapturedEvent> events() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // The info messages of one target, in order.
  std::vector<std::string> info_messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.level == platform::log::Level::Info && e.target == target) out.push_back(e.message);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;
};

// Installs a capturing subscriber with every level enabled; the old filter comes back at the end.
class LogCapture {
 public:
  LogCapture() : old_filter_(platform::log::filter_text()), sink_(std::make_shared<CapturedLog>()) {
    (void)platform::log::set_filter("trace");
    platform::log::set_subscriber(sink_);
  }
  ~LogCapture() {
    platform::log::set_subscriber(nullptr);
    (void)platform::log::set_filter(old_filter_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const CapturedLog& log() const { return *sink_; }

 private:
  std::string old_filter_;
  std::shared_ptr<CapturedLog> sink_;
};

}  // namespace dravo_client_sqlite::testing
