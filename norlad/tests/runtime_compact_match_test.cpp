/*
 * Checks how a compact block's short ids are matched against a set of mempool ids: an id counts
 * only if the block lists its short id once and no other mempool id shares it. The table test
 * passes in its own short-id function that keeps one hash byte, so collisions can be written by
 * hand, and it repeats each case over differently built sets. The second test uses the real short
 * ids, whose keys depend on the block's nonce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "norlad/components/runtime/compact_match.hpp"

using namespace norlad::components::runtime;
using norla_chain::transaction::MempoolTxId;
using norla_network::ShortId;

namespace {

MempoolTxId legacy(std::uint8_t b) {
  MempoolTxId id;
  id.id.bytes.fill(b);
  return id;
}
// Built on legacy(b), so witnessed(4, 1) and legacy(4) have equal hash bytes and differ only in
// kind and auth digest. That makes them two ids which by_first_byte maps to one short id.
MempoolTxId witnessed(std::uint8_t b, std::uint8_t auth) {
  MempoolTxId id = legacy(b);
  id.kind = MempoolTxId::Kind::Witnessed;
  id.auth_digest.bytes.fill(auth);
  return id;
}
ShortId sid(std::uint8_t v) { return ShortId{v, 0, 0, 0, 0, 0}; }

// A set filled in the given order, with a bucket count that varies its iteration order too.
MempoolIdSet set_of(const std::vector<MempoolTxId>& ids, std::size_t buckets = 0) {
  MempoolIdSet s(buckets);
  // A repeated id collapses here, so the case that lists witnessed(5, 2) twice hands the matcher
  // one entry.
  s.insert(ids.begin(), ids.end());
  return s;
}

// A short-id function that collides on purpose: the first hash byte only.
ShortId by_first_byte(const MempoolTxId& id) { return sid(id.id.bytes[0]); }

}  // namespace

TEST(RuntimeCompactMatch, OnlyUnambiguousMatches) {
  struct Case {
    const char* name;
    std::vector<ShortId> block;
    std::vector<MempoolTxId> mempool;
    std::vector<MempoolTxId> want;
  };
  // For block {1, 3} and mempool legacy(1), witnessed(1, 7), legacy(3), the first two both map to
  // short id 1 and drop out, which leaves legacy(3). The case with three colliding ids catches a
  // matcher that merely erases its entry at the second hit, since the third would then put one
  // back.
  const std::vector<Case> cases = {
      {"no short ids", {}, {legacy(1)}, {}},
      {"empty mempool", {sid(1)}, {}, {}},
      {"one match each", {sid(2), sid(1)}, {legacy(1), legacy(2), legacy(9)}, {legacy(2), legacy(1)}},
      {"listed twice in the block", {sid(1), sid(1)}, {legacy(1)}, {}},
      {"two mempool ids share a short id", {sid(1), sid(3)}, {legacy(1), witnessed(1, 7), legacy(3)}, {legacy(3)}},
      {"a third colliding id does not revive it",
       {sid(1)},
       {legacy(1), witnessed(1, 7), witnessed(1, 8)},
       {}},
      {"a legacy and a witnessed form of one hash differ", {sid(4)}, {witnessed(4, 1), legacy(4)}, {}},
      {"the same id twice is still one match", {sid(5)}, {witnessed(5, 2), witnessed(5, 2)}, {witnessed(5, 2)}},
      {"ids the block does not list are ignored", {sid(6)}, {legacy(7), legacy(8)}, {}},
  };
  for (const Case& c : cases) {
    const MempoolIdSet want = set_of(c.want);
    EXPECT_EQ(match_short_ids(c.block, set_of(c.mempool), by_first_byte), want) << c.name;
    // Any order of the mempool gives the same result.
    std::vector<MempoolTxId> shuffled = c.mempool;
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(match_short_ids(c.block, set_of(shuffled, 1), by_first_byte), want) << c.name << " (reversed)";
    // The fixed seed repeats the same orders on each run with the same standard library.
    std::mt19937 rng(7);
    for (std::size_t round = 0; round < 5; ++round) {
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      // The requested bucket counts are 2, 7, 12, 17 and 22, so the layout of the set changes
      // along with the insertion order.
      EXPECT_EQ(match_short_ids(c.block, set_of(shuffled, 2 + round * 5), by_first_byte), want)
          << c.name << " (shuffled)";
    }
  }
}

TEST(RuntimeCompactMatch, UsesTheBlocksSipHashKeys) {
  norla_network::CompactBlock block;
  block.header = std::make_shared<norla_chain::block::Header>();
  block.nonce = 0x0102030405060708ull;
  // Must come after the nonce is set, because the keys depend on it.
  const auto keys = norla_network::short_id_keys(block);
  const std::vector<MempoolTxId> mempool = {legacy(1), witnessed(2, 3), legacy(4), witnessed(5, 6)};
  // The block lists the first two and the last; the third is in the mempool only.
  block.short_ids = {norla_network::short_id(keys, mempool[0]), norla_network::short_id(keys, mempool[1]),
                     norla_network::short_id(keys, mempool[3]), ShortId{9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(match_mempool_short_ids(block, set_of(mempool)), set_of({mempool[0], mempool[1], mempool[3]}));
  // Another nonce gives other keys: nothing matches.
  norla_network::CompactBlock other = block;
  // The copy keeps the short ids computed under the first nonce, while matching now derives keys
  // from nonce 1.
  other.nonce = 1;
  EXPECT_TRUE(match_mempool_short_ids(other, set_of(mempool)).empty());
}
