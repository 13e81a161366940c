// Block, transaction and output lookups: best chain first, then the finalized database; "any chain"
// lookups walk the chains best first.
#include <algorithm>

#include "norla_state/service/read.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "block_ref.hpp"

namespace norla_state::service::read {

namespace {

ReadError body_error(const finalized_state::BlockBodyError& e) { return ReadError::msg(e.message()); }

}  // namespace

// A non-empty chain decides the tip even if the finalized state has meanwhile moved past it. The
// result is empty only when both sides have no block.
std::optional<HeightAndHash> tip(const Chain* chain, const FinalizedDatabase& db) {
  if (chain != nullptr && !chain->is_empty()) {
    return HeightAndHash{chain->non_finalized_tip_height(), chain->non_finalized_tip_hash()};
  }
  if (auto t = db.tip_height_and_hash()) return HeightAndHash{t->first, t->second};
  return std::nullopt;
}

std::optional<std::uint32_t> depth(const Chain* chain, const FinalizedDatabase& db, const Hash& hash) {
  const auto t = tip(chain, db);
  if (!t) return std::nullopt;
  std::optional<Height> h;
  if (chain != nullptr) h = chain->height_of_hash(hash);
  if (!h) h = db.height_of_hash(hash);
  // The hash may be found in the database above the chain's tip, when blocks were finalized after
  // the chain was taken. Returning nothing there also keeps the unsigned subtraction below from
  // wrapping. For a tip of 105 and a block at 100 the depth is 5.
  if (!h || *h > t->height) return std::nullopt;
  return t->height.value - h->value;
}

std::optional<Height> resolve_height(const Chain* chain, const FinalizedDatabase& db, const BlockRef& ref) {
  if (chain != nullptr) {
    if (auto h = chain_height(*chain, ref)) return h;
  }
  return db.resolve(selector_of(ref));
}

// An unknown block is a successful result holding a null pointer, which block_and_size tests for;
// an error means that the stored body could not be read.
ReadResult<response::SharedBlock> block(const Chain* chain, const FinalizedDatabase& db, const BlockRef& ref) {
  if (chain != nullptr) {
    if (auto h = chain_height(*chain, ref)) {
      if (auto b = chain->block_at_height(*h)) return response::SharedBlock(b->block);
    }
  }
  auto r = db.block_at(selector_of(ref));
  if (!r.ok()) return platform::err(body_error(r.error()));
  return std::move(r).value();
}

ReadResult<response::SharedBlock> any_chain_block(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                                  const BlockRef& ref) {
  for (const auto& chain : nfs.chain_iter()) {
    if (auto h = chain_height(*chain, ref)) {
      if (auto b = chain->block_at_height(*h)) return response::SharedBlock(b->block);
    }
  }
  // The null chain makes this a lookup in the database alone, as the chains have been tried
  // already.
  return block(nullptr, db, ref);
}

ReadResult<std::optional<response::SizedBlock>> block_and_size(const Chain* chain, const FinalizedDatabase& db,
                                                               const BlockRef& ref) {
  auto b = block(chain, db, ref);
  if (!b.ok()) return platform::err(std::move(b).error());
  if (!b.value()) return std::optional<response::SizedBlock>();
  // The size is computed from the block just read, so it belongs to that block whichever side
  // supplied it.
  const auto size = finalized_state::block_serialized_size(*b.value());
  return std::optional<response::SizedBlock>(response::SizedBlock{b.value(), static_cast<std::size_t>(size)});
}

std::optional<response::MinedTx> mined_transaction(const Chain* chain, const FinalizedDatabase& db,
                                                   const request::TxHash& hash) {
  const auto t = tip(chain, db);
  auto confirmations = [&](Height h) -> std::uint32_t {
    // The tip's own block counts as one confirmation: with a tip of 105, a transaction at height
    // 100 has 6. A height above the tip gives 0 instead of wrapping.
    return t && t->height >= h ? t->height.value - h.value + 1 : 0;
  };
  if (chain != nullptr) {
    if (auto found = chain->chain_index_lookup(hash)) {
      return response::MinedTx{found->transaction, found->height, confirmations(found->height), found->block_time};
    }
  }
  if (auto found = db.transaction_with_time(hash)) {
    return response::MinedTx{found->transaction, found->height, confirmations(found->height), found->block_time};
  }
  return std::nullopt;
}

std::optional<response::AnyChainTx> any_chain_transaction(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                                          const request::TxHash& hash) {
  const auto chains = nfs.chain_iter();
  const Chain* best = chains.empty() ? nullptr : chains.front().get();
  for (std::size_t i = 0; i < chains.size(); ++i) {
    const auto found = chains[i]->chain_index_lookup(hash);
    if (!found) continue;
    // The first chain is the best one, so a match there is reported as mined, with height and
    // confirmations. A match in a later chain carries only the transaction and the hash of its
    // block.
    if (i == 0) {
      if (auto mined = mined_transaction(best, db, hash)) return response::AnyChainTx(std::move(*mined));
      return std::nullopt;
    }
    auto block_hash = chains[i]->hash_at_height(found->height);
    BRELM_ASSERT(block_hash.has_value(), "a chain's transaction index names one of its heights");
    return response::AnyChainTx(response::SideChainTx{found->transaction, *block_hash});
  }
  // No chain holds the transaction, so this can match only in the finalized database;
  // confirmations still count from the best chain's tip.
  if (auto mined = mined_transaction(best, db, hash)) return response::AnyChainTx(std::move(*mined));
  return std::nullopt;
}

std::optional<norla_chain::transparent::Utxo> unspent_utxo(const Chain* chain, const FinalizedDatabase& db,
                                                           const norla_chain::transparent::OutPoint& outpoint) {
  if (chain != nullptr) {
    // Spends are checked first because an output spent by the chain can still be unspent in the
    // finalized database, and the lookup below would return it.
    if (chain->spending_transaction(outpoint)) return std::nullopt;
    if (const auto* created = chain->created_utxo(outpoint)) return created->utxo;
  }
  if (auto u = db.finalized_utxo_by_outpoint(outpoint)) return u->utxo;
  return std::nullopt;
}

// Unlike unspent_utxo, this ignores spends in the chains, so an output that one of them has
// already spent is still returned.
std::optional<norla_chain::transparent::Utxo> any_chain_utxo(const NonFinalizedState& nfs,
                                                             const FinalizedDatabase& db,
                                                             const norla_chain::transparent::OutPoint& outpoint) {
  for (const auto& chain : nfs.chain_iter()) {
    if (const auto* created = chain->created_utxo(outpoint)) return created->utxo;
  }
  if (auto u = db.finalized_utxo_by_outpoint(outpoint)) return u->utxo;
  return std::nullopt;
}

std::vector<Hash> block_locator(const Chain* chain, const FinalizedDatabase& db) {
  const auto t = tip(chain, db);
  if (!t) return {};
  // The tip, then heights t-1, t-2, t-4, ... above max(t - 1000, 0), then that height itself.
  const std::uint32_t top = t->height.value;
  // For a tip of 2000 the bottom is 1000. The heights are 2000, 1999, 1998, 1996, 1992, 1984,
  // 1968, 1936, 1872, 1744 and 1488; the next step would give 976, so 1000 is added and the list
  // ends.
  const std::uint32_t bottom = top > 1000 ? top - 1000 : 0;
  std::vector<std::uint32_t> heights{top};
  // The 64-bit step can double past a 32-bit tip without wrapping, and testing top against step
  // first keeps the subtraction from going below zero.
  for (std::uint64_t step = 1; top >= step && top - step > bottom; step *= 2) {
    heights.push_back(static_cast<std::uint32_t>(top - step));
  }
  // With the tip at height 0 the list already ends at the bottom, and this test keeps it from
  // appearing twice.
  if (heights.back() != bottom) heights.push_back(bottom);
  std::vector<Hash> out;
  out.reserve(heights.size());
  for (const auto h : heights) {
    std::optional<Hash> hash;
    if (chain != nullptr) hash = chain->hash_at_height(Height(h));
    if (!hash) hash = db.hash_at_height(Height(h));
    if (!hash) break;  // a block finalized or dropped in between: a shorter locator
    out.push_back(*hash);
  }
  return out;
}

// ---- find ----

namespace {

constexpr const char* kFindTarget = "norla_state::service::read::find";

std::optional<Height> height_in_state(const Chain* chain, const FinalizedDatabase& db, const Hash& hash) {
  if (chain != nullptr) {
    if (auto h = chain->height_of_hash(hash)) return h;
  }
  return db.height_of_hash(hash);
}

// Both ends are inclusive, so one height has start equal to end. A default-made range is empty,
// which is what the early returns of find_range rely on.
struct FindRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool empty = true;
  std::optional<Hash> intersection;
};

FindRange find_range(const Chain* chain, const FinalizedDatabase& db, const std::vector<Hash>& known_blocks,
                     const std::optional<Hash>& stop, std::size_t max_len) {
  std::optional<Hash> intersection;
  if ((chain != nullptr && !chain->is_empty()) || !db.is_empty()) {
    // The first known hash wins, not the highest one, so the caller's order decides where the
    // answer starts. Hashes should come newest first, as block_locator produces them.
    for (const auto& h : known_blocks) {
      if ((chain != nullptr && chain->contains_block_hash(h)) || db.has_hash(h)) {
        intersection = h;
        break;
      }
    }
  }
  const auto t = tip(chain, db);
  if (!t) return {};
  std::uint64_t start = 0;
  // Without a shared block the range starts at genesis: a max_len of 500 gives heights 0 to 499.
  // At least 1 is expected for max_len.
  std::uint64_t max_end = max_len - 1;
  if (intersection) {
    const auto h = height_in_state(chain, db, *intersection);
    // The chain and the database are asked in separate calls, so a block found a moment ago may
    // have no height now. The request is then answered as if nothing matched.
    if (!h) {
      platform::log::info(kFindTarget, "state found intersection but then dropped it, ignoring request",
                          {{"intersection", intersection->to_string()},
                           {"stop", stop ? stop->to_string() : std::string("None")},
                           {"max_len", max_len}});
      return {};
    }
    start = static_cast<std::uint64_t>(h->value) + 1;
    // A shared block at 100 with a max_len of 500 gives 101 to 600, exactly 500 heights. If the
    // tip is at 300, the range is cut to 101 to 300.
    max_end = static_cast<std::uint64_t>(h->value) + max_len;
  }
  std::uint64_t end = std::min<std::uint64_t>(max_end, t->height.value);
  if (stop) {
    // A stop hash that is not in the state is ignored. A known one can only shorten the range.
    if (auto s = height_in_state(chain, db, *stop)) end = std::min<std::uint64_t>(end, s->value);
  }
  // This happens when the shared block is the tip, or when the stop block lies at or below the
  // shared block.
  if (end < start) return {};
  if (end - start + 1 > max_len) platform::panic("a Find response must not exceed the maximum response length");
  return FindRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), false, intersection};
}

void log_partial(const std::optional<Hash>& intersection, const std::optional<Hash>& stop, std::size_t max_len) {
  platform::log::info(kFindTarget, "state found height range, but then partially dropped it, returning partial response",
                      {{"intersection", intersection ? intersection->to_string() : std::string("None")},
                       {"stop", stop ? stop->to_string() : std::string("None")},
                       {"max_len", max_len}});
}

}  // namespace

std::vector<Hash> find_chain_hashes(const Chain* chain, const FinalizedDatabase& db,
                                    const std::vector<Hash>& known_blocks, const std::optional<Hash>& stop,
                                    std::size_t max_len) {
  const auto range = find_range(chain, db, known_blocks, stop, max_len);
  std::vector<Hash> out;
  if (range.empty) return out;
  out.reserve(range.end - range.start + 1);
  // The exit test sits at the end of the body, so the last height is included and the counter is
  // not advanced past it.
  for (std::uint32_t h = range.start;; ++h) {
    std::optional<Hash> hash;
    if (chain != nullptr) hash = chain->hash_at_height(Height(h));
    if (!hash) hash = db.hash_at_height(Height(h));
    // A height can vanish after the range was computed. The hashes gathered so far are still
    // consecutive, so they are returned as a shorter answer.
    if (!hash) {
      log_partial(range.intersection, stop, max_len);
      break;
    }
    out.push_back(*hash);
    if (h == range.end) break;
  }
  // The range starts one above the shared block, so its hash can appear again only if the state is
  // inconsistent.
  if (range.intersection && std::find(out.begin(), out.end(), *range.intersection) != out.end())
    platform::panic("the list must not contain the intersection hash");
  // The range ends at the stop block's height at the latest, so nothing may follow that hash in
  // the list.
  if (stop) {
    auto it = std::find(out.begin(), out.end(), *stop);
    if (it != out.end() && it + 1 != out.end()) platform::panic("if the stop hash is in the list, it must be the final hash");
  }
  return out;
}

std::vector<norla_chain::block::CountedHeader> find_chain_headers(const Chain* chain, const FinalizedDatabase& db,
                                                                  const std::vector<Hash>& known_blocks,
                                                                  const std::optional<Hash>& stop,
                                                                  std::size_t max_len) {
  const auto range = find_range(chain, db, known_blocks, stop, max_len);
  std::vector<norla_chain::block::CountedHeader> out;
  if (range.empty) return out;
  out.reserve(range.end - range.start + 1);
  // Follows the same walk as find_chain_hashes, with the same partial answer when a height is
  // missing.
  for (std::uint32_t h = range.start;; ++h) {
    std::shared_ptr<const norla_chain::block::Header> header;
    if (chain != nullptr) {
      if (auto b = chain->block_at_height(Height(h))) header = b->block->header;
    }
    if (!header) header = db.header_at(Height(h));
    if (!header) {
      log_partial(range.intersection, stop, max_len);
      break;
    }
    out.push_back(norla_chain::block::CountedHeader{header});
    if (h == range.end) break;
  }
  return out;
}

ReadResult<norla_chain::DateTime32> next_median_time_past(const NonFinalizedState& nfs, const FinalizedDatabase& db) {
  ReadError last = ReadError::msg("");
  for (int attempt = 0; attempt <= FINALIZED_STATE_QUERY_RETRIES; ++attempt) {
    // The best chain is fetched anew on each attempt, so a retry sees blocks committed since the
    // last one.
    const auto best = nfs.best_chain();
    const auto before = tip(best.get(), db);
    if (!before) {
      last = ReadError::msg("Norla's state is empty, wait until it syncs to the chain tip");
      continue;
    }
    // Ancestors of the tip: through the chain that holds it, then the finalized state.
    std::vector<std::int64_t> times;
    // The lookup goes by the tip's hash, and finds no chain when that block is only in the
    // finalized state. Headers then come from the database alone.
    const auto holder = nfs.find_chain(before->hash);
    std::optional<Height> h = before->height;
    while (h && times.size() < POW_MEDIAN_BLOCK_SPAN) {
      std::shared_ptr<const norla_chain::block::Header> header;
      if (holder) {
        if (auto b = holder->block_at_height(*h)) header = b->block->header;
      }
      if (!header) header = db.header_at(*h);
      // A missing header ends the walk, and the median is taken over the times gathered so far.
      if (!header) break;
      times.push_back(std::chrono::duration_cast<std::chrono::seconds>(header->time.time_since_epoch()).count());
      h = h->previous();
    }
    if (times.empty()) {
      last = ReadError::msg("missing genesis block, wait until it is committed");
      continue;
    }
    const auto after = tip(nfs.best_chain().get(), db);
    if (!after) platform::panic("already checked for an empty tip");
    // Headers are read one at a time, so a tip that changed meanwhile may mean they come from
    // different chains. The times are dropped and gathered again.
    if (after->height != before->height || after->hash != before->hash) {
      last = ReadError::msg("Norla is committing too many blocks to the state, wait until it syncs to the chain tip");
      continue;
    }
    std::sort(times.begin(), times.end());
    // Eleven sorted times give index 5, the exact middle. An even count takes the upper of the two
    // middle ones, so four times give index 2.
    const auto median = times[times.size() / 2];
    // The result type holds unsigned 32-bit seconds, so a median outside that range would be
    // altered by the cast below.
    if (median < 0 || median > 0xFFFFFFFFll) platform::panic("valid blocks have in-range times");
    return norla_chain::DateTime32(static_cast<std::uint32_t>(median));
  }
  return platform::err(std::move(last));
}

}  // namespace norla_state::service::read
