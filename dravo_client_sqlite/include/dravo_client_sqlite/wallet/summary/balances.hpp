#pragma once
// Per-account balances of the wallet snapshot: every unspent note sorted into exactly one of five
// amounts, per shielded pool; the transparent part is added by transparent/balances.
#include <cstdint>
#include <map>
#include <optional>

#include "dravo_client_backend/wallet/balance.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace dravo_client_sqlite::wallet {

// Per account, the backend's balance record, filled through its adders.
using BalanceMap = std::map<AccountUuid, dravo_client_backend::wallet::AccountBalance>;

// An adder's refusal as the store's `BalanceError`.
[[nodiscard]] StoreResult<platform::Unit> balance_added(
    const platform::Status<dravo_protocol::AmountRangeError>& added);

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
