#pragma once
// `start`: the checks that come before anything is opened. The node's services are assembled in a later
// step; until then `start` stops after these checks with a clear error.
#include <optional>
#include <string>

#include "norlad/config/norlad_config.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

inline constexpr const char* kStartTarget = "norlad::commands::start";
inline constexpr const char* kPinnedProfileError =
    "Brelm requires its canonical PoW profile or Brelm Regtest, NU7 at height 1, the genesis-only checkpoint and "
    "no sidecar; production RPC must use loopback and cookie authentication";

// Refuses every configuration that is not the pinned production network or Brelm regtest.
[[nodiscard]] platform::Status<std::string> pinned_profile_check(const config::NorladConfig& config);
// Warns when the kernel resets TCP's congestion window after idle periods; `contents` is the sysctl file's
// text, none when it cannot be read.
void tcp_slow_start_check(const std::optional<std::string>& contents);
// The start operation as far as it is built; the error ends the process with status 1.
[[nodiscard]] platform::Status<std::string> run_start(const config::NorladConfig& config);

}  // namespace norlad::commands
