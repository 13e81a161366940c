#pragma once
// Protocol versions, the lowest peer version accepted at the current tip, and constants shared across the
// network layer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"

namespace norla_network {

// The node's own protocol version, announced in its version messages.
inline constexpr std::uint32_t CURRENT_PROTOCOL_VERSION = 170190;

inline constexpr std::chrono::seconds REQUEST_TIMEOUT{20};
inline constexpr std::chrono::seconds MULTI_BLOCK_REQUEST_TIMEOUT{10};
inline constexpr std::chrono::seconds COMPACT_BLOCK_REQUEST_TIMEOUT{2};
inline constexpr std::chrono::seconds SEND_TIMEOUT{20};
inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{59};
inline constexpr std::chrono::seconds EWMA_DEFAULT_RTT{21};
inline constexpr std::chrono::seconds EWMA_DECAY_TIME{200};
inline constexpr std::chrono::seconds BAN_TIME{86'400};
inline constexpr std::size_t MAX_BANNED_IPS = 20'000;

// The lowest peer version accepted while `upgrade` is current on `network`.
std::uint32_t min_version_for_upgrade(const norla_chain::parameters::Network& network,
                                      norla_chain::parameters::NetworkUpgrade upgrade);
// The floor for every network kind: 170150.
std::uint32_t initial_min_version(const norla_chain::parameters::Network& network);

// Recomputes the minimum from the best tip each time it is asked.
class MinimumVersionTracker {
 public:
  // `tip_height` gives the best chain tip height, or none while it is unknown.
  MinimumVersionTracker(std::function<std::optional<norla_chain::block::Height>()> tip_height,
                        norla_chain::parameters::Network network);
  std::uint32_t current();
  std::uint32_t last() const noexcept { return last_; }

 private:
  std::function<std::optional<norla_chain::block::Height>()> tip_height_;
  norla_chain::parameters::Network network_;
  std::uint32_t last_ = 0;
};

// Whether an error text names a port already taken (an environment failure, not a fault of the node).
bool is_port_in_use_error(std::string_view text);

}  // namespace norla_network
