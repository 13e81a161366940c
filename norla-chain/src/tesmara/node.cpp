#include "norla_chain/tesmara/node.hpp"

#include <algorithm>

#include "corvantile/corvantile.hpp"
#include "tesmara/tree.hpp"
#include "corvantile/tables.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_chain::tesmara {

std::optional<Node> Node::from_bytes(const std::array<std::uint8_t, 32>& bytes) {
  auto v = marso_curves::Fp::from_bytes(bytes);
  if (!v.has_value_vartime()) return std::nullopt;
  return Node{v.value, bytes};
}

namespace {

// For each level below the root, the hash's fixed last words when the right node is that level's empty root
// (as on every level of a frontier's root above its last leaf's ommers).
const std::array<std::optional<corvantile::FixedTail>, 32>& empty_right_tails() {
  static const auto tails = [] {
    std::array<std::optional<corvantile::FixedTail>, 32> t;
    const auto& empty = tesmara_empty_roots_table();
    for (std::uint8_t level = 0; level < 32; ++level) {
      const corvantile::NodeMessage m = corvantile::merkle_crh_message(level, marso_curves::Fp::zero(), empty[32 - level].x);
      t[level] = corvantile::build_fixed_tail(corvantile::corvantile_tables(),
                                              std::span(m).subspan(corvantile::kNodeRightOnlyFrom), m.size());
    }
    return t;
  }();
  return tails;
}

}  // namespace

// Tree nodes are public chain data: the variable-time walk of the batched form (one inversion at the end)
// instead of the constant-time one, the same value (0 when the hash has no point). With an empty subtree's
// root on the right the walk adds that root's words' sum at once.
Node Node::combine(incrementalmerkletree::Level level, const Node& left, const Node& right) {
  const corvantile::NodeMessage m = corvantile::merkle_crh_message(level.value(), left.x, right.x);
  if (level.value() < 32 && right.b == tesmara_empty_roots_table()[32 - level.value()].b) {
    if (const auto& tail = empty_right_tails()[level.value()])
      return from_fp(corvantile::hash_with_fixed_tail(0, m, *tail).value);
  }
  const auto r = corvantile::batch_hash_with_tables(0, m, corvantile::kNodeWords);
  if (r.size() != 1) platform::panic("one output per node pair");
  return from_fp(r.front().value);
}

void Node::combine_layer(std::uint8_t level, std::span<const Node> nodes, std::span<Node> out) {
  if (nodes.size() != 2 * out.size()) platform::panic("one output per node pair");
  std::vector<std::uint16_t> words;
  words.reserve(out.size() * corvantile::kNodeWords);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto m = corvantile::merkle_crh_message(level, nodes[2 * i].x, nodes[2 * i + 1].x);
    words.insert(words.end(), m.begin(), m.end());
  }
  auto r = corvantile::batch_hash_with_tables(0, words, corvantile::kNodeWords);
  if (r.size() != out.size()) platform::panic("one output per node pair");
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = from_fp(r[i].value);  // value is 0 when absent
}

Node Node::empty_leaf() { return from_fp(::tesmara::tesmara_empty_leaf().inner); }

const std::array<Node, 33>& tesmara_empty_roots_table() {
  // The Tesmara library's table, root first.
  static const std::array<Node, 33> table = [] {
    std::array<Node, 33> t;
    for (std::uint8_t h = 0; h <= 32; ++h) t[32 - h] = Node::from_fp(::tesmara::tesmara_empty_root(h).inner);
    return t;
  }();
  return table;
}

Node Node::empty_root(incrementalmerkletree::Level height) {
  if (height.value() > 32)
    platform::panic("index out of bounds: the len is 33 but the index is " + std::to_string(height.value()));
  return tesmara_empty_roots_table()[32 - height.value()];
}

std::string Node::debug_string() const { return "tesmara::Node(\"" + platform::hex_encode(b) + "\")"; }

platform::Result<Node, NodeError> tesmara_node_from_slice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32) return platform::err(NodeError(node_error::WrongLength{bytes.size()}));
  std::array<std::uint8_t, 32> a;
  std::copy(bytes.begin(), bytes.end(), a.begin());
  auto n = Node::from_bytes(a);
  if (!n) return platform::err(NodeError(node_error::InvalidFieldElement{}));
  return *n;
}

}  // namespace norla_chain::tesmara
