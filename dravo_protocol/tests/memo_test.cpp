/*
 * Checks how memo bytes decode by their first byte, the 512-byte limit, and that decoding an
 * encoded memo gives the same memo back. Input shorter than 512 bytes stands for a memo padded
 * with zeros.
 */
#include "dravo_protocol/memo.hpp"

#include <gtest/gtest.h>

namespace {

using namespace dravo_protocol;
using Bytes = std::vector<std::uint8_t>;

Memo decode(const Bytes& b) { return memo_from_bytes(b).value(); }

TEST(Memo, InterpretationByFirstByte) {
  EXPECT_EQ(decode({'h', 'i'}), Memo{TextMemo{"hi"}});
  EXPECT_EQ(decode({}), Memo{TextMemo{""}});  // all zero: empty text, not the empty memo
  EXPECT_EQ(decode({0xF6}), Memo{EmptyMemo{}});
  // U+10FFFF, the last code point: a first byte of 0xF4 is still text, while 0xF5 below is
  // reserved.
  EXPECT_EQ(decode({0xF4, 0x8F, 0xBF, 0xBF}), Memo{TextMemo{"\xF4\x8F\xBF\xBF"}});

  Bytes f6_tail(512, 0);
  // One nonzero byte at the very end turns the empty memo into a reserved one.
  f6_tail[0] = 0xF6;
  f6_tail[511] = 1;
  EXPECT_TRUE(std::holds_alternative<ReservedMemo>(decode(f6_tail)));
  EXPECT_TRUE(std::holds_alternative<ReservedMemo>(decode({0xF5})));
  EXPECT_TRUE(std::holds_alternative<ReservedMemo>(decode({0xFE, 7})));
  auto arb = decode({0xFF, 1, 2});
  ASSERT_TRUE(std::holds_alternative<ArbitraryMemo>(arb));
  EXPECT_EQ(std::get<ArbitraryMemo>(arb).bytes[0], 1);
  EXPECT_EQ(std::get<ArbitraryMemo>(arb).bytes[1], 2);

  // A 0xF4 without continuation bytes, an overlong NUL and an encoded surrogate (U+D800).
  for (const Bytes& bad : {Bytes{0xF4, 'a', 'b'}, Bytes{'a', 0xC0, 0x80}, Bytes{0xED, 0xA0, 0x80}}) {
    auto r = memo_from_bytes(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, MemoError::Kind::MemoNotUtf8);
    EXPECT_EQ(r.error().message().rfind("Invalid UTF-8: ", 0), 0u);
  }
}

TEST(Memo, LengthLimitAndRoundTrips) {
  EXPECT_TRUE(memo_bytes_from_slice(Bytes(512, 'a')).ok());
  auto r = memo_bytes_from_slice(Bytes(513, 'a'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Memo length 513 is larger than maximum of 512");

  for (const Memo& m : {Memo{TextMemo{"hi"}}, Memo{EmptyMemo{}}, decode({0xF7, 1}), decode({0xFF, 9})}) {
    const MemoBytes b = memo_to_memo_bytes(m);
    EXPECT_EQ(memo_from_memo_bytes(b).value(), m);
  }
  const MemoBytes hi = memo_to_memo_bytes(TextMemo{"hi"});
  EXPECT_EQ(memo_bytes_trimmed(hi), (Bytes{'h', 'i'}));
  EXPECT_TRUE(memo_bytes_trimmed(MemoBytes{}).empty());
  const std::string dbg = memo_bytes_debug_fmt(hi);
  EXPECT_EQ(dbg.rfind("MemoBytes(68:69:00:", 0), 0u);
  // 10 for the opening text, 512 pairs of hex digits with 511 colons, and the closing bracket:
  // 1546.
  EXPECT_EQ(dbg.size(), 10 + 512 * 3 - 1 + 1);
}

}  // namespace
