#pragma once
// Read-only note queries: the nullifiers the sync engine checks new transactions against, the unspent
// notes the witness check walks, and row readers of neighbouring queries.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"

namespace dravo_client_sqlite::wallet {

enum class NullifierQuery : std::uint8_t { Unspent, All };

// (owning account, nullifier) in row order. `Unspent` keeps mined notes whose spenders are all
// unmined with an expiry.
[[nodiscard]] StoreResult<std::vector<std::pair<AccountUuid, std::array<std::uint8_t, 32>>>> get_nullifiers(
    sql::Connection& conn, ShieldedPool pool, NullifierQuery query);

struct UnspentNoteMeta {
  std::int64_t id = 0;
  ShieldedPool pool = ShieldedPool::Velmont;
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t output_index = 0;
  std::uint64_t position = 0;
  std::uint64_t value = 0;
  friend bool operator==(const UnspentNoteMeta&, const UnspentNoteMeta&) = default;
};

// Notes above 5000 dribs with nullifier and position, unspent at the next block (the chain tip + 1, or
// anchor + 1 with no tip), whose shard has no unscanned range from the birthday up to the anchor.
[[nodiscard]] StoreResult<std::vector<UnspentNoteMeta>> unspent_note_metadata(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, ShieldedPool pool,
    std::uint32_t wallet_birthday, std::uint32_t anchor_height);

// Row readers of statements built elsewhere.
[[nodiscard]] StoreResult<UnspentNoteMeta> read_unspent_note_meta_row(const sql::Row& row, ShieldedPool pool);
// Columns txid and request code.
[[nodiscard]] StoreResult<TransactionDataRequest> read_tx_data_request_row(const sql::Row& row);
// Columns id, raw, mined height, expiry height; parsed with the fallback height.
[[nodiscard]] StoreResult<std::pair<std::int64_t, dravo_primitives::Transaction>> read_stored_transaction_row(
    const sql::Row& row, const dravo_protocol::WalletNetwork& network, std::optional<std::uint32_t> fallback_height);
// Column 0, a valid amount.
[[nodiscard]] StoreResult<std::uint64_t> read_note_value_row(const sql::Row& row);

}  // namespace dravo_client_sqlite::wallet
