/*
 * Exercises the legacy tree and witness codecs with hand-built byte strings, exact error checks
 * and random mutations. A tree is encoded as an optional left leaf, an optional right leaf and a
 * counted list of optional parents; a witness is a tree, a counted list of filled nodes and an
 * optional cursor tree. The helpers assemble such bytes and pass them to the decoders, and several
 * tests write the decoded value back to compare encodings. The mutation test starts from valid
 * encodings derived from a growing frontier.
 */
#include "incrementalmerkletree/legacy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "incrementalmerkletree/testing.hpp"

namespace imt = incrementalmerkletree;
using imt::IoErrorKind;
using imt::Position;
using H = imt::testing::TestHash;
using Bytes = std::vector<uint8_t>;

namespace {
H node(uint64_t i) { return H::from_u64(i); }
void put(Bytes& b, const H& h) { imt::write_node(b, h); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes enc(const H& h) {
  Bytes b;
  put(b, h);
  return b;
}
auto read_tree(const Bytes& b) { return imt::read_legacy_commitment_tree<H>(std::span<const uint8_t>(b)); }
auto read_witness(const Bytes& b) { return imt::read_incremental_witness<H>(std::span<const uint8_t>(b)); }

// The variable is parsed as decimal, matching how the test prints its seed. Text that does not
// start with a number, as strtoull defines it, gives seed 0 and not the fallback.
uint64_t seed_from_env(uint64_t fallback) {
  const char* s = std::getenv("SHARDTREE_SEED");
  return s ? std::strtoull(s, nullptr, 10) : fallback;
}
}  // namespace

TEST(LegacyTree, DecodesDocumentedShapes) {
  // The three zero bytes are an absent left leaf, an absent right leaf and a parent count of zero.
  auto empty = read_tree({0, 0, 0});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_empty());
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(empty->ommers().empty());
  EXPECT_TRUE(empty->to_frontier().is_empty());

  auto one = read_tree(cat({{1}, enc(node(1)), {0, 0}}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->size(), 1u);
  auto f1 = one->to_frontier();
  ASSERT_TRUE(f1.value().has_value());
  EXPECT_EQ(f1.value()->position(), Position(0));
  EXPECT_TRUE(f1.value()->ommers().empty());

  // With both leaves present the right one is the newest, so it becomes the frontier's leaf and
  // the left one its only ommer.
  auto two = read_tree(cat({{1}, enc(node(1)), {1}, enc(node(2)), {0}}));
  ASSERT_TRUE(two.ok());
  auto f2 = two->to_frontier();
  EXPECT_EQ(f2.value()->position(), Position(1));
  EXPECT_EQ(f2.value()->leaf(), node(2));
  EXPECT_EQ(f2.value()->ommers(), std::vector<H>{node(1)});

  // In {1, 1} the first byte is the parent count and the second the tag of a present parent. That
  // parent stands for two leaves, which with the left and right leaves makes four.
  auto four = read_tree(cat({{1}, enc(node(1)), {1}, enc(node(2)), {1, 1}, enc(node(3))}));
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four->size(), 4u);
  EXPECT_EQ(four->ommers(), (std::vector<H>{node(1), node(3)}));
  EXPECT_EQ(four->to_frontier().value()->position(), Position(3));

  // Bytes after the structure are not examined; a round trip reproduces the encoding.
  Bytes enc4 = cat({{1}, enc(node(1)), {1}, enc(node(2)), {1, 1}, enc(node(3))});
  Bytes out;
  imt::write_legacy_commitment_tree(out, *four);
  EXPECT_EQ(out, enc4);
  enc4.push_back(0x77);
  EXPECT_TRUE(read_tree(enc4).ok());
}

TEST(LegacyTree, RejectsMalformedBytesWithExactErrors) {
  Bytes bad_node = enc(node(1));
  // Setting the top bit of the last byte makes TestHash::from_bytes refuse the node.
  bad_node[31] |= 0x80;
  Bytes parents32 = {0, 0, 32};
  for (int i = 0; i < 32; ++i) parents32.push_back(0);
  // 31 parents is the largest count accepted, so this input sits just inside the limit that
  // parents32 crosses.
  Bytes parents31_ok = cat({{1}, enc(node(1)), {0, 31}});
  for (int i = 0; i < 31; ++i) parents31_ok.push_back(0);
  // The count says 32 but the third entry has tag 7. The expected error is the tag's, which pins
  // the order: entries are decoded before the count is held against the tree's limit.
  Bytes parents32_bad_entry = {0, 0, 32, 0, 0, 7};

  struct Case {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string_view message;
  };
  // Faulty tags and sizes are InvalidInput, while well-framed bytes with unacceptable content are
  // InvalidData. For the sizes, FE FF FF 00 00 is 65535, which fits the two-byte form; FE 01 00 00
  // 02 is 2^25 + 1; and the 1 in the fifth byte after FF sets bit 32, putting the value over the
  // limit.
  const Case cases[] = {
      {"tag 02 left", {2}, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalOption},
      {"tag 02 right", {0, 2}, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalOption},
      {"tag 02 parent", {0, 0, 1, 2}, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalOption},
      {"FD FC 00", {0, 0, 0xFD, 0xFC, 0x00}, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalCompactSize},
      {"FE small", {0, 0, 0xFE, 0xFF, 0xFF, 0, 0}, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalCompactSize},
      {"FE 2^25+1", {0, 0, 0xFE, 0x01, 0, 0, 0x02}, IoErrorKind::InvalidInput, imt::legacy_text::kCompactSizeTooLarge},
      {"FF zeros", {0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalCompactSize},
      {"FF high", {0, 0, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}, IoErrorKind::InvalidInput, imt::legacy_text::kCompactSizeTooLarge},
      {"empty", {}, IoErrorKind::UnexpectedEof, imt::legacy_text::kEof},
      {"short node", {1, 5, 5}, IoErrorKind::UnexpectedEof, imt::legacy_text::kEof},
      {"short count", {0, 0, 0xFD, 0xFF}, IoErrorKind::UnexpectedEof, imt::legacy_text::kEof},
      {"missing parents", {0, 0, 3, 0}, IoErrorKind::UnexpectedEof, imt::legacy_text::kEof},
      {"non-canonical node", cat({{1}, bad_node}), IoErrorKind::InvalidData, H::kEncodingError},
      {"32 parents", parents32, IoErrorKind::InvalidData, imt::legacy_text::kParentsExceeded},
      {"bad entry among 32", parents32_bad_entry, IoErrorKind::InvalidInput, imt::legacy_text::kNonCanonicalOption},
      {"right without left", cat({{0, 1}, enc(node(2)), {0}}), IoErrorKind::InvalidData, imt::legacy_text::kMalformedTree},
      {"parent without left", cat({{0, 0, 1, 1}, enc(node(2))}), IoErrorKind::InvalidData, imt::legacy_text::kMalformedTree},
  };
  for (const auto& c : cases) {
    auto r = read_tree(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  auto ok31 = read_tree(parents31_ok);
  ASSERT_TRUE(ok31.ok());
  EXPECT_EQ(ok31->parents().size(), 31u);
  // Parents that are all absent without a left leaf still describe the empty tree.
  EXPECT_TRUE(read_tree({0, 0, 2, 0, 0}).ok());
}

TEST(LegacyTree, ShortReadConsumesTheRest) {
  // FD announces two more bytes and only one follows. The failed read must still leave nothing
  // remaining, not one unread byte.
  Bytes b = {0xFD, 0x01};
  imt::ByteReader r{std::span<const uint8_t>(b)};
  EXPECT_FALSE(imt::read_compact_size(r).ok());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(LegacyWitness, PartsDepthAndTip) {
  Bytes empty_tree = {0, 0, 0};
  // The two zeros mean no filled nodes and no cursor. With an empty tree as well there is no leaf
  // to witness, hence InvalidWitness.
  auto none = read_witness(cat({empty_tree, {0, 0}}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(none.error().message, imt::legacy_text::kInvalidWitness);
  EXPECT_TRUE(read_witness(cat({empty_tree, {0, 1}, empty_tree})).ok());
  // 2 is not a valid tag for the optional cursor.
  EXPECT_FALSE(read_witness(cat({empty_tree, {0, 2}})).ok());
  auto eof = read_witness(cat({empty_tree, {0}}));
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().message, imt::legacy_text::kEof);
  // FD 00 01 is a count of 256. No nodes follow, yet the expected error is the depth bound and not
  // end of input, so the count has to be checked before any node is read.
  Bytes many = cat({empty_tree, {0xFD, 0x00, 0x01}});
  auto too_many = read_witness(many);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().message, imt::legacy_text::kDepthBound);

  Bytes one_leaf = cat({{1}, enc(node(1)), {0, 0}});
  auto w0 = read_witness(cat({one_leaf, {0, 0}}));
  ASSERT_TRUE(w0.ok());
  // The cursor depth is the level of the next subtree to the right that is still to be filled. For
  // position 0 that is the neighbouring leaf, at level 0.
  EXPECT_EQ(w0->cursor_depth(), 0);
  EXPECT_EQ(w0->witnessed_position(), Position(0));

  Bytes two_leaves = cat({{1}, enc(node(1)), {1}, enc(node(2)), {0}});
  auto w1 = read_witness(cat({two_leaves, {0, 0}}));
  ASSERT_TRUE(w1.ok());
  // Position 1 is a right child, so its first missing sibling is at level 1. The filled node in w2
  // supplies that one and moves the depth to 2.
  EXPECT_EQ(w1->cursor_depth(), 1);
  auto w2 = read_witness(cat({two_leaves, {1}, enc(node(7)), {0}}));
  ASSERT_TRUE(w2.ok());
  EXPECT_EQ(w2->cursor_depth(), 2);

  // Witnessed position 4 (bits 100), two filled nodes: 4 + 1 + 2, plus a cursor of one leaf.
  Bytes five = cat({{1}, enc(node(5)), {0, 2, 0, 1}, enc(node(9))});
  // The tree in five has a left leaf, no right leaf, an absent parent and a present one: 1 + 4 = 5
  // leaves. The {2} counts the filled nodes and the {1} marks the cursor as present.
  Bytes w = cat({five, {2}, enc(node(10)), enc(node(11)), {1}, one_leaf});
  auto w5 = read_witness(w);
  ASSERT_TRUE(w5.ok()) << w5.error().message;
  EXPECT_EQ(w5->witnessed_position(), Position(4));
  EXPECT_EQ(w5->filled_width(), 3u);
  // The cursor's single leaf comes right after the filled part: 4 + 3 + 1 = 8.
  EXPECT_EQ(w5->tip_position(), Position(8));
  Bytes again;
  imt::write_incremental_witness(again, *w5);
  EXPECT_EQ(again, w);
}

// Random mutations of valid encodings must decode or fail with an error, never stop.
TEST(LegacyCodec, MutatedEncodingsNeverAbort) {
  uint64_t seed = seed_from_env(0x1e9acc);
  std::printf("legacy mutation seed %llu (set SHARDTREE_SEED to re-run)\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  std::vector<Bytes> corpus;
  imt::NonEmptyFrontier<H> f(node(0));
  for (uint64_t i = 1; i < 40; ++i) {
    f.append(node(i));
    // Build the legacy tree of size i + 1 from its frontier's bits.
    uint64_t size = i + 1;
    std::optional<H> left, right;
    std::vector<std::optional<H>> parents;
    // Ommers come lowest level first, so k hands them out in the order the legacy fields need
    // them.
    auto om = f.ommers();
    size_t k = 0;
    // An odd size leaves the newest leaf alone on the left. An even size makes it the right leaf,
    // with the lowest ommer as its left neighbour.
    if (size & 1) {
      left = f.leaf();
    } else {
      left = om[k++];
      right = f.leaf();
    }
    // Leaves outside the bottom pair; bit b of rest says whether the parent covering 2^b leaves is
    // present. Size 5 gives rest 4, so an absent parent is followed by a present one.
    uint64_t rest = size - ((size & 1) ? 1 : 2);
    // Stopping at the highest set bit means the list never ends in an absent parent.
    for (uint8_t b = 1; (rest >> b) != 0; ++b) {
      if ((rest >> b) & 1) parents.push_back(om[k++]);
      else parents.push_back(std::nullopt);
    }
    auto t = imt::CommitmentTree<H>::from_parts(left, right, parents);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), size);
    ASSERT_EQ(t->to_frontier().value()->position(), f.position());
    ASSERT_EQ(t->ommers(), f.ommers());
    Bytes tb;
    imt::write_legacy_commitment_tree(tb, *t);
    corpus.push_back(tb);
    // The same tree doubles as the cursor, so mutations also reach the bytes of a nested tree.
    auto w = imt::IncrementalWitness<H>::from_parts(*t, {node(100), node(101)}, t);
    Bytes wb;
    imt::write_incremental_witness(wb, *w);
    corpus.push_back(wb);
  }
  size_t decoded = 0, failed = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    Bytes b = corpus[rng() % corpus.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The edits overwrite a byte, truncate, insert a byte or flip one bit. Truncation can empty
      // the buffer, and the guards then avoid a modulo by zero; insertion needs none because it
      // divides by size + 1.
      switch (rng() % 4) {
        case 0: if (!b.empty()) b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
        case 1: if (!b.empty()) b.resize(rng() % b.size()); break;
        case 2: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<uint8_t>(rng())); break;
        case 3: if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      }
    }
    // Both decoders get the same bytes, whichever kind of encoding they came from, so each also
    // sees input meant for the other.
    auto t = read_tree(b);
    auto w = read_witness(b);
    (t.ok() ? decoded : failed)++;
    (w.ok() ? decoded : failed)++;
    if (t.ok()) {
      (void)t->to_frontier();  // a decoded tree always converts
    }
    if (w.ok()) (void)w->tip_position();
  }
  // Both outcomes must occur, or the loop would have tested only one side of the decoders.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(decoded, 0u);
}
