#pragma once
// Two list computations other components of the wallet use: the heights at which the wallet's stored chain
// is compared with the node's (dense near the tip, never more than 1,000 blocks below it), and the carry-over
// of configured regression-test activation heights to the upgrades that have none. Pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kirrow_core::json_rpc {

// Newest first: the tip (when above the floor), tip - 2^k for k = 0.. while above the floor, then the floor
// (tip - 1000, or 0 below that). At most 34 heights.
std::vector<std::uint32_t> height_samples(std::uint32_t tip);

struct ActivationRecord {
  std::uint8_t upgrade = 0;
  std::optional<std::uint32_t> height;  // none: not active
  friend bool operator==(const ActivationRecord&, const ActivationRecord&) = default;
};

// One record per upgrade of `upgrades` (oldest first), returned newest first: an upgrade's own configured
// height (the first pair that names it), else the height of the next later upgrade that has one; upgrades
// later than every configured one stay inactive.
std::vector<ActivationRecord> carry_activation_heights(std::span<const std::uint8_t> upgrades,
                                                       std::span<const std::pair<std::uint8_t, std::uint32_t>> configured);

}  // namespace kirrow_core::json_rpc
