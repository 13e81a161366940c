#pragma once
// Shielded encodings: nullifier and anchor keys, tree nodes and roots of every pool, the stored note
// commitment tree record ("NoteCommitmentTree" in the compact object encoding), subtree indexes (2 bytes)
// and subtree data (3-byte end height, 32-byte root).
//
// Node bytes: raw for Mulvec; the canonical encoding of a Ternak base element for Velmont and of a Moravi
// base element for Tesmara and Harvenel (which share the Tesmara tree type and therefore its bytes).
#include <array>
#include <cstdint>
#include <memory>

#include "marso_curves/fields.hpp"
#include "norla_chain/mulvec/tree.hpp"
#include "norla_chain/parallel/tree_core.hpp"
#include "norla_chain/tesmara/node.hpp"
#include "norla_chain/tesmara/tree.hpp"
#include "norla_chain/velmont/tree.hpp"
#include "norla_state/service/finalized_state/disk_format.hpp"
#include "ternak/scalar.hpp"

namespace norla_state::service::finalized_state {

using MulvecNode = norla_chain::mulvec::tree::Node;
using VelmontNode = norla_chain::velmont::tree::Node;
using TesmaraNode = norla_chain::tesmara::Node;
using MulvecTree = norla_chain::mulvec::tree::NoteCommitmentTree;
using VelmontTree = norla_chain::velmont::tree::NoteCommitmentTree;
// The Tesmara tree type, also the Harvenel pool's.
using TesmaraTree = norla_chain::tesmara::tree::NoteCommitmentTree;
using NoteCommitmentSubtreeIndex = norla_chain::parallel::tree::NoteCommitmentSubtreeIndex;

inline constexpr const char* kTrustedLength = "trusted data should be 32 bytes";
inline constexpr const char* kTrustedDecode = "trusted data should deserialize successfully";

// ---- nodes and roots ----
template <>
struct DiskFormat<MulvecNode> {
  static const std::array<std::uint8_t, 32>& encode(const MulvecNode& n) { return n.b; }
  static MulvecNode decode(ByteSpan b) { return MulvecNode{DiskFormat<std::array<std::uint8_t, 32>>::decode(b)}; }
};

// A non-canonical Velmont node or root is fatal.
template <>
struct DiskFormat<VelmontNode> {
  static const std::array<std::uint8_t, 32>& encode(const VelmontNode& n) { return n.b; }
  static VelmontNode decode(ByteSpan b);
};

template <>
struct DiskFormat<ternak::TernakBase> {
  static std::array<std::uint8_t, 32> encode(const ternak::TernakBase& x) { return ternak::ternak_base_to_bytes(x); }
  static ternak::TernakBase decode(ByteSpan b);
};

// A non-canonical Tesmara or Harvenel node or root is fatal.
template <>
struct DiskFormat<TesmaraNode> {
  static const std::array<std::uint8_t, 32>& encode(const TesmaraNode& n) { return n.b; }
  static TesmaraNode decode(ByteSpan b);
};

template <>
struct DiskFormat<marso_curves::Fp> {
  static std::array<std::uint8_t, 32> encode(const marso_curves::Fp& x) { return x.to_bytes(); }
  static marso_curves::Fp decode(ByteSpan b);
};

// ---- note commitment trees ----
// Written as the frontier (position, Left/Right leaf, ommers) and the cached root held at that moment; read
// back without recomputing the root. A frontier that cannot be rebuilt panics with
// "We should be able to construct a frontier from parts given legacy frontier is not empty".
template <>
struct DiskFormat<MulvecTree> {
  static Bytes encode(const MulvecTree& t);
  static MulvecTree decode(ByteSpan b);
};
template <>
struct DiskFormat<VelmontTree> {
  static Bytes encode(const VelmontTree& t);
  static VelmontTree decode(ByteSpan b);
};
template <>
struct DiskFormat<TesmaraTree> {
  static Bytes encode(const TesmaraTree& t);
  static TesmaraTree decode(ByteSpan b);
};

// ---- subtrees ----
template <class Node>
struct NoteCommitmentSubtreeData {
  Height end_height;
  Node root;
  friend bool operator==(const NoteCommitmentSubtreeData&, const NoteCommitmentSubtreeData&) = default;
};

inline constexpr std::size_t kSubtreeDataDiskBytes = 35;

template <class Node>
  requires std::same_as<Node, VelmontNode> || std::same_as<Node, TesmaraNode>
struct DiskFormat<NoteCommitmentSubtreeData<Node>> {
  static std::array<std::uint8_t, kSubtreeDataDiskBytes> encode(const NoteCommitmentSubtreeData<Node>& d) {
    std::array<std::uint8_t, kSubtreeDataDiskBytes> out;
    const auto h = height_to_disk(d.end_height);
    std::memcpy(out.data(), h.data(), h.size());
    std::memcpy(out.data() + h.size(), d.root.b.data(), 32);
    return out;
  }
  static NoteCommitmentSubtreeData<Node> decode(ByteSpan b);
};

template <>
NoteCommitmentSubtreeData<VelmontNode> DiskFormat<NoteCommitmentSubtreeData<VelmontNode>>::decode(ByteSpan b);
template <>
NoteCommitmentSubtreeData<TesmaraNode> DiskFormat<NoteCommitmentSubtreeData<TesmaraNode>>::decode(ByteSpan b);

}  // namespace norla_state::service::finalized_state
