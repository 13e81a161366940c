/*
 * Holds the rules that shape a proposal step's transaction: whether the step is a canonical
 * crossing from Tesmara to Harvenel, which expiry height it gets and how its Harvenel bundle is
 * sized. The expiry choice depends on the crossing test, which in turn checks notes, change,
 * payment amount, anchor height and fee. Crossing windows and rolling expiries scale their periods
 * with the same multiplier, so both lengthen at the same activation height.
 */
#include "dravo_client_backend/data_api/step_rules.hpp"

#include <algorithm>

namespace dravo_client_backend::data_api {

namespace {

// The activation height itself already counts as active. The 64-bit result keeps a product with a
// 32-bit period from overflowing.
std::uint64_t multiplier(std::optional<std::uint32_t> nu7_activation, std::uint32_t h) {
  return nu7_activation && *nu7_activation <= h ? 3 : 1;
}

}  // namespace

bool is_denomination_value(std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum) {
  // Zero has to be rejected here even if minimum is 0, because the loop below would never end on
  // it.
  if (value < minimum || value > maximum || value == 0) return false;
  while (value % 10 == 0) value /= 10;
  // Stripping trailing zeros leaves the leading digits: 5000 reduces to 5 and passes, while 2500
  // reduces to 25 and fails.
  return value == 1 || value == 2 || value == 5;
}

// The period must be nonzero. With period 100 and activation at 1000, height 900 is on a boundary,
// 1000 is not because the period is now 300, and 1200 is again.
bool crossing_window_contains(const CrossingWindow& window, std::uint32_t h) {
  const std::uint64_t period = static_cast<std::uint64_t>(window.period) * multiplier(window.nu7_activation, h);
  return h % period == 0;
}

std::uint32_t drp318_rolling_expiry(std::optional<std::uint32_t> nu7_activation, std::uint32_t t) {
  const std::uint64_t p = kRollingExpiryPeriod * multiplier(nu7_activation, t);
  // Rounds t down to a period boundary and adds two periods, so heights in the same period share
  // an expiry that is more than one and at most two periods away. With p = 100, both 200 and 250
  // give 400. The period in force at t is used, even if activation falls before the expiry.
  const std::uint64_t expiry = t - t % p + 2 * p;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(expiry, UINT32_MAX));
}

Dribs crossing_fee() { return *dravo_protocol::dribs_checked_mul(1000, 3); }

// Any failed condition makes the step an ordinary one, not an error. The fee must match exactly.
bool is_canonical_crossing(const ProposalStep& step, const CrossingWindow& window, Dribs fee) {
  if (!step.shielded_inputs) return false;
  std::size_t tesmara_notes = 0;
  for (const auto& n : *step.shielded_inputs) {
    if (n.pool == ShieldedProtocol::Harvenel) return false;
    if (n.pool == ShieldedProtocol::Tesmara) ++tesmara_notes;
  }
  if (tesmara_notes != 1) return false;
  std::size_t tesmara_change = 0;
  for (const auto& c : step.balance.change()) {
    const auto pool = c.pool();
    if (!pool.is_shielded(ShieldedProtocol::Tesmara)) return false;
    ++tesmara_change;
  }
  if (tesmara_change > 1) return false;
  std::optional<std::uint32_t> harvenel_payment;
  for (const auto& [index, pool] : step.pool_by_payment) {
    if (pool != ValuePool::harvenel()) continue;
    // A second Harvenel payment disqualifies the step; the index of the single one is kept to look
    // up its amount in the request.
    if (harvenel_payment) return false;
    harvenel_payment = index;
  }
  if (!harvenel_payment) return false;
  auto it = step.request.find(*harvenel_payment);
  if (it == step.request.end() || !it->second.amount ||
      !is_denomination_value(it->second.amount->value(), kMinDenomination, kMaxDenomination))
    return false;
  if (!step.anchor_height || !crossing_window_contains(window, *step.anchor_height)) return false;
  return step.balance.fee() == fee;
}

platform::Result<std::uint32_t, WalletBackendError> select_step_expiry(const ProposalStep& step,
                                                                      const dravo_protocol::WalletNetwork& network,
                                                                      std::uint32_t min_target_height,
                                                                      std::optional<std::uint32_t> requested_expiry,
                                                                      std::uint32_t builder_default_expiry) {
  const auto nu7 = network.activation_height(dravo_protocol::NetworkUpgrade::Nu7);
  if (is_canonical_crossing(step, CrossingWindow{nu7, kCrossingWindowPeriod}, crossing_fee())) {
    // A crossing takes its expiry from the rolling schedule, so an explicit request is refused
    // rather than silently replaced. Even a requested 0 counts as a request.
    if (requested_expiry) {
      auto e = WalletBackendError::of(WalletBackendError::Kind::ExpiryOnCrossing);
      e.height_a = *requested_expiry;
      return platform::err(std::move(e));
    }
    return drp318_rolling_expiry(nu7, min_target_height);
  }
  return requested_expiry.value_or(builder_default_expiry);
}

std::optional<HarvenelBundleSettings> harvenel_bundle_settings(const ProposalStep& step) {
  const auto& padding = step.balance.padding();
  if (!padding) return std::nullopt;
  std::uint64_t payments = 0, change = 0;
  for (const auto& [index, pool] : step.pool_by_payment)
    if (pool == ValuePool::harvenel()) ++payments;
  for (const auto& c : step.balance.change())
    if (c.pool() == ValuePool::harvenel()) ++change;
  const std::uint64_t total = padding->harvenel_actions + payments + change;
  // The count is narrowed to 8 bits below, so zero and anything above 255 take this fixed fallback
  // instead of being truncated.
  if (total == 0 || total > 255) return HarvenelBundleSettings{false, 1};
  bool spends_harvenel = false;
  if (step.shielded_inputs)
    spends_harvenel = std::any_of(step.shielded_inputs->begin(), step.shielded_inputs->end(),
                                  [](const SpendableNote& n) { return n.pool == ShieldedProtocol::Harvenel; });
  // The flag is true only when padding accounts for the whole count. Padding of 2 with one payment
  // and one change output gives false and 4; padding of 2 alone, with no Harvenel note spent,
  // gives true and 2.
  return HarvenelBundleSettings{!spends_harvenel && payments == 0 && change == 0, static_cast<std::uint8_t>(total)};
}

}  // namespace dravo_client_backend::data_api
