#pragma once
// The forms in which a note commitment tree leaves the process: the legacy record that the state stores
// (a `Right` leaf carries the left sibling that the in-memory frontier keeps as its first ommer) and the
// serialized commitment tree of the RPC (left, right and 31 optional parents).
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "norla_chain/parallel/tree_core.hpp"
#include "norla_chain/serialization/compact_size.hpp"

namespace norla_chain::parallel::tree {

template <class H>
struct LegacyLeaf {
  enum class Case : std::uint8_t { Left = 0, Right = 1 };
  Case kind = Case::Left;
  H left{};                  // Left: the leaf; Right: the leaf's left sibling
  std::optional<H> right;    // Right only: the leaf
  friend bool operator==(const LegacyLeaf&, const LegacyLeaf&) = default;
};

template <class H>
struct LegacyNonEmptyFrontier {
  std::uint64_t position = 0;
  LegacyLeaf<H> leaf;
  std::vector<H> ommers;
  friend bool operator==(const LegacyNonEmptyFrontier&, const LegacyNonEmptyFrontier&) = default;
};

// Record name "NoteCommitmentTree"; fields `inner`, `cached_root`.
template <class H, class Root>
struct LegacyNoteCommitmentTree {
  std::optional<LegacyNonEmptyFrontier<H>> inner;
  std::optional<Root> cached_root;
  friend bool operator==(const LegacyNoteCommitmentTree&, const LegacyNoteCommitmentTree&) = default;
};

inline constexpr const char* kLegacyFrontierInvariant =
    "We should be able to construct a frontier from parts given legacy frontier is not empty";

template <class H, std::uint8_t D>
std::optional<LegacyNonEmptyFrontier<H>> frontier_to_legacy(const incrementalmerkletree::Frontier<H, D>& f) {
  const auto& ne = f.value();
  if (!ne) return std::nullopt;
  LegacyNonEmptyFrontier<H> l;
  l.position = ne->position().value();
  std::vector<H> ommers = ne->ommers();
  if (l.position & 1) {
    BRELM_ASSERT(!ommers.empty(), "index out of bounds: the len is 0 but the index is 0");
    l.leaf.kind = LegacyLeaf<H>::Case::Right;
    l.leaf.left = ommers.front();
    l.leaf.right = ne->leaf();
    ommers.erase(ommers.begin());
  } else {
    l.leaf.left = ne->leaf();
  }
  l.ommers = std::move(ommers);
  return l;
}

// Refused parts are a broken invariant of stored data (panic with kLegacyFrontierInvariant).
template <class H, std::uint8_t D>
incrementalmerkletree::Frontier<H, D> frontier_from_legacy(const std::optional<LegacyNonEmptyFrontier<H>>& l) {
  if (!l) return {};
  std::vector<H> ommers = l->ommers;
  H leaf = l->leaf.left;
  if (l->leaf.kind == LegacyLeaf<H>::Case::Right) {
    BRELM_ASSERT(l->leaf.right.has_value(), kLegacyFrontierInvariant);
    ommers.insert(ommers.begin(), l->leaf.left);
    leaf = *l->leaf.right;
  }
  auto f = incrementalmerkletree::Frontier<H, D>::from_parts(incrementalmerkletree::Position(l->position), leaf,
                                                             std::move(ommers));
  if (!f) platform::panic(kLegacyFrontierInvariant);
  return std::move(f).value();
}

// Left, right, CompactSize count and the parents; each node optional (0, or 1 and its 32 bytes).
template <class H, std::uint8_t D>
std::vector<std::uint8_t> serialized_commitment_tree(const incrementalmerkletree::Frontier<H, D>& f) {
  std::vector<std::uint8_t> out;
  VecWriter w(out);
  auto put = [&](const std::optional<H>& n) {
    bool ok = static_cast<bool>(w.write_u8(n ? 1 : 0));
    if (n) ok = ok && static_cast<bool>(w.write_all(n->bytes()));
    if (!ok) platform::panic("serializable tree");
  };
  const auto& ne = f.value();
  if (!ne) {
    put(std::nullopt);
    put(std::nullopt);
    if (!static_cast<bool>(write_compact_size_raw(w, 0))) platform::panic("serializable tree");
    return out;
  }
  std::uint64_t pos = ne->position().value();
  const auto& om = ne->ommers();
  std::size_t k = 0;
  if (pos & 1) {
    if (om.empty()) platform::panic("An ommer must exist if the frontier position is odd");
    put(om[0]);
    put(ne->leaf());
    k = 1;
  } else {
    put(ne->leaf());
    put(std::nullopt);
  }
  if (!static_cast<bool>(write_compact_size_raw(w, D - 1))) platform::panic("serializable tree");
  for (unsigned i = 1; i < D; ++i) {
    if (((pos >> i) & 1) && k < om.size())
      put(om[k++]);
    else
      put(std::nullopt);
  }
  return out;
}

}  // namespace norla_chain::parallel::tree
