/*
 * Computes anchor bucket and expiry heights, whose spacing triples from the rule's tripling height
 * on when the rule is enabled. Heights are widened to 64 bits for the arithmetic and results are
 * clamped to the largest 32-bit height, so sums near the top do not wrap.
 */
#include "dravo_client_backend/fees/drp318.hpp"

#include <algorithm>

#include "dravo_client_backend/data_api/step_rules.hpp"

namespace dravo_client_backend::fees {

namespace {

constexpr std::uint64_t kU32Max = 0xFFFF'FFFFull;

// multiple must not be zero. For a multiple of 4, 10 becomes 12 and 12 stays 12.
std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

bool tripled(const AnchorBucketRule& rule, std::uint32_t height) {
  return rule.enabled != 0 && height >= rule.tripling_height;
}

}  // namespace

AnchorBucketRule AnchorBucketRule::for_network(const dravo_protocol::WalletNetwork& network) {
  const auto nu7 = network.activation_height(dravo_protocol::NetworkUpgrade::Nu7);
  AnchorBucketRule rule;
  rule.enabled = nu7 ? 1 : 0;
  rule.tripling_height = nu7.value_or(0);
  return rule;
}

std::uint64_t AnchorBucketRule::effective_interval(std::uint32_t height) const {
  return static_cast<std::uint64_t>(anchor_bucket_interval) * (tripled(*this, height) ? 3 : 1);
}

bool is_denomination_value(std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum) {
  return data_api::is_denomination_value(value, minimum, maximum);
}

bool is_bucket_height(const AnchorBucketRule& rule, std::uint32_t height) {
  const std::uint64_t w = rule.effective_interval(height);
  // A zero interval (a stored migration setting) has no buckets but height 0.
  if (w == 0) return height == 0;
  return height % w == 0;
}

// With interval 100 and tripling at 1000, height 850 gives 900. Height 950 rounds to 1000, which
// is no longer below the limit, so the search restarts there with 300 and gives 1200.
std::uint32_t next_bucket_height(const AnchorBucketRule& rule, std::uint32_t height) {
  const std::uint64_t interval = rule.anchor_bucket_interval;
  if (interval == 0) return static_cast<std::uint32_t>(kU32Max);
  const std::uint64_t next = std::min<std::uint64_t>(static_cast<std::uint64_t>(height) + 1, kU32Max);
  const std::uint64_t limit = rule.enabled != 0 ? rule.tripling_height : (kU32Max + 1);
  if (next < limit) {
    const std::uint64_t d = round_up(next, interval);
    if (d < limit) return static_cast<std::uint32_t>(std::min(d, kU32Max));
  }
  const std::uint64_t start = next >= limit ? next : limit;
  return static_cast<std::uint32_t>(std::min(round_up(start, 3 * interval), kU32Max));
}

std::uint32_t rolling_expiry_height(const AnchorBucketRule& rule, std::uint32_t height) {
  const std::uint64_t p = static_cast<std::uint64_t>(kRollingExpiryPeriod) * (tripled(rule, height) ? 3 : 1);
  const std::uint64_t h = height;
  // Heights in the same period share one expiry: with p = 10, heights 30 to 39 all give 50.
  return static_cast<std::uint32_t>(std::min(h - h % p + 2 * p, kU32Max));
}

}  // namespace dravo_client_backend::fees
