#pragma once
// Per-account balances of the wallet snapshot: every unspent note sorted into exactly one of five
// amounts, per shielded pool; the transparent part is added by transparent/balances.
#include <cstdint>
#include <map>
#include <optional>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace dravo_client_sqlite::wallet {

// Five amounts in dribs. The total is the first four; dust stands apart.
struct Balance {
  std::uint64_t spendable = 0;
  std::uint64_t locked = 0;
  std::uint64_t pending_change = 0;
  std::uint64_t pending_spendability = 0;
  std::uint64_t dust = 0;

  std::uint64_t total() const { return spendable + locked + pending_change + pending_spendability; }
  // Each fails (leaving the balance unchanged) when the total, or dust alone, would pass MAX_MONEY.
  [[nodiscard]] platform::Result<platform::Unit, ValueBalanceError> add_spendable(std::uint64_t v);
  [[nodiscard]] platform::Result<platform::Unit, ValueBalanceError> add_locked(std::uint64_t v);
  [[nodiscard]] platform::Result<platform::Unit, ValueBalanceError> add_pending_change(std::uint64_t v);
  [[nodiscard]] platform::Result<platform::Unit, ValueBalanceError> add_pending_spendability(std::uint64_t v);
  [[nodiscard]] platform::Result<platform::Unit, ValueBalanceError> add_dust(std::uint64_t v);
  friend bool operator==(const Balance&, const Balance&) = default;
};

// The amounts one add operation puts into one Balance, in field order.
struct BalanceAmounts {
  std::uint64_t spendable = 0, locked = 0, pending_change = 0, pending_spendability = 0, dust = 0;
};

struct AccountPoolBalances {
  Balance velmont;
  Balance tesmara;
  Balance harvenel;
  Balance transparent;
  Balance transparent_coinbase;

  Balance& shielded(ShieldedPool pool);
  const Balance& shielded(ShieldedPool pool) const;
  // Sum of the five totals (dust excluded).
  std::uint64_t total() const;
  // Adds the amounts to `target` (one of this record's balances) in field order, then checks the
  // account's total once; additions made before a failure stay.
  [[nodiscard]] platform::Result<platform::Unit, ValueBalanceError> add(Balance AccountPoolBalances::*target,
                                                                       const BalanceAmounts& amounts);
  friend bool operator==(const AccountPoolBalances&, const AccountPoolBalances&) = default;
};

using BalanceMap = std::map<AccountUuid, AccountPoolBalances>;

// Every account of the wallet with all amounts zero.
[[nodiscard]] StoreResult<BalanceMap> empty_balance_map(sql::Connection& conn);

// One shielded pool's unspent notes at `target_height` into `balances`; rows of accounts missing from
// the map are skipped.
[[nodiscard]] StoreResult<platform::Unit> add_pool_balances(sql::Connection& conn,
                                                           const dravo_protocol::WalletNetwork& network,
                                                           ShieldedPool pool, std::uint32_t target_height,
                                                           std::optional<std::uint32_t> anchor_height,
                                                           const ConfirmationsPolicy& policy, BalanceMap& balances);

// Tesmara, Harvenel, then Velmont, stopping at the first error.
[[nodiscard]] StoreResult<platform::Unit> add_shielded_balances(sql::Connection& conn,
                                                               const dravo_protocol::WalletNetwork& network,
                                                               std::uint32_t target_height,
                                                               std::optional<std::uint32_t> anchor_height,
                                                               const ConfirmationsPolicy& policy,
                                                               BalanceMap& balances);

// A stored amount read back: 0..MAX_MONEY, else CorruptedData "Negative received note value: {v}".
[[nodiscard]] StoreResult<std::uint64_t> received_note_value(std::int64_t v);
// A stored key-scope code: NULL is no scope; a code naming no scope is CorruptedData
// "Invalid key scope code: {c}".
[[nodiscard]] StoreResult<std::optional<KeyScope>> stored_key_scope(std::optional<std::int64_t> code);

}  // namespace dravo_client_sqlite::wallet
