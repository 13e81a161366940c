#pragma once
// A release is supported for a fixed time after it was made, measured in main-network blocks from the
// release's estimated height. The task compares the best tip with that window once an hour: supported,
// a warning near the end, and a fatal stop past it. Other networks are always supported.
#include <stop_token>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_state/service/chain_tip.hpp"

namespace norlad::components::sync::end_of_support {

using norla_chain::block::Height;

inline constexpr std::uint32_t ESTIMATED_RELEASE_HEIGHT = 3'652'576;
inline constexpr std::chrono::seconds EOS_PANIC_AFTER{7 * 24 * 3600};
inline constexpr std::chrono::seconds EOS_WARN_AFTER{6 * 24 * 3600};
inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{10};
inline constexpr std::chrono::seconds CHECK_INTERVAL{3600};
inline constexpr const char* ISSUE_TRACKER_URL = "https://github.com/brelm-project/brelm/issues";
inline constexpr const char* LATEST_RELEASE_URL = "https://github.com/brelm-project/brelm/releases/latest";

// The end-of-support height on the main network; none elsewhere.
std::optional<Height> end_of_support_height(const norla_chain::parameters::Network& network);
// The height from which the release warns (main network).
Height warning_height(const norla_chain::parameters::Network& network);

enum class Support : std::uint8_t { Supported, Warning, Expired };
Support release_support(Height tip, const norla_chain::parameters::Network& network);

std::string supported_message(Height end_height);
std::string warning_message(Height end_height, const std::string& release_name);
std::string stop_message(const std::string& release_name);

// Logs the release's standing at `tip`; past the end of support it stops the node with the stop message
// (a panic, which the node reports and ends on).
void check_release_support(Height tip, const norla_chain::parameters::Network& network, const std::string& release_name);

struct TaskOptions {
  std::chrono::nanoseconds first_check_delay = FIRST_CHECK_DELAY;
  std::chrono::nanoseconds check_interval = CHECK_INTERVAL;
};

// Checks once after the first delay, then every interval, until `stop` is requested (which also ends the
// waits between checks).
void end_of_support_task(norla_chain::parameters::Network network,
                         norla_state::service::chain_tip::LatestTipWatcher latest_chain_tip, std::string release_name,
                         TaskOptions options = {}, std::stop_token stop = {});

}  // namespace norlad::components::sync::end_of_support
