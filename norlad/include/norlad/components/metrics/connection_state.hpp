#pragma once
// A peer connection's share of the "norla.net.connection.state" gauge: each connection counts 1 under the
// `command` text of its current state, and nothing once it is dropped.
#include <optional>
#include <string>
#include <string_view>

namespace norlad::components::metrics {

inline constexpr const char* kConnectionStateGauge = "norla.net.connection.state";

class ConnectionStateGauge {
 public:
  ConnectionStateGauge() = default;
  ConnectionStateGauge(const ConnectionStateGauge&) = delete;
  ConnectionStateGauge& operator=(const ConnectionStateGauge&) = delete;
  ~ConnectionStateGauge() { erase(); }

  // Moves this connection's 1 to `command`; the same text again changes nothing.
  void record(std::string_view command);
  // Withdraws this connection from the gauge.
  void erase();
  const std::optional<std::string>& current() const { return last_; }

 private:
  std::optional<std::string> last_;
};

}  // namespace norlad::components::metrics
