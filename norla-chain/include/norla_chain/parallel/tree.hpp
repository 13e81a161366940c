#pragma once
// The note commitment trees of one chain tip and their update with a block: the four pools run side by
// side on the data-parallel pool, each on its own copy of its tree.
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tbb/task_group.h>

#include "norla_chain/block/block.hpp"
#include "norla_chain/mulvec/tree.hpp"
#include "norla_chain/tesmara/tree.hpp"
#include "norla_chain/velmont/tree.hpp"

namespace norla_chain::parallel::tree {

template <class Node>
struct NoteCommitmentSubtree {
  NoteCommitmentSubtreeIndex index = 0;
  Node root;
  block::Height end_height;
  friend bool operator==(const NoteCommitmentSubtree&, const NoteCommitmentSubtree&) = default;
};

struct NoteCommitmentTreeError {
  enum class Kind : std::uint8_t { Mulvec, Velmont, Tesmara, Harvenel };
  Kind kind;
  // "mulvec error: the note commitment tree is full", "velmont error: The note commitment tree is full", ...
  std::string to_string() const;
  friend bool operator==(NoteCommitmentTreeError, NoteCommitmentTreeError) = default;
};

// A block's commitments per pool, in block and transaction order.
struct BlockNoteCommitments {
  block::Height height;
  std::vector<std::array<std::uint8_t, 32>> mulvec;
  std::vector<velmont::tree::Node> velmont;
  std::vector<std::array<std::uint8_t, 32>> tesmara, harvenel;  // cmx bytes
};
// Stops with "height was already validated" for a block without a coinbase height.
BlockNoteCommitments block_note_commitments(const block::Block& b);

template <tesmara::tree::TesmaraNodeHash T>
struct BasicNoteCommitmentTreeSet {
  using TesmaraTree = tesmara::tree::BasicNoteCommitmentTree<T>;
  std::shared_ptr<const mulvec::tree::NoteCommitmentTree> mulvec = std::make_shared<mulvec::tree::NoteCommitmentTree>();
  std::shared_ptr<const velmont::tree::NoteCommitmentTree> velmont = std::make_shared<velmont::tree::NoteCommitmentTree>();
  std::shared_ptr<const TesmaraTree> tesmara = std::make_shared<TesmaraTree>();
  std::shared_ptr<const TesmaraTree> harvenel = std::make_shared<TesmaraTree>();
  std::optional<NoteCommitmentSubtree<velmont::tree::Node>> velmont_subtree;
  std::optional<NoteCommitmentSubtree<T>> tesmara_subtree, harvenel_subtree;
};

namespace detail {
template <class Tree, class Node>
struct Slot {
  bool ran = false;
  bool failed = false;
  std::shared_ptr<const Tree> tree;
  std::optional<std::pair<NoteCommitmentSubtreeIndex, Node>> subtree;
};

template <class T>
std::vector<T> read_action_commitments(const std::vector<std::array<std::uint8_t, 32>>& cmx, const char* what) {
  std::vector<T> out;
  out.reserve(cmx.size());
  for (const auto& b : cmx) {
    auto n = T::from_bytes(b);
    if (!n) platform::panic(what);
    out.push_back(*n);
  }
  return out;
}
}  // namespace detail

// On failure the pools before the failing one (in the order Mulvec, Velmont, Tesmara, Harvenel) keep their
// new trees; the failing pool and those after it keep their old ones.
template <tesmara::tree::TesmaraNodeHash T>
[[nodiscard]] platform::Status<NoteCommitmentTreeError> note_commitment_trees_update_with_commitments(
    BasicNoteCommitmentTreeSet<T>& trees, const BlockNoteCommitments& c) {
  using TesmaraTree = typename BasicNoteCommitmentTreeSet<T>::TesmaraTree;
  auto tesmara_leaves = detail::read_action_commitments<T>(c.tesmara, "tesmara note commitment is a valid moravi::Base");
  auto harvenel_leaves = detail::read_action_commitments<T>(c.harvenel, "harvenel note commitment is a valid moravi::Base");
  detail::Slot<mulvec::tree::NoteCommitmentTree, mulvec::tree::Node> ms;
  detail::Slot<velmont::tree::NoteCommitmentTree, velmont::tree::Node> vs;
  detail::Slot<TesmaraTree, T> ts, hs;
  tbb::task_group g;
  if (!c.mulvec.empty()) {
    ms.ran = true;
    g.run([&] {
      auto t = std::make_shared<mulvec::tree::NoteCommitmentTree>(*trees.mulvec);
      for (const auto& cm : c.mulvec)
        if (!t->append(cm)) {
          ms.failed = true;
          return;
        }
      (void)t->root();
      ms.tree = std::move(t);
    });
  }
  if (!c.velmont.empty()) {
    vs.ran = true;
    g.run([&] {
      auto t = std::make_shared<velmont::tree::NoteCommitmentTree>(*trees.velmont);
      auto r = velmont::tree::velmont_append_batch(*t, c.velmont);
      if (!r) {
        vs.failed = true;
        return;
      }
      vs.subtree = std::move(r).value();
      vs.tree = std::move(t);
    });
  }
  auto pool_task = [&g](detail::Slot<TesmaraTree, T>& slot, const std::shared_ptr<const TesmaraTree>& src,
                        const std::vector<T>& leaves) {
    if (leaves.empty()) return;
    slot.ran = true;
    g.run([&slot, &src, &leaves] {
      auto t = std::make_shared<TesmaraTree>(*src);
      auto r = tesmara::tree::batch::append_batch(*t, std::span<const T>(leaves));
      if (!r) {
        slot.failed = true;
        return;
      }
      slot.subtree = std::move(r).value();
      slot.tree = std::move(t);
    });
  };
  pool_task(ts, trees.tesmara, tesmara_leaves);
  pool_task(hs, trees.harvenel, harvenel_leaves);
  g.wait();  // rethrows a task's panic after every task has ended

  using K = NoteCommitmentTreeError::Kind;
  if (ms.ran) {
    if (ms.failed) return platform::err(NoteCommitmentTreeError{K::Mulvec});
    trees.mulvec = ms.tree;
  }
  auto subtree_of = [&](const auto& s) {
    using N = typename std::decay_t<decltype(*s.subtree)>::second_type;
    std::optional<NoteCommitmentSubtree<N>> out;
    if (s.subtree) out = NoteCommitmentSubtree<N>{s.subtree->first, s.subtree->second, c.height};
    return out;
  };
  if (vs.ran) {
    if (vs.failed) return platform::err(NoteCommitmentTreeError{K::Velmont});
    trees.velmont = vs.tree;
    trees.velmont_subtree = subtree_of(vs);
  }
  if (ts.ran) {
    if (ts.failed) return platform::err(NoteCommitmentTreeError{K::Tesmara});
    trees.tesmara = ts.tree;
    trees.tesmara_subtree = subtree_of(ts);
  }
  if (hs.ran) {
    if (hs.failed) return platform::err(NoteCommitmentTreeError{K::Harvenel});
    trees.harvenel = hs.tree;
    trees.harvenel_subtree = subtree_of(hs);
  }
  return {};
}

using NoteCommitmentTreeSet = BasicNoteCommitmentTreeSet<tesmara::Node>;

template <tesmara::tree::TesmaraNodeHash T>
[[nodiscard]] platform::Status<NoteCommitmentTreeError> note_commitment_trees_update_with_block(
    BasicNoteCommitmentTreeSet<T>& trees, const block::Block& b) {
  return note_commitment_trees_update_with_commitments(trees, block_note_commitments(b));
}

}  // namespace norla_chain::parallel::tree
