#pragma once
// Account balances: per pool, value in each state, and the adders the wallet summary fills them with.
// No account ever reports more than the money supply.
#include <cstdint>
#include <optional>

#include "dravo_protocol/value.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::wallet {

using dravo_protocol::AmountRangeError;
using dravo_protocol::Dribs;

// Value of one pool by state. The first four fields make the total; `uneconomic_value` stands apart.
class Balance {
 public:
  Dribs spendable_value() const { return spendable_; }
  Dribs locked_value() const { return locked_; }
  Dribs pending_spendability_value() const { return pending_spendability_; }
  Dribs pending_confirmation_value() const { return pending_confirmation_; }
  Dribs uneconomic_value() const { return uneconomic_; }

  // Each adds only while the total stays within the money range; otherwise nothing changes.
  [[nodiscard]] platform::Status<AmountRangeError> add_spendable(Dribs v);
  [[nodiscard]] platform::Status<AmountRangeError> add_locked(Dribs v);
  [[nodiscard]] platform::Status<AmountRangeError> add_pending_spendability(Dribs v);
  [[nodiscard]] platform::Status<AmountRangeError> add_pending_confirmation(Dribs v);
  // Checked against its own field only.
  [[nodiscard]] platform::Status<AmountRangeError> add_uneconomic(Dribs v);

  Dribs total() const;
  [[nodiscard]] platform::Result<Balance, AmountRangeError> combine(const Balance& other) const;
  friend bool operator==(const Balance&, const Balance&) = default;

 private:
  [[nodiscard]] platform::Status<AmountRangeError> add_counted(Dribs Balance::*field, Dribs v);
  Dribs spendable_, locked_, pending_spendability_, pending_confirmation_, uneconomic_;
};

struct AccountBalance {
  Balance velmont_balance;
  Balance tesmara_balance;
  Balance harvenel_balance;
  Balance transparent_balance;  // outputs that are not coinbase outputs
  Balance coinbase_balance;

  [[nodiscard]] platform::Result<Dribs, AmountRangeError> total() const;
  Dribs spendable_shielded() const;
  Dribs pending_spendability_shielded() const;
  Dribs pending_confirmation_shielded() const;
  Dribs uneconomic_total() const;
  Balance unshielded_balance() const;
  friend bool operator==(const AccountBalance&, const AccountBalance&) = default;
};

// One shielded pool's sums for one account, as the summary's per-pool query produces them.
struct PoolSums {
  Dribs spendable, locked, pending_spendability, pending_confirmation, uneconomic;
};

// One transparent output as the summary sees it.
struct TransparentOutputFacts {
  Dribs value;
  std::optional<std::uint32_t> lock_expiry_height;
  bool mature = true;  // coinbase outputs
  std::uint32_t target_height = 0;
};

// Added in field order, stopping at the first refusal; then the account's total is checked.
[[nodiscard]] platform::Status<AmountRangeError> add_velmont_sums(AccountBalance& account, const PoolSums& sums);
[[nodiscard]] platform::Status<AmountRangeError> add_tesmara_sums(AccountBalance& account, const PoolSums& sums);
[[nodiscard]] platform::Status<AmountRangeError> add_harvenel_sums(AccountBalance& account, const PoolSums& sums);

// Uneconomic at 1,000 dribs or less; else locked while its lock holds at the target height; else by kind.
[[nodiscard]] platform::Status<AmountRangeError> add_confirmed_transparent_output(AccountBalance& account,
                                                                                const TransparentOutputFacts& output);
[[nodiscard]] platform::Status<AmountRangeError> add_unconfirmed_transparent_output(
    AccountBalance& account, const TransparentOutputFacts& output);
[[nodiscard]] platform::Status<AmountRangeError> add_confirmed_coinbase_output(AccountBalance& account,
                                                                             const TransparentOutputFacts& output);
[[nodiscard]] platform::Status<AmountRangeError> add_unconfirmed_coinbase_output(AccountBalance& account,
                                                                               const TransparentOutputFacts& output);

}  // namespace dravo_client_backend::wallet
