/*
 * Connects the velmont note commitment tree to the hashing in velmont_crypto and to the batch
 * insertion code. Nodes hold their value as bytes, which go to the hash functions directly and
 * become field elements only when a root is handed out. Batches are inserted into a copy of the
 * frontier that replaces the tree's own on success. The legacy functions convert the tree to an
 * older layout and back, carrying the cached root along.
 */
#include "norla_chain/velmont/tree.hpp"

#include "velmont_crypto/pedersen.hpp"

namespace norla_chain::velmont::tree {

Node Node::from_crypto(const velmont_crypto::Node& n) { return Node{n.repr}; }
Node Node::combine(incrementalmerkletree::Level level, const Node& left, const Node& right) {
  return from_base(velmont_crypto::merkle_combine(level.value(), left.b, right.b));
}
Node Node::empty_leaf() { return from_crypto(velmont_crypto::velmont_empty_leaf()); }
Node Node::empty_root(incrementalmerkletree::Level h) { return from_crypto(velmont_crypto::velmont_empty_root(h.value())); }
std::string Node::debug_string() const { return velmont_crypto::Node{b}.debug_string(); }

namespace {
// Panics if the bytes do not encode a field element, so it is meant for computed nodes and not for
// raw input.
ternak::TernakBase node_to_base(const Node& n) {
  auto x = ternak::ternak_base_from_bytes(n.b);
  if (!x) platform::panic(kInvalidRoot);
  return *x;
}
}  // namespace

ternak::TernakBase NoteCommitmentTree::root() const { return node_to_base(root_node()); }

// Unlike root(), returns nullopt when no root is cached.
std::optional<ternak::TernakBase> NoteCommitmentTree::cached_root() const {
  auto c = cached_root_node();
  if (!c) return std::nullopt;
  return node_to_base(*c);
}

platform::Result<parallel::batch_frontier::CompletedSubtree<Node>, incrementalmerkletree::FrontierFailure>
velmont_batch_insert(incrementalmerkletree::Frontier<Node, kDepth>& f, std::span<const Node> leaves) {
  return parallel::batch_frontier::batch_insert(f, leaves, parallel::batch_frontier::HalvingReducer<Node>{});
}

platform::Result<parallel::batch_frontier::CompletedSubtree<Node>, TreeFullError> velmont_append_batch(
    NoteCommitmentTree& t, std::span<const Node> leaves) {
  // A copy, so a batch that does not fit returns TreeFullError with t unchanged.
  auto f = t.frontier();
  auto r = velmont_batch_insert(f, leaves);
  if (!r) return platform::err(TreeFullError{});
  // An empty batch leaves the size equal, and the tree then keeps its present frontier.
  if (f.tree_size() != t.size()) t.replace_frontier(std::move(f));
  (void)t.root_node();
  return std::move(r).value();
}

namespace legacy {
LegacyNoteCommitmentTree to_legacy(const NoteCommitmentTree& t) {
  return {parallel::tree::frontier_to_legacy(t.frontier()), t.cached_root()};
}
NoteCommitmentTree from_legacy(const LegacyNoteCommitmentTree& l) {
  std::optional<Node> root;
  // Without a cached root the optional stays empty, so the rebuilt tree is not given a made-up
  // one.
  if (l.cached_root) root = Node::from_base(*l.cached_root);
  return NoteCommitmentTree(parallel::tree::frontier_from_legacy<Node, kDepth>(l.inner), root);
}
}  // namespace legacy

}  // namespace norla_chain::velmont::tree
