#pragma once
// The two scan steps shared by the sync tasks: a range of blocks, or one block already held, is fetched
// from the pinned chain view, trial-decrypted by the batch decryptor, scanned in height order with the
// wallet's spend-detection sets kept current from block to block, and stored with one put_blocks per batch.
//
// The steps are written over a backend that supplies the view, the decryptor, the scanner and the store,
// so that the same frame runs over the real components and over a test's. A backend `B` provides:
//   types  State (chain state after a block), Block (a full block), Pending (a reply being awaited),
//          Decrypted, Sets (spend-detection sets and receivers), Scanned (a scanned block), Prior;
//   ChainResult-like   chain_state_at(h) -> Result<optional<State>, ChainError>, pre_genesis_state() -> State,
//          view_tip_height(), blocks(first, last) -> Result<vector<Block>, ChainError>;
//          block_hash(Block) -> Hash32;
//   send(Block) -> optional<Pending> (none: decryptor gone); sent_all() (decrypt the blocks sent so far now,
//          without waiting for more); receive(Pending&) -> optional<Decrypted>;
//   read_sets() -> Result<Sets, StoreError>;
//   prior_of(State), prior_of(Scanned);
//   scan(Decrypted, Sets, Prior) -> Result<Scanned, ScanError>; merge(Sets&, Scanned);
//   put_blocks(State, vector<Scanned>) -> Result<Unit, StoreError> (one write transaction).
// A backend whose reading side (chain_state_at, view_tip_height, blocks, send, sent_all) shares nothing with
// the rest may say so with `static constexpr bool kReadsAlongsideStore = true`: the range step then reads
// and sends the next batch on a thread of its own while the calling thread scans and stores the current one.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kirrow_core/sync/ranges.hpp"
#include "kirrow_core/sync/types.hpp"
#include "platform/log.hpp"
#include "platform/result.hpp"

namespace kirrow_core::sync {

using StepResult = platform::Result<StepOutcome, SyncError>;

// How many blocks a range step reads before it hands them to the decryptor.
inline constexpr std::uint32_t SEND_GROUP_SIZE = 25;

namespace detail {

template <class B>
concept ReadsAlongsideStore = requires {
  requires B::kReadsAlongsideStore;
};

// The chain state below `start`: the empty pre-genesis state for a range starting at 0 (block 0 has no
// predecessor), none when the view cannot serve it yet.
template <class B>
platform::Result<std::optional<typename B::State>, SyncError> state_below(B& b, std::uint32_t start) {
  if (start == 0) return std::optional<typename B::State>(b.pre_genesis_state());
  auto st = b.chain_state_at(start - 1);
  if (!st) return platform::err(SyncError::of_chain(st.error()));
  return std::move(*st);
}

// A batch whose blocks the decryptor has: the state below it and the replies to wait for.
template <class B>
struct SentBatch {
  typename B::State state;
  std::vector<typename B::Pending> pending;
};

// Fetches [start, end) and hands every block to the decryptor; none when the view cannot serve the batch.
// The blocks are read and sent SEND_GROUP_SIZE at a time, each group flushed to the decryptor at once, so
// that the pool decrypts the first blocks while the later ones are still being read. The outcome is the
// one of reading the whole batch first: a read failure wins over a gone decryptor, and the batch is logged
// only once all of it has been read.
template <class B>
platform::Result<std::optional<SentBatch<B>>, SyncError> send_batch(B& b, std::uint32_t start, std::uint32_t end,
                                                                    ScanPriority priority) {
  auto state = state_below(b, start);
  if (!state) return platform::err(state.error());
  if (!*state) {
    platform::log::info("kirrow_core::components::sync::steps",
                        std::to_string(start - 1) + " is greater than chain view's tip (" +
                            std::to_string(b.view_tip_height()) + "), skipping");
    return std::optional<SentBatch<B>>();
  }
  SentBatch<B> sent{std::move(**state), {}};
  sent.pending.reserve(end - start);
  bool decryptor_gone = false;
  for (std::uint32_t first = start; first < end;) {
    const std::uint32_t last = first + std::min(end - first, SEND_GROUP_SIZE) - 1;
    auto blocks = b.blocks(first, last);
    if (!blocks) return platform::err(SyncError::of_chain(blocks.error()));
    for (auto& blk : *blocks) {
      if (decryptor_gone) break;
      auto p = b.send(std::move(blk));
      if (!p) {
        decryptor_gone = true;
        break;
      }
      sent.pending.push_back(std::move(*p));
    }
    if (!decryptor_gone) b.sent_all();
    first = last + 1;
  }
  platform::log::info("kirrow_core::components::sync::steps",
                      "Scanning blocks " + ScanRange(start, end, priority).text());
  if (decryptor_gone) return platform::err(SyncError::decryptor_unavailable());
  return std::optional<SentBatch<B>>(std::move(sent));
}

// Scans a sent batch in height order, the spend-detection sets kept current from block to block, and
// stores it in one write: nothing is written unless the whole batch scans.
template <class B>
platform::Result<platform::Unit, SyncError> store_batch(B& b, SentBatch<B> sent) {
  auto sets = b.read_sets();
  if (!sets) return platform::err(SyncError::of_store(sets.error()));
  auto prior = b.prior_of(sent.state);
  std::vector<typename B::Scanned> scanned;
  scanned.reserve(sent.pending.size());
  for (auto& p : sent.pending) {
    auto d = b.receive(p);
    if (!d) return platform::err(SyncError::decryptor_unavailable());
    auto s = b.scan(std::move(*d), *sets, prior);
    if (!s) return platform::err(SyncError::of_scan(s.error()));
    b.merge(*sets, *s);
    prior = b.prior_of(*s);
    scanned.push_back(std::move(*s));
  }
  auto put = b.put_blocks(sent.state, std::move(scanned));
  if (!put) return platform::err(SyncError::of_store(put.error()));
  return platform::Unit{};
}

}  // namespace detail

// Scans [range.start, min(range.end, limit)) in batches of at most `batch_size` blocks, each stored in one
// write. `Reached` with the cut end when the limit cut the range (or left nothing); `BeyondViewTip` when the
// view cannot serve the range's first batch (nothing written); `Scanned` otherwise.
//
// A failing batch leaves the earlier batches of the range stored: each is a complete, consistent write.
template <class B>
StepResult scan_range_step(B& b, const ScanRange& range, std::optional<std::uint32_t> limit,
                           std::uint32_t batch_size = DEFAULT_RECOVER_BATCH_SIZE) {
  const TruncatedEnd t = truncate_height_range(range.start(), range.end(), limit);
  if (t.empty) return StepOutcome::reached(t.end);
  const std::uint32_t size = batch_size == 0 ? 1 : batch_size;
  auto [batch, remainder] = next_batch(ScanRange(range.start(), t.end, range.priority()), size);
  auto current = detail::send_batch(b, batch.start(), batch.end(), batch.priority());
  if (!current) return platform::err(current.error());
  if (!*current) return StepOutcome::beyond_view_tip();
  for (;;) {
    // The next batch goes to the decryptor before this one is scanned and stored, so that its trial
    // decryption runs alongside; its result counts only once this one is stored. Where the backend allows
    // it, its blocks are read on a thread of their own, beside this batch's scan and write.
    std::optional<platform::Result<std::optional<detail::SentBatch<B>>, SyncError>> next;
    std::jthread reader;
    if (remainder) {
      auto [following, rest] = next_batch(*remainder, size);
      auto send_next = [&b, &next, batch = following] {
        next.emplace(detail::send_batch(b, batch.start(), batch.end(), batch.priority()));
      };
      if constexpr (detail::ReadsAlongsideStore<B>) {
        reader = std::jthread([send = platform::log::in_current_span(std::move(send_next))]() mutable { send(); });
      } else {
        send_next();
      }
      remainder = rest;
    }
    auto stored = detail::store_batch(b, std::move(**current));
    if (reader.joinable()) reader.join();
    if (!stored) return platform::err(stored.error());
    if (!next) break;
    if (!*next) return platform::err(next->error());
    // A view that served the first batch serves the next ones (they lie below its tip).
    if (!**next) return StepOutcome::beyond_view_tip();
    current = std::move(*next);
  }
  return t.cut ? StepOutcome::reached(t.end) : StepOutcome::scanned();
}

// Scans one block the caller holds at `height`. `Reached` with its height at or above the limit (nothing
// read); a block whose predecessor the view cannot serve is a programming error of the caller.
template <class B>
StepResult scan_block_step(B& b, typename B::Block block, std::uint32_t height, std::optional<std::uint32_t> limit) {
  if (limit && height >= *limit) return StepOutcome::reached(height);
  auto state = detail::state_below(b, height);
  if (!state) return platform::err(state.error());
  if (!*state)
    return platform::err(SyncError::of_chain(
        ChainError::backend("Programming error: tried to scan block ahead of the chain view's tip")));
  platform::log::info("kirrow_core::components::sync::steps",
                      "Scanning block " + std::to_string(height) + " (" + display_hash(b.block_hash(block)) + ")");
  auto p = b.send(std::move(block));
  if (!p) return platform::err(SyncError::decryptor_unavailable());
  b.sent_all();
  auto sets = b.read_sets();
  if (!sets) return platform::err(SyncError::of_store(sets.error()));
  auto d = b.receive(*p);
  if (!d) return platform::err(SyncError::decryptor_unavailable());
  auto s = b.scan(std::move(*d), *sets, b.prior_of(**state));
  if (!s) return platform::err(SyncError::of_scan(s.error()));
  std::vector<typename B::Scanned> one;
  one.push_back(std::move(*s));
  auto put = b.put_blocks(**state, std::move(one));
  if (!put) return platform::err(SyncError::of_store(put.error()));
  return StepOutcome::scanned();
}

}  // namespace kirrow_core::sync
