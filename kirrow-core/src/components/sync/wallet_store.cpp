// The store's write layer first: its headers name the scanner's namespace unqualified.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include "kirrow_core/sync/wallet_store.hpp"

#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"

#include "components/database/ops/block_locator.hpp"
#include "components/database/read_ops.hpp"
#include "components/database/scan_writes.hpp"
#include "components/database/write_ops.hpp"
#include "components/sync/subtree_roots.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"

namespace kirrow_core::sync {
namespace {

namespace db = kirrow_core::database;
using dravo_client_sqlite::WalletStoreError;

// Narrows a wallet database error to the kinds the sync engine tells apart. The text is carried
// over for all kinds, but the height is filled in for BlockConflict alone, so read it only after
// checking the kind.
StoreError convert(const WalletStoreError& e) {
  using K = WalletStoreError::Kind;
  StoreError out;
  out.text = e.text();
  switch (e.kind()) {
    case K::CommitmentTree: out.kind = StoreError::Kind::CommitmentTree; break;
    case K::PutBlocksCommitmentTree: out.kind = StoreError::Kind::PutBlocksCommitmentTree; break;
    case K::TruncateCommitmentTree: out.kind = StoreError::Kind::TruncateCommitmentTree; break;
    case K::BlockConflict:
      out.kind = StoreError::Kind::BlockConflict;
      out.height = static_cast<std::uint32_t>(e.value_a());
      break;
    case K::RequestedRewindInvalid: out.kind = StoreError::Kind::RequestedRewindInvalid; break;
    // Kinds without a counterpart collapse into Other, where the text is all that still
    // distinguishes them.
    default: out.kind = StoreError::Kind::Other; break;
  }
  return out;
}

// Changes only the error type of a store result; the success value is moved out of the by-value
// parameter, so the caller's expression is consumed.
template <class T>
StoreRes<T> conv(dravo_client_sqlite::StoreResult<T> r) {
  if (!r) return platform::err(convert(r.error()));
  return std::move(*r);
}

}  // namespace

// Rewinds the wallet to `height`, or to its lowest checkpoint if that is refused, and returns the
// block it ended on. The caller must continue from the returned height, not the requested one: if
// 1000 is refused and the lowest checkpoint is 1040, the second attempt targets 1040.
SyncResult<BlockRef> WalletSyncStore::require_wallet_block_at(std::uint32_t height) {
  auto reached = db::write_wallet_truncate(conn_, height);
  // Only a refused rewind target is worth a second attempt. Other failures skip this block and are
  // reported by the shared check after it.
  if (!reached && reached.error().kind() == WalletStoreError::Kind::RequestedRewindInvalid) {
    auto safe = db::with_connection_read(conn_, [](db::SqlConnection& c) {
      return dravo_client_sqlite::wallet::min_truncation_height(c);
    });
    if (!safe) return platform::err(SyncError::of_store(convert(WalletStoreError::db(safe.error()))));
    // With no checkpoint to fall back on, the original refusal is reported, since it explains the
    // failure better than the empty lookup.
    if (!*safe) return platform::err(SyncError::of_store(convert(reached.error())));
    platform::log::warn("kirrow_core::components::sync",
                        "The wallet cannot rewind to " + std::to_string(height) +
                            "; rewinding to the lowest available checkpoint " + std::to_string(**safe) + " instead");
    // Reusing `reached` lets the check below cover both attempts. There is no third try: a failure
    // here is returned.
    reached = db::write_wallet_truncate(conn_, **safe);
  }
  if (!reached) return platform::err(SyncError::of_store(convert(reached.error())));
  // The lookup uses the height the truncation reports, which can differ from both the request and
  // the fallback.
  auto hash = db::block_hash_at(conn_, *reached);
  if (!hash) return platform::err(SyncError::of_store(convert(hash.error())));
  // A successful lookup can still be empty. Without this check the dereference in the return would
  // read an empty optional; the case is raised as a chain error, not a store error.
  if (!*hash)
    return platform::err(SyncError::of_chain(ChainError::backend(
        "the wallet has no block recorded at " + std::to_string(*reached) + " after truncating to it")));
  return BlockRef{**hash, *reached};
}

// A wallet without block metadata gives a successful empty optional, so callers can tell a fresh
// wallet from a failed read.
StoreRes<std::optional<BlockRef>> WalletSyncStore::latest_block() {
  auto m = db::latest_block_metadata(conn_);
  if (!m) return platform::err(convert(m.error()));
  if (!*m) return std::optional<BlockRef>();
  BlockRef out;
  out.height = (*m)->height;
  out.hash = (*m)->hash;
  return std::optional<BlockRef>(out);
}

// The pool selects which of the three root vectors is written; the other two are ignored, so a
// caller with roots for several pools needs one call per pool.
StoreRes<platform::Unit> WalletSyncStore::put_subtree_roots(const SubtreeRootList& list) {
  // A list with no roots attached counts as success and leaves the database untouched.
  if (!list.roots) return platform::Unit{};
  // The roots travel behind a type-erased pointer and this cast is unchecked, so whoever fills the
  // list must have stored a NodeSubtreeRoots.
  const auto& roots = *std::static_pointer_cast<const NodeSubtreeRoots>(list.roots);
  switch (list.pool) {
    case ShieldedProtocol::Velmont: return conv(db::write_wallet_velmont_subtree_roots(conn_, 0, roots.velmont));
    case ShieldedProtocol::Tesmara: return conv(db::write_wallet_tesmara_subtree_roots(conn_, 0, roots.tesmara));
    case ShieldedProtocol::Harvenel: return conv(db::write_wallet_harvenel_subtree_roots(conn_, 0, roots.harvenel));
  }
  return platform::Unit{};
}

// An empty optional inside a success means no hash is recorded at that height; an error means the
// lookup itself failed.
StoreRes<std::optional<Hash32>> WalletSyncStore::read_block_hash(std::uint32_t height) {
  return conv(db::block_hash_at(conn_, height));
}

StoreRes<platform::Unit> WalletSyncStore::write_chain_tip(std::uint32_t height) {
  return conv(db::write_wallet_chain_tip(conn_, height));
}

// Keeps just the height of the fully scanned block's metadata. Empty means there is no such block
// yet, which must not be read as height zero.
StoreRes<std::optional<std::uint32_t>> WalletSyncStore::fully_scanned_height() {
  auto m = db::block_fully_scanned(conn_);
  if (!m) return platform::err(convert(m.error()));
  if (!*m) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>((*m)->height);
}

StoreRes<std::optional<std::uint32_t>> WalletSyncStore::wallet_birthday() {
  return conv(db::wallet_birthday(conn_));
}

StoreRes<std::vector<ScanRange>> WalletSyncStore::scan_queue() { return conv(db::suggest_scan_ranges(conn_)); }

namespace {

using Decrypted = dravo_client_backend::decrypt::DecryptedTx<dravo_client_sqlite::wallet::AccountUuid>;

// The transaction trial-decrypted with every account's viewing keys, as of the wallet's chain height.
dravo_client_sqlite::StoreResult<std::pair<Decrypted, std::optional<std::uint32_t>>> decrypt_unmined(
    db::DbConnection& conn, const dravo_primitives::Transaction& tx) {
  auto keys = db::unified_full_viewing_keys(conn);
  if (!keys) return platform::err(keys.error());
  // The tip may itself be empty; that is not an error here and is handed to the decryption as it
  // is.
  auto tip = db::chain_height(conn);
  if (!tip) return platform::err(tip.error());
  Decrypted d = dravo_client_backend::decrypt::trial_decrypt_transaction(conn.network(), std::nullopt, *tip, tx, *keys);
  // The tip is returned beside the decryption so that both describe the same moment; a second
  // query could already see a newer height.
  return std::pair{std::move(d), *tip};
}

}  // namespace

// Decrypts the transaction with the wallet's viewing keys and writes the outcome. A failed key
// lookup, tip lookup or write comes back as a converted store error.
StoreRes<platform::Unit> WalletSyncStore::store_mempool_transaction(const MempoolTx& tx) {
  // When a store hook is set it replaces the whole default path, including the decryption, and its
  // result is returned unchanged.
  if (mempool_.store) return mempool_.store(tx);
  // The pointer is cast unchecked and dereferenced at once, so on this path `tx.tx` must be
  // non-null and hold a Transaction.
  const auto& t = *std::static_pointer_cast<const dravo_primitives::Transaction>(tx.tx);
  auto d = decrypt_unmined(conn_, t);
  if (!d) return platform::err(convert(d.error()));
  auto r = db::write_mempool_decrypted_tx(conn_, d->first);
  if (!r) return platform::err(convert(r.error()));
  return platform::Unit{};
}

// The const overload serves chain-history readers and reports WalletHistoryError. Which overload
// runs depends on the constness of the store, so calling through a non-const reference gives the
// StoreError version instead.
platform::Result<std::optional<std::uint32_t>, kirrow_chain::WalletHistoryError> WalletSyncStore::wallet_birthday()
    const {
  return database::ops::WalletDbChainHistory(conn_).wallet_birthday();
}

// Like the const birthday read, this builds a short-lived adapter over the same connection, so no
// history state is kept between calls.
platform::Result<std::optional<kirrow_chain::Hash32>, kirrow_chain::WalletHistoryError>
WalletSyncStore::read_wallet_block_hash(std::uint32_t height) const {
  return database::ops::WalletDbChainHistory(conn_).read_wallet_block_hash(height);
}

}  // namespace kirrow_core::sync
