/*
 * Stores the results of block scanning and transaction decryption in SQLite on behalf of the ll
 * routines. put_blocks and store_decrypted_transaction each build a short-lived SqliteWalletWrite
 * and hand it to the ll function of the same name, which calls back into its methods; these
 * convert ll types into the wallet's row types and pass them to the wallet functions. Errors
 * shrink to text on their way into ll, so keep saves the full one in last_error_, from where the
 * two entry points recover it. Lookup state such as receiver_owners_ is shared by the calls on one
 * store object.
 */
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_client_sqlite/wallet/common/received_notes.hpp"
#include "wallet/scanning/locators.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/transactions/sent_outputs.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "wallet/transparent/outputs.hpp"
#include "dravo_client_sqlite/wallet/transparent/spends.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "dravo_client_sqlite/wallet/transparent/receivers.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"
#include "dravo_client_sqlite/wallet/transactions/status.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dravo_client_sqlite::wallet {
namespace {

namespace ct = commitment_tree;

// Builds a tree over the tables that prefix selects, for this single update, and lets
// ll::update_pool_tree do the work. A failure is reduced to its message and debug strings, because
// ll::TreeError has no room for the storage error itself. These failures bypass keep, so
// last_error_ says nothing about them.
template <class H>
platform::Status<ll::TreeError> update_tree(sql::Connection& conn, std::string_view prefix, std::string_view name,
                                            ll::PoolTreeUpdate<H> u) {
  ct::PoolShardTree<H> tree(ct::PoolShardStore<H>(conn, prefix), ct::kCheckpointLimit);
  auto r = ll::update_pool_tree<H>(name, u.prior_frontier, u.prior_height, tree, u.policy, std::move(u.subtrees),
                                   u.missing);
  if (!r.ok()) return platform::err(ll::TreeError{r.error().message(), r.error().debug_string()});
  return {};
}

KeyScope key_scope_of(scan::Scope s) {
  return s == scan::Scope::Internal ? KeyScope::Internal : KeyScope::External;
}

// Serves both note types. The nullifier is a separate argument because the pools expose its bytes
// differently and the callers convert it first. key_scope is set only when the scanner reports
// one, so an unknown scope stays empty and is not taken for External.
template <class N, class O>
ScannedNoteOutput<N> scanned_output(const O& o, std::optional<Nullifier32> nf) {
  ScannedNoteOutput<N> out{o.account, o.note, static_cast<std::uint32_t>(o.index), nf, o.is_change, o.position,
                           std::nullopt};
  if (o.recipient_key_scope) out.key_scope = key_scope_of(*o.recipient_key_scope);
  return out;
}

std::vector<TxNullifiers> tx_nullifiers(std::span<const ll::UnlinkedEntry<ll::Bytes32>> entries) {
  std::vector<TxNullifiers> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(TxNullifiers{e.txid.bytes, e.block_index, e.items});
  return out;
}

}  // namespace

// Takes the text before moving the error into last_error_; the other order would read a moved-from
// object. One error is held at a time, so a later failure replaces an earlier one.
dravo_client_backend::StoreError SqliteWalletWrite::keep(WalletStoreError e) {
  dravo_client_backend::StoreError out{e.text()};
  last_error_ = std::move(e);
  return out;
}

// Runs a call whose value is not needed and, on failure, returns from the enclosing method with
// the error passed through keep. The do/while wrapper makes the macro behave as one statement, for
// instance after an if without braces.
#define LL_TRY(expr)                                                     \
  do {                                                                   \
    auto&& ll_r_ = (expr);                                               \
    if (!ll_r_.ok()) return platform::err(keep(std::move(ll_r_).error())); \
  } while (0)

// Like LL_TRY, but returns on success too, handing the value on. Code placed after it in a method
// would not run.
#define LL_FORWARD(expr)                                   \
  do {                                                     \
    auto ll_r_ = (expr);                                   \
    if (!ll_r_.ok()) return platform::err(keep(std::move(ll_r_).error())); \
    return std::move(ll_r_).value();                       \
  } while (0)

platform::Status<ll::TreeError> SqliteWalletWrite::update_velmont_tree(ll::PoolTreeUpdate<ll::VelmontNode> update) {
  return update_tree<ll::VelmontNode>(*conn_, ct::kVelmontPrefix, "Velmont", std::move(update));
}

platform::Status<ll::TreeError> SqliteWalletWrite::update_tesmara_tree(ll::ShieldedPool pool,
                                                                       ll::PoolTreeUpdate<ll::TesmaraNode> update) {
  // Harvenel uses the same node type as Tesmara, so the table prefix alone keeps the two trees
  // apart. A pool other than Harvenel lands in the Tesmara tree, which means Velmont must go
  // through update_velmont_tree instead.
  if (pool == ll::ShieldedPool::Harvenel)
    return update_tree<ll::TesmaraNode>(*conn_, ct::kHarvenelPrefix, "Harvenel", std::move(update));
  return update_tree<ll::TesmaraNode>(*conn_, ct::kTesmaraPrefix, "Tesmara", std::move(update));
}

ll::StoreResult<std::optional<ll::BlockHeight>> SqliteWalletWrite::block_fully_scanned() {
  // The wallet:: qualifier is needed here and in the methods below: inside the class the bare name
  // finds the member function of the same name, not the free function that does the work.
  auto r = wallet::block_fully_scanned(*conn_, network_);
  if (!r.ok()) return platform::err(keep(std::move(r).error()));
  if (!r.value()) return std::optional<ll::BlockHeight>();
  return std::optional<ll::BlockHeight>(r.value()->height);
}

ll::StoreStatus SqliteWalletWrite::put_block(const ll::BlockRecord& b) {
  BlockRow row;
  row.height = b.height;
  row.hash = b.hash;
  row.block_time = b.time;
  // The record's arrays are indexed by pool: 0 is Velmont, 1 is Tesmara and 2 is Harvenel. The
  // same index must be used for size and count, or one pool's tree size would be stored beside
  // another's outputs.
  row.velmont_commitment_tree_size = b.tree_sizes[0];
  row.velmont_output_count = b.commitment_counts[0];
  row.tesmara_commitment_tree_size = b.tree_sizes[1];
  row.tesmara_action_count = b.commitment_counts[1];
  row.harvenel_commitment_tree_size = b.tree_sizes[2];
  row.harvenel_action_count = b.commitment_counts[2];
  LL_TRY(upsert_block(*conn_, row));
  return {};
}

ll::StoreResult<std::int64_t> SqliteWalletWrite::insert_mined_transaction(const scan::TxId& txid,
                                                                          ll::BlockHeight height,
                                                                          std::uint16_t block_index) {
  LL_FORWARD(wallet::insert_mined_transaction(*conn_, TxMeta{txid.bytes, block_index}, height));
}

ll::StoreStatus SqliteWalletWrite::queue_transaction_retrieval(const scan::TxId& txid,
                                                             std::optional<std::int64_t> dependent) {
  LL_TRY(wallet::queue_transaction_retrieval(*conn_, txid.bytes, dependent));
  return {};
}

ll::StoreResult<bool> SqliteWalletWrite::mark_transparent_output_spent(std::int64_t tx_ref,
                                                                       const dravo_transparent::OutPoint& outpoint) {
  LL_FORWARD(wallet::mark_transparent_output_spent(*conn_, tx_ref, outpoint));
}

ll::StoreResult<bool> SqliteWalletWrite::mark_velmont_note_spent(std::int64_t tx_ref, const ll::Bytes32& nf) {
  LL_FORWARD(wallet::mark_velmont_note_spent(*conn_, tx_ref, nf));
}

ll::StoreResult<bool> SqliteWalletWrite::mark_tesmara_protocol_note_spent(ll::ShieldedPool pool, std::int64_t tx_ref,
                                                                          const ll::Bytes32& nf) {
  LL_FORWARD(wallet::mark_tesmara_note_spent(*conn_, pool, tx_ref, nf));
}

ll::StoreResult<std::optional<std::int64_t>> SqliteWalletWrite::query_nullifier_map(ll::ShieldedPool pool,
                                                                                    const ll::Bytes32& nf) {
  LL_FORWARD(wallet::query_nullifier_map(*conn_, pool, nf));
}

ll::StoreStatus SqliteWalletWrite::put_velmont_received_note(const scan::VelmontScannedOutput& o,
                                                             std::int64_t tx_ref, ll::BlockHeight mined_height,
                                                             std::optional<std::int64_t> spent_in) {
  // Starts out empty, so a note scanned without a nullifier is stored as having none and not with
  // a made-up value.
  std::optional<Nullifier32> nf;
  if (o.nullifier) nf = o.nullifier->bytes;
  const ReceivedNoteOutput<velmont_crypto::Note> out = scanned_output<velmont_crypto::Note>(o, nf);
  // The same receiving_keys_ object goes to the writers of scanned and of decrypted notes, so
  // whatever it gathers for one note is there for the next one handled by this store.
  LL_TRY(wallet::put_velmont_received_note(*conn_, network_, out, tx_ref, mined_height, spent_in, &receiving_keys_));
  return {};
}

ll::StoreStatus SqliteWalletWrite::put_received_tesmara_note(const scan::TesmaraScannedOutput& o,
                                                             std::int64_t tx_ref, ll::BlockHeight mined_height,
                                                             std::optional<std::int64_t> spent_in) {
  std::optional<Nullifier32> nf;
  if (o.nullifier) nf = o.nullifier->to_bytes();
  // Both bundle kinds yield the same note type, so the kind is the only sign of which pool the
  // note belongs to. A value other than Harvenel counts as Tesmara.
  const ShieldedPool pool =
      o.bundle_kind == scan::BundleKind::Harvenel ? ShieldedPool::Harvenel : ShieldedPool::Tesmara;
  const ReceivedNoteOutput<tesmara::Note> out = scanned_output<tesmara::Note>(o, nf);
  LL_TRY(wallet::put_received_tesmara_note(*conn_, network_, pool, out, tx_ref, mined_height, spent_in, &receiving_keys_));
  return {};
}

// Rebuilds ll's recipient as the wallet's own variant before the write. An output to one of the
// wallet's accounts carries account, external address and note; one to an outside party carries
// just address and pool.
ll::StoreStatus SqliteWalletWrite::put_sent_output(const ll::SentOutput& o) {
  auto recipient_of = [&]() -> OutputRecipient {
    if (const auto* internal = std::get_if<ll::InternalAccountRecipient>(&o.recipient)) {
      auto note = [&]() -> WalletNote {
        if (const auto* v = std::get_if<velmont_crypto::Note>(&internal->note)) return *v;
        // A Velmont note was ruled out above, so std::get expects the remaining alternative and
        // throws if the variant holds something else. A new note type needs a branch of its own
        // before this line.
        const auto& t = std::get<ll::TesmaraPoolNote>(internal->note);
        // The pool travels with the note because Tesmara and Harvenel share one note type and
        // could not be told apart later.
        return TesmaraProtocolNote{t.note, t.pool};
      };
      return InternalNoteRecipient{internal->account, internal->external_address, note()};
    }
    const auto& ext = std::get<ll::ExternalRecipient>(o.recipient);
    // The final branch takes any pool that is neither Velmont nor Tesmara, so an additional pool
    // would be recorded as Harvenel until it gets its own case.
    const OutputPool pool = ext.pool == ll::ShieldedPool::Velmont   ? OutputPool::Velmont
                            : ext.pool == ll::ShieldedPool::Tesmara ? OutputPool::Tesmara
                                                                    : OutputPool::Harvenel;
    return ExternalRecipient{ext.address, pool};
  };
  const OutputRecipient recipient = recipient_of();
  LL_TRY(wallet::put_sent_output(*conn_, network_, o.from_account, o.tx_ref, o.output_index, recipient, o.value,
                                 o.memo));
  return {};
}

ll::StoreStatus SqliteWalletWrite::put_transparent_output(const ll::DetectedTransparentOutput& o,
                                                          ll::BlockHeight mined_height) {
  ReceivedTransparentOutput out{o.outpoint, o.output.value, o.output.script_pubkey.bytes, o.recipient, mined_height};
  // Scanned, not read from the chain's UTXO set: unspent only as far as a known mined spend says.
  LL_TRY(put_received_transparent_output(*conn_, network_, gap_limits_, out, mined_height, false));
  return {};
}

ll::StoreStatus SqliteWalletWrite::queue_transparent_spend_detection(const dravo_transparent::TransparentAddress& a,
                                                                     std::int64_t tx_ref,
                                                                     std::uint32_t output_index) {
  LL_TRY(queue_transparent_spend_search(*conn_, network_, a, tx_ref, output_index));
  return {};
}

ll::StoreStatus SqliteWalletWrite::insert_nullifier_map(ll::BlockHeight height, ll::ShieldedPool pool,
                                                        std::span<const ll::UnlinkedEntry<ll::Bytes32>> entries) {
  const auto sets = tx_nullifiers(entries);
  LL_TRY(wallet::insert_nullifier_map(*conn_, height, pool, sets));
  return {};
}

ll::StoreStatus SqliteWalletWrite::insert_transparent_spend_locators(
    ll::BlockHeight height, std::span<const ll::UnlinkedEntry<dravo_transparent::OutPoint>> entries) {
  // Repeats the grouping by transaction that tx_nullifiers does for nullifiers, here with spent
  // outpoints: each entry keeps its txid and its index in the block next to the items.
  std::vector<BlockTransactionSpends> txs;
  txs.reserve(entries.size());
  for (const auto& e : entries) txs.push_back(BlockTransactionSpends{e.txid.bytes, e.block_index, e.items});
  LL_TRY(put_transparent_spend_locators(*conn_, height, txs));
  return {};
}

// Tells ll which accounts and scopes the given transactions touched. Pairs are passed on as they
// come from the query, without removing duplicates here.
ll::StoreResult<std::vector<std::pair<ll::AccountUuid, std::uint32_t>>> SqliteWalletWrite::involved_accounts(
    const std::set<std::int64_t>& tx_refs) {
  auto uses = address_use_accounts(*conn_, tx_refs);
  if (!uses.ok()) return platform::err(keep(std::move(uses).error()));
  std::vector<std::pair<ll::AccountUuid, std::uint32_t>> out;
  for (const auto& u : uses.value()) {
    // Imported standalone addresses have no derivation scope to extend.
    if (u.scope == KeyScope::Foreign) continue;
    // The enum's number is passed on unchanged. generate_transparent_gap_addresses reads 0, 1 and
    // 2 as external, internal and ephemeral, so KeyScope has to keep that numbering.
    out.emplace_back(u.account, static_cast<std::uint32_t>(u.scope));
  }
  return out;
}

ll::StoreStatus SqliteWalletWrite::prune_nullifier_map(ll::BlockHeight height) {
  LL_TRY(prune_tx_locators_below(*conn_, height));
  return {};
}

// Hands the finished range to the scan queue. BlockRange is half-open, so end is the height after
// the last scanned block: scanning 100 to 109 arrives here as 100 and 110.
ll::StoreStatus SqliteWalletWrite::scan_complete(ll::BlockHeight start, ll::BlockHeight end,
                                                 std::span<const ll::NotePosition> notes) {
  std::vector<NotePosition> positions;
  positions.reserve(notes.size());
  // The pool shrinks to its number, which record_scanned_range uses to choose the set of subtrees
  // for the note.
  for (const auto& n : notes) positions.push_back(NotePosition{static_cast<std::uint8_t>(n.pool), n.position});
  LL_TRY(record_scanned_range(*conn_, network_, BlockRange{start, end}, positions));
  return {};
}

ll::StoreResult<std::int64_t> SqliteWalletWrite::account_id_for_uuid(const ll::AccountUuid& uuid) {
  LL_FORWARD(wallet::account_id_for_uuid(*conn_, uuid));
}

ll::StoreResult<bool> SqliteWalletWrite::account_exists(std::int64_t account_id) {
  // Asked for every transparent output a block pays the wallet: the row is looked up, not decoded (decoding
  // parses the account's viewing key).
  auto r = conn_->query_optional<std::int64_t>("SELECT 1 FROM accounts WHERE id = :account_id",
                                               {{":account_id", account_id}},
                                               [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  if (!r) return platform::err(keep(WalletStoreError(std::move(r).error())));
  // The presence of a row is the answer; the selected constant is not looked at. No row means
  // false, while a failed query is an error.
  return r->has_value();
}

platform::Status<ll::LowLevelWalletWrite::GapAddressFailure> SqliteWalletWrite::generate_transparent_gap_addresses(
    std::int64_t account_id, std::uint32_t transparent_scope, std::uint32_t gap_limit,
    const dravo_keys::ReceiverRequirements& request) {
  // Works on a copy, so the override lasts for this call. Only the limit of the requested scope
  // changes: scope 1 with a gap of 5 sets internal to 5 and leaves external and ephemeral as
  // configured. A scope above 2 changes none of them.
  TransparentGapLimits limits = gap_limits_;
  if (transparent_scope == 0) limits.external = gap_limit;
  if (transparent_scope == 1) limits.internal = gap_limit;
  if (transparent_scope == 2) limits.ephemeral = gap_limit;
  auto r = generate_gap_addresses(*conn_, network_, limits, account_id, transparent_scope, AddressRequest{request},
                                  false);
  if (!r.ok()) {
    // The kind has to be read before keep moves the error away. The flag lets ll distinguish a
    // failure to generate an address from a storage failure, which the text alone would not show.
    const bool generation = r.error().kind() == WalletStoreError::Kind::AddressGeneration;
    return platform::err(GapAddressFailure{generation, keep(std::move(r).error())});
  }
  return {};
}

// Runs ll::put_blocks against a store on this connection and translates its error back into the
// wallet's own type. No transaction is opened here, so undoing a partly written batch after an
// error is up to the caller.
StoreResult<platform::Unit> put_blocks(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                       TransparentGapLimits gap_limits, const ll::PriorChainState& prior,
                                       std::vector<scan::ScannedBlock> blocks,
                                       const std::optional<ll::AnchorRetentionPolicy>& policy) {
  SqliteWalletWrite store(conn, network, gap_limits);
  const ll::GapLimits limits{gap_limits.external, gap_limits.internal, gap_limits.ephemeral};
  auto r = ll::put_blocks(store, limits, prior, std::move(blocks), policy);
  if (r.ok()) return platform::Unit{};
  const ll::PutBlocksError& e = r.error();
  using K = ll::PutBlocksError::Kind;
  // Prefers the full error saved by keep over the text that travelled through ll. The fallback
  // serves failures that ll raised itself, for which no store method saved anything.
  auto kept = [&]() -> WalletStoreError {
    if (store.last_error()) return *store.last_error();
    return WalletStoreError::corrupted_data(e.message());
  };
  switch (e.kind) {
    case K::NonSequentialBlocks: return platform::err(WalletStoreError::non_sequential_blocks());
    case K::Storage: return platform::err(kept());
    // Tree failures carry their own text from update_tree and were not saved by keep, so they are
    // rebuilt from the error's fields. Using kept() here could return an unrelated earlier error
    // or lose the tree details.
    case K::ShardTree: return platform::err(WalletStoreError::commitment_tree(e.tree.text, e.tree.debug));
    case K::ShardTreeForBlockRange:
      return platform::err(
          WalletStoreError::put_blocks_commitment_tree(e.pool, e.range_start, e.range_end, e.tree.text, e.tree.debug));
    case K::GapAddresses:
      // A missing account has an error of its own. Other gap-address failures go through kept(),
      // since generate_transparent_gap_addresses saves their cause.
      if (e.gap.kind == ll::GapAddressError::Kind::AccountNotFound)
        return platform::err(WalletStoreError::account_unknown());
      return platform::err(kept());
  }
  // Reached only if kind holds a value that the switch does not list; it gives every path a return
  // value.
  return platform::err(kept());
}

// ---- decrypted transactions ----

ll::StoreResult<std::set<ll::AccountUuid>> SqliteWalletWrite::funding_accounts(const dravo_primitives::TransactionData& tx) {
  // Gathers the accounts whose outputs or notes this transaction spends, one pool after another.
  // As a set it lists an account once even if it pays from several pools. The first failing lookup
  // discards what was collected.
  std::set<ll::AccountUuid> out;
  if (tx.transparent_bundle) {
    std::vector<dravo_transparent::OutPoint> prevouts;
    for (const auto& i : tx.transparent_bundle->vin) prevouts.push_back(i.prevout);
    auto r = accounts_spending_transparent_inputs(*conn_, prevouts);
    if (!r.ok()) return platform::err(keep(std::move(r).error()));
    out.insert(r.value().begin(), r.value().end());
  }
  if (tx.velmont_bundle) {
    auto r = velmont_funding_accounts(*conn_, tx.velmont_bundle->spends);
    if (!r.ok()) return platform::err(keep(std::move(r).error()));
    out.insert(r.value().begin(), r.value().end());
  }
  // Pointers pair each bundle with its pool without copying it. Unlike the two blocks above there
  // is no presence test: the member is passed as it stands to accounts_spending_nullifiers.
  for (auto [pool, bundle] : {std::pair{ShieldedPool::Tesmara, &tx.tesmara_bundle},
                              std::pair{ShieldedPool::Harvenel, &tx.harvenel_bundle}}) {
    auto r = accounts_spending_nullifiers(*conn_, pool, *bundle);
    if (!r.ok()) return platform::err(keep(std::move(r).error()));
    out.insert(r.value().begin(), r.value().end());
  }
  return out;
}

ll::StoreResult<std::optional<ll::ReceivingAccount>> SqliteWalletWrite::find_account_for_transparent_receiver(
    const dravo_transparent::TransparentAddress& address) {
  // The owner map is loaded on the first lookup and reused afterwards, so a transaction with many
  // outputs costs one query. It shows the addresses as they were at that first call. A failed load
  // leaves it unset, and the next call tries again.
  if (!receiver_owners_) {
    auto r = get_transparent_receiver_owners(*conn_, network_);
    if (!r.ok()) return platform::err(keep(std::move(r).error()));
    receiver_owners_ = std::move(r).value();
  }
  auto it = receiver_owners_->find(address);
  if (it == receiver_owners_->end()) return std::optional<ll::ReceivingAccount>();
  return std::optional<ll::ReceivingAccount>(ll::ReceivingAccount{it->second.account, it->second.scope});
}

ll::StoreResult<std::int64_t> SqliteWalletWrite::store_transaction_data(const dravo_primitives::Transaction& tx,
                                                                        std::optional<std::uint64_t> fee,
                                                                        ll::BlockHeight observed_height) {
  LL_FORWARD(store_transaction_row(*conn_, tx, fee, std::nullopt, std::nullopt, observed_height));
}

ll::StoreStatus SqliteWalletWrite::set_transaction_mined(const scan::TxId& txid, ll::BlockHeight height) {
  LL_TRY(record_transaction_status(*conn_, network_, gap_limits_, txid.bytes, TransactionStatus::mined(height)));
  return {};
}

ll::StoreStatus SqliteWalletWrite::set_drp318_kind(std::int64_t tx_ref, std::uint8_t code) {
  // Codes outside 1 to 3, including 0, become Unclassified instead of failing, so a new code needs
  // a branch here or its meaning is lost on storage.
  const Drp318Kind kind = code == 2   ? Drp318Kind::MigrationStep
                          : code == 3 ? Drp318Kind::Crossing
                          : code == 1 ? Drp318Kind::Ordinary
                                      : Drp318Kind::Unclassified;
  LL_TRY(update_transaction_drp318_kind(*conn_, tx_ref, kind));
  return {};
}

// Looks up the value of an output that may or may not belong to the wallet: first among the
// wallet's own outputs, then in the stored transaction that created it. An empty result means the
// value is unknown, which is different from an output worth 0.
ll::StoreResult<std::optional<std::uint64_t>> SqliteWalletWrite::transparent_output_value(
    const dravo_transparent::OutPoint& outpoint) {
  auto held = get_transparent_utxo(*conn_, network_, outpoint, std::nullopt);
  if (!held.ok()) return platform::err(keep(std::move(held).error()));
  if (held.value()) return std::optional<std::uint64_t>(held.value()->value);
  // Not the wallet's: known when the creating transaction is stored with its bytes.
  auto stored = read_stored_transaction(*conn_, network_, outpoint.txid);
  if (!stored.ok()) return platform::err(keep(std::move(stored).error()));
  if (!stored.value()) return std::optional<std::uint64_t>();
  const auto& bundle = stored.value()->second.data().transparent_bundle;
  // The index comes from the outpoint and has to be checked against the outputs actually present:
  // index 2 of a transaction with two outputs gives an empty result instead of a read past the
  // end.
  if (!bundle || outpoint.index >= bundle->vout.size()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(bundle->vout[outpoint.index].value);
}

namespace {
template <class N>
ReceivedNoteOutput<N> decrypted_output(const dravo_client_backend::decrypt::DecryptedShieldedOutput<N, ll::AccountUuid>& o) {
  // The transfer type is reduced to two cases: an internal key scope is stored as WalletInternal
  // and anything else as Incoming.
  const bool internal = o.transfer_type.key_scope() == scan::Scope::Internal;
  return DecryptedNoteOutput<N>{o.account, o.note, static_cast<std::uint32_t>(o.index), o.memo,
                                internal ? TransferType::WalletInternal : TransferType::Incoming};
}
}  // namespace

ll::StoreStatus SqliteWalletWrite::put_decrypted_velmont_note(
    const dravo_client_backend::decrypt::DecryptedShieldedOutput<velmont_crypto::Note, ll::AccountUuid>& o,
    std::int64_t tx_ref, std::optional<ll::BlockHeight> mined_height) {
  // Shares its writer with scanned notes but passes no spending transaction, and the mined height
  // may be empty because a decrypted transaction need not be in a block yet.
  LL_TRY(wallet::put_velmont_received_note(*conn_, network_, decrypted_output(o), tx_ref, mined_height, std::nullopt,
                                          &receiving_keys_));
  return {};
}

ll::StoreStatus SqliteWalletWrite::put_decrypted_tesmara_note(
    ll::ShieldedPool pool, const dravo_client_backend::decrypt::DecryptedShieldedOutput<tesmara::Note, ll::AccountUuid>& o,
    std::int64_t tx_ref, std::optional<ll::BlockHeight> mined_height) {
  // The pool is given by the caller here, whereas put_received_tesmara_note works it out from the
  // bundle kind of the scanned output.
  LL_TRY(wallet::put_received_tesmara_note(*conn_, network_, pool, decrypted_output(o), tx_ref, mined_height,
                                           std::nullopt, &receiving_keys_));
  return {};
}

// Finds the account's stored address that contains a given shielded receiver. The viewing key
// turns the receiver back into a diversifier index, and the index then selects the address row. An
// unknown account, a receiver the key did not produce and an index without a stored address all
// give an empty result, not an error.
ll::StoreResult<std::optional<dravo_address::ParsedAddress>> SqliteWalletWrite::find_receiving_address(
    const ll::AccountUuid& account, const ShieldedReceiver& receiver) {
  using Out = std::optional<dravo_address::ParsedAddress>;
  auto acct = get_account(*conn_, network_, account);
  if (!acct.ok()) return platform::err(keep(std::move(acct).error()));
  if (!acct.value()) return Out();
  // The account may hold a full or an incoming viewing key. Both are brought down to the incoming
  // form, which is enough for the index and address calculations below.
  const UnifiedIncomingViewingKey uivk = std::visit(
      [](const auto& k) -> UnifiedIncomingViewingKey {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, UnifiedFullViewingKey>)
          return dravo_keys::ufvk_to_uivk(k);
        else
          return k;
      },
      acct.value()->viewing_key);
  std::optional<DiversifierIndex> index;
  if (const auto* v = std::get_if<velmont_crypto::PaymentAddress>(&receiver)) {
    // Only an address the key derives at that index carries the receiver: the derivation is checked below.
    if (uivk.velmont) {
      DiversifierIndex j;
      // Recovers the index from the diversifier with the key's dk. The result alone proves nothing
      // about ownership, so the index is kept only if the address derived from the same
      // diversifier equals the receiver in full.
      const auto b = velmont_crypto::velmont_dk_diversifier_index(uivk.velmont->dk, v->diversifier()).bytes;
      std::copy(b.begin(), b.end(), j.bytes.begin());
      const auto derived = velmont_crypto::velmont_ivk_address(uivk.velmont->ivk, v->diversifier());
      if (derived && *derived == *v) index = j;
    }
  } else if (uivk.tesmara) {
    // Here the key's own lookup gives nothing when it cannot place the address, so no separate
    // comparison follows as it does for Velmont.
    if (auto j = uivk.tesmara->diversifier_index(std::get<tesmara::TesmaraAddress>(receiver))) {
      DiversifierIndex d;
      std::copy(j->bytes.begin(), j->bytes.end(), d.bytes.begin());
      index = d;
    }
  }
  if (!index) return Out();
  // Limited to rows of key scope 0, so an address stored under another scope is not returned even
  // if its index matches.
  auto st = conn_->prepare(
      "SELECT address FROM addresses WHERE account_id = :account_id AND key_scope = 0 "
      "AND diversifier_index_be = :diversifier_index_be");
  if (!st) return platform::err(keep(WalletStoreError(std::move(st).error())));
  auto b1 = st->bind(":account_id", sql::value_of(acct.value()->id));
  if (!b1) return platform::err(keep(WalletStoreError(std::move(b1).error())));
  // Bound in the byte form that the column stores, big-endian, as the column's name says; the
  // index's own byte array would not be a match for it.
  auto b2 = st->bind(":diversifier_index_be", sql::Value(diversifier_index_be(*index)));
  if (!b2) return platform::err(keep(WalletStoreError(std::move(b2).error())));
  auto more = st->step();
  if (!more) return platform::err(keep(WalletStoreError(std::move(more).error())));
  if (!*more) return Out();
  auto text = st->row().get<std::string>(0);
  if (!text) return platform::err(keep(WalletStoreError(std::move(text).error())));
  auto parsed = dravo_address::parse_encoded_address(*text);
  // The text comes from the wallet's own table, so a failure to decode it is reported as corrupted
  // data and not as a missing address.
  if (!parsed.ok()) return platform::err(keep(WalletStoreError::corrupted_data("stored address does not decode: " + *text)));
  return Out(std::move(parsed).value());
}

// Converts the detected outputs for the wallet's writer and notes which account and scope pairs
// may need more addresses. gap_updates is filled before the write, so after a failure it can hold
// pairs for outputs that were not stored.
ll::StoreStatus SqliteWalletWrite::store_transparent_outputs(
    std::int64_t tx_ref, std::span<const ll::DetectedTransparentOutput> outputs, ll::BlockHeight observed_height,
    std::set<std::pair<ll::AccountUuid, std::uint32_t>>& gap_updates) {
  std::vector<TransparentOutputAnalysis> analysis;
  analysis.reserve(outputs.size());
  for (const auto& o : outputs) {
    TransparentOutputAnalysis a;
    a.output = ReceivedTransparentOutput{o.outpoint, o.output.value, o.output.script_pubkey.bytes, o.recipient,
                                         o.mined_height};
    if (o.receiving_account) a.receiving_account = o.receiving_account->account;
    a.sending_account = o.funding_account;
    analysis.push_back(std::move(a));
    // Scopes 0 to 2 are the ones whose limits generate_transparent_gap_addresses can set; others,
    // and receivers with no known scope, are left out. Two outputs to the same account and scope
    // add one pair, because the target is a set.
    if (o.receiving_account && o.receiving_account->key_scope && o.receiving_account->key_scope->value() <= 2)
      gap_updates.insert({o.receiving_account->account, o.receiving_account->key_scope->value()});
  }
  UsedTransparentReceivers used;
  LL_TRY(store_transaction_transparent_outputs(*conn_, network_, gap_limits_, tx_ref, analysis, observed_height, used));
  return {};
}

// Returns the stored transactions that spend outputs of tx_ref and still lack a fee, so the fee
// can be worked out now that the value of those outputs may be known.
ll::StoreResult<std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>>>
SqliteWalletWrite::fee_unknown_spenders_of(std::int64_t tx_ref) {
  auto spenders = transactions_spending_outputs_of(*conn_, network_, tx_ref);
  if (!spenders.ok()) return platform::err(keep(std::move(spenders).error()));
  std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>> out;
  for (auto& [id, tx] : spenders.value()) {
    // The expression yields 1 or 0 and not NULL, so it can be read as a plain integer even though
    // the fee itself may be missing.
    auto st = conn_->prepare("SELECT fee IS NULL FROM transactions WHERE id_tx = :id_tx");
    if (!st) return platform::err(keep(WalletStoreError(std::move(st).error())));
    auto b = st->bind(":id_tx", sql::value_of(id));
    if (!b) return platform::err(keep(WalletStoreError(std::move(b).error())));
    auto more = st->step();
    if (!more) return platform::err(keep(WalletStoreError(std::move(more).error())));
    // A spender without a row in transactions is passed over and does not fail the call.
    if (!*more) continue;
    auto unknown = st->row().get<std::int64_t>(0);
    if (!unknown) return platform::err(keep(WalletStoreError(std::move(unknown).error())));
    // Moves the transaction out of the spenders list, which is not read again for this entry.
    if (*unknown) out.emplace_back(id, std::move(tx));
  }
  return out;
}

ll::StoreStatus SqliteWalletWrite::set_transaction_fee(std::int64_t tx_ref, std::uint64_t fee) {
  LL_TRY(wallet::set_transaction_fee(*conn_, tx_ref, fee));
  return {};
}

ll::StoreStatus SqliteWalletWrite::queue_transparent_input_sources(
    std::int64_t dependent, const std::optional<dravo_primitives::TransparentBundle>& bundle) {
  LL_TRY(wallet::queue_transparent_input_sources(*conn_, dependent, bundle));
  return {};
}

ll::StoreStatus SqliteWalletWrite::remove_enhancement_request(const scan::TxId& txid) {
  LL_TRY(wallet::remove_enhancement_request(*conn_, txid.bytes));
  return {};
}

ll::StoreStatus SqliteWalletWrite::queue_status_request(const scan::TxId& txid) {
  LL_TRY(wallet::queue_status_request(*conn_, txid.bytes));
  return {};
}

// Follows the same pattern as put_blocks for one decrypted transaction: a temporary store, the ll
// routine, then translation of its error. The chain tip is supplied by the caller and not read
// from the scan queue here.
StoreResult<platform::Unit> store_decrypted_transaction(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                                        TransparentGapLimits gap_limits, std::uint32_t chain_tip_height,
                                                        const dravo_client_backend::decrypt::DecryptedTx<ll::AccountUuid>& tx) {
  SqliteWalletWrite store(conn, network, gap_limits);
  const ll::GapLimits limits{gap_limits.external, gap_limits.internal, gap_limits.ephemeral};
  auto r = ll::store_decrypted_transaction(store, network, limits, chain_tip_height, tx);
  if (r.ok()) return platform::Unit{};
  using K = ll::DecryptedTxError::Kind;
  switch (r.error().kind) {
    // Balance errors arise from ll's arithmetic on the transaction's values and not from a store
    // call, so they are translated directly. Storage errors leave the switch and are resolved
    // below.
    case K::BalanceOverflow: return platform::err(WalletStoreError::balance(ValueBalanceError::Overflow));
    case K::BalanceUnderflow: return platform::err(WalletStoreError::balance(ValueBalanceError::Underflow));
    case K::Storage: break;
  }
  // The saved error holds the precise cause, so it is checked before the message text is
  // interpreted.
  if (store.last_error()) return platform::err(*store.last_error());
  // This error carries no separate kind for a missing account, so the case is recognised by
  // comparing its message with that of a freshly built AccountNotFound. The two texts must match
  // exactly: if ll added a prefix, the error would be reported as corrupted data instead.
  if (r.error().message() == ll::GapAddressError{ll::GapAddressError::Kind::AccountNotFound, {}}.message())
    return platform::err(WalletStoreError::account_unknown());
  return platform::err(WalletStoreError::corrupted_data(r.error().message()));
}

}  // namespace dravo_client_sqlite::wallet
