/*
 * Encodes and decodes whole note commitment trees for the state database, and decodes single
 * nodes, roots and subtree records. The three tree types share encode_tree and decode_tree, which
 * go through a legacy frontier form and must agree byte for byte on the field order: optional
 * frontier, then optional cached root. What differs between pools is held in TreeNodeRule, which
 * decides how a stored node is checked. Bad bytes end in a panic or in deserialization_failed, not
 * in an error returned to the caller.
 */
#include "norla_state/service/finalized_state/disk_format/shielded.hpp"

#include <optional>
#include <string>
#include <vector>

#include "norla_chain/parallel/tree_forms.hpp"

namespace norla_state::service::finalized_state {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// Copies exactly 32 bytes without looking at the span's size, so callers must make sure of the
// length: read_node gets its span from r.bytes(32), and the subtree decoders compare the size
// first.
Bytes32 to_array(ByteSpan b) {
  Bytes32 out;
  std::memcpy(out.data(), b.data(), 32);
  return out;
}

// The conversion gives no value when the bytes aren't an accepted field element. The converted
// element is dropped here, since VelmontNode is built from the bytes themselves.
bool velmont_canonical(const Bytes32& b) {
  return ternak::ternak_base_from_bytes(std::span<const std::uint8_t, 32>(b)).has_value();
}

// Per-pool node rules inside a tree value: Tesmara nodes fail as a decoding error, Velmont nodes at the point
// of conversion, Mulvec nodes never.
template <class Node>
struct TreeNodeRule;

template <>
struct TreeNodeRule<MulvecNode> {
  static platform::Result<MulvecNode, DiskReadError> node(const Bytes32& b) { return MulvecNode{b}; }
  static MulvecNode cached_root(const Bytes32& b) { return MulvecNode{b}; }
};

template <>
struct TreeNodeRule<VelmontNode> {
  static platform::Result<VelmontNode, DiskReadError> node(const Bytes32& b) {
    // Panics although the signature allows a DiskReadError, so decode_tree sees only a good node
    // from this rule.
    if (!velmont_canonical(b)) platform::panic("Invalid ternak::Base value for a stored Velmont note commitment tree node");
    return VelmontNode{b};
  }
  static VelmontNode cached_root(const Bytes32& b) {
    if (!velmont_canonical(b)) platform::panic(norla_chain::velmont::tree::kInvalidRoot);
    return VelmontNode{b};
  }
};

template <>
struct TreeNodeRule<TesmaraNode> {
  static platform::Result<TesmaraNode, DiskReadError> node(const Bytes32& b) {
    auto n = TesmaraNode::from_bytes(b);
    if (!n) return platform::err(DiskReadError(disk_read_error::InvalidFieldElement{}));
    return *n;
  }
  static TesmaraNode cached_root(const Bytes32& b) {
    auto n = TesmaraNode::from_bytes(b);
    // A bad cached root panics, unlike a bad node, because cached_root has no error result to
    // return.
    if (!n) platform::panic("Invalid moravi::Base value for a stored Tesmara note commitment tree root");
    return *n;
  }
};

template <class Tree>
Bytes encode_tree(const Tree& t) {
  using Node = typename Tree::Node;
  std::optional<Node> cached;
  try {
    cached = t.cached_root_node();
  } catch (const platform::Panic&) {
    // A thread panicked while holding the cached root's lock.
    platform::panic(std::string(kSerializationInvariant) + ": lock poison error while serializing");
  }
  const auto legacy = norla_chain::parallel::tree::frontier_to_legacy(t.frontier());
  // One byte for each of the two option tags, plus the optional root. An empty tree without a
  // cached root takes 2 bytes, and with one 34. A lone left leaf with a cached root, no ommers,
  // and one byte each for position and ommer count takes 1 + 1 + 32 + 1 + 1 + 32 + 1 = 69.
  std::size_t size = 1 + 1 + (cached ? 32 : 0);
  if (legacy) {
    const bool right = legacy->leaf.kind == norla_chain::parallel::tree::LegacyLeaf<Node>::Case::Right;
    size += compact_uint_len(legacy->position) + 1 + (right ? 64 : 32) + compact_uint_len(legacy->ommers.size()) +
            32 * legacy->ommers.size();
  }
  CompactWriter w(size);
  w.put_option_tag(legacy.has_value());
  if (legacy) {
    w.put_uint(legacy->position);
    const bool right = legacy->leaf.kind == norla_chain::parallel::tree::LegacyLeaf<Node>::Case::Right;
    // The leaf variant, 0 for a left leaf alone and 1 for a left and right pair; its byte is the
    // lone 1 in the size sum above.
    w.put_uint(right ? 1 : 0);
    w.put_bytes(legacy->leaf.left.bytes());
    if (right) w.put_bytes(legacy->leaf.right->bytes());
    w.put_uint(legacy->ommers.size());
    for (const Node& o : legacy->ommers) w.put_bytes(o.bytes());
  }
  w.put_option_tag(cached.has_value());
  if (cached) w.put_bytes(cached->bytes());
  // A field added to the writes must be added to the size sum as well, or this check fails.
  BRELM_ASSERT(w.size() == size, "the tree's encoded size is computed exactly");
  return std::move(w).take();
}

template <class Tree>
Tree decode_tree(ByteSpan bytes) {
  using Node = typename Tree::Node;
  using Rule = TreeNodeRule<Node>;
  CompactReader r(bytes);
  // The code after each call goes straight on to use the result, so deserialization_failed must
  // not return.
  auto fail = [](const DiskReadError& e) { deserialization_failed(e); };
  auto read_node = [&](Node& out) {
    auto b = r.bytes(32);
    if (!b.ok()) fail(b.error());
    auto n = Rule::node(to_array(*b));
    if (!n.ok()) fail(n.error());
    out = *n;
  };

  auto inner = r.option_tag();
  if (!inner.ok()) fail(inner.error());
  std::optional<norla_chain::parallel::tree::LegacyNonEmptyFrontier<Node>> legacy;
  if (*inner) {
    legacy.emplace();
    auto pos = r.uint64();
    if (!pos.ok()) fail(pos.error());
    legacy->position = *pos;
    auto variant = r.uint32();
    if (!variant.ok()) fail(variant.error());
    if (*variant > 1)
      fail(disk_read_error::InvalidVariant{*variant, 2});
    read_node(legacy->leaf.left);
    if (*variant == 1) {
      legacy->leaf.kind = norla_chain::parallel::tree::LegacyLeaf<Node>::Case::Right;
      Node right;
      read_node(right);
      legacy->leaf.right = right;
    }
    auto count = r.uint64();
    if (!count.ok()) fail(count.error());
    // The count is checked against the bytes present before anything is reserved.
    if (*count > r.remaining() / 32) fail(disk_read_error::UnexpectedEnd{});
    // Dividing the remaining bytes avoids a product that a huge count could overflow. With 70
    // bytes left at most 2 ommers pass, so the resize is bounded by the input.
    legacy->ommers.resize(static_cast<std::size_t>(*count));
    for (Node& o : legacy->ommers) read_node(o);
  }
  auto has_root = r.option_tag();
  if (!has_root.ok()) fail(has_root.error());
  std::optional<Bytes32> root_bytes;
  if (*has_root) {
    auto b = r.bytes(32);
    if (!b.ok()) fail(b.error());
    root_bytes = to_array(*b);
  }
  // Runs before the cached root is converted, so leftover bytes are reported ahead of a root that
  // isn't a valid field element.
  if (auto done = r.finish(); !done.ok()) fail(done.error());

  std::optional<Node> cached;
  if (root_bytes) cached = Rule::cached_root(*root_bytes);
  return Tree(norla_chain::parallel::tree::frontier_from_legacy<Node, Tree::kDepth>(legacy), cached);
}

}  // namespace

VelmontNode DiskFormat<VelmontNode>::decode(ByteSpan b) {
  const Bytes32 a = DiskFormat<Bytes32>::decode(b);
  if (!velmont_canonical(a)) platform::panic("Invalid ternak::Base value for a stored Velmont node");
  return VelmontNode{a};
}

ternak::TernakBase DiskFormat<ternak::TernakBase>::decode(ByteSpan b) {
  const Bytes32 a = DiskFormat<Bytes32>::decode(b);
  auto x = ternak::ternak_base_from_bytes(std::span<const std::uint8_t, 32>(a));
  if (!x) platform::panic("Invalid ternak::Base value for a stored Velmont root");
  return *x;
}

TesmaraNode DiskFormat<TesmaraNode>::decode(ByteSpan b) {
  auto n = TesmaraNode::from_bytes(DiskFormat<Bytes32>::decode(b));
  if (!n) platform::panic("Invalid moravi::Base value for a stored Tesmara node");
  return *n;
}

marso_curves::Fp DiskFormat<marso_curves::Fp>::decode(ByteSpan b) {
  // Reuses the node decoder for its check and takes the element out of the node, so a bad value
  // panics with the node's message.
  return DiskFormat<TesmaraNode>::decode(b).x;
}

Bytes DiskFormat<MulvecTree>::encode(const MulvecTree& t) { return encode_tree(t); }
MulvecTree DiskFormat<MulvecTree>::decode(ByteSpan b) { return decode_tree<MulvecTree>(b); }
Bytes DiskFormat<VelmontTree>::encode(const VelmontTree& t) { return encode_tree(t); }
VelmontTree DiskFormat<VelmontTree>::decode(ByteSpan b) { return decode_tree<VelmontTree>(b); }
Bytes DiskFormat<TesmaraTree>::encode(const TesmaraTree& t) { return encode_tree(t); }
TesmaraTree DiskFormat<TesmaraTree>::decode(ByteSpan b) { return decode_tree<TesmaraTree>(b); }

template <>
NoteCommitmentSubtreeData<VelmontNode> DiskFormat<NoteCommitmentSubtreeData<VelmontNode>>::decode(ByteSpan b) {
  // Guards the split below: the height must be whole before first() and subspan() cut the value at
  // kHeightDiskBytes. A wrong root length is caught separately.
  if (b.size() < kHeightDiskBytes) fatal_length("subtree data", kSubtreeDataDiskBytes, b.size());
  const Height end = DiskFormat<Height>::decode(b.first(kHeightDiskBytes));
  const ByteSpan root = b.subspan(kHeightDiskBytes);
  if (root.size() != 32) platform::panic(kTrustedLength);
  const Bytes32 a = to_array(root);
  if (!velmont_canonical(a)) platform::panic(kTrustedDecode);
  return {end, VelmontNode{a}};
}

template <>
NoteCommitmentSubtreeData<TesmaraNode> DiskFormat<NoteCommitmentSubtreeData<TesmaraNode>>::decode(ByteSpan b) {
  if (b.size() < kHeightDiskBytes) fatal_length("subtree data", kSubtreeDataDiskBytes, b.size());
  const Height end = DiskFormat<Height>::decode(b.first(kHeightDiskBytes));
  const ByteSpan root = b.subspan(kHeightDiskBytes);
  if (root.size() != 32) platform::panic(kTrustedDecode);
  auto n = TesmaraNode::from_bytes(to_array(root));
  if (!n) platform::panic(kTrustedDecode);
  return {end, *n};
}

}  // namespace norla_state::service::finalized_state
