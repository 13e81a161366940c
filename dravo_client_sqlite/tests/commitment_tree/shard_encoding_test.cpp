// The stored byte form of shards and caps, for both node hashes.
#include "dravo_client_sqlite/wallet/commitment_tree/shard_encoding.hpp"

#include <gtest/gtest.h>

#include <random>

#include "shard_fixture.hpp"
#include "ternak/scalar.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree::test {
namespace shard_encoding_test {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order, so an expected blob can be spelled out field by field: version, tag,
// hash, flags.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
template <class H>
Bytes hb(const H& h) {
  auto a = bytes_of(h);
  return Bytes(a.begin(), a.end());
}

// The field modulus as 32 little-endian bytes: the encoding of -1, plus one.
Bytes plus_one(std::array<std::uint8_t, 32> b) {
  // The carry moves on while a byte wraps to 0: ff 00 becomes 00 01, and the loop stops there
  // because 01 is not 0.
  for (auto& x : b)
    if (++x != 0) break;
  return Bytes(b.begin(), b.end());
}
template <class H>
Bytes modulus_minus_one();
template <>
Bytes modulus_minus_one<VelmontNodeHash>() {
  // Negating one gives the largest field element, so the bound comes from the field's own
  // arithmetic and not from a typed constant.
  auto b = ternak::ternak_base_to_bytes(-ternak::TernakBase::one());
  return Bytes(b.begin(), b.end());
}
template <>
Bytes modulus_minus_one<MerkleHashTesmara>() {
  auto b = (-tesmara::Fp::one()).to_bytes();
  return Bytes(b.begin(), b.end());
}
template <class H>
Bytes modulus() {
  Bytes m1 = modulus_minus_one<H>();
  std::array<std::uint8_t, 32> a{};
  // Both specializations return 32 bytes, which fill the array exactly.
  std::copy(m1.begin(), m1.end(), a.begin());
  return plus_one(a);
}

template <class H>
class ShardEncoding : public ::testing::Test {};
using Hashes = ::testing::Types<VelmontNodeHash, MerkleHashTesmara>;
TYPED_TEST_SUITE(ShardEncoding, Hashes);

TYPED_TEST(ShardEncoding, KnownEncodings) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  const H a = node<H>(7), h = node<H>(9);
  struct Case {
    const char* name;
    T tree;
    Bytes bytes;
  };
  // The first byte is the version, 1. A node starts with tag 0 for Nil, 1 for a leaf or 2 for a
  // parent, and a parent puts an annotation byte (0 none, 1 followed by a hash) before its left
  // and right children. So {1, 2, 0, 0, 0} reads as version, parent, no annotation, Nil, Nil.
  const Case cases[] = {
      {"empty tree", T(), {1, 0}},
      {"leaf with CHECKPOINT and MARKED", T::leaf({a, RetentionFlags(3)}), cat({{1, 1}, hb(a), {3}})},
      {"bare parent over two empty children", T::parent(std::nullopt, T(), T()), {1, 2, 0, 0, 0}},
      {"annotated parent over a leaf and Nil", T::parent(h, T::leaf({a, RetentionFlags(1)}), T()),
       cat({{1, 2, 1}, hb(h), {1}, hb(a), {1, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(hex(encode_shard<H>(c.tree)), hex(c.bytes));
    auto back = decode_shard<H>(c.bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_TRUE(*back == c.tree);
  }
  // Version, tag and flags take one byte apiece around the 32-byte hash: 1 + 1 + 32 + 1 = 35.
  EXPECT_EQ(encode_shard<H>(T::leaf({a, RetentionFlags(0)})).size(), 35u);
  // Bytes after the root's encoding are ignored.
  auto trailing = decode_shard<H>(Bytes{1, 0, 0xff, 2, 3});
  ASSERT_TRUE(trailing.ok());
  EXPECT_TRUE(trailing->is_nil());
}

TYPED_TEST(ShardEncoding, MalformedBlobsFailWithTheirKindAndText) {
  using H = TypeParam;
  const std::string non_canonical(ShardHashCodec<H>::kNonCanonical);
  const Bytes leaf_hash = hb(node<H>(1));
  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  };
  const std::string eof = "failed to fill whole buffer";
  // A blob that ends early reports UnexpectedEof. The one-byte blob {0} reports its version
  // instead, so the version is checked before the root is read. A bad annotation tag is the odd
  // one out with InvalidInput. Flags 8 fails because three flag bits go no higher than 7.
  const Case cases[] = {
      {"zero-length blob", {}, IoErrorKind::UnexpectedEof, eof},
      {"version without a root", {1}, IoErrorKind::UnexpectedEof, eof},
      {"version 0", {0}, IoErrorKind::InvalidData, "Shard serialization version not recognized: 0"},
      {"version 2", {2, 0}, IoErrorKind::InvalidData, "Shard serialization version not recognized: 2"},
      {"node tag 3", {1, 3}, IoErrorKind::InvalidData, "Node tag not recognized: 3"},
      {"short leaf hash", {1, 1, 5, 5}, IoErrorKind::UnexpectedEof, eof},
      {"leaf without flags", cat({{1, 1}, leaf_hash}), IoErrorKind::UnexpectedEof, eof},
      {"flags byte 8", cat({{1, 1}, leaf_hash, {8}}), IoErrorKind::InvalidData,
       "Byte value 8 does not correspond to a valid set of retention flags"},
      {"annotation tag 2", {1, 2, 2}, IoErrorKind::InvalidInput, "non-canonical Option<T>"},
      {"parent missing its right child", {1, 2, 0, 0}, IoErrorKind::UnexpectedEof, eof},
      {"leaf hash equal to the modulus", cat({{1, 1}, modulus<H>(), {0}}), IoErrorKind::InvalidData, non_canonical},
      {"annotation equal to the modulus", cat({{1, 2, 1}, modulus<H>(), {0, 0}}), IoErrorKind::InvalidData,
       non_canonical},
      {"leaf hash of all 0xff", cat({{1, 1}, Bytes(32, 0xff), {0}}), IoErrorKind::InvalidData, non_canonical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_shard<H>(c.bytes);
    // The assertion stops the test here, since the error may be read only from a failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Flags 7 and the modulus minus one are valid.
  auto ok = decode_shard<H>(cat({{1, 1}, modulus_minus_one<H>(), {7}}));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  // 7 is all three flag bits together, 1 + 2 + 4.
  EXPECT_EQ(ok->leaf_value()->flags.bits, 7);
}

// A corrupt row cannot make the decoder recurse without bound: 32 nested parents (a whole tree) decode,
// one more is refused as invalid data, and a long run of parent tags fails the same way cheaply.
TYPED_TEST(ShardEncoding, NestingDeeperThanTheTreeIsRefused) {
  using H = TypeParam;
  // Builds a chain of parents down the left side, 3 * parents + 2 bytes long. nested(2) is 1, then
  // 2 0 twice, then 0 for the innermost left child and 0 0 for the two right children.
  auto nested = [](int parents) {
    Bytes b{1};
    for (int i = 0; i < parents; ++i) b.insert(b.end(), {2, 0});
    b.push_back(0);                 // innermost left child
    b.insert(b.end(), parents, 0);  // right children on the way out
    return b;
  };
  auto whole = decode_shard<H>(nested(32));
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(hex(encode_shard<H>(*whole)), hex(nested(32)));
  // 33 is the first depth over the limit. At 100000 the blob is still well formed, so the refusal
  // has to come from the depth and not from a missing byte.
  for (int parents : {33, 100000}) {
    SCOPED_TRACE(parents);
    auto r = decode_shard<H>(nested(parents));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, kNestingTooDeep);
  }
}

// Random trees round-trip exactly, annotations and flags included.
TYPED_TEST(ShardEncoding, RandomTreesRoundTrip) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  // The seed differs in each run, so it is printed and repeated in the failure messages to let a
  // failing run be replayed.
  const std::uint64_t seed = std::random_device{}();
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  std::function<T(int)> gen = [&](int level) -> T {
    // At level 0 the draw leaves out the parent case, which ends the recursion after at most 16
    // levels of parents.
    switch (level == 0 ? rng() % 2 : rng() % 3) {
      case 0:
        return T();
      case 1:
        // The remainder by 8 reaches all flag sets from 0 to 7.
        return T::leaf({node<H>(rng() % 1000), RetentionFlags(static_cast<std::uint8_t>(rng() % 8))});
      default: {
        std::optional<H> ann;
        if (rng() % 2) ann = node<H>(rng() % 1000);
        return T::parent(ann, gen(level - 1), gen(level - 1));
      }
    }
  };
  for (int i = 0; i < 200; ++i) {
    T t = gen(16);
    auto back = decode_shard<H>(encode_shard<H>(t));
    ASSERT_TRUE(back.ok()) << "seed " << seed;
    ASSERT_TRUE(*back == t) << "seed " << seed;
  }
}

TYPED_TEST(ShardEncoding, TreeWalks) {
  using H = TypeParam;
  using T = PrunableSubtree<H>;
  auto A = [](std::uint8_t l, std::uint64_t i) { return Address(Level(l), i); };
  const T leaf = T::leaf({node<H>(1), RetentionFlags(0)});
  // Root Parent at (2, 0): left child a Parent over a Leaf at (0, 0) and a Parent at (0, 1).
  const T bad = T::parent(std::nullopt, T::parent(std::nullopt, leaf, T::parent(std::nullopt, T(), T())), T());
  // A parent at level 0 is invalid because nothing lies below a leaf position. From (2, 0) the
  // left child is (1, 0), and its right child is the parent at (0, 1).
  EXPECT_EQ(find_invalid_node<H>(A(2, 0), bad), std::optional(A(0, 1)));
  EXPECT_EQ(find_invalid_node<H>(A(0, 3), leaf), std::nullopt);
  EXPECT_EQ(find_invalid_node<H>(A(0, 3), T()), std::nullopt);
  // The same tree rooted at level 5 puts its deepest parent at level 3, where a parent is allowed.
  EXPECT_EQ(find_invalid_node<H>(A(5, 0), bad), std::nullopt);

  // Flag 1 marks a checkpoint and flag 2 a marked leaf, so neither leaf here counts as marked.
  const T checkpoint_only = T::parent(std::nullopt, T::leaf({node<H>(1), RetentionFlags(1)}), leaf);
  EXPECT_FALSE(tree_contains_marked<H>(checkpoint_only));
  const T deep_mark =
      T::parent(std::nullopt, T(), T::parent(std::nullopt, T(), T::leaf({node<H>(2), RetentionFlags(2)})));
  EXPECT_TRUE(tree_contains_marked<H>(deep_mark));

  const LocatedPrunableSubtree<H> shard{A(16, 0), deep_mark};
  // With no positions to unset, the shard must come back unchanged, its marked leaf included.
  EXPECT_TRUE(unset_shard_flags<H>(shard, {}) == shard);
}

}  // namespace shard_encoding_test
}  // namespace dravo_client_sqlite::wallet::commitment_tree::test
