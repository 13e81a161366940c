// Shielded anchor checks.
#include "norla_state/service/check/anchors.hpp"

#include <atomic>
#include <mutex>

#include <tbb/parallel_for.h>

#include "norla_state/service/finalized_state/disk_db/typed_access.hpp"
#include "platform/log.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::service::check {

using norla_chain::transaction::Hash;
using norla_chain::transaction::Transaction;
using K = ValidateContextError::Kind;

// Checks that the anchors in transactions name note commitment trees known to the given chain or
// the finalized database. Velmont, tesmara and harvenel anchors are looked up directly. Mulvec
// anchors take two steps: the fetch functions collect the trees into a map, then the check
// functions replay the joinsplits against it, since a joinsplit may build on an earlier one in its
// transaction. Block functions apply the transaction functions across a block, and the last
// function runs both kinds of check on one transaction. A null chain means that just the finalized
// database is searched.
platform::Status<ValidateContextError> tx_shielded_anchors_refer_to_final_treestates(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* chain,
    const Transaction& tx, const Hash& hash, std::optional<std::size_t> index, std::optional<Height> height) {
  const auto& d = tx.data();
  if (d.velmont_bundle) {
    std::vector<std::array<std::uint8_t, 32>> seen;
    for (const auto& s : d.velmont_bundle->shielded_spends) {
      // Spends in a bundle often share an anchor, so a repeated one is not looked up again.
      if (std::find(seen.begin(), seen.end(), s.anchor) != seen.end()) continue;
      seen.push_back(s.anchor);
      if (chain != nullptr && chain->contains_velmont_anchor(s.anchor)) continue;
      if (finalized.velmont_anchor_exists(s.anchor)) continue;
      return platform::err(ValidateContextError::unknown_anchor(K::UnknownVelmontAnchor, s.anchor, height, index, hash));
    }
  }
  // Unlike velmont spends, the actions share one anchor for the bundle. A bundle without actions
  // has nothing to prove, so its anchor is not checked.
  if (d.tesmara_bundle && !d.tesmara_bundle->actions().empty()) {
    const auto& a = d.tesmara_bundle->anchor();
    if (!(chain != nullptr && chain->contains_tesmara_anchor(a)) && !finalized.tesmara_anchor_exists(a))
      return platform::err(ValidateContextError::unknown_anchor(K::UnknownTesmaraAnchor, a, height, index, hash));
  }
  if (d.harvenel_bundle && !d.harvenel_bundle->actions().empty()) {
    const auto& a = d.harvenel_bundle->anchor();
    if (!(chain != nullptr && chain->contains_harvenel_anchor(a)) && !finalized.harvenel_anchor_exists(a))
      return platform::err(ValidateContextError::unknown_anchor(K::UnknownHarvenelAnchor, a, height, index, hash));
  }
  return {};
}

// Covers harvenel anchors too, since it runs the full shielded check. It goes in block order and
// returns the first failure.
platform::Status<ValidateContextError> block_velmont_tesmara_anchors_refer_to_final_treestates(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* chain,
    const SemanticallyVerifiedBlock& prepared) {
  const platform::log::Span span = platform::log::info_span("norla_state::service::check", "block_velmont_tesmara_anchors_refer_to_final_treestates");
  const platform::log::SpanGuard entered = span.enter();
  const auto& txs = prepared.block->transactions;
  const auto& hashes = *prepared.transaction_hashes;
  // Bounds the index by the shorter list, so neither is read past its end.
  const std::size_t n = std::min(txs.size(), hashes.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto st = tx_shielded_anchors_refer_to_final_treestates(finalized, chain, *txs[i], hashes[i],
                                                            i, prepared.height);
    if (!st.ok()) return st;
  }
  return {};
}

// Adds the trees this transaction's joinsplits name to `out`, trying the chain before the
// database. An anchor found in neither is left out without an error, because it may be the root
// produced by an earlier joinsplit; the later check decides.
void tx_fetch_mulvec_final_treestates(const finalized_state::FinalizedDatabase& finalized,
                                      const non_finalized_state::Chain* chain, const Transaction& tx,
                                      MulvecTreestates& out) {
  const auto& m = tx.data().mulvec_bundle;
  if (!m) return;
  for (const auto& js : m->joinsplits) {
    // Anchors fetched for earlier transactions in the block are reused, which saves a database
    // read.
    if (out.count(js.anchor) != 0) continue;
    if (chain != nullptr) {
      if (const auto* tree = chain->mulvec_trees_by_anchor.find(js.anchor)) {
        out.emplace(js.anchor, *tree);
        continue;
      }
    }
    if (auto t = finalized.mulvec_tree_by_anchor(js.anchor)) out.emplace(js.anchor, std::move(t));
  }
}

MulvecTreestates block_fetch_mulvec_final_treestates(const finalized_state::FinalizedDatabase& finalized,
                                                     const non_finalized_state::Chain* chain,
                                                     const SemanticallyVerifiedBlock& prepared) {
  const platform::log::Span span = platform::log::info_span("norla_state::service::check", "block_fetch_mulvec_final_treestates");
  const platform::log::SpanGuard entered = span.enter();
  MulvecTreestates out;
  for (const auto& t : prepared.block->transactions) tx_fetch_mulvec_final_treestates(finalized, chain, *t, out);
  return out;
}

// Replays the joinsplits in order and keeps the tree that results from each one but the last. For
// example, if the first joinsplit starts from known root A and its commitments lead to root B, the
// second may name A or B. Naming B in the first fails, as that tree does not exist yet.
platform::Status<ValidateContextError> tx_mulvec_anchors_refer_to_treestates(const MulvecTreestates& treestates,
                                                                            const Transaction& tx, const Hash& hash,
                                                                            std::optional<std::size_t> index,
                                                                            std::optional<Height> height) {
  const auto& m = tx.data().mulvec_bundle;
  if (!m) return {};
  // Local to the call, so a tree made inside one transaction is not visible to another.
  MulvecTreestates interstitial;
  const auto& js = m->joinsplits;
  for (std::size_t k = 0; k < js.size(); ++k) {
    std::shared_ptr<const non_finalized_state::MulvecTree> tree;
    if (auto it = interstitial.find(js[k].anchor); it != interstitial.end()) {
      tree = it->second;
    } else if (auto f = treestates.find(js[k].anchor); f != treestates.end()) {
      tree = f->second;
    } else {
      return platform::err(
          ValidateContextError::unknown_anchor(K::UnknownMulvecAnchor, js[k].anchor, height, index, hash));
    }
    // No later joinsplit can name the last one's result, so the costly copy, appends and root are
    // skipped.
    if (k + 1 == js.size()) break;
    // Works on a copy, because the source tree is shared and other joinsplits or threads may be
    // reading it.
    auto next = std::make_shared<non_finalized_state::MulvecTree>(*tree);
    for (const auto& cm : js[k].commitments)
      if (!next->append(cm).ok())
        return platform::err(ValidateContextError::note_commitment_tree_error(
            {norla_chain::parallel::tree::NoteCommitmentTreeError::Kind::Mulvec}));
    const auto root = next->root();
    interstitial[root] = std::move(next);
  }
  return {};
}

platform::Status<ValidateContextError> block_mulvec_anchors_refer_to_treestates(
    const MulvecTreestates& treestates, const norla_chain::block::Block& block, const std::vector<Hash>& hashes,
    Height height) {
  const platform::log::Span span = platform::log::info_span("norla_state::service::check", "block_mulvec_anchors_refer_to_treestates", {{"height", height.value}});
  const platform::log::SpanGuard entered = span.enter();
  const auto& txs = block.transactions;
  const std::size_t n = std::min(txs.size(), hashes.size());
  // Small blocks are not worth splitting up. With no fetched trees, the first joinsplit met fails
  // at once, so the plain loop suffices there too.
  if (treestates.empty() || n < 16) {
    for (std::size_t i = 0; i < n; ++i) {
      auto st = tx_mulvec_anchors_refer_to_treestates(treestates, *txs[i], hashes[i], i, height);
      if (!st.ok()) return st;
    }
    return {};
  }
  std::atomic<bool> stop{false};
  platform::Mutex mu;
  std::optional<ValidateContextError> first GUARDED_BY(mu);
  // Starts at n, above every valid index, so the first failure recorded replaces it.
  std::size_t first_index = n;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 8), [&](const tbb::blocked_range<std::size_t>& r) {
    // The flag merely saves work, so relaxed order is enough; the error itself is passed under the
    // mutex.
    for (std::size_t i = r.begin(); i != r.end() && !stop.load(std::memory_order_relaxed); ++i) {
      auto st = tx_mulvec_anchors_refer_to_treestates(treestates, *txs[i], hashes[i], i, height);
      if (!st.ok()) {
        platform::MutexLock g(mu);
        // When several threads fail, the lowest index recorded wins. If 40 is stored and 12 comes
        // next, 12 replaces it; in the other order, 12 stays.
        if (i < first_index) {
          first_index = i;
          first = std::move(st).error();
        }
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  // parallel_for returns after its tasks have ended, so nothing else touches this value now.
  if (first) return platform::err(std::move(*first));
  return {};
}

// Checks one transaction outside a block, so errors carry no index or height. The shielded check
// goes first, and its failure saves fetching the mulvec trees.
platform::Status<ValidateContextError> tx_anchors_refer_to_final_treestates(
    const finalized_state::FinalizedDatabase& finalized, const non_finalized_state::Chain* best_chain,
    const Transaction& tx, const Hash& hash) {
  auto st = tx_shielded_anchors_refer_to_final_treestates(finalized, best_chain, tx, hash, std::nullopt, std::nullopt);
  if (!st.ok()) return st;
  if (!tx.data().mulvec_bundle) return {};
  MulvecTreestates trees;
  tx_fetch_mulvec_final_treestates(finalized, best_chain, tx, trees);
  return tx_mulvec_anchors_refer_to_treestates(trees, tx, hash, std::nullopt, std::nullopt);
}

}  // namespace norla_state::service::check
