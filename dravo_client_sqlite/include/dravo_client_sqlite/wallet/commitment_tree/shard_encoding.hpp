#pragma once
// The byte form of stored shards and caps: a version byte (1), then the tree's nodes in pre-order:
// Nil 0; Leaf 1, the 32-byte node hash, the retention flags byte; Parent 2, the optional annotation
// (0, or 1 and a hash), left, right. Node hashes are canonical 32-byte little-endian field elements.
// Header-only, so that the fuzz program can take the codec without the store.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "incrementalmerkletree/legacy.hpp"
#include "shardtree/prunable.hpp"
#include "ternak/scalar.hpp"
#include "tesmara/tree.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

using incrementalmerkletree::Address;
using incrementalmerkletree::ByteReader;
using incrementalmerkletree::IoError;
using incrementalmerkletree::IoErrorKind;
using incrementalmerkletree::IoResult;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;
using shardtree::LocatedPrunableSubtree;
using shardtree::PrunableSubtree;
using shardtree::RetentionFlags;

// The node hash of the Velmont tree (a Ternak base element) and of the Tesmara and Harvenel trees
// (a Moravi base element).
using VelmontNodeHash = velmont_crypto::Node;
using tesmara::MerkleHashTesmara;

// How one pool's node hash is stored: 32 canonical bytes, and the text for bytes that are not.
template <class H>
struct ShardHashCodec;

template <>
struct ShardHashCodec<VelmontNodeHash> {
  static constexpr std::string_view kNonCanonical = VelmontNodeHash::kEncodingError;
  static std::optional<VelmontNodeHash> from_bytes(const std::array<std::uint8_t, 32>& b) {
    return VelmontNodeHash::from_bytes(b);
  }
  static std::array<std::uint8_t, 32> to_bytes(const VelmontNodeHash& h) { return h.to_bytes(); }
};

template <>
struct ShardHashCodec<MerkleHashTesmara> {
  static constexpr std::string_view kNonCanonical = "Non-canonical encoding of Moravi base field value.";
  // Node hashes are public tree data: branching on the canonical check reveals nothing secret.
  static std::optional<MerkleHashTesmara> from_bytes(const std::array<std::uint8_t, 32>& b) {
    return MerkleHashTesmara::from_bytes(b).to_optional();
  }
  static std::array<std::uint8_t, 32> to_bytes(const MerkleHashTesmara& h) { return h.to_bytes(); }
};

template <class H>
concept ShardHash = incrementalmerkletree::TreeHash<H> && requires(const H& h, const std::array<std::uint8_t, 32>& b) {
  { ShardHashCodec<H>::from_bytes(b) } -> std::same_as<std::optional<H>>;
  { ShardHashCodec<H>::to_bytes(h) } -> std::same_as<std::array<std::uint8_t, 32>>;
};

inline constexpr std::uint8_t kShardVersion = 1;
// No stored tree is deeper than the note commitment tree itself (32 levels of parents above the
// leaves); a deeper blob is corrupt, and refusing it keeps decoding bounded.
inline constexpr int kMaxShardNesting = 32;
inline constexpr std::string_view kNestingTooDeep = "Tree nesting exceeds the depth of the note commitment tree";

template <ShardHash H>
void write_node_hash(std::vector<std::uint8_t>& out, const H& h) {
  const auto b = ShardHashCodec<H>::to_bytes(h);
  out.insert(out.end(), b.begin(), b.end());
}

template <ShardHash H>
void write_optional_node_hash(std::vector<std::uint8_t>& out, const std::optional<H>& h) {
  out.push_back(h ? 1 : 0);
  if (h) write_node_hash(out, *h);
}

template <ShardHash H>
void encode_shard_node(std::vector<std::uint8_t>& out, const PrunableSubtree<H>& t) {
  if (const auto* p = t.as_parent()) {
    out.push_back(2);
    write_optional_node_hash<H>(out, p->ann);
    encode_shard_node<H>(out, p->left);
    encode_shard_node<H>(out, p->right);
  } else if (const auto* v = t.leaf_value()) {
    out.push_back(1);
    write_node_hash<H>(out, v->hash);
    out.push_back(v->flags.bits);
  } else {
    out.push_back(0);
  }
}

template <ShardHash H>
std::vector<std::uint8_t> encode_shard(const PrunableSubtree<H>& t) {
  std::vector<std::uint8_t> out;
  out.reserve(64);
  out.push_back(kShardVersion);
  encode_shard_node<H>(out, t);
  return out;
}

// Exactly 32 bytes are read; they must be the canonical encoding of a field element.
template <ShardHash H>
[[nodiscard]] IoResult<H> read_node_hash(ByteReader& r) {
  std::array<std::uint8_t, 32> b;
  if (auto s = r.read_exact(b.data(), b.size()); !s) return platform::err(std::move(s).error());
  auto h = ShardHashCodec<H>::from_bytes(b);
  if (!h) return platform::err(IoError{IoErrorKind::InvalidData, std::string(ShardHashCodec<H>::kNonCanonical)});
  return std::move(*h);
}

template <ShardHash H>
[[nodiscard]] IoResult<std::optional<H>> read_optional_node_hash(ByteReader& r) {
  auto tag = r.read_u8();
  if (!tag) return platform::err(std::move(tag).error());
  if (*tag == 0) return std::optional<H>();
  if (*tag != 1)
    return platform::err(
        IoError{IoErrorKind::InvalidInput, std::string(incrementalmerkletree::legacy_text::kNonCanonicalOption)});
  auto h = read_node_hash<H>(r);
  if (!h) return platform::err(std::move(h).error());
  return std::optional<H>(std::move(h).value());
}

template <ShardHash H>
[[nodiscard]] IoResult<PrunableSubtree<H>> decode_shard_node(ByteReader& r, int depth = 0) {
  using T = PrunableSubtree<H>;
  if (depth > kMaxShardNesting) return platform::err(IoError{IoErrorKind::InvalidData, std::string(kNestingTooDeep)});
  auto tag = r.read_u8();
  if (!tag) return platform::err(std::move(tag).error());
  switch (*tag) {
    case 0:
      return T();
    case 1: {
      auto h = read_node_hash<H>(r);
      if (!h) return platform::err(std::move(h).error());
      auto flags = r.read_u8();
      if (!flags) return platform::err(std::move(flags).error());
      auto f = RetentionFlags::from_byte(*flags);
      if (!f) return platform::err(IoError{IoErrorKind::InvalidData, RetentionFlags::invalid_byte_message(*flags)});
      return T::leaf({std::move(h).value(), *f});
    }
    case 2: {
      auto ann = read_optional_node_hash<H>(r);
      if (!ann) return platform::err(std::move(ann).error());
      auto left = decode_shard_node<H>(r, depth + 1);
      if (!left) return left;
      auto right = decode_shard_node<H>(r, depth + 1);
      if (!right) return right;
      return T::parent(std::move(ann).value(), std::move(left).value(), std::move(right).value());
    }
    default:
      return platform::err(IoError{IoErrorKind::InvalidData, "Node tag not recognized: " + std::to_string(*tag)});
  }
}

// Bytes after the root's encoding are not looked at.
template <ShardHash H>
[[nodiscard]] IoResult<PrunableSubtree<H>> decode_shard(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  auto version = r.read_u8();
  if (!version) return platform::err(std::move(version).error());
  if (*version != kShardVersion)
    return platform::err(
        IoError{IoErrorKind::InvalidData, "Shard serialization version not recognized: " + std::to_string(*version)});
  return decode_shard_node<H>(r);
}

// The first address, depth first and left before right, at which a Parent sits at level 0.
template <ShardHash H>
std::optional<Address> find_invalid_node(Address a, const PrunableSubtree<H>& n) {
  const auto* p = n.as_parent();
  if (!p) return std::nullopt;
  auto ch = a.children();
  if (!ch) return a;
  if (auto found = find_invalid_node<H>(ch->first, p->left)) return found;
  return find_invalid_node<H>(ch->second, p->right);
}

template <ShardHash H>
bool tree_contains_marked(const PrunableSubtree<H>& n) {
  if (const auto* v = n.leaf_value()) return v->flags.intersects(RetentionFlags::MARKED);
  if (const auto* p = n.as_parent()) return tree_contains_marked<H>(p->left) || tree_contains_marked<H>(p->right);
  return false;
}

// The shard with the listed flags cleared at the listed positions.
template <ShardHash H>
LocatedPrunableSubtree<H> unset_shard_flags(const LocatedPrunableSubtree<H>& shard,
                                            const std::map<Position, RetentionFlags>& to_clear) {
  return shardtree::clear_retention_flags<H>(shard, to_clear);
}

}  // namespace dravo_client_sqlite::wallet::commitment_tree
