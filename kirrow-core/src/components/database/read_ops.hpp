#pragma once
// The wallet's read operations that forward to one store query through `with_wallet_read`. Single-row
// queries report an SQLite failure as the store's database error; the others pass the store's error on.
#include <optional>
#include <utility>
#include <vector>

#include "error/wallet_store_error.hpp"
#include "kirrow_core/database/database.hpp"
#include "wallet/account.hpp"
#include "wallet/account_queries.hpp"
#include "wallet/blocks.hpp"
#include "wallet/scanning/scan_queue.hpp"
#include "wallet/wallet_db.hpp"

namespace kirrow_core::database {

namespace store = dravo_client_sqlite::wallet;
using dravo_client_sqlite::StoreResult;

// Runs the closure on the calling thread: the component has no runtime whose blocking section it
// would enter, so helper calls run directly.
template <class F>
auto run_in_blocking_context(F&& f) -> std::invoke_result_t<F&> {
  return f();
}

namespace detail {
template <class T>
StoreResult<T> from_sql(dravo_client_sqlite::sql::SqlResult<T> r) {
  if (!r) return platform::err(dravo_client_sqlite::WalletStoreError::db(std::move(r).error()));
  return std::move(*r);
}
}  // namespace detail

inline StoreResult<std::optional<std::uint32_t>> chain_height(DbConnection& c) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [](WalletDb& db) { return detail::from_sql(store::chain_tip_height(db.conn())); });
  });
}

inline StoreResult<std::optional<std::uint32_t>> wallet_birthday(DbConnection& c) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [](WalletDb& db) { return detail::from_sql(store::wallet_birthday(db.conn())); });
  });
}

inline StoreResult<std::optional<store::BlockHash>> block_hash_at(DbConnection& c, std::uint32_t height) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return store::block_hash_at_height(db.conn(), height); });
  });
}

inline StoreResult<std::vector<store::AccountUuid>> get_account_ids(DbConnection& c) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [](WalletDb& db) { return store::get_account_ids(db.conn()); });
  });
}

inline StoreResult<std::optional<store::BlockMetadata>> block_metadata(DbConnection& c, std::uint32_t height) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return store::block_metadata(db.conn(), db.network(), height); });
  });
}

inline StoreResult<std::optional<store::BlockMetadata>> latest_block_metadata(DbConnection& c) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [](WalletDb& db) { return store::latest_block_metadata(db.conn(), db.network()); });
  });
}

inline StoreResult<std::optional<store::BlockMetadata>> block_fully_scanned(DbConnection& c) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [](WalletDb& db) { return store::block_fully_scanned(db.conn(), db.network()); });
  });
}

inline StoreResult<std::optional<store::Account>> get_account(DbConnection& c, const store::AccountUuid& uuid) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return store::get_account(db.conn(), db.network(), uuid); });
  });
}

// The transaction's mined height when at or below the wallet's tip; ChainHeightUnknown without a tip.
inline StoreResult<std::optional<std::uint32_t>> get_tx_height(DbConnection& c, const std::array<std::uint8_t, 32>& txid) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return store::mined_height_at_tip(db.conn(), txid); });
  });
}

// (target height, anchor height): the target is the tip plus one (saturating); the anchor the lower of
// the Velmont and Tesmara highest checkpoints the depth allows below the target, or the one present.
// None without a tip or without either checkpoint.
inline StoreResult<std::optional<std::pair<std::uint32_t, std::uint32_t>>> target_and_anchor_heights(
    dravo_client_sqlite::sql::Connection& conn, std::uint32_t depth) {
  using Out = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  auto tip = store::chain_tip_height(conn);
  if (!tip) return platform::err(dravo_client_sqlite::WalletStoreError::db(std::move(tip).error()));
  if (!*tip) return Out{};
  const std::uint32_t target = **tip == UINT32_MAX ? **tip : **tip + 1;
  auto anchor = store::max_checkpointed_height(conn, target, depth);
  if (!anchor) return platform::err(std::move(anchor).error());
  if (!*anchor) return Out{};
  return Out(std::pair{target, **anchor});
}

inline StoreResult<std::optional<std::pair<std::uint32_t, std::uint32_t>>> target_and_anchor_heights(
    DbConnection& c, std::uint32_t depth) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return target_and_anchor_heights(db.conn(), depth); });
  });
}

}  // namespace kirrow_core::database
