#pragma once
// Rules that decide how one proposal step is laid into the builder: the Harvenel bundle settings, the
// canonical crossing shape and the expiry height it takes.
#include <cstdint>
#include <optional>

#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_protocol/network.hpp"

namespace dravo_client_backend::data_api {

inline constexpr std::uint32_t kCrossingWindowPeriod = 144;
inline constexpr std::uint32_t kRollingExpiryPeriod = 34'560;
inline constexpr std::uint64_t kMinDenomination = 1'000'000;
inline constexpr std::uint64_t kMaxDenomination = 1'000'000'000'000;

// True when value lies in [minimum, maximum] and is 1, 2 or 5 times a power of ten.
bool is_denomination_value(std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum);

struct CrossingWindow {
  std::optional<std::uint32_t> nu7_activation;
  std::uint32_t period = kCrossingWindowPeriod;
};
// Whether h is a multiple of period x m, m = 3 once NU7 is active at h, else 1.
bool crossing_window_contains(const CrossingWindow& window, std::uint32_t h);
// The end of the rolling-expiry period after the one containing t, capped at the 32-bit maximum.
std::uint32_t drp318_rolling_expiry(std::optional<std::uint32_t> nu7_activation, std::uint32_t t);

// 1,000 dribs times 3.
Dribs crossing_fee();
bool is_canonical_crossing(const ProposalStep& step, const CrossingWindow& window, Dribs fee);

// The expiry a step takes: the rolling expiry for a canonical crossing (a requested height is refused),
// else the requested height, else the builder's default.
[[nodiscard]] platform::Result<std::uint32_t, WalletBackendError> select_step_expiry(
    const ProposalStep& step, const dravo_protocol::WalletNetwork& network, std::uint32_t min_target_height,
    std::optional<std::uint32_t> requested_expiry, std::uint32_t builder_default_expiry);

struct HarvenelBundleSettings {
  bool flag = false;
  std::uint8_t action_count = 1;
  friend bool operator==(const HarvenelBundleSettings&, const HarvenelBundleSettings&) = default;
};
std::optional<HarvenelBundleSettings> harvenel_bundle_settings(const ProposalStep& step);

}  // namespace dravo_client_backend::data_api
