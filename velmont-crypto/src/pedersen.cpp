/*
 * Hashes bit strings to curve points by summing multiples of fixed generators, one generator per
 * 189-bit segment, and builds Merkle tree nodes on that hash. Six personalisation bits go in front
 * of each message, so note commitments and tree levels start from different prefixes. hash_bits
 * turns segments into scalars and multiplies them through byte-window tables built on first use.
 * merkle_combine runs the same core over two child encodings, and empty_roots chains it upwards
 * from the empty leaf.
 */
#include "velmont_crypto/pedersen.hpp"

#include <memory>
#include <vector>

#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/generators.hpp"

namespace velmont_crypto {

using ternak::ExtendedPoint;
using ternak::NielsPoint;
using ternak::TernakScalar;

namespace {

constexpr int kChunksPerSegment = 63;
constexpr int kWindows = 32;  // 8-bit windows over a 252-bit scalar

// Window tables in affine Niels form: table(i, k)[j] = [j * 2^(8k)] G_i.
struct WindowTables {
  std::vector<ternak::AffineNielsPoint> t;  // [gen][window][256]
  const ternak::AffineNielsPoint& at(std::size_t g, int k, std::uint8_t j) const {
    return t[(g * kWindows + static_cast<std::size_t>(k)) * 256 + j];
  }
};

const WindowTables& PEDERSEN_WINDOW_TABLES() {
  static const WindowTables tables = [] {
    WindowTables w;
    w.t.reserve(kPedersenGeneratorCount * kWindows * 256);
    for (const auto& g : PEDERSEN_GENERATORS()) {
      ExtendedPoint base = g.p;
      // Runs for n = 0, 8, ..., 248, which gives 32 rows and so matches kWindows. The flat index
      // in at() depends on this count and on the push order: generator, window, multiple.
      for (int n = 0; n <= 252; n += 8) {
        NielsPoint step = ternak::ternak_point_to_niels(base);
        std::vector<ExtendedPoint> row(256);
        ExtendedPoint acc = ExtendedPoint::identity();
        for (int j = 0; j < 256; ++j) {
          row[j] = acc;
          acc = ternak::ternak_point_add_niels(acc, step);
        }
        std::vector<ternak::TernakAffinePoint> aff(256);
        ternak::ternak_point_batch_normalize(row, aff);
        for (const auto& a : aff) w.t.push_back(ternak::ternak_affine_to_niels(a));
        for (int d = 0; d < 8; ++d) base = ternak::ternak_point_double(base);
      }
    }
    return w;
  }();
  return tables;
}

// Hash over a bit source bit(i) for i < n (personalisation included).
template <class Bit>
ExtendedPoint hash_bits(std::size_t n, Bit bit) {
  const WindowTables& tables = PEDERSEN_WINDOW_TABLES();
  ExtendedPoint result = ExtendedPoint::identity();
  std::size_t pos = 0;
  for (std::size_t seg = 0; pos < n; ++seg) {
    TernakScalar acc = TernakScalar::zero(), cur = TernakScalar::one();
    for (int j = 0; j < kChunksPerSegment && pos < n; ++j) {
      // A chunk (a, b, c) stands for 1 + a + 2b, negated if c is set, times 16^j: bits 1, 1, 0 in
      // chunk 1 give 4 * 16 = 64. Bits past n read as zero, which pads a short last chunk.
      bool a = bit(pos);
      bool b = pos + 1 < n && bit(pos + 1);
      bool c = pos + 2 < n && bit(pos + 2);
      pos += 3;
      TernakScalar tmp = cur;
      if (a) tmp = tmp + cur;
      cur = ternak::ternak_scalar_double(cur);
      if (b) tmp = tmp + cur;
      if (c) tmp = -tmp;
      acc = acc + tmp;
      if (j + 1 < kChunksPerSegment)
        cur = ternak::ternak_scalar_double(ternak::ternak_scalar_double(ternak::ternak_scalar_double(cur)));
    }
    // Has to come before the lookup, because at() does no bounds check of its own.
    if (seg >= kPedersenGeneratorCount) platform::panic("we don't have enough generators");
    auto bytes = ternak::ternak_scalar_to_bytes(acc);
    ExtendedPoint sp = ExtendedPoint::identity();
    for (int k = 0; k < kWindows; ++k) sp = ternak::ternak_point_add_affine_niels(sp, tables.at(seg, k, bytes[k]));
    result = ternak::ternak_point_add(result, sp);
  }
  return result;
}

}  // namespace

std::array<bool, 6> pedersen_personalisation_bits(const PedersenPersonalisation& p) {
  if (p.kind == PedersenPersonalisation::Kind::NoteCommit) return {true, true, true, true, true, true};
  // Level 63 would be six ones, the same bits as NoteCommit, so this limit keeps the two kinds
  // apart. Level 5 gives 1, 0, 1, 0, 0, 0, lowest bit first.
  if (p.level >= 63) platform::panic("assertion failed: num < 63");
  std::array<bool, 6> r{};
  for (int i = 0; i < 6; ++i) r[i] = ((p.level >> i) & 1) != 0;
  return r;
}

ternak::SubgroupPoint pedersen_hash(const PedersenPersonalisation& p, std::span<const std::uint8_t> bits) {
  auto pb = pedersen_personalisation_bits(p);
  return ternak::SubgroupPoint::unchecked(
      hash_bits(6 + bits.size(), [&](std::size_t i) { return i < 6 ? pb[i] : bits[i - 6] != 0; }));
}

ternak::SubgroupPoint pedersen_hash_bytes(const PedersenPersonalisation& p,
                                          std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> bits;
  for (auto part : parts)
    for (std::uint8_t byte : part)
      for (int i = 0; i < 8; ++i) bits.push_back(static_cast<std::uint8_t>((byte >> i) & 1));
  return pedersen_hash(p, bits);
}

std::string Node::debug_string() const { return "Node { repr: \"" + platform::hex_encode(repr) + "\" }"; }

ternak::TernakBase merkle_combine(std::size_t level, std::span<const std::uint8_t, 32> left,
                                  std::span<const std::uint8_t, 32> right) {
  auto pb = pedersen_personalisation_bits(PedersenPersonalisation::merkle_level(level));
  auto bit = [&](std::size_t i) -> bool {
    if (i < 6) return pb[i];
    i -= 6;
    const std::uint8_t* src = left.data();
    // Each child supplies 255 bits, so the top bit of its last byte is not read. Index 261 on
    // entry becomes 261 - 6 - 255 = 0, the first bit of the right child.
    if (i >= 255) {
      i -= 255;
      src = right.data();
    }
    return ((src[i >> 3] >> (i & 7)) & 1) != 0;
  };
  // The 516 bits take three segments (189 + 189 + 138), hence three generators.
  return ternak::ternak_point_to_affine(hash_bits(6 + 510, bit)).u;
}

const std::array<Node, 33>& empty_roots() {
  static const std::array<Node, 33> roots = [] {
    std::array<Node, 33> r;
    r[0] = Node::from_base(ternak::TernakBase::one());
    // Both children of an empty node are the empty root one level down, so each height costs a
    // single hash.
    for (std::size_t l = 0; l < 32; ++l) r[l + 1] = Node::from_base(merkle_combine(l, r[l].repr, r[l].repr));
    return r;
  }();
  return roots;
}

const Node& velmont_empty_root(std::uint8_t height) {
  if (height > 32)
    platform::panic("index out of bounds: the len is 33 but the index is " + std::to_string(height));
  return empty_roots()[height];
}

Node Node::empty_leaf() { return velmont_empty_leaf(); }
Node Node::combine(incrementalmerkletree::Level level, const Node& left, const Node& right) {
  return velmont_merkle_hash(level.value(), left, right);
}
Node Node::empty_root(incrementalmerkletree::Level level) { return velmont_empty_root(level.value()); }
std::optional<Node> Node::from_bytes(const std::array<std::uint8_t, 32>& b) {
  // The decoded element serves only as a validity check; the node keeps the input bytes.
  if (!ternak::ternak_base_from_bytes(b)) return std::nullopt;
  return Node{b};
}

}  // namespace velmont_crypto
