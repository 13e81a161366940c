/*
 * Works out the fee a transaction pays: transparent inputs minus transparent outputs, plus the
 * signed balances of its shielded bundles. One running signed total passes through the bundles in
 * turn and must stay within the money range after each addition. The caller gets an amount, an
 * empty optional when the value of a spent transparent output is not known, or a range error.
 */
#include "dravo_client_backend/fee_paid.hpp"

namespace dravo_client_backend {

using dravo_protocol::AmountRangeError;
using dravo_protocol::Dribs;

namespace {

AmountRangeError overflow() { return AmountRangeError{AmountRangeError::Kind::Overflow}; }

// Adds within -MAX_MONEY..=MAX_MONEY.
bool add_balance(std::int64_t& total, std::int64_t v) {
  const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  // Testing v before adding matters because a bundle's raw balance could be large enough to
  // overflow the signed sum.
  if (v > max || v < -max) return false;
  const std::int64_t sum = total + v;  // both within ±MAX_MONEY: no signed overflow
  if (sum > max || sum < -max) return false;
  total = sum;
  return true;
}

}  // namespace

platform::Result<std::optional<Dribs>, AmountRangeError> fee_paid(const dravo_primitives::TransactionData& tx,
                                                                  const PrevoutValues& prevout_values) {
  std::int64_t total = 0;
  if (tx.transparent_bundle) {
    Dribs in, out;
    for (const auto& input : tx.transparent_bundle->vin) {
      auto it = prevout_values.find(input.prevout);
      // An unknown prevout makes the fee unknowable rather than wrong, so the result is ok but
      // empty.
      if (it == prevout_values.end()) return std::optional<Dribs>{};
      auto next = dravo_protocol::dribs_checked_add(in, it->second);
      if (!next) return platform::err(overflow());
      in = *next;
    }
    for (const auto& output : tx.transparent_bundle->vout) {
      auto value = dravo_protocol::dribs_from_u64(output.value);
      if (!value.ok()) return platform::err(overflow());
      auto next = dravo_protocol::dribs_checked_add(out, value.value());
      if (!next) return platform::err(overflow());
      out = *next;
    }
    // This may be negative when shielded value funds transparent outputs: 5 in and 8 out give -3,
    // and a Velmont balance of 4 then leaves a fee of 1.
    total = static_cast<std::int64_t>(in.value()) - static_cast<std::int64_t>(out.value());
  }
  if (tx.mulvec_bundle) {
    auto balance = dravo_primitives::joinsplit_value_balance(*tx.mulvec_bundle);
    if (!balance || !add_balance(total, balance->value())) return platform::err(overflow());
  }
  if (tx.velmont_bundle && !add_balance(total, tx.velmont_bundle->value_balance)) return platform::err(overflow());
  if (tx.tesmara_bundle && !add_balance(total, tx.tesmara_bundle->value_balance())) return platform::err(overflow());
  if (tx.harvenel_bundle && !add_balance(total, tx.harvenel_bundle->value_balance())) return platform::err(overflow());
  // The sign is judged only once the balances are all in, and a non-negative total keeps its value
  // in the unsigned cast below.
  if (total < 0) return platform::err(AmountRangeError{AmountRangeError::Kind::Underflow});
  return std::optional<Dribs>{dravo_protocol::dribs_const_from_u64(static_cast<std::uint64_t>(total))};
}

}  // namespace dravo_client_backend
