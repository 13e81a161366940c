/*
 * Writes a run of consecutive scanned blocks to the wallet store, with the transactions, notes and
 * tree data found in them. put_blocks first checks that the run joins the prior chain state, then
 * stores block by block while gathering leaf slots, note positions and transaction row ids. After
 * the loop it refills address gaps, prunes the nullifier map, builds subtrees from the slots and
 * updates the three note commitment trees. scan_complete comes last, once everything before it has
 * succeeded. The gap and note-spent helpers also serve the storing of decrypted transactions.
 */
#include "dravo_client_backend/data_api/low_level/put_blocks.hpp"

#include <algorithm>
#include <unordered_set>

#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

using scanning::ScannedBlock;
using scanning::TesmaraScannedOutput;
using scanning::VelmontScannedOutput;

// Accepts scopes 0 to 2 only and panics on others, so callers must filter first, as put_blocks
// does with the scopes it gets from the store.
std::uint32_t gap_limit_for(const GapLimits& limits, std::uint32_t transparent_scope) {
  switch (transparent_scope) {
    case 0: return limits.external;
    case 1: return limits.internal;
    case 2: return limits.ephemeral;
    default: platform::panic("gap limit asked for a custom transparent key scope");
  }
}

// Shared by both storing paths, so addresses generated in either have the same receiver demands.
// Only the last of the three positions is mandatory.
dravo_keys::ReceiverRequirements gap_address_request() {
  using R = dravo_keys::ReceiverRequirement;
  return dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require);
}

// Address generation and store failures both carry their text in error; only the kind tells them
// apart. AccountNotFound is built with an empty error and needs the fixed text.
std::string GapAddressError::message() const {
  switch (kind) {
    case Kind::AccountNotFound: return "The account with the given ID does not belong to this wallet.";
    case Kind::AddressGeneration:
    case Kind::Store: return error.message();
  }
  return {};
}

namespace {
std::string height_text(BlockHeight h) { return "BlockHeight(" + std::to_string(h) + ")"; }
}  // namespace

// The text for non-sequential blocks leaves out the heights; debug_string gives both of them.
std::string PutBlocksError::message() const {
  switch (kind) {
    case Kind::NonSequentialBlocks: return "`put_blocks` requires that the provided block range be sequential";
    case Kind::Storage: return storage.message();
    case Kind::ShardTree: return tree.text;
    // The range end is exclusive: put_blocks sets it one past the last block.
    case Kind::ShardTreeForBlockRange:
      return std::string("Error in ") + shielded_protocol_name(pool) + " note commitment tree for blocks " +
             height_text(range_start) + ".." + height_text(range_end) + ": " + tree.text;
    case Kind::GapAddresses: return gap.message();
  }
  return {};
}

// Prints the kind with its fields for diagnosis. For tree errors it takes the debug form of the
// error where message takes the readable text.
std::string PutBlocksError::debug_string() const {
  switch (kind) {
    case Kind::NonSequentialBlocks:
      return "NonSequentialBlocks { prev_height: " + height_text(prev_height) +
             ", block_height: " + height_text(block_height) + " }";
    case Kind::Storage: return "Storage(" + storage.message() + ")";
    case Kind::ShardTree: return "ShardTree(" + tree.debug + ")";
    case Kind::ShardTreeForBlockRange:
      return std::string("ShardTreeForBlockRange { pool: ") + shielded_protocol_name(pool) + ", block_range: " +
             height_text(range_start) + ".." + height_text(range_end) + ", error: " + tree.debug + " }";
    case Kind::GapAddresses: return "GapAddresses(" + gap.message() + ")";
  }
  return {};
}

// Resolves the account to its store id, confirms that it exists and has the store top up its
// addresses to the limit for the scope. transparent_scope must be 0, 1 or 2, or gap_limit_for
// panics.
platform::Status<GapAddressError> generate_gap_addresses(LowLevelWalletWrite& store, const GapLimits& gap_limits,
                                                         const AccountUuid& account, std::uint32_t transparent_scope,
                                                         const dravo_keys::ReceiverRequirements& request) {
  auto store_err = [](StoreError e) { return platform::err(GapAddressError{GapAddressError::Kind::Store, std::move(e)}); };
  auto id = store.account_id_for_uuid(account);
  if (!id.ok()) return store_err(std::move(id).error());
  auto exists = store.account_exists(id.value());
  if (!exists.ok()) return store_err(std::move(exists).error());
  // An account that is absent gets a kind of its own, distinct from a lookup that failed.
  if (!exists.value()) return platform::err(GapAddressError{GapAddressError::Kind::AccountNotFound, {}});
  auto gen = store.generate_transparent_gap_addresses(id.value(), transparent_scope,
                                                      gap_limit_for(gap_limits, transparent_scope), request);
  if (!gen.ok()) {
    auto f = std::move(gen).error();
    // The store says whether generation itself or its own access failed. The text is passed on in
    // both cases.
    return platform::err(GapAddressError{
        f.address_generation ? GapAddressError::Kind::AddressGeneration : GapAddressError::Kind::Store,
        std::move(f.error)});
  }
  return {};
}

// Both Tesmara-protocol pools go through one store call with 32-byte nullifiers, so the pool
// argument is what keeps a nullifier from being matched in the wrong pool. The
// decrypted-transaction path reads the result as "this spent wallet funds".
StoreResult<bool> mark_tesmara_note_spent(LowLevelWalletWrite& store, std::int64_t tx_ref, const Bytes32& nf) {
  return store.mark_tesmara_protocol_note_spent(ShieldedPool::Tesmara, tx_ref, nf);
}

StoreResult<bool> mark_harvenel_note_spent(LowLevelWalletWrite& store, std::int64_t tx_ref, const Bytes32& nf) {
  return store.mark_tesmara_protocol_note_spent(ShieldedPool::Harvenel, tx_ref, nf);
}

namespace {

using Status = platform::Status<PutBlocksError>;

PutBlocksError storage(StoreError e) {
  PutBlocksError out;
  out.kind = PutBlocksError::Kind::Storage;
  out.storage = std::move(e);
  return out;
}

// Also used when tree sizes disagree, so the two heights in the error can be consecutive.
PutBlocksError non_sequential(BlockHeight prev, BlockHeight height) {
  PutBlocksError out;
  out.kind = PutBlocksError::Kind::NonSequentialBlocks;
  out.prev_height = prev;
  out.block_height = height;
  return out;
}

// For calls that fail with StoreError, which it wraps before returning from the enclosing
// function. Steps that already yield PutBlocksError go through BRELM_TRY_VOID instead.
#define PB_TRY(expr)                                                       \
  do {                                                                     \
    auto&& pb_r_ = (expr);                                                 \
    if (!pb_r_.ok()) return platform::err(storage(std::move(pb_r_).error())); \
  } while (0)

// Stays at UINT32_MAX instead of wrapping to 0, which would turn an exclusive range end into a
// value below its start.
BlockHeight next_height(BlockHeight h) { return h == UINT32_MAX ? h : h + 1; }

// This pair of overloads lets nullifier_entries be one template for both nullifier types.
Bytes32 nf_bytes(const velmont_crypto::Nullifier& nf) { return nf.bytes; }
Bytes32 nf_bytes(const tesmara::Nullifier& nf) { return nf.to_bytes(); }

// Turns scanned nullifiers into plain bytes for the store. Transaction id, block index and order
// are kept, and an entry without nullifiers is passed on too.
template <class Nf>
std::vector<UnlinkedEntry<Bytes32>> nullifier_entries(const std::vector<scanning::UnlinkedEntry<Nf>>& in) {
  std::vector<UnlinkedEntry<Bytes32>> out;
  out.reserve(in.size());
  for (const auto& e : in) {
    UnlinkedEntry<Bytes32> o{e.txid, e.block_index, {}};
    o.items.reserve(e.items.size());
    for (const auto& nf : e.items) o.items.push_back(nf_bytes(nf));
    out.push_back(std::move(o));
  }
  return out;
}

// The change note's value as an amount; the wallet's own change outside the money range is a broken
// invariant.
std::uint64_t change_value(std::uint64_t v) {
  if (v > dravo_protocol::kMaxMoney) platform::panic("Note value is invalid");
  return v;
}

template <class H>
void trace_commitments(const char* pool, BlockHeight h, const std::vector<std::pair<H, Retention>>& cs) {
  namespace log = platform::log;
  // Leaves early so that the hash text of each commitment is built only when it will be logged.
  if (!log::enabled(log::Level::Trace, kLogTarget)) return;
  std::string list = "[";
  for (std::size_t i = 0; i < cs.size(); ++i) {
    if (i) list += ", ";
    list += incrementalmerkletree::hash_debug(cs[i].first);
  }
  list += "]";
  log::trace(kLogTarget, std::string(pool) + " commitments for Some(" + height_text(h) + "): " + list);
}

// Stores one transaction's findings; the row id joins `tx_refs`.
Status store_transaction(LowLevelWalletWrite& store, const ScannedBlock& block, const scanning::ScannedTransaction& t,
                         std::unordered_set<std::int64_t>& tx_refs) {
  auto row = store.insert_mined_transaction(t.txid, block.height, t.block_index);
  if (!row.ok()) return platform::err(storage(std::move(row).error()));
  const std::int64_t tx_ref = row.value();
  // The ids are collected across the whole run and used after the loop to find the accounts
  // involved.
  tx_refs.insert(tx_ref);
  PB_TRY(store.queue_transaction_retrieval(t.txid, std::nullopt));
  // Only failures matter for the spend marks here; whether a mark hit a wallet note is not used,
  // unlike in store_decrypted_transaction.
  for (const auto& s : t.transparent_spends) PB_TRY(store.mark_transparent_output_spent(tx_ref, s.outpoint));
  for (const auto& s : t.velmont_spends) PB_TRY(store.mark_velmont_note_spent(tx_ref, s.nullifier.bytes));
  for (const auto& s : t.tesmara_spends) PB_TRY(mark_tesmara_note_spent(store, tx_ref, s.nullifier.to_bytes()));
  for (const auto& s : t.harvenel_spends) PB_TRY(mark_harvenel_note_spent(store, tx_ref, s.nullifier.to_bytes()));

  for (const VelmontScannedOutput& o : t.velmont_outputs) {
    std::optional<std::int64_t> spent_in;
    // Blocks can be scanned out of order, so the spend of this note may have been seen before the
    // note itself. The nullifier map remembers such spends, and a hit lets the note be stored with
    // its spending transaction. Without a nullifier there is nothing to look up.
    if (o.nullifier) {
      auto found = store.query_nullifier_map(ShieldedPool::Velmont, o.nullifier->bytes);
      if (!found.ok()) return platform::err(storage(std::move(found).error()));
      spent_in = found.value();
    }
    PB_TRY(store.put_velmont_received_note(o, tx_ref, block.height, spent_in));
    // Change is also recorded as an output the account sent to itself, with neither an address nor
    // a memo.
    if (o.is_change)
      PB_TRY(store.put_sent_output(SentOutput{o.account, tx_ref, o.index,
                                              InternalAccountRecipient{o.account, std::nullopt, o.note},
                                              change_value(o.note.value().inner()), std::nullopt}));
  }
  // Same steps as for Velmont, shared by the two Tesmara-protocol pools. The pool argument selects
  // the nullifier map and must match the list passed in.
  auto tesmara_outputs = [&](const std::vector<TesmaraScannedOutput>& outs, ShieldedPool pool) -> Status {
    for (const TesmaraScannedOutput& o : outs) {
      std::optional<std::int64_t> spent_in;
      if (o.nullifier) {
        auto found = store.query_nullifier_map(pool, o.nullifier->to_bytes());
        if (!found.ok()) return platform::err(storage(std::move(found).error()));
        spent_in = found.value();
      }
      PB_TRY(store.put_received_tesmara_note(o, tx_ref, block.height, spent_in));
      if (o.is_change) {
        // The pool in the sent record follows the output's own bundle kind, while the lookup above
        // follows the argument.
        const ShieldedPool note_pool =
            o.bundle_kind == scanning::BundleKind::Harvenel ? ShieldedPool::Harvenel : ShieldedPool::Tesmara;
        PB_TRY(store.put_sent_output(SentOutput{o.account, tx_ref, o.index,
                                                InternalAccountRecipient{o.account, std::nullopt,
                                                                         TesmaraPoolNote{o.note, note_pool}},
                                                change_value(o.note.value.inner()), std::nullopt}));
      }
    }
    return {};
  };
  BRELM_TRY_VOID(tesmara_outputs(t.tesmara_outputs, ShieldedPool::Tesmara));
  BRELM_TRY_VOID(tesmara_outputs(t.harvenel_outputs, ShieldedPool::Harvenel));

  for (const auto& out : t.transparent_outputs) {
    // An output without a receiving account is not the wallet's, so it is neither stored nor
    // watched for a spend.
    if (!out.receiving_account) continue;
    PB_TRY(store.put_transparent_output(out, block.height));
    PB_TRY(store.queue_transparent_spend_detection(out.recipient, tx_ref, out.outpoint.index));
  }
  return {};
}

// Order must be kept: build_chunk_subtrees gets only a start position, so a leaf's place in the
// tree follows from its place in this list.
template <class H>
void append_slots(std::vector<LeafSlot<H>>& slots, std::vector<std::pair<H, Retention>>&& commitments) {
  for (auto& c : commitments) slots.emplace_back(std::move(c));
}

// An empty frontier gives no position, not 0, because 0 is the position of a real first leaf.
template <class H>
std::optional<Position> prior_position(const PoolFrontier<H>& f) {
  if (!f.value()) return std::nullopt;
  return f.value()->position();
}

}  // namespace

// prior must describe the chain just before the first block, and the blocks must ascend without
// gaps. An empty run succeeds without touching the store. A gap inside the run is found only in
// the loop, after the blocks before it have gone to the store.
Status put_blocks(LowLevelWalletWrite& store, const GapLimits& gap_limits, const PriorChainState& prior,
                  std::vector<ScannedBlock> blocks, const std::optional<AnchorRetentionPolicy>& policy) {
  if (blocks.empty()) return {};
  // Refers into blocks, whose elements the loop empties, so it may be read only before the loop
  // starts.
  const ScannedBlock& first = blocks.front();
  if (prior.first_block_height() != first.height) return platform::err(non_sequential(prior.height, first.height));
  // Before genesis there is nothing a frontier could hold.
  if (prior.before_genesis && (prior.velmont.value() || prior.tesmara.value() || prior.harvenel.value()))
    return platform::err(non_sequential(prior.height, first.height));
  {
    // Checks that the frontiers fit the first block. With 1000 leaves before it and 12 commitments
    // in it, a pool must end at 1012; any other size would put new leaves at wrong positions.
    const std::array<std::uint64_t, 3> prior_sizes{prior.velmont.tree_size(), prior.tesmara.tree_size(),
                                                   prior.harvenel.tree_size()};
    const std::array<std::uint64_t, 3> added{first.velmont.commitments.size(), first.tesmara.commitments.size(),
                                             first.harvenel.commitments.size()};
    const std::array<std::uint64_t, 3> final_sizes{first.velmont.final_tree_size, first.tesmara.final_tree_size,
                                                   first.harvenel.final_tree_size};
    for (std::size_t p = 0; p < 3; ++p)
      if (prior_sizes[p] + added[p] != final_sizes[p]) return platform::err(non_sequential(prior.height, first.height));
  }

  // Asked before any block of this run is stored, since the comparison below needs the state the
  // run starts from.
  auto fully = store.block_fully_scanned();
  if (!fully.ok()) return platform::err(storage(std::move(fully).error()));
  const BlockHeight last = blocks.back().height;
  // Marks the most recent 100 blocks, with 0 as the floor for a short chain: a last height of 1500
  // gives 1400.
  const BlockHeight threshold = last > 100 ? last - 100 : 0;
  // If all blocks up to prior.height are scanned, no earlier note is left to discover, so old
  // unmatched nullifiers are of no use. With prior height 1000 and last height 1500, blocks 1001
  // to 1399 are skipped; with last height 1050 the threshold is 950 and nothing is.
  const bool skip_nullifier_map =
      !prior.before_genesis && fully.value() && *fully.value() == prior.height && threshold > next_height(prior.height);

  std::unordered_set<std::int64_t> tx_refs;
  std::vector<LeafSlot<VelmontNode>> velmont_slots;
  std::vector<LeafSlot<TesmaraNode>> tesmara_slots;
  std::vector<LeafSlot<TesmaraNode>> harvenel_slots;
  std::vector<NotePosition> note_positions;
  std::optional<BlockHeight> last_stored;

  for (ScannedBlock& b : blocks) {
    // The first block has no predecessor in the loop; it was compared with the prior state above.
    if (last_stored && next_height(*last_stored) != b.height)
      return platform::err(non_sequential(*last_stored, b.height));
    BlockRecord rec;
    rec.height = b.height;
    rec.hash = b.hash.bytes;
    rec.time = b.time;
    // Sizes and counts use the same pool order: Velmont, Tesmara, Harvenel.
    rec.tree_sizes = {b.velmont.final_tree_size, b.tesmara.final_tree_size, b.harvenel.final_tree_size};
    rec.commitment_counts = {static_cast<std::uint32_t>(b.velmont.commitments.size()),
                             static_cast<std::uint32_t>(b.tesmara.commitments.size()),
                             static_cast<std::uint32_t>(b.harvenel.commitments.size())};
    PB_TRY(store.put_block(rec));
    for (const auto& t : b.transactions) BRELM_TRY_VOID(store_transaction(store, b, t, tx_refs));

    // Uses the same distance of 100 as the pruning after the loop, so entries that pruning would
    // target are not written in the first place.
    if (!(skip_nullifier_map && b.height < threshold)) {
      const auto v = nullifier_entries(b.velmont.unlinked_nullifiers);
      PB_TRY(store.insert_nullifier_map(b.height, ShieldedPool::Velmont, v));
      const auto o = nullifier_entries(b.tesmara.unlinked_nullifiers);
      PB_TRY(store.insert_nullifier_map(b.height, ShieldedPool::Tesmara, o));
      const auto h = nullifier_entries(b.harvenel.unlinked_nullifiers);
      PB_TRY(store.insert_nullifier_map(b.height, ShieldedPool::Harvenel, h));
      PB_TRY(store.insert_transparent_spend_locators(b.height, b.transparent_unlinked_outpoints));
    }
    // Positions are copied out here because the block is cleared at the end of this pass;
    // scan_complete needs them at the very end.
    for (const auto& t : b.transactions) {
      for (const auto& o : t.velmont_outputs) note_positions.push_back({ShieldedPool::Velmont, o.position});
      for (const auto& o : t.tesmara_outputs) note_positions.push_back({ShieldedPool::Tesmara, o.position});
      for (const auto& o : t.harvenel_outputs) note_positions.push_back({ShieldedPool::Harvenel, o.position});
    }
    // Logged before append_slots moves the commitments away.
    trace_commitments("Velmont", b.height, b.velmont.commitments);
    trace_commitments("Tesmara", b.height, b.tesmara.commitments);
    append_slots(velmont_slots, std::move(b.velmont.commitments));
    append_slots(tesmara_slots, std::move(b.tesmara.commitments));
    append_slots(harvenel_slots, std::move(b.harvenel.commitments));
    last_stored = b.height;
    b = ScannedBlock{};  // the rest of the block is no longer needed
  }

  // One lookup for the whole run, made after all its transactions and notes are in the store.
  auto involved = store.involved_accounts(std::set<std::int64_t>(tx_refs.begin(), tx_refs.end()));
  if (!involved.ok()) return platform::err(storage(std::move(involved).error()));
  for (const auto& [account, scope] : involved.value()) {
    // Letting a higher scope through would make gap_limit_for panic.
    if (scope > 2) continue;  // no transparent counterpart
    auto gap = generate_gap_addresses(store, gap_limits, account, scope, gap_address_request());
    if (!gap.ok()) {
      PutBlocksError e;
      e.kind = PutBlocksError::Kind::GapAddresses;
      e.gap = std::move(gap).error();
      return platform::err(std::move(e));
    }
  }

  // Asked again because this run may have raised the fully scanned height, for example by closing
  // a gap. At height 1500 the map is pruned with 1400.
  auto fully_after = store.block_fully_scanned();
  if (!fully_after.ok()) return platform::err(storage(std::move(fully_after).error()));
  if (fully_after.value()) {
    const BlockHeight h = *fully_after.value();
    PB_TRY(store.prune_nullifier_map(h > 100 ? h - 100 : 0));
  }

  // The prior tree size is the position of the first new leaf: 1000 leaves occupy positions 0 to
  // 999, so the next one goes to 1000.
  auto velmont_subtrees = build_chunk_subtrees<VelmontNode>(Position(prior.velmont.tree_size()), velmont_slots);
  auto tesmara_subtrees = build_chunk_subtrees<TesmaraNode>(Position(prior.tesmara.tree_size()), tesmara_slots);
  auto harvenel_subtrees = build_chunk_subtrees<TesmaraNode>(Position(prior.harvenel.tree_size()), harvenel_slots);

  // The pools are compared together, so that a checkpoint height present in one can be added to
  // the others. This must run before the subtrees are moved into the updates, and the results come
  // back in the order the pools are given.
  auto missing = missing_checkpoints(
      {PoolCheckpoints{checkpoint_positions(velmont_subtrees), prior_position(prior.velmont)},
       PoolCheckpoints{checkpoint_positions(tesmara_subtrees), prior_position(prior.tesmara)},
       PoolCheckpoints{checkpoint_positions(harvenel_subtrees), prior_position(prior.harvenel)}},
      prior.known_height(), last, policy);

  auto tree_failure = [&](ShieldedPool pool, TreeError e) {
    PutBlocksError out;
    out.kind = PutBlocksError::Kind::ShardTreeForBlockRange;
    out.pool = pool;
    // Starts at the prior height, not at the first block: for blocks 1001 to 1500 the error names
    // 1000..1501. Before genesis it starts at 0.
    out.range_start = prior.before_genesis ? 0 : prior.height;
    out.range_end = next_height(last);
    out.tree = std::move(e);
    return platform::err(std::move(out));
  };
  // The trees are updated one after another, and the first failure returns with its pool named. A
  // failure in a later pool comes after the earlier updates have been made.
  if (auto r = store.update_velmont_tree(PoolTreeUpdate<VelmontNode>{prior.velmont, prior.known_height(), policy,
                                                                     std::move(velmont_subtrees),
                                                                     std::move(missing[0])});
      !r.ok())
    return tree_failure(ShieldedPool::Velmont, std::move(r).error());
  if (auto r = store.update_tesmara_tree(ShieldedPool::Tesmara,
                                         PoolTreeUpdate<TesmaraNode>{prior.tesmara, prior.known_height(), policy,
                                                                     std::move(tesmara_subtrees),
                                                                     std::move(missing[1])});
      !r.ok())
    return tree_failure(ShieldedPool::Tesmara, std::move(r).error());
  if (auto r = store.update_tesmara_tree(ShieldedPool::Harvenel,
                                         PoolTreeUpdate<TesmaraNode>{prior.harvenel, prior.known_height(), policy,
                                                                     std::move(harvenel_subtrees),
                                                                     std::move(missing[2])});
      !r.ok())
    return tree_failure(ShieldedPool::Harvenel, std::move(r).error());

  // Comes last so that the range is reported as scanned only when its notes and trees are stored.
  // The end is exclusive: blocks 1001 to 1500 are reported as 1001 and 1501.
  PB_TRY(store.scan_complete(prior.first_block_height(), next_height(last), note_positions));
  return {};
}

}  // namespace dravo_client_backend::data_api::ll::wallet
