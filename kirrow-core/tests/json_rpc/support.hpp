#pragma once
// Fixtures of the JSON-RPC tests: a captured log and a temporary data directory.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kirrow_core::json_rpc::testing {

struct CapturedEvent {
  platform::log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Installs itself as the log subscriber for its lifetime.
class LogCapture final : public platform::log::Subscriber {
 public:
  LogCapture();
  ~LogCapture() override;
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override;
  std::vector<CapturedEvent> events(std::string_view target_prefix = {}) const;
  // Every message and field value, for checking that a text never reached the log.
  bool mentions(std::string_view text) const;

 private:
  mutable std::mutex m_;
  std::vector<CapturedEvent> events_;
};

// Captures events at DEBUG and above while it lives.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  LogCapture& operator*() const { return *capture_; }
  LogCapture* operator->() const { return capture_.get(); }

 private:
  std::shared_ptr<LogCapture> capture_;
  std::string old_filter_;
};

using platform::test_support::TempDir;

}  // namespace kirrow_core::json_rpc::testing
