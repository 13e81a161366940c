#pragma once
// The wallet's read operations that forward to one store query through `with_wallet_read`. Single-row
// queries report an SQLite failure as the store's database error; the others pass the store's error on.
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/common/note_queries.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"
#include "dravo_client_sqlite/wallet/notes/memos.hpp"
#include "dravo_client_sqlite/wallet/notes/filters.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "dravo_client_sqlite/wallet/transparent/data_requests.hpp"
#include "dravo_client_sqlite/wallet/transparent/receivers.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"
#include "dravo_client_sqlite/wallet/summary/wallet_summary.hpp"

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

// The node's recorded refusal of the unmined transaction, if any.
inline StoreResult<std::optional<std::string>> get_broadcast_rejection(DbConnection& c,
                                                                       const std::array<std::uint8_t, 32>& txid) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return store::broadcast_rejection(db.conn(), txid); });
  });
}

// Why the unmined transaction can no longer be mined (the node refused it, or another transaction took
// its inputs), if it cannot.
inline StoreResult<std::optional<std::string>> get_transaction_failure(DbConnection& c,
                                                                       const std::array<std::uint8_t, 32>& txid) {
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) { return store::transaction_failure(db.conn(), txid); });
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

// ---- the reads with arguments or store work of their own (read_ops.cpp) ----

using store::AccountUuid;
using store::ConfirmationsPolicy;
using TxId = std::array<std::uint8_t, 32>;

// The three pools' selected notes, each list in the store's order; a pool not asked for stays empty.
struct SelectedNotes {
  std::vector<store::SelectedNoteRow> velmont;
  std::vector<store::SelectedNoteRow> tesmara;
  std::vector<store::SelectedNoteRow> harvenel;
  std::vector<store::SelectedNoteRow>& of(dravo_client_sqlite::ShieldedPool pool);
  bool empty() const { return velmont.empty() && tesmara.empty() && harvenel.empty(); }
  friend bool operator==(const SelectedNotes&, const SelectedNotes&) = default;
};

// Per pool the count and total value of the notes above the filter's threshold (zero when the filter
// yields no threshold), and the key indicators of the account's viewing key.
struct AccountNoteMetadata {
  store::NoteCountAndSum velmont;
  store::NoteCountAndSum tesmara;
  store::NoteCountAndSum harvenel;
  store::AccountKeyKinds key_indicators;
  friend bool operator==(const AccountNoteMetadata&, const AccountNoteMetadata&) = default;
};

// A request of the data-requests sync task: one of the retrieval queue, or a transparent one.
using DataRequest = std::variant<store::TransactionDataRequest, store::SpendsOfOutput, store::AddressTransactions>;

using AccountNullifiers = std::vector<std::pair<AccountUuid, std::array<std::uint8_t, 32>>>;

StoreResult<std::optional<store::WalletSummary>> get_wallet_summary(DbConnection& c, const ConfirmationsPolicy& policy);
StoreResult<store::AddressOwner> find_account_for_address(DbConnection& c, const store::WalletAddress& address);
StoreResult<std::optional<dravo_protocol::Memo>> get_memo(DbConnection& c, const store::NoteId& note);
StoreResult<std::optional<dravo_primitives::Transaction>> stored_transaction(DbConnection& c, const TxId& txid);
StoreResult<std::optional<store::TransparentAddressMetadata>> get_transparent_address_metadata(
    DbConnection& c, const AccountUuid& account, const store::TransparentAddress& address);
// The legacy address index plays no part: the store selects by fingerprint and account index.
StoreResult<std::optional<store::Account>> derived_account(DbConnection& c, const drp32::SeedFingerprint& seed,
                                                           std::uint32_t account_index,
                                                           std::optional<std::uint32_t> legacy_address_index);
StoreResult<std::optional<store::Account>> account_for_viewing_key(DbConnection& c,
                                                                   const store::UnifiedFullViewingKey& ufvk);
StoreResult<std::vector<store::SpendableTransparentOutput>> get_spendable_transparent_outputs(
    DbConnection& c, const store::TransparentAddress& address, std::uint32_t target_height,
    const ConfirmationsPolicy& policy, store::CoinbaseFilter coinbase_filter);
StoreResult<std::vector<store::StoredTransparentUtxo>> account_spendable_transparent_outputs(
    DbConnection& c, const AccountUuid& account, const std::optional<std::vector<store::TransparentAddress>>& allow_list,
    std::uint32_t target_height, const ConfirmationsPolicy& policy, std::uint64_t min_value,
    store::CoinbaseFilter coinbase_filter);
StoreResult<std::vector<store::ExposedAddress>> account_addresses(DbConnection& c, const AccountUuid& account);
// Empty without a chain tip; else the retrieval queue's requests, then the transparent ones.
StoreResult<std::vector<DataRequest>> transaction_data_requests(DbConnection& c);
// Priority at least Historic, most urgent first.
StoreResult<std::vector<store::ScanRange>> suggest_scan_ranges(DbConnection& c);
StoreResult<AccountNullifiers> velmont_received_nullifiers(DbConnection& c, store::NullifierQuery query);
StoreResult<AccountNullifiers> tesmara_received_nullifiers(DbConnection& c, store::NullifierQuery query);
StoreResult<AccountNullifiers> harvenel_received_nullifiers(DbConnection& c, store::NullifierQuery query);
// Velmont, Tesmara, Harvenel in that order whatever the list's order; each pool once.
StoreResult<SelectedNotes> select_unspent_notes(DbConnection& c, const AccountUuid& account,
                                                std::span<const dravo_client_sqlite::ShieldedPool> pools,
                                                std::uint32_t target_height,
                                                std::span<const store::NoteRowRef> exclude);
StoreResult<SelectedNotes> select_spendable_notes(DbConnection& c, const AccountUuid& account,
                                                  std::uint64_t target_value,
                                                  std::span<const dravo_client_sqlite::ShieldedPool> pools,
                                                  std::uint32_t target_height, const ConfirmationsPolicy& policy,
                                                  std::span<const store::NoteRowRef> exclude);
// The pools in the list's own order; the first that yields a note ends the walk.
StoreResult<SelectedNotes> select_single_spendable_note(DbConnection& c, const AccountUuid& account,
                                                        std::uint64_t target_value,
                                                        std::span<const dravo_client_sqlite::ShieldedPool> pools,
                                                        std::uint32_t target_height,
                                                        const ConfirmationsPolicy& policy,
                                                        std::span<const store::NoteRowRef> exclude);
StoreResult<std::map<AccountUuid, store::UnifiedFullViewingKey>> unified_full_viewing_keys(DbConnection& c);
StoreResult<std::map<store::OutPointKey, AccountUuid>> unspent_transparent_outpoints(DbConnection& c);
// External receivers, and internal ones with `include_change`; used ones included, no exposure bound.
StoreResult<std::map<store::TransparentAddress, store::TransparentAddressMetadata>> get_transparent_receivers(
    DbConnection& c, const AccountUuid& account, bool include_change);
StoreResult<std::map<store::TransparentAddress, store::ReceiverOwner>> cached_transparent_receivers(DbConnection& c);
StoreResult<AccountNoteMetadata> account_metadata(DbConnection& c, const AccountUuid& account,
                                                  const store::NoteFilter& filter, std::uint32_t target_height,
                                                  std::span<const store::NoteRowRef> exclude);
StoreResult<bool> tree_checkpoint_exists(DbConnection& c, dravo_client_sqlite::ShieldedPool pool, std::uint32_t height);

// What `getwalletstatus` reads in one go: none without a scan range or without a block at the
// wallet's chain height.
struct WalletStatusRead {
  store::BlockMetadata tip_block;
  std::optional<store::BlockMetadata> fully_scanned;
  std::vector<store::ScanRange> scan_ranges;
  std::optional<store::WalletSummary> summary;  // one confirmation for trusted and untrusted outputs
};
StoreResult<std::optional<WalletStatusRead>> wallet_status_read(DbConnection& c);

}  // namespace kirrow_core::database
