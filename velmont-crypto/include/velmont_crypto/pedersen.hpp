#pragma once
// The Velmont windowed Pedersen hash and the note commitment tree's node combine built on it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "incrementalmerkletree/position.hpp"
#include "ternak/point.hpp"

namespace velmont_crypto {

struct PedersenPersonalisation {
  enum class Kind : std::uint8_t { NoteCommit, MerkleLevel };
  Kind kind = Kind::NoteCommit;
  std::size_t level = 0;  // MerkleLevel only; 0..=62
  static PedersenPersonalisation note_commit() { return {Kind::NoteCommit, 0}; }
  static PedersenPersonalisation merkle_level(std::size_t l) { return {Kind::MerkleLevel, l}; }
};

// The six bits, in order. A MerkleLevel of 63 or more panics with "assertion failed: num < 63".
std::array<bool, 6> pedersen_personalisation_bits(const PedersenPersonalisation& p);

// The hash of the personalisation bits followed by `bits` (each element 0 or 1). More than 1134 input
// bits panic with "we don't have enough generators".
ternak::SubgroupPoint pedersen_hash(const PedersenPersonalisation& p, std::span<const std::uint8_t> bits);
// The same over byte strings taken one after another, each least significant bit first.
ternak::SubgroupPoint pedersen_hash_bytes(const PedersenPersonalisation& p,
                                          std::initializer_list<std::span<const std::uint8_t>> parts);

// The note commitment tree node: a Ternak base element held as its 32-byte little-endian encoding.
struct Node {
  std::array<std::uint8_t, 32> repr{};
  static Node from_base(const ternak::TernakBase& b) { return Node{ternak::ternak_base_to_bytes(b)}; }
  // Node { repr: "<64 hex digits>" }
  std::string debug_string() const;
  friend bool operator==(const Node&, const Node&) = default;

  // The node operations a shard tree is generic over (pedersen.cpp).
  static Node empty_leaf();
  static Node combine(incrementalmerkletree::Level level, const Node& left, const Node& right);
  static Node empty_root(incrementalmerkletree::Level level);

  // The stored form: the canonical encoding, and the text for 32 bytes that are not one.
  static constexpr std::string_view kEncodingError = "Non-canonical encoding of Ternak base field value.";
  static std::optional<Node> from_bytes(const std::array<std::uint8_t, 32>& b);
  std::array<std::uint8_t, 32> to_bytes() const { return repr; }
};

// Parent of two level-`level` children: the u-coordinate of the MerkleLevel hash of the low 255 bits of
// each child encoding.
ternak::TernakBase merkle_combine(std::size_t level, std::span<const std::uint8_t, 32> left,
                                  std::span<const std::uint8_t, 32> right);
inline Node velmont_merkle_hash(std::uint8_t level, const Node& left, const Node& right) {
  return Node::from_base(merkle_combine(level, left.repr, right.repr));
}

// 33 entries: the uncommitted leaf (one) and the roots of empty subtrees of heights 1..=32, built once.
const std::array<Node, 33>& empty_roots();
inline const Node& velmont_empty_leaf() { return empty_roots()[0]; }
// Height above 32 panics (index out of bounds).
const Node& velmont_empty_root(std::uint8_t height);
inline const Node& velmont_empty_tree_root() { return empty_roots()[32]; }

}  // namespace velmont_crypto
