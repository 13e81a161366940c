#pragma once
// A regtest chain whose Velmont and Tesmara trees cross subtree boundaries without 65,536 real notes: after
// some commits the stored tree (and the trees handed to the next commit) is replaced by a frontier that
// sits just below a boundary, so the next block's few notes complete a subtree.
#include <optional>
#include <vector>

#include "norla_state_test_support/finalized_chain_support.hpp"

namespace subtree_test {

using namespace finalized_test;
namespace tree = norla_chain::parallel::tree;

// A tree of `size` leaves whose frontier holds arbitrary canonical nodes; its root is cached so that it
// is stored as a commit stores it.
template <class Tree>
Tree tree_of_size(std::uint64_t size) {
  using Node = typename Tree::Node;
  const incrementalmerkletree::Position pos(size - 1);
  std::vector<Node> ommers(pos.past_ommer_count(), Node::empty_root(incrementalmerkletree::Level(3)));
  auto f = Tree::Frontier::from_parts(pos, Node::empty_root(incrementalmerkletree::Level(1)), std::move(ommers));
  if (!f.ok()) std::abort();
  Tree t(std::move(*f));
  (void)t.root_node();
  return t;
}

// One transaction with `velmont` Velmont outputs and `tesmara` Tesmara actions, moving no value.
inline tx::TransactionData shielded(std::uint64_t seed, std::size_t velmont, std::size_t tesmara) {
  tx_fixtures::Rng r(seed);
  tx::TransactionData d;
  d.version = tx::TxVersion::v5();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu6;
  if (velmont) d.velmont_bundle = tx_fixtures::velmont(r, 0, velmont, 0);
  if (tesmara)
    d.tesmara_bundle = tx_fixtures::action_bundle(r, tesmara, tx::ActionPool::Tesmara, 1, tx::Flags{true, true, true}, 0);
  d.expiry_height = 2'000'000;
  return d;
}

// Leaves still missing from the current subtree before a block, per pool (none: leave the tree as is).
struct Step {
  std::optional<std::uint64_t> velmont_left, tesmara_left;
  std::size_t velmont_notes = 0, tesmara_notes = 0;
};

// Heights 1 to 4. Before height 1 both trees are three (Velmont) and two (Tesmara) leaves short of
// subtree 0, which the block's five and four notes complete in the middle of the block; before height 2
// they are two and one short of subtree 1, which height 2 completes with its last note; height 3 adds no
// notes; height 4 starts subtree 2, which stays partial.
inline const std::vector<Step>& steps() {
  static const std::vector<Step> s = {
      {3, 2, 5, 4},
      {2, 1, 2, 1},
      {std::nullopt, std::nullopt, 0, 0},
      {std::nullopt, std::nullopt, 1, 1},
  };
  return s;
}

// Replaces the stored trees at `h` (and the trees the next commit starts from).
inline void replace_trees(const fs::FinalizedDatabase& db, Height h, fs::NoteCommitmentTrees& trees, const Step& s) {
  fs::StateWriteBatch batch;
  const auto& sdb = db.db();
  if (s.velmont_left) {
    const std::uint64_t index = trees.velmont->subtree_index() ? *trees.velmont->subtree_index() + 1u : 1u;
    auto t = std::make_shared<fs::VelmontTree>(tree_of_size<fs::VelmontTree>(index * 65536 - *s.velmont_left));
    batch.put(fs::expect_column_family(sdb, "velmont_note_commitment_tree"), h, *t);
    trees.velmont = t;
  }
  if (s.tesmara_left) {
    const std::uint64_t index = trees.tesmara->subtree_index() ? *trees.tesmara->subtree_index() + 1u : 1u;
    auto t = std::make_shared<fs::TesmaraTree>(tree_of_size<fs::TesmaraTree>(index * 65536 - *s.tesmara_left));
    batch.put(fs::expect_column_family(sdb, "tesmara_note_commitment_tree"), h, *t);
    trees.tesmara = t;
  }
  trees.velmont_subtree.reset();
  trees.tesmara_subtree.reset();
  if (!sdb.apply_batch(std::move(batch)).ok()) std::abort();
}

// Commits genesis and heights 1 to 4 on an open state.
inline void commit_subtree_chain(fs::FinalizedState& state) {
  constexpr const char* source = "commit checkpoint-verified request";
  auto genesis = norla_chain::block::regtest_genesis_block();
  auto r = state.commit_finalized_block(checkpoint(genesis, 0), std::nullopt, source);
  if (!r.ok()) std::abort();
  auto trees = r->second;
  auto parent = genesis->hash();
  for (std::uint32_t h = 1; h <= steps().size(); ++h) {
    const Step& s = steps()[h - 1];
    replace_trees(state.db(), Height(h - 1), trees, s);
    std::vector<tx::TransactionData> txs = {coinbase(h, {out(0, {0x51})})};
    if (s.velmont_notes || s.tesmara_notes) txs.push_back(shielded(100 + h, s.velmont_notes, s.tesmara_notes));
    auto b = make_block(parent, std::move(txs), state.db().finalized_history_tree().get(), state.network());
    auto c = state.commit_finalized_block(checkpoint(b, h), trees, source);
    if (!c.ok()) std::abort();
    trees = c->second;
    parent = b->hash();
  }
}

// Every stored record of a subtree family, raw.
inline std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> records(
    const fs::FinalizedDatabase& db, const char* family) {
  std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> out;
  auto it = db.db().iterate_range_raw(fs::expect_column_family(db.db(), family), fs::KeyRange::all(), false);
  while (it.next()) out.emplace_back(std::vector<std::uint8_t>(it.key().begin(), it.key().end()),
                                     std::vector<std::uint8_t>(it.value().begin(), it.value().end()));
  return out;
}

inline void remove_records(const fs::FinalizedDatabase& db) {
  fs::StateWriteBatch batch;
  for (const char* family : {"velmont_note_commitment_subtree", "tesmara_note_commitment_subtree"})
    batch.delete_range_raw(fs::expect_column_family(db.db(), family), std::vector<std::uint8_t>{},
                           std::vector<std::uint8_t>(3, 0xFF));
  if (!db.db().apply_batch(std::move(batch)).ok()) std::abort();
}

}  // namespace subtree_test
