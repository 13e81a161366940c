#pragma once
// The numeric rules of the standard Tesmara-to-Harvenel crossing shape: denomination values, the anchor
// bucket cadence and the rolling expiry height. Pure functions of their arguments.
#include <cstdint>

#include "dravo_protocol/network.hpp"

namespace dravo_client_backend::fees {

inline constexpr std::uint64_t kDenominationMin = 1'000'000;
inline constexpr std::uint64_t kDenominationMax = 1'000'000'000'000;
inline constexpr std::uint32_t kDefaultAnchorBucketInterval = 144;
inline constexpr std::uint32_t kRollingExpiryPeriod = 34'560;

// The anchor cadence of crossings; from the tripling height on (when enabled) it is three times as long.
struct AnchorBucketRule {
  std::uint8_t enabled = 0;
  std::uint32_t tripling_height = 0;
  std::uint32_t anchor_bucket_interval = kDefaultAnchorBucketInterval;

  // Enabled with the network's NU7 height as tripling height, disabled when the network has none.
  static AnchorBucketRule for_network(const dravo_protocol::WalletNetwork& network);
  // The interval in force at `height`.
  std::uint64_t effective_interval(std::uint32_t height) const;
};

// In [minimum, maximum] and 1, 2 or 5 followed only by zeros.
bool is_denomination_value(std::uint64_t value, std::uint64_t minimum = kDenominationMin,
                           std::uint64_t maximum = kDenominationMax);
bool is_bucket_height(const AnchorBucketRule& rule, std::uint32_t height);
// The first bucket height above `height`, capped at the 32-bit maximum.
std::uint32_t next_bucket_height(const AnchorBucketRule& rule, std::uint32_t height);
// The rolling expiry of a transaction planned at `height`, capped at the 32-bit maximum.
std::uint32_t rolling_expiry_height(const AnchorBucketRule& rule, std::uint32_t height);

}  // namespace dravo_client_backend::fees
