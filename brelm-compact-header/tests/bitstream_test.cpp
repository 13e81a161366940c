/*
 * Checks the bit packing under the compact header and the gap coding built on it. Values go in
 * through BitWriter or write_rice_indices, finish() turns them into bytes, and BitReader or
 * read_rice_indices must give them back with only zero fill behind them. Streams that break the
 * index rules are built by hand in gap_stream, which writes whatever gaps it is given.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "codec.hpp"

namespace brelm_compact_header::detail {
namespace {

TEST(BitStream, FieldsOfMixedWidthsReadBackAndPadWithZeros) {
  // The widths add up to 103 bits, so finish() yields 13 bytes with one fill bit. The zero-width
  // field must add nothing, and both 32-bit fields start off a byte boundary.
  const std::pair<std::uint32_t, unsigned> fields[] = {
      {1, 1}, {0, 1}, {0xABC, 12}, {0x1FFFFF, 21}, {0, 0}, {0xFFFFFFFFu, 32}, {5, 3}, {0x12345678u, 32}, {1, 1}};
  BitWriter w;
  std::size_t bits = 0;
  for (auto [v, n] : fields) {
    w.put(v, n);
    bits += n;
  }
  EXPECT_EQ(w.bit_count(), bits);
  const std::vector<std::uint8_t> bytes = w.finish();
  ASSERT_EQ(bytes.size(), (bits + 7) / 8);
  EXPECT_EQ(bytes.front(), 0x80 | (0xABC >> 6));  // 1, 0, then the top six bits of 0xABC
  EXPECT_EQ(bytes.back() & ((1u << (bytes.size() * 8 - bits)) - 1), 0u) << "fill bits must be zero";

  BitReader r(bytes);
  for (auto [v, n] : fields) {
    std::uint32_t got = 0;
    ASSERT_TRUE(r.get(n, got));
    EXPECT_EQ(got, v) << n << " bits";
  }
  EXPECT_EQ(r.remaining(), bytes.size() * 8 - bits);
  EXPECT_TRUE(r.at_zero_fill());
}

TEST(BitStream, ReadingPastTheEndFailsWithoutConsuming) {
  const std::uint8_t data[] = {0xF0, 0x0F};
  BitReader r(data);
  std::uint32_t v = 0;
  ASSERT_TRUE(r.get(12, v));
  EXPECT_EQ(v, 0xF00u);
  // Five bits are asked for while four remain; the failed read must leave those four in place for
  // the later get(4).
  EXPECT_FALSE(r.get(5, v));
  EXPECT_EQ(r.remaining(), 4u);
  BitReader fill_of_ones = r;
  EXPECT_FALSE(fill_of_ones.at_zero_fill()) << "fill 1111";
  ASSERT_TRUE(r.get(4, v));
  EXPECT_EQ(v, 0xFu);
  EXPECT_TRUE(r.at_zero_fill()) << "nothing left is an empty fill";

  const std::uint8_t spare[] = {0x00, 0x00};
  BitReader s(spare);
  ASSERT_TRUE(s.get(9, v));
  EXPECT_TRUE(s.at_zero_fill()) << "seven zero bits are fill";
  BitReader t(spare);
  ASSERT_TRUE(t.get(8, v));
  EXPECT_FALSE(t.at_zero_fill()) << "eight zero bits are a whole spare byte";
}

// The first gap of such a list is `first` and each later one is step - 1, because a gap is counted
// from the previous index plus one.
Indices ascending_from(std::uint32_t first, std::uint32_t step) {
  Indices out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = first + static_cast<std::uint32_t>(i) * step;
  return out;
}

TEST(RiceIndices, RoundTripAtTheExtremes) {
  Indices top;
  std::iota(top.begin(), top.end(), kMaxIndex - 511);  // ends exactly at the 21-bit bound
  Indices spread = ascending_from(0, 4096);            // every gap 4095: one bit short of a unary one
  Indices wide = ascending_from(0, 4097);              // after the first, gaps of 4096: one unary bit
  Indices one_big;                                      // first gap carries the whole range
  std::iota(one_big.begin(), one_big.end(), kMaxIndex - 511);
  one_big[0] = 0;
  // An index costs 13 bits, a zero that ends the unary part and 12 remainder bits, plus a one for
  // each whole 4096 in its gap. For the top range the first gap is 2096640, which holds 511 of
  // them, so the stream has 6656 + 511 = 7167 bits.
  struct Case {
    const char* name;
    Indices indices;
    std::size_t bits;
  } cases[] = {
      {"0..511", ascending_from(0, 1), 512 * 13},
      {"top of range", top, 512 * 13 + ((kMaxIndex - 511) >> 12)},
      {"gaps of 4095", spread, 512 * 13},
      {"gaps of 4096", wide, 13 + 511 * 14},
      {"first index 0, then a jump to the top", one_big, 512 * 13 + ((kMaxIndex - 511 - 1) >> 12)},
  };
  for (const Case& c : cases) {
    BitWriter w;
    write_rice_indices(w, c.indices);
    EXPECT_EQ(w.bit_count(), c.bits) << c.name;
    const auto bytes = w.finish();
    BitReader r(bytes);
    Indices back{};
    ASSERT_TRUE(read_rice_indices(r, back)) << c.name;
    EXPECT_EQ(back, c.indices) << c.name;
    EXPECT_TRUE(r.at_zero_fill()) << c.name;
  }
}

// Streams built bit by bit: `gaps` as (unary ones, remainder) pairs.
std::vector<std::uint8_t> gap_stream(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& gaps) {
  BitWriter w;
  for (auto [ones, low] : gaps) {
    w.put_ones(ones);
    w.put(0, 1);
    w.put(low, kRiceBits);
  }
  return w.finish();
}

TEST(RiceIndices, IndicesAboveTwentyOneBitsAndShortStreamsAreRejected) {
  // 511 gaps of 0 give 0..510; the last gap decides whether index 511 stays within 21 bits.
  const std::uint32_t last_gap_ok = kMaxIndex - 511;  // the last index becomes exactly 2^21 - 1
  // Splits the gap as the writer does. One more than last_gap_ok gives 511 ones and remainder
  // 3585: from a sum of 511, the ones lead to 2093567 and the remainder to 2097152, just past the
  // limit.
  auto tail = [](std::uint32_t gap) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> g(511, {0, 0});
    g.push_back({gap >> kRiceBits, gap & 0xFFF});
    return g;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unary_over{{512, 0}};  // 512 * 4096 = 2^21
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unary_max{{511, 0xFFF}};  // first index 2^21 - 1
  std::vector<std::pair<std::uint32_t, std::uint32_t>> then_one_more = unary_max;
  then_one_more.push_back({0, 0});  // the next index would be 2^21
  // These 511 * 13 = 6643 bits leave five zero fill bits in 831 bytes. The reader takes the first
  // as the end of a unary part, then fails because only four bits are left for a 12-bit remainder.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> too_few(511, {0, 0});

  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    bool accepted;
  } cases[] = {
      {"last index 2^21 - 1", gap_stream(tail(last_gap_ok)), true},
      {"last index 2^21 via the remainder", gap_stream(tail(last_gap_ok + 1)), false},
      {"last index above 2^21 via a unary bit", gap_stream(tail(last_gap_ok + 4096)), false},
      {"first gap of 512 unary bits", gap_stream(unary_over), false},
      {"an index after 2^21 - 1", gap_stream(then_one_more), false},
      {"only 511 gaps", gap_stream(too_few), false},
      {"a run of ones to the end", std::vector<std::uint8_t>(40, 0xFF), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    BitReader r(c.stream);
    Indices out{};
    EXPECT_EQ(read_rice_indices(r, out), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(out.back(), kMaxIndex) << c.name;
    }
  }
}

}  // namespace
}  // namespace brelm_compact_header::detail
