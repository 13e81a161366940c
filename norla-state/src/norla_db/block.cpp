// Block and transaction reads of the finalized state, and the block write batch.
#include <chrono>

#include "internal.hpp"
#include "norla_chain/block/merkle.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state {

namespace block = norla_chain::block;
namespace transaction = norla_chain::transaction;
namespace transparent = norla_chain::transparent;

std::string BlockBodyError::message() const {
  if (kind == Kind::CorruptBlock) return "corrupt block metadata at height " + std::to_string(height.value);
  return "block body unavailable at height " + std::to_string(height.value) + ": stored transactions are incomplete";
}

bool FinalizedDatabase::is_empty() const { return !tip_height_and_hash().has_value(); }

std::optional<std::pair<Height, block::Hash>> FinalizedDatabase::tip_height_and_hash() const {
  return finalized_tip(db());
}

std::optional<Height> FinalizedDatabase::tip_height() const {
  auto t = tip_height_and_hash();
  if (!t) return std::nullopt;
  return t->first;
}

// An empty database yields a value-initialized hash here, where tip_height_and_hash yields
// nullopt.
block::Hash FinalizedDatabase::tip_hash_or_zero() const {
  auto t = tip_height_and_hash();
  return t ? t->second : block::Hash{};
}

std::optional<block::Hash> FinalizedDatabase::hash_at_height(Height h) const {
  return finalized_state::hash_at_height(db(), h);
}

std::optional<Height> FinalizedDatabase::height_of_hash(const block::Hash& hash) const {
  return finalized_state::height_of_hash(db(), hash);
}

// A height is returned as given, without checking that a block exists there, so callers must still
// handle a failed lookup. Only a hash goes through the index, and an unknown hash gives nullopt.
std::optional<Height> FinalizedDatabase::resolve(const BlockSelector& selector) const {
  if (const auto* h = std::get_if<Height>(&selector)) return *h;
  return height_of_hash(std::get<block::Hash>(selector));
}

std::shared_ptr<const block::Header> FinalizedDatabase::header_at(const BlockSelector& selector) const {
  auto h = resolve(selector);
  if (!h) return nullptr;
  return header_at_height(db(), *h);
}

namespace {
// Assembles the block at the selector with its transactions as decoded values (Tx = shared transaction)
// or as stored bytes (Tx = Bytes). Inconsistent data is an error on the node's own database; a read-only
// follower may see a block the primary is still writing, so there it reads as absent.
template <class Header, class Tx>
platform::Result<std::optional<std::pair<Header, std::vector<Tx>>>, BlockBodyError> assemble_block(
    const FinalizedDatabase& fdb, const BlockSelector& selector) {
  using Out = std::optional<std::pair<Header, std::vector<Tx>>>;
  const StateDatabase& db = fdb.db();
  const bool read_only = fdb.is_read_only();
  // Each inconsistency below goes through this helper, which is what makes a read-only follower
  // see an absent block instead of an error.
  auto fail = [&](BlockBodyError::Kind kind, Height h) -> platform::Result<Out, BlockBodyError> {
    if (read_only) return Out{};
    return platform::err(BlockBodyError{kind, h});
  };
  auto h = fdb.resolve(selector);
  if (!h) return Out{};
  const ColumnFamily headers = expect_column_family(db, "block_header_by_height");
  auto header = db.get<Height, Header>(headers, *h);
  if (!header) {
    // A height selector was never checked against the index, so a height without a hash is simply
    // absent. A hash selector was resolved through the index already and goes straight to the
    // second read.
    if (std::holds_alternative<Height>(selector) && !fdb.hash_at_height(*h)) return Out{};
    // The block is indexed: read once more before calling it corrupt.
    header = db.get<Height, Header>(headers, *h);
    if (!header) return fail(BlockBodyError::Kind::CorruptBlock, *h);
  }
  const ColumnFamily ids = expect_column_family(db, "hash_by_tx_loc");
  // Seeks the last transaction id at or before the highest location of this height. If the entry
  // found belongs to a lower height, the block has no ids at all, although its header exists.
  auto last = db.entry_at_or_before<TransactionLocation, Bytes>(ids, TransactionLocation::max_for_height(*h));
  if (!last || last->first.height != *h) return fail(BlockBodyError::Kind::CorruptBlock, *h);
  // This is the last index, not the count: a last index of 2 means three transactions, hence the n
  // + 1 below.
  const std::size_t n = last->first.index.value;
  std::vector<Tx> txs;
  txs.reserve(n + 1);
  auto it = db.iterate_range<TransactionLocation, Tx>(
      expect_column_family(db, "tx_by_loc"),
      KeyRange::inclusive(TransactionLocation::min_for_height(*h), TransactionLocation::max_for_height(*h)));
  while (auto kv = it.next()) {
    const std::size_t i = kv->first.index.value;
    // Indexes must run from 0 without gaps. With 0 and 1 collected, the next must be 2; a 3 means
    // that a body is missing.
    if (i != txs.size()) return fail(BlockBodyError::Kind::BlockBodyUnavailable, *h);
    // Reached only when the indexes are contiguous but go past the last id: with n at 2, a body at
    // index 3 has no id to match, which counts as corrupt rather than incomplete.
    if (i > n) return fail(BlockBodyError::Kind::CorruptBlock, *h);
    txs.push_back(std::move(kv->second));
  }
  // Catches bodies missing at the end, which the gap test in the loop cannot see.
  if (txs.size() != n + 1) return fail(BlockBodyError::Kind::BlockBodyUnavailable, *h);
  // The header, ids and bodies come from separate reads, and the primary may write between them.
  // Hashing the ids again and comparing with the header's merkle root shows whether ids and header
  // belong to the same block.
  if (read_only) {
    std::vector<std::array<std::uint8_t, 32>> raw;
    raw.reserve(n + 1);
    auto id_it = db.iterate_range<TransactionLocation, transaction::Hash>(
        ids, KeyRange::inclusive(TransactionLocation::min_for_height(*h), TransactionLocation::max_for_height(*h)));
    while (auto kv = id_it.next()) {
      if (kv->first.index.value != raw.size()) return Out{};
      raw.push_back(kv->second.bytes);
      // Stops at the count fixed earlier, so ids past it are ignored.
      if (raw.size() == n + 1) break;
    }
    if (raw.size() != n + 1) return Out{};
    block::MerkleRoot root;
    // A header kept as stored bytes has to be decoded to reach its merkle root, while the other
    // form is already a decoded header behind a pointer.
    if constexpr (std::is_same_v<Header, Bytes>) {
      root = from_disk_bytes<block::Header>(*header).merkle_root;
    } else {
      root = (*header)->merkle_root;
    }
    if (block::merkle_root_from_ids(std::move(raw)) != root) return Out{};
  }
  return Out(std::pair<Header, std::vector<Tx>>(std::move(*header), std::move(txs)));
}
}  // namespace

// An absent block is a successful result holding a null pointer; an error is returned only for the
// inconsistencies that assemble_block reports.
platform::Result<SharedBlock, BlockBodyError> FinalizedDatabase::block_at(const BlockSelector& selector) const {
  auto parts = assemble_block<std::shared_ptr<const block::Header>, std::shared_ptr<const transaction::Transaction>>(
      *this, selector);
  if (!parts.ok()) return platform::err(parts.error());
  if (!*parts) return SharedBlock{};
  auto out = std::make_shared<block::Block>();
  out->header = std::move((*parts)->first);
  out->transactions = std::move((*parts)->second);
  return SharedBlock(std::move(out));
}

// Joins the stored header bytes, a compact size count and the stored transaction bytes, so no
// transaction is decoded and encoded again.
platform::Result<std::optional<Bytes>, BlockBodyError> FinalizedDatabase::raw_block_at(const BlockSelector& selector) const {
  auto parts = assemble_block<Bytes, Bytes>(*this, selector);
  if (!parts.ok()) return platform::err(parts.error());
  if (!*parts) return std::optional<Bytes>{};
  const auto& [header, txs] = **parts;
  const std::size_t count = txs.size();
  // Also keeps the count within 32 bits, so the nine-byte form of the compact size is never needed
  // below.
  if (count > 2'097'152) platform::panic("must work for a previously serialized block");
  // Length of the count prefix: one byte below 253, otherwise a marker byte plus two or four
  // bytes. It must agree with the branches below for the reserved size to be exact.
  const std::size_t count_len = count < 253 ? 1 : count <= 0xFFFF ? 3 : 5;
  std::size_t total = header.size() + count_len;
  for (const auto& t : txs) total += t.size();
  Bytes out;
  out.reserve(total);
  out.insert(out.end(), header.begin(), header.end());
  if (count < 253) {
    out.push_back(static_cast<std::uint8_t>(count));
  } else if (count <= 0xFFFF) {
    // Low byte first: a count of 300, or 0x012C, becomes FD 2C 01.
    out.push_back(0xFD);
    out.push_back(static_cast<std::uint8_t>(count));
    out.push_back(static_cast<std::uint8_t>(count >> 8));
  } else {
    // Four bytes, low byte first: 70000, or 0x00011170, becomes FE 70 11 01 00.
    out.push_back(0xFE);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(count >> (8 * k)));
  }
  for (const auto& t : txs) out.insert(out.end(), t.begin(), t.end());
  return std::optional<Bytes>(std::move(out));
}

// Counts the blocks above the given one: with the tip at 100, a block at 97 has depth 3 and the
// tip itself has depth 0.
std::optional<Height> FinalizedDatabase::depth_of_hash(const block::Hash& hash) const {
  auto tip = tip_height();
  auto h = height_of_hash(hash);
  if (!tip || !h) return std::nullopt;
  return Height(tip->value - h->value);
}

// Lists hashes from the tip downwards with gaps that double, ending at a floor. A tip of 10 gives
// heights 10, 9, 8, 6, 2 and 0.
std::optional<std::vector<block::Hash>> FinalizedDatabase::block_locator_hashes() const {
  auto tip = tip_height();
  if (!tip) return std::nullopt;
  const std::uint32_t t = tip->value;
  // The floor lies 1000 blocks below the tip, or at genesis for shorter chains; the guard keeps
  // the unsigned subtraction from wrapping.
  const std::uint32_t f = t >= 1000 ? t - 1000 : 0;
  std::vector<std::uint32_t> heights;
  // At height 0 the tip and the floor are the same, and the push after the loop already adds it.
  if (t > f) heights.push_back(t);
  // The step is 64 bits wide, so doubling it cannot wrap for any 32-bit tip, and step <= t keeps
  // the subtraction from going below zero.
  for (std::uint64_t step = 1; step <= t; step *= 2) {
    const std::uint32_t h = static_cast<std::uint32_t>(t - step);
    // Stops before reaching the floor, which is added once after the loop. For a tip of 2000 the
    // last step used is 512, giving 1488; the next would give 976, below the floor of 1000.
    if (h <= f) break;
    heights.push_back(h);
  }
  heights.push_back(f);
  std::vector<block::Hash> out;
  // A height whose hash is not found is left out, so the list can be shorter than heights.
  for (auto h : heights)
    if (auto hash = hash_at_height(Height(h))) out.push_back(*hash);
  return out;
}

// The tip and the pools are separate reads, so a commit between them could pair one block with the
// pools of another. The pools are accepted only when the tip is the same before and after; after
// four failed attempts the caller gets CommitsTooFast.
platform::Result<std::optional<TipWithValuePools>, TipPoolsError> FinalizedDatabase::tip_with_value_pools() const {
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto first = tip_height_and_hash();
    if (!first) return std::optional<TipWithValuePools>{};
    const ValuePools pools = finalized_value_pool();
    auto second = tip_height_and_hash();
    if (second && *second == *first) return std::optional<TipWithValuePools>(TipWithValuePools{first->first, first->second, pools});
  }
  return platform::err(tip_pools_error::CommitsTooFast{});
}

std::optional<TransactionWithTime> FinalizedDatabase::transaction_with_time(const transaction::Hash& hash) const {
  auto loc = location_of_transaction_hash(db(), hash);
  if (!loc) return std::nullopt;
  auto header = header_at_height(db(), loc->height);
  auto tx = transaction_at_location(db(), *loc);
  // The location, header and body are looked up separately, so a result needs all three; header is
  // dereferenced only after this test.
  if (!tx || !header) return std::nullopt;
  return TransactionWithTime{std::move(tx), loc->height, header->time};
}

std::vector<transaction::Hash> FinalizedDatabase::transaction_ids_of_block(const BlockSelector& selector) const {
  std::vector<transaction::Hash> out;
  auto h = resolve(selector);
  if (!h) return out;
  // Walks the indexes from 0 and ends at the first one without an id. The upper bound fits in 16
  // bits, so the cast below keeps the value.
  for (std::uint32_t i = 0; i < 37038; ++i) {
    auto id = transaction_hash_at_location(db(), TransactionLocation{*h, TransactionIndex(static_cast<std::uint16_t>(i))});
    if (!id) break;
    out.push_back(*id);
  }
  return out;
}

// Only the transaction is looked up; the output index is copied from the outpoint unchecked, so a
// result does not prove that the output exists or is unspent.
std::optional<OutputLocation> FinalizedDatabase::output_location_of(const OutPoint& outpoint) const {
  auto loc = location_of_transaction_hash(db(), outpoint.hash);
  if (!loc) return std::nullopt;
  return OutputLocation{*loc, outpoint.index};
}

std::optional<OrderedUtxo> FinalizedDatabase::finalized_utxo_by_outpoint(const OutPoint& outpoint) const {
  auto loc = output_location_of(outpoint);
  if (!loc) return std::nullopt;
  return utxo_by_location(*loc);
}

std::optional<BlockInfo> FinalizedDatabase::block_info_at(const BlockSelector& selector) const {
  auto h = resolve(selector);
  if (!h) return std::nullopt;
  return ColumnFamilyView::expect(db(), "block_info").get<Height, BlockInfo>(*h);
}

// ---- the block write ----

platform::Result<block::Hash, CommitError> FinalizedDatabase::write_block(const FinalizedBlock& fb,
                                                                          const std::optional<NoteCommitmentTrees>& previous,
                                                                          std::string_view source,
                                                                          BlockWritePhases* phases) const {
  (void)source;
  // Callers may pass no phases, in which case marking does nothing.
  auto mark = [phases](std::string_view phase) {
    if (phases) phases->record(phase);
  };
  using namespace norla_db;
  const auto& network = this->network();
  const Height height = fb.height;
  const block::Block& blk = *fb.block;

  // Transactions of this block by hash, for outputs spent by a later transaction of the same block.
  std::map<std::array<std::uint8_t, 32>, std::size_t> tx_index_by_hash;
  const auto& hashes = *fb.transaction_hashes;
  for (std::size_t i = 0; i < hashes.size(); ++i) tx_index_by_hash.emplace(hashes[i].bytes, i);

  // Keyed by location, meaning height, transaction index and output index, while fb.new_outputs is
  // keyed by outpoint.
  UtxosByLocation new_outputs;
  for (const auto& [op, ordered] : fb.new_outputs)
    new_outputs.emplace(OutputLocation{TransactionLocation::from_usize(height, ordered.tx_index_in_block), op.index},
                        ordered.utxo);

  // The same spent outputs are held in three maps because the steps below look them up by
  // outpoint, by location, or need the location of an outpoint.
  SpentUtxosByOutpoint spent_by_outpoint;
  UtxosByLocation spent_by_location;
  SpentLocationsByOutpoint spent_locations;
  for (const auto& tx : blk.transactions) {
    const auto& data = tx->data();
    if (!data.transparent_bundle) continue;
    for (const auto& in : data.transparent_bundle->vin) {
      // A null prevout, as in a coinbase input, names no earlier output, so there is nothing to
      // look up.
      if (in.prevout.is_null()) continue;
      const OutPoint op{transaction::Hash{in.prevout.hash}, in.prevout.index};
      std::optional<OutputLocation> loc = output_location_of(op);
      std::optional<Utxo> utxo;
      if (loc) {
        if (auto u = utxo_by_location(*loc)) utxo = u->utxo;
      }
      // Not in the database, so the output may have been created by this very block, which is not
      // written yet.
      if (!utxo) {
        if (auto it = fb.new_outputs.find(op); it != fb.new_outputs.end()) utxo = it->second.utxo;
      }
      // For an output of the same block the location is derived from the position of its
      // transaction: output 1 of the third transaction at height 500 is at height 500, transaction
      // 2, output 1.
      if (!loc) {
        if (auto it = tx_index_by_hash.find(op.hash.bytes); it != tx_index_by_hash.end())
          loc = OutputLocation{TransactionLocation::from_usize(height, it->second), op.index};
      }
      // Both the value and the location are required. The caller must have checked the spends
      // before, as there is no error return for a missing one.
      if (!utxo || !loc) platform::panic("already checked UTXO was in state or block");
      spent_by_outpoint.insert_or_assign(op, *utxo);
      spent_by_location.insert_or_assign(*loc, *utxo);
      spent_locations.insert_or_assign(op, *loc);
    }
  }

  mark("checkpoint_spent_outputs");

  // Collects the addresses of all created and spent outputs. Keys are unique, so an address
  // touched several times appears once.
  std::unordered_map<TransparentAddress, bool, TransparentAddressHasher> changed;
  for (const auto& [loc, u] : new_outputs)
    if (auto a = address_of(u.output, network)) changed.emplace(*a, true);
  for (const auto& [loc, u] : spent_by_location)
    if (auto a = address_of(u.output, network)) changed.emplace(*a, true);
  // Read before the batch is applied, so these are the balances without this block; they go on to
  // prepare_transparent_batch.
  AddressBalanceUpdates updates = read_address_balances(*this, changed, db().format_upgrades_finished());
  mark("checkpoint_address_balances");

  // Writes are only gathered in this batch until apply_batch, so the early return on a value pool
  // error leaves the database without any part of the block.
  StateWriteBatch batch;
  // The pools as they stand before this block, on which its own change is added.
  const ValuePools tip_pools = finalized_value_pool();

  // Block and transaction data, nullifiers, trees, transparent indexes, value pools: one batch.
  add_block_entries(batch, db(), blk, height, fb.hash, hashes);
  const std::size_t n = std::min(blk.transactions.size(), hashes.size());
  for (std::size_t i = 0; i < n; ++i)
    {
    const TransactionLocation loc = TransactionLocation::from_usize(height, i);
    write_transaction_nullifiers(batch, *this, *blk.transactions[i], loc.height, loc.index.value);
  }
  prepare_note_commitment_batch(batch, *this, fb, previous);
  // The transparent indexes are skipped for the genesis block, although its other entries are
  // written.
  if (height.value > 0)
    prepare_transparent_batch(batch, *this, height, blk, new_outputs, spent_by_outpoint, spent_by_location,
                              spent_locations, updates);
  if (auto st = prepare_chain_value_pools_batch(batch, *this, fb, spent_by_outpoint, tip_pools); !st.ok()) {
    // AddValuePool keeps its own kind, and any other validation error is reported as a failure to
    // calculate the value change.
    const auto kind = st.error().kind == ValidateContextError::Kind::AddValuePool
                          ? CommitError::Kind::AddValuePool
                          : CommitError::Kind::CalculateBlockChainValueChange;
    return platform::err(CommitError::contextual(kind, std::move(st.error())));
  }
  update_block_metrics(fb);
  mark("checkpoint_batch_build");

  const auto write_started = std::chrono::steady_clock::now();
  auto written = db().apply_batch(std::move(batch));
  // Recorded before the result is checked, so failed writes are measured too.
  platform::metrics::record_histogram(
      "norla.state.rocksdb.batch_commit.duration_seconds", {},
      std::chrono::duration<double>(std::chrono::steady_clock::now() - write_started).count());
  // Nothing of the block is written then; the block write task stops writing and reports it.
  if (!written.ok())
    return platform::err(CommitError{CommitError::Kind::DatabaseWrite,
                                     "the state database at " + quoted_path(db().path()) + " could not write block " +
                                         std::to_string(height.value) + ": " + written.error().message,
                                     {}});
  mark("checkpoint_db_write");
  return fb.hash;
}

// The clock starts at construction, so the first recorded phase covers everything since then.
BlockWritePhases::BlockWritePhases()
    : last_ns_(std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)) {}

// Measures from the previous call, so phases are back to back and each name labels the work that
// ended with the call: calls at 100 ms and 350 ms after construction record 0.1 and 0.25 seconds.
void BlockWritePhases::record(std::string_view phase) {
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
  platform::metrics::record_histogram("state.block_writer.phase.duration_seconds", {{"phase", phase}},
                                      static_cast<double>(now - last_ns_) / 1e9);
  last_ns_ = now;
}

}  // namespace norla_state::service::finalized_state
