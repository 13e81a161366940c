/*
 * Runs wallet updates against the SQLite store, each as one transaction, so that what an update
 * reads and what it writes belong together. Most operations hand a lambda to
 * write_in_store_transaction, and a store error returned from the lambda ends the update. Locking
 * notes opens its own transaction, because a refusal there must undo work without being an error.
 * Created transactions are stored, reduced to a TransactionShape through trial decryption, and
 * then given a kind code worked out from that shape alone.
 */
#include "components/database/write_ops.hpp"

#include <algorithm>
#include <chrono>

#include "components/database/adapters.hpp"
#include "components/database/connection/store_transaction.hpp"
#include "components/database/read_ops.hpp"
#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"
#include "dravo_client_backend/fees/drp318.hpp"
#include "dravo_protocol/value.hpp"
#include "drp32/drp32.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"
#include "dravo_client_sqlite/wallet/notes/locks.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/witness_check.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;
namespace tree = store::commitment_tree;
using dravo_client_sqlite::WalletStoreError;

namespace {

// An empty optional means the store has no tip yet, which is not an error. Each caller picks its
// own fallback: the account's birthday, an empty list, or no decryption height.
StoreResult<std::optional<std::uint32_t>> chain_tip(sql::Connection& conn) {
  auto tip = store::chain_tip_height(conn);
  if (!tip) return platform::err(WalletStoreError::db(std::move(tip).error()));
  return *tip;
}

// Builds the update shared by the internal and ephemeral reservations. The account is captured by
// reference, so the returned lambda must not outlive it; both callers run the lambda before their
// own parameter goes away. The scope, limit and count are copied.
auto reservation(const store::AccountUuid& account, std::uint32_t scope, std::uint32_t gap_limit, std::uint32_t n) {
  return [&account, scope, gap_limit, n](sql::Transaction& tx, WalletDb& db) -> StoreResult<ReservedAddresses> {
    BRELM_TRY(id, store::account_id_for_uuid(tx.conn(), account));
    return store::reserve_transparent_addresses(tx.conn(), db.network(), id, scope, gap_limit, n);
  };
}

// Inside the caller's transaction, which it leaves to the caller to commit or roll back.
StoreResult<CreatedAccount> create_account_in(sql::Transaction& tx, WalletDb& db, const std::optional<std::string>& name,
                                              std::span<const std::uint8_t> seed, std::optional<std::uint32_t> index,
                                              const store::AccountBirthday& birthday,
                                              const std::optional<std::string>& key_source) {
  {
    // The fingerprint stands for the seed in the store, so it is needed before the index lookup
    // below and again in the account's origin. A seed of unsuitable length stops here, before
    // anything is written.
    const auto fingerprint = drp32::seed_fingerprint_from_seed(seed);
    if (!fingerprint)
      return platform::err(WalletStoreError::bad_account_data("Seed must be between 32 and 252 bytes in length."));
    // Stays 0 when the caller gave no index and the store has no account for this seed.
    std::uint32_t account_index = 0;
    if (index) {
      account_index = *index;
    } else {
      // Read in the transaction that also adds the account, so the choice and the insert see the
      // same accounts. The next index follows the highest one and gaps are not filled: with
      // accounts 0 and 5 the new one gets 6.
      BRELM_TRY(max, store::max_drp32_account_index(tx.conn(), fingerprint->bytes));
      if (max) {
        // 0x7FFFFFFF is the last index that can be hardened. Testing before the addition keeps the
        // automatic choice in range: a highest index of 0x7FFFFFFE still gives 0x7FFFFFFF, while
        // 0x7FFFFFFF itself is refused.
        if (*max >= 0x7FFFFFFFu) return platform::err(WalletStoreError::drp32_account_index_out_of_range());
        account_index = *max + 1;
      }
    }
    // A caller's index past the hardened range has no key: the derivation's own failure.
    if (account_index >= 0x80000000u) return platform::err(WalletStoreError::key_derivation(account_index));
    auto usk = dravo_keys::usk_from_seed(db.network(), seed, account_index);
    if (!usk) return platform::err(WalletStoreError::key_derivation(account_index));
    // Only the viewing key is passed to add_account. The spending key goes back to the caller in
    // CreatedAccount, who has to keep it or derive it again from the seed and index.
    const auto ufvk = dravo_keys::usk_to_ufvk(*usk);
    const store::AccountOrigin origin =
        store::DerivedAccount{store::Drp32Derivation{*fingerprint, account_index}, key_source};
    // A missing name is passed on as an empty one, so the store cannot tell the two apart.
    BRELM_TRY(account, store::add_account(tx.conn(), db.network(), db.gap_limits(), name.value_or(""), origin,
                                          store::AccountViewingKey(ufvk), birthday,
                                          store::store_chain_state_steps(db.network())));
    return CreatedAccount{std::move(account), std::move(*usk)};
  }
}

// Common path of creating and recovering an account: without an index the next one for the seed is
// chosen, with one it is used as given.
StoreResult<CreatedAccount> create_account(DbConnection& c, const std::optional<std::string>& name,
                                           std::span<const std::uint8_t> seed, std::optional<std::uint32_t> index,
                                           const store::AccountBirthday& birthday,
                                           const std::optional<std::string>& key_source) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) {
    return create_account_in(tx, db, name, seed, index, birthday, key_source);
  });
}

// The prefix selects the pool's tree and H the hash type of its nodes. The two must belong
// together, and the compiler checks only that H matches the roots.
template <class H>
StoreResult<platform::Unit> subtree_roots(DbConnection& c, std::string_view prefix, std::uint64_t start_index,
                                          std::span<const tree::ShardRoot<H>> roots) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb&) -> StoreResult<platform::Unit> {
    // The tree's own error type is reduced to its message text here, since callers get a
    // WalletStoreError.
    if (auto r = tree::put_shard_roots<H>(tx.conn(), prefix, start_index, roots); !r)
      return platform::err(WalletStoreError::commitment_tree(r.error().message(), {}));
    return platform::Unit{};
  });
}

}  // namespace

// Looks up the account, derives the address from its incoming viewing key, and records it as
// exposed before returning it. An address that could not be recorded is therefore not handed out.
StoreResult<std::optional<AddressAtIndex>> write_wallet_address_at_index(DbConnection& c,
                                                                         const store::AccountUuid& account,
                                                                         const store::DiversifierIndex& index,
                                                                         const store::AddressRequest& request) {
  using Out = std::optional<AddressAtIndex>;
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) -> StoreResult<Out> {
    BRELM_TRY(found, store::get_account(tx.conn(), db.network(), account));
    if (!found) return platform::err(WalletStoreError::account_unknown());
    auto address = dravo_keys::unified_address_at_index(store::account_uivk(found->viewing_key), index, request);
    if (!address) {
      using K = dravo_keys::AddressGenerationError::Kind;
      const auto kind = address.error().kind;
      // These two kinds mean that the index has no address for this request, which is an answer
      // and not a failure. The update then succeeds with an empty result and has written nothing;
      // other kinds are returned as errors.
      if (kind == K::InvalidTransparentChildIndex || kind == K::InvalidVelmontDiversifierIndex) return Out{};
      return platform::err(dravo_client_sqlite::address_generation_error(address.error()));
    }
    BRELM_TRY(tip, chain_tip(tx.conn()));
    // Without a known tip the account's birthday serves as the exposure height. With a tip of 500
    // and a birthday of 300 the address is recorded at 500, and with no tip at 300.
    const std::uint32_t exposed_at = tip ? *tip : found->birthday;
    BRELM_TRY_VOID(store::upsert_address(tx.conn(), db.network(), found->id, index, *address, exposed_at,
                                         /*force_update_address=*/true));
    // The address is moved out only now, after the upsert above has read it.
    return Out(std::pair{std::move(*address), index});
  });
}

// The store chooses the index, guided by the wallet's gap limits. The clock is read when the
// update runs, not when the caller makes the request, and an empty optional from the store is
// passed through.
StoreResult<std::optional<AddressAtIndex>> write_wallet_next_address(DbConnection& c, const store::AccountUuid& account,
                                                                     const store::AddressRequest& request) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) {
    return store::expose_next_address(tx.conn(), db.network(), std::chrono::system_clock::now(), account, request,
                                      db.gap_limits());
  });
}

StoreResult<std::vector<store::BlockRange>> write_wallet_unwitnessed_ranges(DbConnection& c) {
  return write_in_store_transaction(
      c, [&](sql::Transaction& tx, WalletDb& db) -> StoreResult<std::vector<store::BlockRange>> {
        std::vector<store::BlockRange> out;
        BRELM_TRY(tip, chain_tip(tx.conn()));
        // The witness check needs a height to check up to, so without a tip there is nothing to
        // ask.
        if (!tip) return out;
        BRELM_TRY(missing, store::missing_witness_ranges(tx.conn(), db.network(), *tip));
        out.reserve(missing.size());
        for (const auto& m : missing) out.push_back(store::BlockRange{m.start, m.end});
        return out;
      });
}

StoreResult<platform::Unit> write_wallet_queue_rescans(DbConnection& c, std::span<const store::BlockRange> ranges,
                                                       store::ScanPriority priority) {
  // Checked before the transaction is opened, so a caller's mistake does not touch the store.
  BRELM_ASSERT(!ranges.empty(), "a rescan needs at least one range");
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb&) {
    // Overwriting is asked for because the ranges of a rescan may already be marked as scanned.
    return store::queue_scan_ranges(tx.conn(), ranges, priority, /*overwrite_scanned=*/true);
  });
}

// Uses the fixed limit of 5 from the header, not the wallet's configured db.gap_limits() that
// account creation and address exposure use. A change to the configured limits does not reach this
// reservation.
StoreResult<ReservedAddresses> write_wallet_reserve_internal(DbConnection& c, const store::AccountUuid& account,
                                                             std::uint32_t n) {
  return write_in_store_transaction(c, reservation(account, store::kKeyScopeInternal, kInternalGapLimit, n));
}

// Same update as the internal reservation, but with the ephemeral scope and its fixed limit of 10.
StoreResult<ReservedAddresses> write_wallet_reserve_ephemeral(DbConnection& c, const store::AccountUuid& account,
                                                              std::uint32_t n) {
  return write_in_store_transaction(c, reservation(account, store::kKeyScopeEphemeral, kEphemeralGapLimit, n));
}

StoreResult<std::uint32_t> write_wallet_truncate(DbConnection& c, std::uint32_t requested_height) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) -> StoreResult<std::uint32_t> {
    // The store may settle on another height than the one requested, so callers must go on from
    // the returned height. Choosing and truncating share one transaction, which keeps the choice
    // valid for the truncation.
    BRELM_TRY(height, store::choose_truncation_height(tx.conn(), requested_height));
    return store::truncate_to_height(tx.conn(), db.network(), height, height);
  });
}

// No seed is involved, so no index is chosen and no spending key comes back. The origin records
// the account as imported, together with its purpose.
StoreResult<store::Account> write_wallet_import_ufvk(DbConnection& c, const std::optional<std::string>& name,
                                                     const store::UnifiedFullViewingKey& ufvk,
                                                     const store::AccountBirthday& birthday,
                                                     const store::ImportedKeyUse& purpose,
                                                     const std::optional<std::string>& key_source) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) {
    const store::AccountOrigin origin = store::ImportedAccount{purpose, key_source};
    return store::add_account(tx.conn(), db.network(), db.gap_limits(), name.value_or(""), origin,
                              store::AccountViewingKey(ufvk), birthday, store::store_chain_state_steps(db.network()));
  });
}

StoreResult<CreatedAccount> write_wallet_create_account(DbConnection& c, const std::optional<std::string>& name,
                                                        std::span<const std::uint8_t> seed,
                                                        const store::AccountBirthday& birthday,
                                                        const std::optional<std::string>& key_source) {
  return create_account(c, name, seed, std::nullopt, birthday, key_source);
}

// The given index is used even if it leaves a gap: 7 is accepted for a seed without accounts. If 7
// is then the highest, the next created account gets 8. From 0x80000000 on, the index is refused
// as a key derivation failure.
StoreResult<CreatedAccount> write_wallet_recover_account(DbConnection& c, const std::optional<std::string>& name,
                                                         std::span<const std::uint8_t> seed, std::uint32_t account_index,
                                                         const store::AccountBirthday& birthday,
                                                         const std::optional<std::string>& key_source) {
  return create_account(c, name, seed, account_index, birthday, key_source);
}

StoreResult<LockNotesOutcome> write_wallet_lock_notes(DbConnection& c, std::span<const store::OutputRef> notes,
                                                      const std::array<std::uint8_t, 32>& owner,
                                                      std::uint32_t expiry_height) {
  // A refusal ends the update like an error (the locks already taken are rolled back) but is the
  // operation's result, not its error.
  return run_in_blocking_context([&] {
    return with_wallet_write(c, [&](WalletDb& db) -> StoreResult<LockNotesOutcome> {
      // Opened by hand because write_in_store_transaction commits when its lambda succeeds. A
      // refusal is a successful result here, so going through it would keep the locks taken before
      // the refused note.
      auto tx = db.conn().transaction();
      if (!tx) return platform::err(WalletStoreError::db(std::move(tx).error()));
      auto outcome = store::acquire_spend_locks(tx->conn(), notes, expiry_height, owner);
      if (!outcome) return platform::err(WalletStoreError::db(std::move(outcome).error()));
      if (!outcome->all_locked) {
        // Guards the dereference on the next line, which would be undefined on an empty optional.
        BRELM_ASSERT(outcome->refused.has_value(), "a refused lock names its note");
        return LockNotesOutcome(*outcome->refused);  // the guard rolls back
      }
      // The commit can fail too, so the row count is reported only after it has succeeded.
      if (auto r = tx->commit(); !r) return platform::err(WalletStoreError::db(std::move(r).error()));
      return LockNotesOutcome(outcome->rows_changed);
    });
  });
}

StoreResult<std::uint64_t> write_wallet_release_locks(DbConnection& c, const std::array<std::uint8_t, 32>& owner) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb&) -> StoreResult<std::uint64_t> {
    std::uint64_t total = 0;
    // All four tables are cleared in one transaction: an error at the third also undoes the first
    // two. The counts add up, so 2, 0, 1 and 3 rows give 6. A new table of received outputs has to
    // be added to this list, or its locks would stay.
    for (std::string_view table :
         {"velmont_received_notes", "tesmara_received_notes", "harvenel_received_notes", "transparent_received_outputs"}) {
      // The store function takes a list of owners; this views the single owner as a list of one
      // without copying it.
      auto n = store::release_note_locks_for_owners(tx.conn(), table, std::span(&owner, 1));
      if (!n) return platform::err(WalletStoreError::db(std::move(n).error()));
      total += *n;
    }
    return total;
  });
}

StoreResult<platform::Unit> write_wallet_velmont_subtree_roots(
    DbConnection& c, std::uint64_t start_index, std::span<const tree::ShardRoot<tree::VelmontNodeHash>> roots) {
  return subtree_roots<tree::VelmontNodeHash>(c, tree::kVelmontPrefix, start_index, roots);
}

StoreResult<platform::Unit> write_wallet_tesmara_subtree_roots(
    DbConnection& c, std::uint64_t start_index, std::span<const tree::ShardRoot<tree::MerkleHashTesmara>> roots) {
  return subtree_roots<tree::MerkleHashTesmara>(c, tree::kTesmaraPrefix, start_index, roots);
}

// Harvenel shares the node hash type of Tesmara, so the prefix alone keeps the two trees apart.
// Passing the wrong one would still compile and put the roots into the other pool's tree.
StoreResult<platform::Unit> write_wallet_harvenel_subtree_roots(
    DbConnection& c, std::uint64_t start_index, std::span<const tree::ShardRoot<tree::MerkleHashTesmara>> roots) {
  return subtree_roots<tree::MerkleHashTesmara>(c, tree::kHarvenelPrefix, start_index, roots);
}

StoreResult<platform::Unit> write_wallet_chain_tip(DbConnection& c, std::uint32_t tip_height) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) {
    return store::update_chain_tip(tx.conn(), db.network(), tip_height);
  });
}

StoreResult<platform::Unit> write_wallet_tx_status(DbConnection& c, const store::TxIdBytes& txid,
                                                   store::TransactionStatus status) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) {
    return store::record_transaction_status(tx.conn(), db.network(), db.gap_limits(), txid, status);
  });
}

// False is a value, not an error, so the transaction ends in the same way as for true.
StoreResult<bool> write_wallet_broadcast_rejection(DbConnection& c, const store::TxIdBytes& txid,
                                                   std::string_view reason) {
  return write_in_store_transaction(
      c, [&](sql::Transaction& tx, WalletDb&) { return store::record_broadcast_rejection(tx.conn(), txid, reason); });
}

StoreResult<platform::Unit> write_wallet_outputs_checked(
    DbConnection& c, std::span<const std::pair<store::TxIdBytes, std::uint32_t>> outputs, std::uint32_t height) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb&) -> StoreResult<platform::Unit> {
    // The first failure leaves the lambda, and the marks made for earlier outputs are undone with
    // it. An empty list succeeds without writing.
    for (const auto& [txid, index] : outputs) BRELM_TRY_VOID(store::record_observed_unspent(tx.conn(), txid, index, height));
    return platform::Unit{};
  });
}

StoreResult<platform::Unit> write_wallet_sent_txs(DbConnection& c, std::span<const store::CreatedTransaction> txs,
                                                  const TransactionShapeOf& shape_of) {
  return write_in_store_transaction(c, [&](sql::Transaction& tx, WalletDb& db) -> StoreResult<platform::Unit> {
    // The keys once per batch; a store without a tip decrypts at the decryption's default height.
    BRELM_TRY(ufvks, store::account_viewing_keys(tx.conn(), db.network()));
    BRELM_TRY(tip, chain_tip(tx.conn()));
    // Decryption is done as of the block after the tip, the earliest that could still include
    // these transactions: a tip of 100 gives 101. The largest value is kept as it is, since adding
    // 1 would wrap to 0.
    const std::optional<std::uint32_t> height = tip ? std::optional(*tip == UINT32_MAX ? *tip : *tip + 1) : std::nullopt;
    for (const auto& created : txs) {
      BRELM_ASSERT(created.tx != nullptr, "a created transaction carries its transaction");
      // Stored first, because the kind is written to the row whose id this returns.
      BRELM_TRY(id, store::store_created_transaction(tx.conn(), db.network(), db.gap_limits(), created));
      // shape_of runs while the store transaction is open, so a slow one prolongs the write for
      // the whole batch.
      const auto code = drp318_kind_code(shape_of(*created.tx, ufvks, height));
      // The cast relies on Drp318Kind having the same numbers as the codes in drp318_kind_code;
      // change them together.
      BRELM_TRY_VOID(store::update_transaction_drp318_kind(tx.conn(), id, static_cast<store::Drp318Kind>(code)));
    }
    return platform::Unit{};
  });
}

// The network is copied into the returned function, which can therefore outlive the argument.
TransactionShapeOf decrypted_transaction_shape(const dravo_protocol::WalletNetwork& network) {
  return [network](const dravo_primitives::Transaction& tx,
                   const std::map<store::AccountUuid, store::UnifiedFullViewingKey>& ufvks,
                   std::optional<std::uint32_t> decryption_height) {
    namespace dec = dravo_client_backend::decrypt;
    // Given as the decryption's height, the height after the tip takes the place of a mined height.
    const auto d = dec::trial_decrypt_transaction(network, decryption_height, std::nullopt, tx, ufvks);
    const auto& data = tx.data();
    TransactionShape s;
    // Actions are counted from the bundle itself and include those no account key can decrypt,
    // unlike the outputs examined further down.
    s.tesmara_actions = data.tesmara_bundle ? static_cast<std::uint32_t>(data.tesmara_bundle->actions().size()) : 0;
    s.harvenel_actions = data.harvenel_bundle ? static_cast<std::uint32_t>(data.harvenel_bundle->actions().size()) : 0;
    const bool transparent =
        data.transparent_bundle && (!data.transparent_bundle->vin.empty() || !data.transparent_bundle->vout.empty());
    const bool velmont =
        data.velmont_bundle && (!data.velmont_bundle->spends.empty() || !data.velmont_bundle->outputs.empty());
    s.transparent_or_velmont = transparent || velmont;
    // std::all_of is true for an empty range, so without the first test a transaction with no
    // decrypted Tesmara output would count as internal. A single output that is not incoming, or
    // has another scope, makes this false.
    s.all_tesmara_outputs_internal =
        !d.tesmara_outputs.empty() && std::all_of(d.tesmara_outputs.begin(), d.tesmara_outputs.end(), [](const auto& o) {
          return o.transfer_type.kind() == dec::TransferType::Kind::Incoming &&
                 o.transfer_type.key_scope() == dec::Scope::Internal;
        });
    // With no decrypted output, or with two or more, the flag stays false and the value 0.
    if (d.harvenel_outputs.size() == 1) {
      const std::uint64_t v = d.harvenel_outputs.front().note.value.inner();
      // An amount above the money limit is treated as if there were no single output, and its
      // value is not copied. Read harvenel_output_value only when this flag is set.
      s.single_harvenel_output = v <= dravo_protocol::kMaxMoney;
      if (s.single_harvenel_output) s.harvenel_output_value = v;
    }
    // The minimum is twice the interval, so 69,120 and 103,680 pass, while 34,560 does not. It
    // also keeps out 0, which is a multiple of everything, and 69,121 fails on the remainder.
    s.migration_expiry = data.expiry_height >= 69'120 && data.expiry_height % 34'560 == 0;
    return s;
  };
}

StoreResult<platform::Unit> write_wallet_sent_txs(DbConnection& c, std::span<const store::CreatedTransaction> txs) {
  return write_wallet_sent_txs(c, txs, decrypted_transaction_shape(c.network()));
}

// Decides from the shape alone, without the store. The order of the tests matters: transparent or
// Velmont parts, or an unsuitable expiry, make a transaction ordinary before its action counts are
// looked at.
std::uint8_t drp318_kind_code(const TransactionShape& s) {
  // These numbers are written to the store, so renumbering them would change the meaning of rows
  // already there.
  constexpr std::uint8_t kMigrationStep = 0, kCrossing = 1, kOrdinary = 2, kUnclassified = 3;
  if (s.transparent_or_velmont || !s.migration_expiry) return kOrdinary;
  if (s.harvenel_actions == 1 && s.tesmara_actions == 2) {
    // The counts fit a crossing but its amount is unknown, so it cannot be told from an ordinary
    // transaction.
    if (!s.single_harvenel_output) return kUnclassified;
    // With one Harvenel and two Tesmara actions the amount decides: a denomination value makes a
    // crossing, any other an ordinary transaction.
    return dravo_client_backend::fees::is_denomination_value(s.harvenel_output_value) ? kCrossing : kOrdinary;
  }
  // All three conditions are needed: 16 Tesmara actions with one decrypted output outside the
  // internal scope fall through to ordinary, as do 15 actions that are all internal.
  if (s.harvenel_actions == 0 && s.tesmara_actions == 16 && s.all_tesmara_outputs_internal) return kMigrationStep;
  return kOrdinary;
}

}  // namespace kirrow_core::database
