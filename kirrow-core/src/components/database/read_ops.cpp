/*
 * Read-side queries of the wallet database, most of them thin wrappers that hand the connection,
 * network and arguments to a store function. They go through one helper, read, which supplies a
 * WalletDb inside a blocking context. The functions with logic of their own combine several store
 * calls: they merge request lists, collect notes pool by pool, or assemble a status record. A
 * store error ends such a function at once, so no partly filled result is returned.
 */
#include "components/database/read_ops.hpp"

#include "components/database/adapters.hpp"
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"
#include "dravo_client_sqlite/wallet/accounts/derived.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"

namespace kirrow_core::database {

using dravo_client_sqlite::ShieldedPool;
using dravo_client_sqlite::WalletStoreError;

// Returns a reference into this object, so callers can assign or append to one pool's list without
// a switch of their own. It is valid only as long as the object lives.
std::vector<store::SelectedNoteRow>& SelectedNotes::of(ShieldedPool pool) {
  switch (pool) {
    case ShieldedPool::Velmont:
      return velmont;
    case ShieldedPool::Tesmara:
      return tesmara;
    case ShieldedPool::Harvenel:
      break;
  }
  return harvenel;
}

namespace {

// The wrapper lambda and most callbacks capture by reference, including the caller's parameters
// and locals. The work must therefore finish before this returns and must not be stored for later.
template <class F>
auto read(DbConnection& c, F&& f) {
  return run_in_blocking_context([&] { return with_wallet_read(c, f); });
}

// Fixes the order in which pools are queried, and account_metadata pairs its result slots with
// these positions. Reordering it means reordering those slots too.
constexpr ShieldedPool kPoolOrder[] = {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};

bool listed(std::span<const ShieldedPool> pools, ShieldedPool p) {
  for (auto q : pools)
    if (q == p) return true;
  return false;
}

}  // namespace

StoreResult<std::optional<store::WalletSummary>> get_wallet_summary(DbConnection& c, const ConfirmationsPolicy& policy) {
  return read(c, [&](WalletDb& db) -> StoreResult<std::optional<store::WalletSummary>> {
    // One snapshot for every query of the summary; the guard rolls it back, so nothing changes.
    auto tx = db.conn().transaction();
    if (!tx) return platform::err(WalletStoreError::db(std::move(tx).error()));
    // The query must use the transaction's connection handle, as the snapshot belongs to that
    // transaction.
    return store::get_wallet_summary(tx->conn(), db.network(), policy);
  });
}

StoreResult<store::AddressOwner> find_account_for_address(DbConnection& c, const store::WalletAddress& address) {
  return read(c, [&](WalletDb& db) { return store::find_account_for_address(db.conn(), db.network(), address); });
}

StoreResult<std::optional<dravo_protocol::Memo>> get_memo(DbConnection& c, const store::NoteId& note) {
  return read(c, [&](WalletDb& db) -> StoreResult<std::optional<dravo_protocol::Memo>> {
    // The sent-output memo takes precedence; the received-note table is consulted only when the
    // first lookup finds none. An error in the first lookup returns straight away and does not
    // fall through to the second.
    BRELM_TRY(sent, store::sent_output_memo(db.conn(), note));
    if (sent) return sent;
    return store::received_note_memo(db.conn(), note);
  });
}

StoreResult<std::optional<dravo_primitives::Transaction>> stored_transaction(DbConnection& c, const TxId& txid) {
  return read(c, [&](WalletDb& db) -> StoreResult<std::optional<dravo_primitives::Transaction>> {
    BRELM_TRY(stored, store::read_stored_transaction(db.conn(), db.network(), txid));
    if (!stored) return std::optional<dravo_primitives::Transaction>{};
    // Only the second half of the stored pair, the parsed transaction, is handed on.
    return std::optional(std::move(stored->second));
  });
}

StoreResult<std::optional<store::TransparentAddressMetadata>> get_transparent_address_metadata(
    DbConnection& c, const AccountUuid& account, const store::TransparentAddress& address) {
  return read(c, [&](WalletDb& db) {
    return store::transparent_address_metadata(db.conn(), db.network(), db.gap_limits(), account, address);
  });
}

StoreResult<std::optional<store::Account>> derived_account(DbConnection& c, const drp32::SeedFingerprint& seed,
                                                           std::uint32_t account_index,
                                                           std::optional<std::uint32_t> /*legacy_address_index*/) {
  return read(c, [&](WalletDb& db) { return store::find_derived_account(db.conn(), db.network(), seed, account_index); });
}

StoreResult<std::optional<store::Account>> account_for_viewing_key(DbConnection& c,
                                                                   const store::UnifiedFullViewingKey& ufvk) {
  return read(c, [&](WalletDb& db) { return store::find_account_by_ufvk(db.conn(), db.network(), ufvk); });
}

StoreResult<std::vector<store::SpendableTransparentOutput>> get_spendable_transparent_outputs(
    DbConnection& c, const store::TransparentAddress& address, std::uint32_t target_height,
    const ConfirmationsPolicy& policy, store::CoinbaseFilter coinbase_filter) {
  return read(c, [&](WalletDb& db) {
    // The store call takes a list of addresses, so the single address is viewed as a span of
    // length one, without a copy. The span points at the caller's object, which must stay alive
    // during the read.
    return store::spendable_transparent_outputs(db.conn(), db.network(), std::span(&address, 1), target_height, policy,
                                                coinbase_filter, std::nullopt);
  });
}

StoreResult<std::vector<store::StoredTransparentUtxo>> account_spendable_transparent_outputs(
    DbConnection& c, const AccountUuid& account, const std::optional<std::vector<store::TransparentAddress>>& allow_list,
    std::uint32_t target_height, const ConfirmationsPolicy& policy, std::uint64_t min_value,
    store::CoinbaseFilter coinbase_filter) {
  return read(c, [&](WalletDb& db) {
    // min_value is passed as the selection target and the count argument is the largest size_t, so
    // the value and not a number of outputs is what steers the selection.
    return store::select_spendable_transparent_outputs(db.conn(), db.network(), account, target_height, policy,
                                                       coinbase_filter, allow_list,
                                                       store::TransparentSelectionTarget(min_value),
                                                       std::numeric_limits<std::size_t>::max(), std::nullopt);
  });
}

StoreResult<std::vector<store::ExposedAddress>> account_addresses(DbConnection& c, const AccountUuid& account) {
  return read(c, [&](WalletDb& db) { return store::list_exposed_addresses(db.conn(), db.network(), account); });
}

StoreResult<std::vector<DataRequest>> transaction_data_requests(DbConnection& c) {
  return read(c, [&](WalletDb& db) -> StoreResult<std::vector<DataRequest>> {
    auto tip = store::chain_tip_height(db.conn());
    if (!tip) return platform::err(WalletStoreError::db(std::move(tip).error()));
    std::vector<DataRequest> out;
    // With no chain tip known the list is empty, even if requests are queued, because the queue is
    // read only after this check.
    if (!*tip) return out;
    BRELM_TRY(queued, store::pending_data_requests(db.conn(), db.network()));
    BRELM_TRY(transparent, store::generate_transaction_data_requests(db.conn(), db.network(), **tip));
    out.reserve(queued.size() + transparent.size());
    // Queued requests come first and the generated ones follow. The lists are joined as they are,
    // so a request present in both appears twice.
    for (auto& r : queued) out.emplace_back(std::move(r));
    // The generated requests are variants of another type, so each is unpacked and its held
    // alternative is moved into a DataRequest.
    for (auto& r : transparent) std::visit([&](auto& v) { out.emplace_back(std::move(v)); }, r);
    return out;
  });
}

StoreResult<std::vector<store::ScanRange>> suggest_scan_ranges(DbConnection& c) {
  return read(c, [](WalletDb& db) { return store::suggest_scan_ranges(db.conn(), store::ScanPriority::Historic); });
}

StoreResult<AccountNullifiers> velmont_received_nullifiers(DbConnection& c, store::NullifierQuery query) {
  return read(c, [&](WalletDb& db) { return pool_nullifiers(db.conn(), ShieldedPool::Velmont, query); });
}
StoreResult<AccountNullifiers> tesmara_received_nullifiers(DbConnection& c, store::NullifierQuery query) {
  return read(c, [&](WalletDb& db) { return pool_nullifiers(db.conn(), ShieldedPool::Tesmara, query); });
}
StoreResult<AccountNullifiers> harvenel_received_nullifiers(DbConnection& c, store::NullifierQuery query) {
  return read(c, [&](WalletDb& db) { return pool_nullifiers(db.conn(), ShieldedPool::Harvenel, query); });
}

StoreResult<SelectedNotes> select_unspent_notes(DbConnection& c, const AccountUuid& account,
                                                std::span<const ShieldedPool> pools, std::uint32_t target_height,
                                                std::span<const store::NoteRowRef> exclude) {
  // The listing takes every unspent note whatever its confirmations, so the anchor plays no part.
  const ConfirmationsPolicy any{1, 1, true};
  return read(c, [&](WalletDb& db) -> StoreResult<SelectedNotes> {
    SelectedNotes out;
    // Walking the fixed order instead of the caller's list means a pool named twice is still
    // queried once, and the caller's order has no effect. Pools not asked for keep an empty list.
    for (auto pool : kPoolOrder) {
      if (!listed(pools, pool)) continue;
      // target_height is given a second time in the anchor's place.
      BRELM_TRY(notes, store::list_unspent_notes(db.conn(), db.network(), account, target_height,
                                                 store::NoteSpendabilityMode::IncludeAll, target_height, any, exclude,
                                                 pool, std::nullopt));
      out.of(pool) = std::move(notes);
    }
    return out;
  });
}

StoreResult<SelectedNotes> select_spendable_notes(DbConnection& c, const AccountUuid& account,
                                                  std::uint64_t target_value, std::span<const ShieldedPool> pools,
                                                  std::uint32_t target_height, const ConfirmationsPolicy& policy,
                                                  std::span<const store::NoteRowRef> exclude) {
  return read(c, [&](WalletDb& db) -> StoreResult<SelectedNotes> {
    SelectedNotes out;
    for (auto pool : kPoolOrder) {
      if (!listed(pools, pool)) continue;
      // Each pool is asked for the full target on its own; what one pool yields is not subtracted
      // for the next. With a target of 100 and two pools, both are queried for 100, so the
      // combined notes can exceed what is needed and the caller has to choose among them.
      BRELM_TRY(notes, store::select_spendable_notes_for_account(db.conn(), db.network(), account,
                                                                 store::MinimumValue{target_value}, target_height,
                                                                 policy, exclude, pool, std::nullopt));
      out.of(pool) = std::move(notes);
    }
    return out;
  });
}

StoreResult<SelectedNotes> select_single_spendable_note(DbConnection& c, const AccountUuid& account,
                                                        std::uint64_t target_value, std::span<const ShieldedPool> pools,
                                                        std::uint32_t target_height, const ConfirmationsPolicy& policy,
                                                        std::span<const store::NoteRowRef> exclude) {
  return read(c, [&](WalletDb& db) -> StoreResult<SelectedNotes> {
    SelectedNotes out;
    // Here the caller's order does matter, unlike in the two listings above: the first pool with a
    // suitable note wins and later pools are not queried. At most one list in the result ends up
    // filled, with a single note, and all stay empty if no pool has one.
    for (auto pool : pools) {
      BRELM_TRY(note, select_spendable_pool_notes(db.conn(), db.network(), account, target_value, target_height,
                                                  policy, exclude, pool));
      if (note) {
        out.of(pool).push_back(std::move(*note));
        break;
      }
    }
    return out;
  });
}

StoreResult<std::map<AccountUuid, store::UnifiedFullViewingKey>> unified_full_viewing_keys(DbConnection& c) {
  return read(c, [](WalletDb& db) { return store::account_viewing_keys(db.conn(), db.network()); });
}

StoreResult<std::map<store::OutPointKey, AccountUuid>> unspent_transparent_outpoints(DbConnection& c) {
  return read(c, [](WalletDb& db) { return store::list_outputs_without_mined_spend(db.conn()); });
}

StoreResult<std::map<store::TransparentAddress, store::TransparentAddressMetadata>> get_transparent_receivers(
    DbConnection& c, const AccountUuid& account, bool include_change) {
  // External receivers are always included and internal ones only on request. The ephemeral scope
  // is not asked for in either case.
  std::vector<store::KeyScope> scopes{store::KeyScope::External};
  if (include_change) scopes.push_back(store::KeyScope::Internal);
  return read(c, [&](WalletDb& db) {
    return store::list_transparent_receivers(db.conn(), db.network(), db.gap_limits(), account, scopes, std::nullopt,
                                             /*exclude_used=*/false);
  });
}

StoreResult<std::map<store::TransparentAddress, store::ReceiverOwner>> cached_transparent_receivers(DbConnection& c) {
  return read(c, [](WalletDb& db) { return store::get_transparent_receiver_owners(db.conn(), db.network()); });
}

StoreResult<AccountNoteMetadata> account_metadata(DbConnection& c, const AccountUuid& account,
                                                  const store::NoteFilter& filter, std::uint32_t target_height,
                                                  std::span<const store::NoteRowRef> exclude) {
  return read(c, [&](WalletDb& db) -> StoreResult<AccountNoteMetadata> {
    AccountNoteMetadata out;
    // Slot i receives the figures for kPoolOrder[i], so both arrays must name the pools in the
    // same order, and the loop bound must match their length.
    store::NoteCountAndSum* slots[] = {&out.velmont, &out.tesmara, &out.harvenel};
    for (std::size_t i = 0; i < 3; ++i) {
      BRELM_TRY(summary, store::count_and_sum_notes_above_threshold(db.conn(), db.network(), kPoolOrder[i],
                                                                    target_height, account, filter, exclude,
                                                                    std::nullopt));
      // A pool without a summary keeps its default-constructed figures, and the loop goes on to
      // the next pool.
      if (summary) *slots[i] = *summary;
    }
    BRELM_TRY(kinds, store::get_account_key_kinds(db.conn(), db.network(), account));
    out.key_indicators = kinds;
    return out;
  });
}

StoreResult<bool> tree_checkpoint_exists(DbConnection& c, ShieldedPool pool, std::uint32_t height) {
  return read(c, [&](WalletDb& db) { return store::checkpoint_exists(db.conn(), pool, height); });
}

StoreResult<std::optional<WalletStatusRead>> wallet_status_read(DbConnection& c) {
  using Out = std::optional<WalletStatusRead>;
  return read(c, [&](WalletDb& db) -> StoreResult<Out> {
    auto height = store::chain_tip_height(db.conn());
    if (!height) return platform::err(WalletStoreError::db(std::move(height).error()));
    // Two situations give an empty result: no chain tip is known, or the block at the tip has no
    // stored metadata. Both count as success, and the caller cannot tell them apart.
    if (!*height) return Out{};
    BRELM_TRY(block, store::block_metadata(db.conn(), db.network(), **height));
    if (!block) return Out{};
    // This and the summary may come back empty without ending the read; they are passed on as they
    // are, so the consumer must handle their absence.
    BRELM_TRY(fully_scanned, store::block_fully_scanned(db.conn(), db.network()));
    BRELM_TRY(ranges, store::suggest_scan_ranges(db.conn(), store::ScanPriority::Historic));
    // The summary query runs inside a transaction, as in get_wallet_summary, and the earlier reads
    // are finished before it opens. Its policy holds the same values as the one used to list
    // unspent notes, not one chosen by the caller.
    auto tx = db.conn().transaction();
    if (!tx) return platform::err(WalletStoreError::db(std::move(tx).error()));
    BRELM_TRY(summary, store::get_wallet_summary(tx->conn(), db.network(), ConfirmationsPolicy{1, 1, true}));
    return Out(WalletStatusRead{std::move(*block), std::move(fully_scanned), std::move(ranges), std::move(summary)});
  });
}

}  // namespace kirrow_core::database
