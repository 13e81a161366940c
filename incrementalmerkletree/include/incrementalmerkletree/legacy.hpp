/*
 * Reads, writes and interprets two older tree forms. The commitment tree keeps its last one or two
 * leaves apart from the roots of completed subtrees and can be turned into a frontier; the witness
 * combines such a tree, ending at the witnessed leaf, with the nodes and the partial cursor tree
 * gathered since. Readers take their fields from one shared ByteReader in the order the writers
 * emit them, stop at the first error, and pass the parts through from_parts, which checks the
 * shape before an object exists.
 */
#pragma once
// The legacy commitment tree and incremental witness of older wallets and of the light-wallet
// TreeState message, with their byte encoding (optional-node tag bytes, 32-byte nodes, CompactSize
// counts). Decoders take untrusted bytes: every failure is an IoError, never a stop.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "incrementalmerkletree/frontier.hpp"
#include "incrementalmerkletree/position.hpp"
#include "platform/result.hpp"

namespace incrementalmerkletree {

// In the decoders below, an unknown optional tag is InvalidInput, while a bad node encoding, an
// excessive count or an inconsistent shape is InvalidData.
enum class IoErrorKind : uint8_t { InvalidInput, InvalidData, UnexpectedEof };

struct IoError {
  IoErrorKind kind;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = platform::Result<T, IoError>;

namespace legacy_text {
inline constexpr std::string_view kEof = "failed to fill whole buffer";
inline constexpr std::string_view kNonCanonicalOption = "non-canonical Option<T>";
inline constexpr std::string_view kNonCanonicalCompactSize = "non-canonical CompactSize";
inline constexpr std::string_view kCompactSizeTooLarge = "CompactSize too large";
inline constexpr std::string_view kParentsExceeded = "parents vector exceeded tree depth";
inline constexpr std::string_view kInvalidWitness =
    "invalid witness: inconsistency detected between witness parts";
inline constexpr std::string_view kDepthBound = "Merkle tree depths may not exceed the bounds of a u8";
inline constexpr std::string_view kMalformedTree =
    "commitment tree has a right leaf or a parent without a left leaf";
}  // namespace legacy_text

// A node with a canonical 32-byte encoding; `kEncodingError` is the text for a non-canonical one.
template <class H>
concept LegacyNode = TreeHash<H> && requires(const std::array<uint8_t, 32>& b, const H& h) {
  { H::from_bytes(b) } -> std::same_as<std::optional<H>>;
  { h.to_bytes() } -> std::same_as<std::array<uint8_t, 32>>;
  { H::kEncodingError } -> std::convertible_to<std::string_view>;
};

// Reads from a byte span; a short read consumes the rest of the input.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  size_t remaining() const { return data_.size() - pos_; }
  size_t consumed() const { return pos_; }
  IoResult<uint8_t> read_u8();
  IoResult<platform::Unit> read_exact(uint8_t* out, size_t n);

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

[[nodiscard]] IoResult<uint64_t> read_compact_size(ByteReader& r);
void write_compact_size(std::vector<uint8_t>& out, uint64_t n);

template <LegacyNode H>
[[nodiscard]] IoResult<H> read_node(ByteReader& r) {
  std::array<uint8_t, 32> b;
  if (auto s = r.read_exact(b.data(), b.size()); !s) return platform::err(s.error());
  auto h = H::from_bytes(b);
  if (!h) return platform::err(IoError{IoErrorKind::InvalidData, std::string(H::kEncodingError)});
  return *h;
}

template <LegacyNode H>
[[nodiscard]] IoResult<std::optional<H>> read_optional_node(ByteReader& r) {
  auto tag = r.read_u8();
  if (!tag) return platform::err(tag.error());
  if (*tag == 0) return std::optional<H>();
  // Just 0 and 1 are accepted, so a present or absent node has a single tag value and a decoded
  // tree writes back the same tags.
  if (*tag != 1)
    return platform::err(IoError{IoErrorKind::InvalidInput, std::string(legacy_text::kNonCanonicalOption)});
  auto h = read_node<H>(r);
  if (!h) return platform::err(h.error());
  return std::optional<H>(std::move(h).value());
}

template <LegacyNode H>
void write_node(std::vector<uint8_t>& out, const H& h) {
  auto b = h.to_bytes();
  size_t at = out.size();
  out.resize(at + b.size());
  std::memcpy(out.data() + at, b.data(), b.size());
}

template <LegacyNode H>
void write_optional_node(std::vector<uint8_t>& out, const std::optional<H>& h) {
  out.push_back(h ? 1 : 0);
  if (h) write_node(out, *h);
}

// Depth of every legacy tree of the wallet.
inline constexpr uint8_t kLegacyDepth = 32;

// left_ and right_ are the last pair of leaves, with right_ unset while the pair is half full.
// parents_[i], when set, is the root of a full subtree of 2^(i + 1) leaves to the left of that
// pair. Equality compares the parents vector as it is, so trees that differ only in trailing unset
// parents are unequal.
template <TreeHash H>
class CommitmentTree {
 public:
  CommitmentTree() = default;
  static CommitmentTree empty() { return CommitmentTree(); }

  // Refuses shapes that no append sequence produces: a right leaf or a present parent without a
  // left leaf, or more parents than the depth allows.
  static std::optional<CommitmentTree> from_parts(std::optional<H> left, std::optional<H> right,
                                                  std::vector<std::optional<H>> parents) {
    // At most 31 parents: together with both leaves they cover 2 + (2^32 - 2) = 2^32 leaves,
    // exactly a full tree of depth 32.
    if (parents.size() >= kLegacyDepth) return std::nullopt;
    if (!left) {
      if (right) return std::nullopt;
      for (const auto& p : parents)
        if (p) return std::nullopt;
    }
    CommitmentTree t;
    t.left_ = std::move(left);
    t.right_ = std::move(right);
    t.parents_ = std::move(parents);
    return t;
  }

  const std::optional<H>& left() const { return left_; }
  const std::optional<H>& right() const { return right_; }
  const std::vector<std::optional<H>>& parents() const { return parents_; }

  bool is_empty() const { return !left_ && !right_; }
  // With both leaves set and parents {unset, set} this is 2 + 4 = 6 leaves.
  uint64_t size() const {
    uint64_t s = (left_ ? 1 : 0) + (right_ ? 1 : 0);
    for (size_t i = 0; i < parents_.size(); ++i)
      if (parents_[i]) s += uint64_t{1} << (i + 1);
    return s;
  }

  // The frontier's ommers, visited in order without copying.
  template <class F>
  void for_each_ommer(F&& f) const {
    // The left leaf is an ommer only when a right leaf follows it; otherwise it is the last leaf
    // itself. A right leaf implies a left one by the check in from_parts, so the dereference
    // holds. Parents follow from the lowest level up, the order the frontier expects.
    if (right_) f(*left_);
    for (const auto& p : parents_)
      if (p) f(*p);
  }
  std::vector<H> ommers() const {
    std::vector<H> v;
    for_each_ommer([&](const H& h) { v.push_back(h); });
    return v;
  }

  Frontier<H, kLegacyDepth> to_frontier() const {
    uint64_t n = size();
    if (n == 0) return Frontier<H, kLegacyDepth>::empty();
    const H& leaf = right_ ? *right_ : *left_;
    // The ommer count fits the position: n - 1 has bit 0 set when there is a right leaf, and bit i
    // + 1 set for each present parent i. Six leaves give position 5 (binary 101) and two ommers,
    // the left leaf and parent 1.
    auto f = Frontier<H, kLegacyDepth>::from_parts(Position(n - 1), leaf, ommers());
    if (!f) platform::panic("Frontier should be constructable from CommitmentTree.: " + f.error().debug_string());
    return std::move(f).value();
  }

  friend bool operator==(const CommitmentTree&, const CommitmentTree&) = default;

 private:
  std::optional<H> left_;
  std::optional<H> right_;
  std::vector<std::optional<H>> parents_;
};

template <TreeHash H>
Frontier<H, kLegacyDepth> commitment_tree_to_frontier(const CommitmentTree<H>& t) {
  return t.to_frontier();
}

template <LegacyNode H>
[[nodiscard]] IoResult<CommitmentTree<H>> read_legacy_commitment_tree(ByteReader& r) {
  auto left = read_optional_node<H>(r);
  if (!left) return platform::err(left.error());
  auto right = read_optional_node<H>(r);
  if (!right) return platform::err(right.error());
  auto n = read_compact_size(r);
  if (!n) return platform::err(n.error());
  std::vector<std::optional<H>> parents;
  // The count comes from the input, so nothing is reserved for it. Each round reads at least a tag
  // byte, which makes a huge count end at the end of the data.
  for (uint64_t i = 0; i < *n; ++i) {
    auto p = read_optional_node<H>(r);
    if (!p) return platform::err(p.error());
    parents.push_back(std::move(p).value());
  }
  // Checked after the loop, so a truncated list or a bad node inside an overlong list is reported
  // as that error rather than as too many parents.
  if (*n >= kLegacyDepth)
    return platform::err(IoError{IoErrorKind::InvalidData, std::string(legacy_text::kParentsExceeded)});
  auto t = CommitmentTree<H>::from_parts(std::move(left).value(), std::move(right).value(), std::move(parents));
  if (!t) return platform::err(IoError{IoErrorKind::InvalidData, std::string(legacy_text::kMalformedTree)});
  return std::move(*t);
}

template <LegacyNode H>
[[nodiscard]] IoResult<CommitmentTree<H>> read_legacy_commitment_tree(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  return read_legacy_commitment_tree<H>(r);
}

// Mirrors the reader field by field. Unset parents are written too, as a tag byte 0, because a
// parent's index gives its level.
template <LegacyNode H>
void write_legacy_commitment_tree(std::vector<uint8_t>& out, const CommitmentTree<H>& t) {
  write_optional_node(out, t.left());
  write_optional_node(out, t.right());
  write_compact_size(out, t.parents().size());
  for (const auto& p : t.parents()) write_optional_node(out, p);
}

// A witness for the last leaf of tree_. filled_ holds, from low to high, the roots of right-hand
// siblings completed since then, and cursor_ the leaves of the next sibling while it is still
// partial. cursor_depth_ is derived from tree_ and filled_ and must be computed again if either
// changes.
template <TreeHash H>
class IncrementalWitness {
 public:
  static std::optional<IncrementalWitness> from_parts(CommitmentTree<H> tree, std::vector<H> filled,
                                                      std::optional<CommitmentTree<H>> cursor) {
    // Something must be present: an empty tree with no filled nodes and no cursor describes no
    // witness.
    if (tree.is_empty() && filled.empty() && !cursor) return std::nullopt;
    if (filled.size() > 255) return std::nullopt;
    IncrementalWitness w;
    w.tree_ = std::move(tree);
    w.filled_ = std::move(filled);
    w.cursor_ = std::move(cursor);
    // Must come after the moves above, as it reads the stored tree and filled nodes.
    w.cursor_depth_ = w.compute_cursor_depth();
    return w;
  }

  const CommitmentTree<H>& tree() const { return tree_; }
  const std::vector<H>& filled() const { return filled_; }
  const std::optional<CommitmentTree<H>>& cursor() const { return cursor_; }
  uint8_t cursor_depth() const { return cursor_depth_; }

  // Size of the tree minus one; a witness over an empty tree has no witnessed leaf.
  std::optional<Position> witnessed_position() const {
    uint64_t n = tree_.size();
    if (n == 0) return std::nullopt;
    return Position(n - 1);
  }

  // Number of leaves covered by the filled nodes.
  uint64_t filled_width() const {
    uint64_t p = tree_.size() == 0 ? 0 : tree_.size() - 1;
    uint64_t width = 0;
    size_t used = 0;
    for (uint8_t k = 0; k < kLegacyDepth && used < filled_.size(); ++k) {
      // A clear bit k means the witnessed path is a left child at level k, so the next filled node
      // is its right sibling and covers 2^k leaves. With a tree of 3 leaves p is 2 (binary 10);
      // two filled nodes belong to levels 0 and 2 and cover 1 + 4 = 5 leaves.
      if (((p >> k) & 1) == 0) {
        width += uint64_t{1} << k;
        ++used;
      }
    }
    return width;
  }

  std::optional<Position> tip_position() const {
    auto p = witnessed_position();
    if (!p) return std::nullopt;
    // Continuing that case, position 2 plus 5 filled leaves gives tip 7, the end of the 8-leaf
    // subtree; a cursor of 2 leaves moves it to 9.
    return *p + filled_width() + (cursor_ ? cursor_->size() : 0);
  }

  friend bool operator==(const IncrementalWitness&, const IncrementalWitness&) = default;

 private:
  IncrementalWitness() = default;
  // Finds the level of the first open slot on the path once the filled nodes have been used up,
  // one for each unset slot from the leaves upwards. For a tree of 3 leaves, whose right leaf is
  // unset and parent 0 set, no filled node gives 0; one fills the right leaf, the walk passes the
  // parent, and the result is 2, the sibling covering leaves 4 to 7.
  uint8_t compute_cursor_depth() const {
    size_t s = filled_.size();
    if (!tree_.left()) {
      if (s == 0) return 0;
      --s;
    }
    if (!tree_.right()) {
      if (s == 0) return 0;
      --s;
    }
    size_t d = 1;
    for (const auto& p : tree_.parents()) {
      if (!p) {
        if (s == 0) return static_cast<uint8_t>(d);
        --s;
      }
      ++d;
    }
    // Above the stored parents each slot is open, so every filled node left over raises the depth
    // by one.
    return static_cast<uint8_t>(d + s);
  }

  CommitmentTree<H> tree_;
  std::vector<H> filled_;
  std::optional<CommitmentTree<H>> cursor_;
  uint8_t cursor_depth_ = 0;
};

template <LegacyNode H>
[[nodiscard]] IoResult<IncrementalWitness<H>> read_incremental_witness(ByteReader& r) {
  auto tree = read_legacy_commitment_tree<H>(r);
  if (!tree) return platform::err(tree.error());
  auto m = read_compact_size(r);
  if (!m) return platform::err(m.error());
  // The cursor depth is 8 bits wide; a longer list cannot describe a witness.
  if (*m > 255) return platform::err(IoError{IoErrorKind::InvalidData, std::string(legacy_text::kDepthBound)});
  std::vector<H> filled;
  // Reserving is fine here because the count has just been limited to 255.
  filled.reserve(*m);
  for (uint64_t i = 0; i < *m; ++i) {
    auto h = read_node<H>(r);
    if (!h) return platform::err(h.error());
    filled.push_back(std::move(h).value());
  }
  // The tag is read by hand because a whole tree follows it instead of a single node; the accepted
  // values are the same 0 and 1.
  auto tag = r.read_u8();
  if (!tag) return platform::err(tag.error());
  std::optional<CommitmentTree<H>> cursor;
  if (*tag == 1) {
    auto c = read_legacy_commitment_tree<H>(r);
    if (!c) return platform::err(c.error());
    cursor = std::move(c).value();
  } else if (*tag != 0) {
    return platform::err(IoError{IoErrorKind::InvalidInput, std::string(legacy_text::kNonCanonicalOption)});
  }
  auto w = IncrementalWitness<H>::from_parts(std::move(tree).value(), std::move(filled), std::move(cursor));
  // The count limit was enforced above, so what reaches this error is the witness with no leaves,
  // no filled nodes and no cursor.
  if (!w) return platform::err(IoError{IoErrorKind::InvalidData, std::string(legacy_text::kInvalidWitness)});
  return std::move(*w);
}

template <LegacyNode H>
[[nodiscard]] IoResult<IncrementalWitness<H>> read_incremental_witness(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  return read_incremental_witness<H>(r);
}

// The cursor depth is not written, since the reader derives it again through from_parts. Filled
// nodes carry no tag, unlike parents, because none of them can be unset.
template <LegacyNode H>
void write_incremental_witness(std::vector<uint8_t>& out, const IncrementalWitness<H>& w) {
  write_legacy_commitment_tree(out, w.tree());
  write_compact_size(out, w.filled().size());
  for (const auto& h : w.filled()) write_node(out, h);
  out.push_back(w.cursor() ? 1 : 0);
  if (w.cursor()) write_legacy_commitment_tree(out, *w.cursor());
}

}  // namespace incrementalmerkletree
