/*
 * Tracks blocks on both sides of being sent on. QueuedBlocks keeps blocks that wait for their
 * parents, indexed by hash, parent, height and age, with a count for each output they create and a
 * running byte total. Blocks leave it one at a time through a single removal routine, or all at
 * once when the whole queue fails. SentBlockLedger remembers the hashes, heights and outputs of
 * blocks already sent: new entries gather in a current batch, which is closed into a list of
 * batches when sent blocks are pruned by height.
 */
#include "norla_state/service/queued_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_state::service {

namespace {

// Shown by the height gauges when there is no block, so that an empty queue is not mistaken for
// one at height 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The reference points into the block's header, so it must not outlive the block. queue copies it
// before moving the entry.
const BlockHash& parent_of(const SemanticallyVerifiedBlock& b) { return b.block->header->previous_block_hash; }

constexpr const char* kQueuedBlocksTarget = "norla_state::service::queued_blocks";

// An operation's span with one hash field, whose text is only made when the span is on.
platform::log::Span hash_span(const char* name, const char* key, const BlockHash& hash) {
  const platform::log::Span span =
      platform::log::info_span(kQueuedBlocksTarget, name, {platform::log::Field::empty(key)});
  if (span.is_enabled()) span.record({{key, hash.to_string()}});
  return span;
}

}  // namespace

// Adds the script bytes and the output map's slots to the base estimate. Two outputs with scripts
// of 25 and 23 bytes add 48, plus ESTIMATE_OUTPUT_MAP_SLOT for each slot the map has, not for each
// output.
std::size_t queued_block_estimated_bytes(const SemanticallyVerifiedBlock& block) {
  std::uint64_t bytes = memory_usage_estimate(block);
  for (const auto& [outpoint, output] : block.new_outputs) bytes += output.utxo.output.lock_script.bytes.size();
  bytes += ESTIMATE_OUTPUT_MAP_SLOT * output_map_slots(block.new_outputs);
  return static_cast<std::size_t>(bytes);
}

// ---- QueuedBlocks ----

void QueuedBlocks::queue(QueuedBlock entry) {
  BRELM_ASSERT(entry.block.block != nullptr, "a queued block has its block");
  const platform::log::Span span = platform::log::info_span(
      kQueuedBlocksTarget, "queue", {{"height", entry.block.height.value}, platform::log::Field::empty("hash")});
  if (span.is_enabled()) span.record({{"hash", entry.block.hash.to_string()}});
  const platform::log::SpanGuard entered = span.enter();
  const BlockHash hash = entry.block.hash;
  // Must come before any index is touched: a repeated block would otherwise raise the output
  // counts and byte total twice, while its removal lowers them once.
  if (blocks_.contains(hash)) return;  // the new entry and its responder are dropped here

  for (const auto& [outpoint, ordered] : entry.block.new_outputs) {
    // The count starts at 0 and is raised right after, so a new outpoint ends at 1. If a second
    // queued block creates the same outpoint, the first value is kept and the count becomes 2, and
    // the output stays known until both blocks are gone.
    auto [it, inserted] = queued_utxos_.try_emplace(outpoint, ordered.utxo, 0);
    ++it->second.second;
  }
  // Kept in the entry so that removal subtracts exactly the figure added here.
  entry.estimated_bytes = queued_block_estimated_bytes(entry.block);
  estimated_bytes_ += entry.estimated_bytes;
  // Height, parent and the age index entry are all taken from the entry before it is moved into
  // blocks_.
  const Height height = entry.block.height;
  const BlockHash parent = parent_of(entry.block);
  by_age_.emplace(entry.queued_at, hash);
  blocks_.emplace(hash, std::move(entry));
  hashes_by_height_[height].insert(hash);
  children_by_parent_[parent].insert(hash);
  update_queue_metrics();
}

// Undoes everything queue did for one block and hands the entry to the caller, who must answer its
// responder or pass it on, and refresh the metrics. The hash must be queued, or this panics. It
// must also not refer into an index entry that is erased here, because it is read until the end;
// callers pass a copy or a hash from a set they have already detached.
QueuedBlock QueuedBlocks::remove_queued_block(const BlockHash& hash) {
  auto node = blocks_.extract(hash);
  if (node.empty()) platform::panic("indexed blocks are queued");
  QueuedBlock entry = std::move(node.mapped());
  estimated_bytes_ -= entry.estimated_bytes;

  // The set may be missing without error, because dequeue_children detaches it before removing its
  // blocks. prune_by_height does the same with the height index.
  if (auto it = children_by_parent_.find(parent_of(entry.block)); it != children_by_parent_.end()) {
    it->second.erase(hash);
    // Empty sets are not kept: has_queued_children, min_height and max_height rely on a key
    // meaning at least one block.
    if (it->second.empty()) children_by_parent_.erase(it);
  }
  if (auto it = hashes_by_height_.find(entry.block.height); it != hashes_by_height_.end()) {
    it->second.erase(hash);
    if (it->second.empty()) hashes_by_height_.erase(it);
  }
  for (const auto& [outpoint, ordered] : entry.block.new_outputs) {
    auto it = queued_utxos_.find(outpoint);
    if (it == queued_utxos_.end()) continue;
    if (--it->second.second == 0) queued_utxos_.erase(it);
  }
  // Several blocks can share one queue time, so the hash picks the right entry. The loop must stop
  // after the erase, which invalidates the iterator.
  for (auto [it, end] = by_age_.equal_range(entry.queued_at); it != end; ++it) {
    if (it->second == hash) {
      by_age_.erase(it);
      break;
    }
  }
  return entry;
}

bool QueuedBlocks::has(const BlockHash& hash) const {
  const platform::log::Span span = hash_span("has", "hash", hash);
  const platform::log::SpanGuard entered = span.enter();
  return blocks_.contains(hash);
}

bool QueuedBlocks::has_queued_children(const BlockHash& parent) const {
  const platform::log::Span span = hash_span("has_queued_children", "parent_hash", parent);
  const platform::log::SpanGuard entered = span.enter();
  return children_by_parent_.contains(parent);
}

// Returns direct children only, with their responders unanswered. If B waits for A and C waits for
// B, asking for A returns B, while C stays queued until the caller asks for B.
std::vector<QueuedBlock> QueuedBlocks::dequeue_children(const BlockHash& parent) {
  const platform::log::Span span = hash_span("dequeue_children", "parent_hash", parent);
  const platform::log::SpanGuard entered = span.enter();
  std::vector<QueuedBlock> out;
  // Detaching the set keeps the hashes alive and the loop valid while each removal edits the
  // indexes.
  auto node = children_by_parent_.extract(parent);
  if (!node.empty()) {
    out.reserve(node.mapped().size());
    for (const auto& h : node.mapped()) out.push_back(remove_queued_block(h));
  }
  update_queue_metrics();
  return out;
}

std::optional<QueuedBlock> QueuedBlocks::take_queued_block(const BlockHash& hash) {
  if (!blocks_.contains(hash)) return std::nullopt;
  auto entry = remove_queued_block(hash);
  update_queue_metrics();
  return entry;
}

// Frees only the contextually verified data. The block stays queued with its indexes and byte
// estimate unchanged, and an unknown hash is ignored.
void QueuedBlocks::drop_contextually_verified(const BlockHash& hash) {
  if (auto it = blocks_.find(hash); it != blocks_.end()) it->second.contextually_verified.reset();
}

void QueuedBlocks::prune_by_height(Height finalized_tip_height) {
  const platform::log::Span span =
      platform::log::info_span(kQueuedBlocksTarget, "prune_by_height", {{"finalized_tip_height", finalized_tip_height.value}});
  const platform::log::SpanGuard entered = span.enter();
  // Heights are sorted, so the loop works from the lowest up and stops at the first one above the
  // tip. The bound is inclusive: with a tip of 100, blocks at 98 and 100 are answered as
  // duplicates and one at 101 stays.
  while (!hashes_by_height_.empty() && hashes_by_height_.begin()->first <= finalized_tip_height) {
    auto node = hashes_by_height_.extract(hashes_by_height_.begin());
    for (const auto& h : node.mapped()) {
      auto entry = remove_queued_block(h);
      answer(entry.responder,
             platform::err(BlockCommitError::duplicate(HashOrHeight(entry.block.height), KnownBlock::Finalized)));
    }
  }
  update_queue_metrics();
}

void QueuedBlocks::enforce_queue_limits() {
  if (!over_limits()) return;
  // Each pass removes one block and then checks the limits again, so no more blocks are dropped
  // than needed.
  while (over_limits()) {
    std::optional<BlockHash> victim;
    // Abandoned leaves first, from the highest height down.
    for (auto it = hashes_by_height_.rbegin(); it != hashes_by_height_.rend() && !victim; ++it) {
      for (const auto& h : it->second) {
        auto b = blocks_.find(h);
        if (b == blocks_.end()) platform::panic("no entry found for key");
        // Nobody is waiting for such a block, and no queued block names it as parent. With an
        // abandoned leaf at height 6 and a block at 7 whose responder is still open, the one at 6
        // goes first.
        if (b->second.responder.is_closed() && !children_by_parent_.contains(h)) {
          victim = h;
          break;
        }
      }
    }
    // With no abandoned leaf left, a block at the greatest height is dropped even though its
    // sender may still be waiting.
    if (!victim) {
      if (hashes_by_height_.empty()) platform::panic("a queue over its limits has blocks");
      victim = *hashes_by_height_.rbegin()->second.begin();
    }
    auto entry = remove_queued_block(*victim);
    answer(entry.responder, platform::err(BlockCommitError::orphan_queue_full()));
  }
  update_queue_metrics();
}

// Removes blocks queued at or before the cutoff, oldest first, and returns how many. With blocks
// queued at 10, 20 and 30 seconds and a cutoff of 20, two expire and the third ends the loop.
std::size_t QueuedBlocks::expire_waiting_since(std::chrono::steady_clock::time_point cutoff) {
  std::size_t expired = 0;
  while (!by_age_.empty() && by_age_.begin()->first <= cutoff) {
    const BlockHash oldest = by_age_.begin()->second;  // a copy: removing the block erases this index entry
    auto entry = remove_queued_block(oldest);
    answer(entry.responder, platform::err(BlockCommitError::orphan_expired()));
    ++expired;
  }
  if (expired > 0) update_queue_metrics();
  return expired;
}

std::optional<Utxo> QueuedBlocks::queued_utxo(const OutPoint& outpoint) const {
  auto it = queued_utxos_.find(outpoint);
  if (it == queued_utxos_.end()) return std::nullopt;
  return it->second.first;
}

// Empties the queue and gives every responder the same error. The indexes and totals are reset
// before the first answer goes out, so the queue is already consistent and empty by then.
void QueuedBlocks::fail_non_finalized_queue(const BlockCommitError& error) {
  queued_utxos_.clear();
  queued_utxos_.rehash(0);
  children_by_parent_.clear();
  children_by_parent_.rehash(0);
  hashes_by_height_.clear();
  by_age_.clear();
  estimated_bytes_ = 0;
  auto taken = std::move(blocks_);
  // A moved-from map is only guaranteed to be valid, not empty, so it is cleared before being used
  // again.
  blocks_.clear();
  // Makes room for as many blocks as the old table had buckets, so refilling the queue does not
  // have to grow it step by step.
  blocks_.reserve(taken.bucket_count());
  for (auto& [hash, entry] : taken) answer(entry.responder, platform::err(error));
}

std::optional<Height> QueuedBlocks::min_height() const {
  if (hashes_by_height_.empty()) return std::nullopt;
  return hashes_by_height_.begin()->first;
}
std::optional<Height> QueuedBlocks::max_height() const {
  if (hashes_by_height_.empty()) return std::nullopt;
  return hashes_by_height_.rbegin()->first;
}

// Lists each awaited parent once, in no fixed order. A parent can itself be queued, as when C
// waits for B and B waits for A.
std::vector<BlockHash> QueuedBlocks::parent_hashes() const {
  std::vector<BlockHash> out;
  out.reserve(children_by_parent_.size());
  for (const auto& [parent, children] : children_by_parent_) out.push_back(parent);
  return out;
}

void QueuedBlocks::update_queue_metrics() const {
  static const auto min_gauge = platform::metrics::gauge("state.memory.queued.min.height");
  static const auto max_gauge = platform::metrics::gauge("state.memory.queued.max.height");
  static const auto count_gauge = platform::metrics::gauge("state.memory.queued.block.count");
  const auto lo = min_height();
  const auto hi = max_height();
  min_gauge.set(lo ? static_cast<double>(lo->value) : kNaN);
  max_gauge.set(hi ? static_cast<double>(hi->value) : kNaN);
  count_gauge.set(static_cast<double>(blocks_.size()));
}

// Recomputes the indexes and totals from blocks_ and compares them, changing nothing. It checks
// that each block appears where it should, then uses sizes to rule out leftovers.
bool QueuedBlocks::invariants_hold() const {
  std::size_t bytes = 0;
  std::size_t by_height = 0;
  std::size_t by_parent = 0;
  std::unordered_map<OutPoint, std::size_t, OutPointHasher> outputs;
  for (const auto& [hash, entry] : blocks_) {
    bytes += entry.estimated_bytes;
    auto h = hashes_by_height_.find(entry.block.height);
    if (h == hashes_by_height_.end() || !h->second.contains(hash)) return false;
    auto p = children_by_parent_.find(parent_of(entry.block));
    if (p == children_by_parent_.end() || !p->second.contains(hash)) return false;
    for (const auto& [o, u] : entry.block.new_outputs) ++outputs[o];
  }
  for (const auto& [h, set] : hashes_by_height_) {
    if (set.empty()) return false;
    by_height += set.size();
  }
  for (const auto& [p, set] : children_by_parent_) {
    if (set.empty()) return false;
    by_parent += set.size();
  }
  // With equal sizes, finding every recounted outpoint under the same count also proves that no
  // stale outpoint remains.
  if (outputs.size() != queued_utxos_.size()) return false;
  for (const auto& [o, n] : outputs) {
    auto it = queued_utxos_.find(o);
    if (it == queued_utxos_.end() || it->second.second != n) return false;
  }
  for (const auto& [at, hash] : by_age_) {
    auto b = blocks_.find(hash);
    if (b == blocks_.end() || b->second.queued_at != at) return false;
  }
  // Every block was found in its height and parent sets, so equal totals mean those sets hold
  // nothing else: with 3 blocks, a stale fourth hash would make a sum 4.
  return bytes == estimated_bytes_ && by_height == blocks_.size() && by_parent == blocks_.size() &&
         by_age_.size() == blocks_.size();
}

// ---- SentBlockLedger ----

SentBlockLedger SentBlockLedger::from_restored_blocks(const std::vector<std::pair<BlockHash, Height>>& blocks) {
  static const auto count = platform::metrics::counter("state.memory.sent.block.count");
  static const auto height = platform::metrics::gauge("state.memory.sent.block.height");
  SentBlockLedger s(false);
  for (const auto& [hash, h] : blocks) {
    // The blocks must come in ascending height order, because the front and back of a batch are
    // read as its lowest and highest heights.
    s.current_batch_.emplace_back(hash, h);
    ++s.entries_;
    // Only the hash is known for a restored block, so its output list is empty and sent_utxo
    // cannot answer for it. The key is still needed for forget_rejected_hashes to find the block.
    s.sent_outputs_.try_emplace(hash);
    count.increment();
    height.set(static_cast<double>(h.value));
    s.update_cache_metrics();
  }
  s.can_fork_ = !blocks.empty();
  return s;
}

// Records the block's outputs, then its place in the current batch. Blocks must be recorded in
// ascending height order within a batch, since close_batch takes the bounds from its two ends.
void SentBlockLedger::record_sent_block(const SemanticallyVerifiedBlock& block) {
  static const auto count = platform::metrics::counter("state.memory.sent.block.count");
  static const auto height = platform::metrics::gauge("state.memory.sent.block.height");
  std::vector<OutPoint> outpoints;
  outpoints.reserve(block.new_outputs.size());
  for (const auto& [outpoint, ordered] : block.new_outputs) {
    auto [it, inserted] = known_outputs_.try_emplace(outpoint, ordered.utxo, 0);
    ++it->second.second;
    outpoints.push_back(outpoint);
  }
  current_batch_.emplace_back(block.hash, block.height);
  ++entries_;
  auto [it, inserted] = sent_outputs_.try_emplace(block.hash);
  // When a hash is recorded again, the old list is released only after the new one was counted. A
  // shared outpoint goes from 1 to 2 and back to 1, so its value is never dropped in between.
  if (!inserted) release_outputs(it->second);
  it->second = std::move(outpoints);
  count.increment();
  height.set(static_cast<double>(block.height.value));
  update_cache_metrics();
}

void SentBlockLedger::release_outputs(const std::vector<OutPoint>& outpoints) {
  for (const auto& o : outpoints) {
    auto it = known_outputs_.find(o);
    if (it == known_outputs_.end()) continue;
    // An output made by several sent blocks stays known until the last of them releases it.
    if (--it->second.second == 0) known_outputs_.erase(it);
  }
}

// Moves the current batch into batches_ and widens the closed bounds to include it. An empty batch
// is ignored, so front and back are valid below.
void SentBlockLedger::close_batch() {
  if (current_batch_.empty()) return;
  const Height first = current_batch_.front().second, last = current_batch_.back().second;
  if (!closed_lo_ || first < *closed_lo_) closed_lo_ = first;
  if (!closed_hi_ || last > *closed_hi_) closed_hi_ = last;
  auto entries = std::make_unique<Batch>();
  entries->swap(current_batch_);
  batches_.push_back(ClosedBatch{first, last, std::move(entries)});
}

void SentBlockLedger::prune_sent_by_height(Height bound) {
  // Closing first puts every entry into batches_, so the loop below covers recent blocks too.
  close_batch();
  closed_lo_.reset();
  closed_hi_.reset();
  for (auto& closed : batches_) {
    Batch& batch = *closed.entries;
    if (batch.empty()) continue;
    // Batches can overlap in height, so each one is checked. For heights 10 to 14 and a bound of
    // 12, the entries 10, 11 and 12 are popped, first becomes 13 and last stays 14.
    if (closed.first <= bound) {
      while (!batch.empty() && batch.front().second <= bound) {
        // The hash can be gone already if the same block was recorded twice.
        if (auto it = sent_outputs_.find(batch.front().first); it != sent_outputs_.end()) {
          release_outputs(it->second);
          sent_outputs_.erase(it);
        }
        batch.pop_front();
        --entries_;
      }
      if (batch.empty()) continue;
      closed.first = batch.front().second;
    }
    if (!closed_lo_ || closed.first < *closed_lo_) closed_lo_ = closed.first;
    if (!closed_hi_ || closed.last > *closed_hi_) closed_hi_ = closed.last;
  }
  // Emptied batches leave in place: a syncing node prunes after every block it sends, and moving each kept
  // batch into a new vector allocated for every one of them.
  std::erase_if(batches_, [](const ClosedBatch& b) { return b.entries->empty(); });
  // Gives memory back only when there is much to spare: with 3 batches left, a capacity above 22
  // is shrunk. The fixed 16 keeps short lists from being reallocated again and again.
  if (batches_.capacity() > 2 * batches_.size() + 16) batches_.shrink_to_fit();
  // Erasing entries does not shrink a hash table's bucket array; rehash(0) lets it shrink to suit
  // what is left.
  sent_outputs_.rehash(0);
  known_outputs_.rehash(0);
  update_cache_metrics();
}

// Stops sent_utxo from answering with this block's outputs unless another sent block also created
// them. The hash keeps its key with an empty list, so a later prune or a second call has no counts
// left to lower.
void SentBlockLedger::release_committed_outputs(const BlockHash& hash) {
  auto it = sent_outputs_.find(hash);
  if (it == sent_outputs_.end()) return;
  auto outpoints = std::move(it->second);
  it->second.clear();
  release_outputs(outpoints);
}

void SentBlockLedger::forget_rejected_hashes(const std::vector<BlockHash>& hashes) {
  std::unordered_set<BlockHash, BlockHashHasher> removed;
  for (const auto& h : hashes) {
    auto it = sent_outputs_.find(h);
    if (it == sent_outputs_.end()) continue;
    release_outputs(it->second);
    sent_outputs_.erase(it);
    // Only hashes that were really recorded are collected, so a call with unknown hashes returns
    // without scanning the batches.
    removed.insert(h);
  }
  if (removed.empty()) return;
  auto drop = [&](Batch& b) {
    // remove_if keeps the order of the remaining entries, so the batch ends still give its lowest
    // and highest heights.
    const auto kept = std::remove_if(b.begin(), b.end(), [&](const auto& e) { return removed.contains(e.first); });
    // Must be counted before the erase, while the dropped tail is still part of the batch.
    entries_ -= static_cast<std::size_t>(b.end() - kept);
    b.erase(kept, b.end());
  };
  drop(current_batch_);
  for (auto& b : batches_) {
    drop(*b.entries);
    // An emptied batch has no front or back to read. It stays in the list, skipped by
    // rebound_closed_batches, until the next prune_sent_by_height erases it.
    if (b.entries->empty()) continue;
    b.first = b.entries->front().second;
    b.last = b.entries->back().second;
  }
  rebound_closed_batches();
}

// Starts from nothing because removal can narrow the range, which the widening comparisons alone
// could not do.
void SentBlockLedger::rebound_closed_batches() {
  closed_lo_.reset();
  closed_hi_.reset();
  for (const auto& b : batches_) {
    if (b.entries->empty()) continue;
    if (!closed_lo_ || b.first < *closed_lo_) closed_lo_ = b.first;
    if (!closed_hi_ || b.last > *closed_hi_) closed_hi_ = b.last;
  }
}

std::optional<Utxo> SentBlockLedger::sent_utxo(const OutPoint& outpoint) const {
  auto it = known_outputs_.find(outpoint);
  if (it == known_outputs_.end()) return std::nullopt;
  return it->second.first;
}

// The closed bounds leave out the current batch, so its last height is compared separately. With
// closed_hi_ at 120 and a current batch ending at 118, the result is 120; with nothing recorded it
// is empty.
std::optional<Height> SentBlockLedger::max_sent_height() const {
  std::optional<Height> hi = closed_hi_;
  if (!current_batch_.empty() && (!hi || current_batch_.back().second > *hi)) hi = current_batch_.back().second;
  return hi;
}

std::size_t SentBlockLedger::output_refcount(const OutPoint& outpoint) const {
  auto it = known_outputs_.find(outpoint);
  return it == known_outputs_.end() ? 0 : it->second.second;
}

// Gives 0 both for an unknown hash and for a known one whose outputs were released or never
// restored.
std::size_t SentBlockLedger::sent_output_list_len(const BlockHash& hash) const {
  auto it = sent_outputs_.find(hash);
  return it == sent_outputs_.end() ? 0 : it->second.size();
}

void SentBlockLedger::update_cache_metrics() const {
  static const auto min_gauge = platform::metrics::gauge("state.memory.sent.cache.min.height");
  static const auto max_gauge = platform::metrics::gauge("state.memory.sent.cache.max.height");
  static const auto block_gauge = platform::metrics::gauge("state.memory.sent.cache.block.count");
  static const auto batch_gauge = platform::metrics::gauge("state.memory.sent.cache.batch.count");
  std::optional<Height> lo = closed_lo_;
  std::optional<Height> hi = closed_hi_;
  // Combined into local copies, so the closed bounds themselves keep describing closed batches
  // only.
  if (!current_batch_.empty()) {
    if (!lo || current_batch_.front().second < *lo) lo = current_batch_.front().second;
    if (!hi || current_batch_.back().second > *hi) hi = current_batch_.back().second;
  }
  min_gauge.set(lo ? static_cast<double>(lo->value) : kNaN);
  max_gauge.set(hi ? static_cast<double>(hi->value) : kNaN);
  block_gauge.set(static_cast<double>(entry_count()));
  batch_gauge.set(static_cast<double>(batch_count()));
}

}  // namespace norla_state::service
