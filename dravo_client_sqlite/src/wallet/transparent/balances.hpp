#pragma once
// The transparent part of the per-account balances: unspent transparent outputs at a target height,
// grouped per account, lock and coinbase status, into the regular and coinbase transparent balances.
#include <cstdint>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/summary/balances.hpp"
#include "dravo_client_sqlite/wallet/notes/confirmations.hpp"

namespace dravo_client_sqlite::wallet {

// Accounts missing from the map are added; the map holds the additions made before a failure.
[[nodiscard]] StoreResult<platform::Unit> add_transparent_account_balances(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, std::uint32_t target_height,
    const ConfirmationsPolicy& policy, BalanceMap& balances);

}  // namespace dravo_client_sqlite::wallet
