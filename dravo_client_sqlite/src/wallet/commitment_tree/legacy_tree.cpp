/*
 * Decodes the legacy byte form of a commitment tree: an optional left node, an optional right
 * node, a CompactSize count and that many optional parents. The readers take the span by reference
 * and move its front past what they used, so they must be called in field order. A failure at any
 * step ends the decode with a LegacyTreeIoError.
 */
#include "dravo_client_sqlite/wallet/commitment_tree/legacy_tree.hpp"

#include "dravo_client_sqlite/wallet/commitment_tree/shard_encoding.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

using K = LegacyTreeIoError::Kind;
constexpr std::size_t kMaxParents = 31;  // tree depth 32

LegacyTreeIoError io_error(K kind, std::string message) { return LegacyTreeIoError{kind, std::move(message)}; }
LegacyTreeIoError eof() { return io_error(K::UnexpectedEof, "failed to fill whole buffer"); }

// Reads n bytes, lowest first: 34 12 with n = 2 gives 0x1234. n must not exceed 8, or the shift
// would leave the 64-bit range. Short input fails before the span moves.
platform::Result<std::uint64_t, LegacyTreeIoError> read_le(std::span<const std::uint8_t>& in, std::size_t n) {
  if (in.size() < n) return platform::err(eof());
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{in[i]} << (8 * i);
  in = in.subspan(n);
  return v;
}

LegacyTreeIoError from_io(commitment_tree::IoError e) {
  switch (e.kind) {
    case commitment_tree::IoErrorKind::UnexpectedEof: return io_error(K::UnexpectedEof, std::move(e.message));
    case commitment_tree::IoErrorKind::InvalidInput: return io_error(K::InvalidInput, std::move(e.message));
    case commitment_tree::IoErrorKind::InvalidData: break;
  }
  return io_error(K::InvalidData, std::move(e.message));
}

// The shard encoding's Velmont optional-hash reader, over the front of `in`.
platform::Result<std::optional<LegacyNode>, LegacyTreeIoError> read_optional_node(std::span<const std::uint8_t>& in) {
  commitment_tree::ByteReader r(in);
  auto node = commitment_tree::read_optional_node_hash<commitment_tree::VelmontNodeHash>(r);
  in = in.subspan(r.consumed());
  if (!node) return platform::err(from_io(std::move(node).error()));
  // An absent node is a successful read, kept apart from the error above.
  if (!*node) return std::optional<LegacyNode>{};
  return std::optional<LegacyNode>(commitment_tree::ShardHashCodec<commitment_tree::VelmontNodeHash>::to_bytes(**node));
}

}  // namespace

// A parent at index i stands for a full subtree of 2^(i+1) leaves. With left, right and parents[1]
// set, the size is 2 + 4 = 6.
std::uint64_t LegacyCommitmentTree::size() const {
  std::uint64_t n = (left ? 1 : 0) + (right ? 1 : 0);
  for (std::size_t i = 0; i < parents.size(); ++i)
    if (parents[i]) n += std::uint64_t{1} << (i + 1);
  return n;
}

platform::Result<std::uint64_t, LegacyTreeIoError> read_compact_size(std::span<const std::uint8_t>& in) {
  if (in.empty()) return platform::err(eof());
  const std::uint8_t first = in[0];
  in = in.subspan(1);
  if (first < 253) return std::uint64_t{first};
  const auto non_canonical = [] { return io_error(K::InvalidInput, "non-canonical CompactSize"); };
  const auto too_large = [] { return io_error(K::InvalidInput, "CompactSize too large"); };
  if (first == 253) {
    BRELM_TRY(v, read_le(in, 2));
    if (v < 253) return platform::err(non_canonical());
    return v;
  }
  if (first == 254) {
    BRELM_TRY(v, read_le(in, 4));
    // Only the shortest form is accepted: fe ff ff 00 00 holds 65535, which fits the three-byte
    // form, so it is refused.
    if (v < 0x10000) return platform::err(non_canonical());
    if (v > 0x2000000) return platform::err(too_large());
    return v;
  }
  // The nine-byte form has no valid value: anything of 2^32 or more is over the limit, and
  // anything smaller has a shorter form.
  BRELM_TRY(v, read_le(in, 8));
  if ((v >> 32) != 0) return platform::err(too_large());
  return platform::err(non_canonical());
}

platform::Result<LegacyCommitmentTree, LegacyTreeIoError> decode_legacy_commitment_tree(
    std::span<const std::uint8_t> blob) {
  LegacyCommitmentTree tree;
  BRELM_TRY(left, read_optional_node(blob));
  BRELM_TRY(right, read_optional_node(blob));
  tree.left = left;
  tree.right = right;
  BRELM_TRY(count, read_compact_size(blob));
  // Each parent takes at least one byte, so a count the blob cannot hold fails before any allocation.
  tree.parents.reserve(std::min<std::uint64_t>(count, blob.size()));
  for (std::uint64_t i = 0; i < count; ++i) {
    BRELM_TRY(p, read_optional_node(blob));
    tree.parents.push_back(p);
  }
  // This runs after the parents are read, so a long count in a truncated blob reports
  // UnexpectedEof, not InvalidData.
  if (tree.parents.size() > kMaxParents)
    return platform::err(io_error(K::InvalidData, "parents vector exceeded tree depth"));
  return tree;
}

}  // namespace dravo_client_sqlite::wallet
