// What block-template building needs of the state: the chain information for the next block and the
// network solution rate.
#include <algorithm>
#include <limits>

#include "norla_chain/block/commitment.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/check/difficulty.hpp"
#include "norla_state/service/read.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::read {

namespace {

using check::ContextItem;
// Also the error chain_info starts from and gives when no tip with value pools is found.
constexpr const char* kEmpty = "Norla's state is empty, wait until it syncs to the chain tip";
// Reported when two reads that must describe the same tip disagree, because a block arrived
// between them.
constexpr const char* kMoving = "Norla is committing too many blocks to the state, wait until it syncs to the chain tip";

std::int64_t unix_seconds(norla_chain::DateTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Adds in 64 bits, then limits the result to the 32-bit range instead of wrapping: 4294967290 + 10
// gives 4294967295, and 5 + (-10) gives 0.
std::uint32_t saturating_add_u32(std::uint32_t a, std::int64_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  if (s > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return s < 0 ? 0 : static_cast<std::uint32_t>(s);
}

// The headers of `hash` and its ancestors, newest first: through the chain that holds it, then the
// finalized state; at most `limit`.
std::vector<std::shared_ptr<const norla_chain::block::Header>> ancestor_headers(const NonFinalizedState& nfs,
                                                                               const FinalizedDatabase& db,
                                                                               const Hash& hash, std::size_t limit) {
  std::vector<std::shared_ptr<const norla_chain::block::Header>> out;
  AncestorBlocks walk = any_ancestor_blocks(nfs, db, hash);
  // The result is shorter than the limit when the walk runs out of ancestors, so callers must not
  // count on a full window.
  while (out.size() < limit) {
    auto header = walk.next_header();
    if (!header) break;
    out.push_back(std::move(header));
  }
  return out;
}

// What was read about one tip. The items run newest first, so the front one is the tip's own
// threshold and time, and the history tree is the one belonging to that tip.
struct RelevantChain {
  std::vector<ContextItem> items;
  Hash tip_hash;
  Height tip_height;
  std::shared_ptr<const norla_chain::history_tree::HistoryTree> history;
};

// Reads the tip, its ancestors and its history tree, then reads the tip again. The reads are
// separate and blocks can be committed in between, so the result is returned only if the tip was
// the same at both ends.
ReadResult<RelevantChain> relevant_chain(const NonFinalizedState& nfs, const FinalizedDatabase& db) {
  const auto best = nfs.best_chain();
  const auto before = tip(best.get(), db);
  if (!before) return platform::err(ReadError::msg(kEmpty));
  const auto next = before->height.next();
  if (!next) return platform::err(ReadError::msg(norla_chain::block::height_error_message(norla_chain::block::HeightError::Overflow)));
  // The window is chosen for the height of the block to be built, not the tip's, as it can differ
  // between heights.
  const auto window = norla_chain::parameters::averaging_window_for_height(db.network(), next->value);
  RelevantChain r;
  for (const auto& header : ancestor_headers(nfs, db, before->hash, window + POW_MEDIAN_BLOCK_SPAN))
    r.items.emplace_back(header->difficulty_threshold, header->time);
  if (r.items.empty()) return platform::err(ReadError::msg("missing genesis block, wait until it is committed"));
  // The best chain is asked first for the tip's tree. When it does not hold that height, the tip
  // is the finalized one and the tree comes from the database.
  if (best && best->contains_height(before->height)) {
    if (const auto* history = best->history_trees_by_height.find(before->height)) r.history = *history;
  }
  if (!r.history) r.history = db.finalized_history_tree();
  // The best chain is fetched anew here. Asking the pointer held since the start would compare the
  // old chain with itself and miss a new block.
  const auto after = tip(nfs.best_chain().get(), db);
  if (!after) platform::panic("already checked for an empty tip");
  if (after->height != before->height || after->hash != before->hash) return platform::err(ReadError::msg(kMoving));
  r.tip_hash = before->hash;
  r.tip_height = before->height;
  return r;
}

}  // namespace

// Works out the times and difficulty for the block after the given tip from its arguments alone,
// reading no state. That lets mining_candidate pass a block that is not committed as the tip. The
// items must be newest first, starting with that tip.
ReadResult<response::GetBlockTemplateChainInfo> chain_info_from_relevant_chain(
    const std::vector<ContextItem>& relevant, Height tip_height, const Hash& tip_hash,
    const norla_chain::parameters::Network& network, const norla_chain::history_tree::HistoryTree* history,
    const norla_chain::ValueBalance<norla_chain::NonNegative>& pools, norla_chain::DateTime32 now) {
  BRELM_ASSERT(!relevant.empty(), "has at least one block");
  std::vector<std::int64_t> times;
  // Near genesis there are fewer items than the span, and the median is then taken over what
  // exists.
  for (std::size_t i = 0; i < relevant.size() && i < POW_MEDIAN_BLOCK_SPAN; ++i) times.push_back(unix_seconds(relevant[i].second));
  std::sort(times.begin(), times.end());
  // With an even number of times this picks the upper of the middle two: for four sorted times,
  // index 2, the third smallest.
  const std::int64_t median_secs = times[times.size() / 2];
  if (median_secs < 0 || median_secs > 0xFFFFFFFFll) platform::panic("valid blocks have in-range times");
  const auto median = static_cast<std::uint32_t>(median_secs);
  // The earliest allowed time is the median plus one, which would wrap to 0 at this value.
  if (median == std::numeric_limits<std::uint32_t>::max()) {
    return platform::err(ReadError::msg("median-time-past leaves no representable block timestamp"));
  }
  if (tip_height.value >= Height::MAX_VALUE) return platform::err(ReadError::msg("next block height is out of range"));
  const std::uint32_t next_height = tip_height.value + 1;

  // The latest time offered is two hours past the local clock, before the median-based limit below
  // lowers it.
  std::uint32_t max_time = saturating_add_u32(now.timestamp(), 7200);
  // On networks that are neither mainnet nor production, the limit relative to the median first
  // applies when the next height is 653606.
  if (network.is_mainnet() || network.is_production() || next_height > 653'605) {
    max_time = std::min(max_time, saturating_add_u32(median, check::BLOCK_MAX_TIME_SINCE_MEDIAN_SECONDS));
  }
  std::uint32_t min_time = median + 1;
  // Must come before the clamp, whose behaviour is undefined when the lower bound exceeds the
  // upper. For example, a clock at 1000 and a median of 9000 give a maximum of at most 8200 and a
  // minimum of 9001, so the request fails here.
  if (max_time < min_time) return platform::err(ReadError::msg("median-time-past is too far ahead of the local clock"));
  // Regtest takes the earliest allowed time whatever the clock says; elsewhere the clock is used,
  // moved into the allowed range.
  std::uint32_t cur_time = network.is_regtest() ? min_time : std::clamp(now.timestamp(), min_time, max_time);

  // The threshold can depend on the candidate's own time, so it is computed for a given time
  // rather than once per tip.
  auto expected_at = [&](std::uint32_t t) {
    return check::expected_difficulty_threshold(check::DifficultyAdjustmentContext::from_header_time(
        norla_chain::datetime_from_unix(t), tip_height, network, relevant));
  };
  auto expected = expected_at(cur_time);

  if (!network.is_mainnet()) {
    // Where a minimum-difficulty spacing applies, the time range is cut at the tip's time plus
    // that spacing, so that it lies wholly on one side of the cut. With a tip at 1000 and a
    // spacing of 450 the cut is 1450: a current time of 1500 raises the minimum to 1451, while
    // 1400 lowers the maximum to 1450.
    if (const auto spacing = norla_chain::parameters::minimum_difficulty_spacing_for_height(network, next_height)) {
      const std::int64_t tip_time = unix_seconds(relevant.front().second);
      if (tip_time < 0 || tip_time > 0xFFFFFFFFll) platform::panic("valid blocks have in-range times");
      if (spacing->count() < 0 || spacing->count() > 0xFFFFFFFFll) platform::panic("small positive values are in-range");
      const std::uint32_t standard_max = saturating_add_u32(static_cast<std::uint32_t>(tip_time), spacing->count());
      if (cur_time > standard_max) {
        min_time = std::clamp(saturating_add_u32(standard_max, 1), min_time, max_time);
        cur_time = std::max(min_time, cur_time);
        expected = expected_at(cur_time);
      } else {
        if (max_time < min_time) platform::panic("assertion failed: min <= max");
        // The current time is at or below the cut here, so the lowered maximum still includes it,
        // and the threshold already computed for that time stays valid.
        max_time = std::clamp(standard_max, min_time, max_time);
        cur_time = std::clamp(cur_time, min_time, max_time);
      }
    }
  }

  response::GetBlockTemplateChainInfo info;
  info.tip_hash = tip_hash;
  info.tip_height = tip_height;
  // Without a tree, or with a tree that has no root, the history root keeps its default value.
  if (history != nullptr) {
    if (const auto root = history->root()) info.chain_history_root = *root;
  }
  info.expected_difficulty = expected;
  info.cur_time = norla_chain::DateTime32(cur_time);
  info.min_time = norla_chain::DateTime32(min_time);
  info.max_time = norla_chain::DateTime32(max_time);
  info.chain_value_pools = pools;
  return info;
}

// Gathers the tip's ancestors and its value pools in separate reads, and joins them only if both
// name the same tip hash.
ReadResult<response::GetBlockTemplateChainInfo> chain_info(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                                          norla_chain::DateTime32 now) {
  std::optional<RelevantChain> relevant;
  ReadError last = ReadError::msg(kEmpty);
  // Makes one attempt more than the retry constant. Any failure is retried, not just a moving tip,
  // and the last error is the one returned.
  for (int attempt = 0; attempt <= FINALIZED_STATE_QUERY_RETRIES && !relevant; ++attempt) {
    auto r = relevant_chain(nfs, db);
    if (r.ok()) {
      relevant = std::move(r).value();
    } else {
      last = std::move(r).error();
    }
  }
  if (!relevant) return platform::err(std::move(last));
  const auto best = nfs.best_chain();
  std::optional<std::pair<Hash, norla_chain::ValueBalance<norla_chain::NonNegative>>> tip_pools;
  // Value pools come from the best non-finalized chain, or from the database when there is no such
  // chain or it is empty.
  if (best && !best->is_empty()) {
    const auto t = best->tip_with_value_balance();
    tip_pools.emplace(t.hash, t.pools);
  } else {
    auto t = db.tip_with_value_pools();
    if (!t.ok()) return platform::err(ReadError::msg(t.error().message()));
    if (t.value()) tip_pools.emplace(t.value()->hash, t.value()->pools);
  }
  if (!tip_pools) return platform::err(ReadError::msg(kEmpty));
  // The tip may have moved after the loop succeeded. This mismatch is not retried; the caller gets
  // the error.
  if (tip_pools->first != relevant->tip_hash) return platform::err(ReadError::msg(kMoving));
  return chain_info_from_relevant_chain(relevant->items, relevant->tip_height, relevant->tip_hash, db.network(),
                                        relevant->history.get(), tip_pools->second, now);
}

// Checks that a header directly follows the best tip and that its time and difficulty fit the
// tip's ancestors. On success it returns the tip's history tree, against which the callers check
// the block's commitment.
ReadResult<std::shared_ptr<const norla_chain::history_tree::HistoryTree>> check_best_tip_header(
    const NonFinalizedState& nfs, const FinalizedDatabase& db, const norla_chain::block::Header& header, Height height) {
  auto extends = [&](const Hash& tip_hash, Height tip_height) {
    const auto next = tip_height.next();
    return header.previous_block_hash == tip_hash && next && *next == height;
  };
  // An early refusal that spares the ancestor walk. A missing tip passes through, and
  // relevant_chain then reports the empty state.
  if (const auto t = tip(nfs.best_chain().get(), db); t && !extends(t->hash, t->height)) {
    return platform::err(ReadError::msg("header does not extend the committed best tip"));
  }
  auto relevant = relevant_chain(nfs, db);
  if (!relevant.ok()) return platform::err(std::move(relevant).error());
  // Repeated because relevant_chain reads the tip itself, and it may have moved since the first
  // test. Everything below relies on this second tip.
  if (!extends(relevant.value().tip_hash, relevant.value().tip_height)) {
    return platform::err(ReadError::msg("header does not extend the committed best tip"));
  }
  if (!header.difficulty_threshold.to_expanded() || !norla_chain::DateTime32::from_datetime(header.time)) {
    return platform::err(ReadError::msg("header has an invalid difficulty threshold or time"));
  }
  auto context = check::DifficultyAdjustmentContext::from_block(header, relevant.value().tip_height, db.network(),
                                                                relevant.value().items);
  auto st = check::check_block_time_and_difficulty(header.difficulty_threshold, std::move(context));
  if (!st.ok()) return platform::err(ReadError{st.error().message(), st.error(), std::nullopt});
  return relevant.value().history;
}

platform::Status<ReadError> check_best_tip_block_commitments(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                                             const norla_chain::block::Block& block) {
  const auto height = block.coinbase_height();
  if (!height) return platform::err(ReadError::msg("block has no coinbase height"));
  const auto nu5 = norla_chain::parameters::network_upgrade_activation_height(norla_chain::parameters::NetworkUpgrade::Nu5,
                                                                              db.network());
  // Refuses networks without an NU5 activation height as well as blocks below it.
  if (!nu5 || height->value < *nu5) return platform::err(ReadError::msg("block is before the NU5 block commitments"));
  auto history = check_best_tip_header(nfs, db, *block.header, *height);
  if (!history.ok()) return platform::err(std::move(history).error());
  auto st = check::block_commitment_is_valid_for_chain_history(block, db.network(), history.value().get());
  if (!st.ok()) return platform::err(ReadError{st.error().message(), st.error(), std::nullopt});
  return {};
}

// Works out the state as it would be after the given block, without committing it, and from that
// the chain information for the block that would follow. The trees_before pointer may be null.
ReadResult<response::SharedMiningCandidate> mining_candidate(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                                             const norla_chain::block::Block& block, norla_chain::DateTime32 now,
                                                             norla_chain::parallel::tree::NoteCommitmentTreeSet* trees_before) {
  const auto& network = db.network();
  // Tested first because the header is dereferenced further down.
  if (!block.header) return platform::err(ReadError::msg("mining candidate request without a block"));
  const auto height = block.coinbase_height();
  if (!height) return platform::err(ReadError::msg("block has no coinbase height"));
  const auto next = height->next();
  if (!next) return platform::err(ReadError::msg(norla_chain::block::height_error_message(norla_chain::block::HeightError::Overflow)));
  // The next block's subsidy would need this block's value pools, which are known only once it is committed.
  if (norla_chain::parameters::nsm_reissuance_active(next->value, network)) {
    return platform::err(ReadError::msg("the next block's subsidy depends on unverified chain value pools"));
  }

  auto history = check_best_tip_header(nfs, db, *block.header, *height);
  if (!history.ok()) return platform::err(std::move(history).error());
  if (auto st = check::block_commitment_is_valid_for_chain_history(block, network, history.value().get()); !st.ok()) {
    return platform::err(ReadError{st.error().message(), st.error(), std::nullopt});
  }

  // The block extends the best tip, so the trees after it are the tip's trees updated with its commitments.
  const auto best = nfs.best_chain();
  auto trees = best && !best->is_empty() ? best->tip_note_commitment_trees() : db.note_commitment_trees_for_tip();
  // Must be taken before the update below, which changes the trees in place.
  const auto before = trees;  // shares the tree nodes
  if (auto st = norla_chain::parallel::tree::note_commitment_trees_update_with_block(trees, block); !st.ok()) {
    const auto e = ValidateContextError::note_commitment_tree_error(st.error());
    return platform::err(ReadError{e.message(), e, std::nullopt});
  }
  const norla_chain::history_tree::TreeRoots roots{trees.velmont->root_node().b, trees.tesmara->root_node().b,
                                                   trees.harvenel->root_node().b};
  auto commitment = norla_chain::block::block_commitment(block, network);
  if (!commitment.ok()) {
    const auto e = ValidateContextError::invalid_block_commitment(commitment.error());
    return platform::err(ReadError{e.message(), e, std::nullopt});
  }
  // Only this kind of commitment is compared with the Velmont root here. The root includes the
  // block's own notes, so the comparison has to follow the tree update.
  if (commitment->kind == norla_chain::parameters::Commitment::Kind::FinalVelmontRoot && commitment->bytes != roots.velmont) {
    return platform::err(ReadError::msg("block commits to another Velmont note commitment tree root"));
  }

  // A private copy: the state's tree stays as it is.
  auto after = history.value() ? std::make_shared<norla_chain::history_tree::HistoryTree>(*history.value())
                               : std::make_shared<norla_chain::history_tree::HistoryTree>();
  // The tree must include this block before its root is used, since the chain information
  // describes the block after it.
  if (auto st = after->push(network, block, roots); !st.ok()) {
    const auto e = ValidateContextError::history_tree_error(
        std::make_shared<const norla_chain::history_tree::HistoryTreeError>(st.error()));
    return platform::err(ReadError{e.message(), e, std::nullopt});
  }

  // The block's own difficulty and time, then its parent's and the parent's ancestors'.
  const auto window = norla_chain::parameters::averaging_window_for_height(network, next->value);
  std::vector<ContextItem> relevant;
  relevant.reserve(window + POW_MEDIAN_BLOCK_SPAN);
  relevant.emplace_back(block.header->difficulty_threshold, block.header->time);
  // One ancestor fewer than the full span, as the block itself fills the first place. With a
  // window of 17 and a span of 11, that would be the block and up to 27 ancestors.
  for (const auto& header : ancestor_headers(nfs, db, block.header->previous_block_hash, window + POW_MEDIAN_BLOCK_SPAN - 1))
    relevant.emplace_back(header->difficulty_threshold, header->time);
  // The candidate stands in as the tip. Its value pools are passed as a default balance because
  // they are not known yet, which is why a next subsidy that depends on them was refused above.
  auto info = chain_info_from_relevant_chain(relevant, *height, block.hash(), network, after.get(), {}, now);
  if (!info.ok()) return platform::err(std::move(info).error());

  auto candidate = std::make_shared<response::MiningCandidateInfo>();
  candidate->parent_hash = block.header->previous_block_hash;
  candidate->chain_info = std::move(info).value();
  candidate->note_commitment_trees = std::move(trees);
  candidate->history_tree = std::move(after);
  // Written only once everything has succeeded, so a failed call leaves the caller's trees
  // untouched.
  if (trees_before != nullptr) *trees_before = before;
  return response::SharedMiningCandidate(std::move(candidate));
}

// Average work per second over num_blocks blocks ending at the start hash. Say num_blocks is 2 and
// the headers, newest first, have work 1000, 2000 and 3000 at times 200, 150 and 100: the oldest's
// work is dropped, leaving 3000 over 100 seconds, a rate of 30.
std::optional<unsigned __int128> solution_rate(const NonFinalizedState& nfs, const FinalizedDatabase& db,
                                               std::size_t num_blocks, const Hash& start) {
  // Adding one to the largest size would wrap to 0 and fetch no headers.
  const std::size_t count = num_blocks == std::numeric_limits<std::size_t>::max() ? num_blocks : num_blocks + 1;
  const auto headers = ancestor_headers(nfs, db, start, count);
  if (headers.empty()) return std::nullopt;
  std::int64_t min_time = unix_seconds(headers.front()->time);
  std::int64_t max_time = min_time;
  // Every header's work counts except the oldest's: num_blocks blocks were mined in the time the
  // num_blocks + 1 headers span.
  unsigned __int128 total = 0;
  unsigned __int128 last = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto t = unix_seconds(headers[i]->time);
    // Block times need not rise with height, so the span is taken from the smallest and largest
    // times rather than from the two end headers.
    min_time = std::min(min_time, t);
    max_time = std::max(max_time, t);
    const auto work = headers[i]->difficulty_threshold.to_work();
    if (!work) platform::panic("work has already been validated");
    total += work->as_u128();
    last = work->as_u128();
  }
  total -= last;  // the extra header only marks when mining of the window began
  const std::int64_t duration = max_time - min_time;
  // A single header, or headers that all share one time, span no time; returning nothing here also
  // avoids a division by zero.
  if (duration <= 0) return std::nullopt;
  return total / static_cast<unsigned __int128>(duration);
}

}  // namespace norla_state::service::read
