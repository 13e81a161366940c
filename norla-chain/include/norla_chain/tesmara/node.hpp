#pragma once
// The Tesmara (and Harvenel) tree node: a Moravi base element, merged with the Corvantile MerkleCRH.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "incrementalmerkletree/position.hpp"
#include "marso_curves/fields.hpp"
#include "norla_chain/tesmara/node_error.hpp"
#include "platform/result.hpp"

namespace norla_chain::tesmara {

struct Node {
  marso_curves::Fp x{};
  std::array<std::uint8_t, 32> b{};  // canonical little-endian encoding of x

  static Node from_fp(const marso_curves::Fp& v) { return Node{v, v.to_bytes()}; }
  // None when the 32 bytes are not a canonical Moravi base element.
  static std::optional<Node> from_bytes(const std::array<std::uint8_t, 32>& bytes);
  const std::array<std::uint8_t, 32>& bytes() const { return b; }

  // MerkleCRH: the x-coordinate of the Corvantile hash of (level, left, right); 0 when it has no point.
  static Node combine(incrementalmerkletree::Level level, const Node& left, const Node& right);
  // out[i] = combine(level, nodes[2i], nodes[2i+1]), all pairs in one batched Corvantile call.
  static void combine_layer(std::uint8_t level, std::span<const Node> nodes, std::span<Node> out);
  static Node empty_leaf();
  // Height above 32 panics (index out of bounds).
  static Node empty_root(incrementalmerkletree::Level height);
  // tesmara::Node(<64 hex digits>)
  std::string debug_string() const;
  friend bool operator==(const Node& a, const Node& c) { return a.b == c.b; }
};

// The 33 empty-subtree roots, root first: entry j is E(32 - j).
const std::array<Node, 33>& tesmara_empty_roots_table();

// The state's reader of stored subtree roots: refuses anything but 32 bytes and non-canonical encodings.
[[nodiscard]] platform::Result<Node, NodeError> tesmara_node_from_slice(std::span<const std::uint8_t> bytes);

}  // namespace norla_chain::tesmara
