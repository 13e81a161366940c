// The compact encoding's byte forms and the decoder's refusals.
#include <gtest/gtest.h>

#include <limits>

#include "compact.hpp"

namespace pcdt::compact {
namespace {

using B = std::vector<std::uint8_t>;
using K = DecodeFailure::Kind;

// Runs the callback on a writer over an empty buffer and returns the bytes, so an expectation
// compares the encoding of just that call.
template <class F>
B written(F&& f) {
  B out;
  Writer w(out);
  f(w);
  return out;
}

TEST(CompactEncoding, ByteForms) {
  // Seven bits per byte, lowest first, with the top bit meaning that more follow: 300 is 2 * 128 +
  // 44, so 0x2C becomes 0xAC and 0x02 comes after it.
  EXPECT_EQ(written([](Writer& w) { w.varint(300); }), (B{0xAC, 0x02}));
  // Four groups hold 28 bits, which leaves 4 set bits for the fifth byte: 0x0F.
  EXPECT_EQ(written([](Writer& w) { w.varint(0xFFFFFFFF); }), (B{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(written([](Writer& w) { w.varint(0); }), (B{0x00}));
  // Signed values are folded so that small magnitudes stay short: n becomes 2n, and a negative n
  // becomes -2n - 1. That gives -1 as 1, 1 as 2 and 2 as 4.
  EXPECT_EQ(written([](Writer& w) { w.i128z(-1); }), (B{0x01}));
  EXPECT_EQ(written([](Writer& w) { w.i128z(1); }), (B{0x02}));
  EXPECT_EQ(written([](Writer& w) { w.i128z(2); }), (B{0x04}));
  EXPECT_EQ(written([](Writer& w) { write_optional<std::uint32_t>(w, std::nullopt, [](std::uint32_t) {}); }), (B{0x00}));
  EXPECT_EQ(written([](Writer& w) {
              write_map(w, std::map<std::string, B>{}, [](const std::string&) {}, [](const B&) {});
            }),
            (B{0x00}));
  EXPECT_EQ(written([](Writer& w) { w.text("ab"); }), (B{0x02, 0x61, 0x62}));
  // The widest signed values take 19 bytes and read back.
  for (const i128 v : {std::numeric_limits<i128>::min(), std::numeric_limits<i128>::max(), i128{-5}}) {
    const B b = written([&](Writer& w) { w.i128z(v); });
    // The extremes fold to about 2^128, and 128 bits need 19 groups of seven. The small value -5
    // folds to 9 and is here just for the reading back.
    if (v != -5) {
      EXPECT_EQ(b.size(), 19u);
    }
    Reader r(b);
    EXPECT_TRUE(r.i128z() == v);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
  }
}

struct IntCase {
  const char* name;
  B bytes;
  int width;  // 32, 64 or 128
  std::optional<std::uint64_t> value;  // none: a bad variable-length integer
};

TEST(CompactEncoding, VariableLengthIntegerLimits) {
  // The width limits both the byte count and the last byte. A u32 has five bytes with 4 bits left
  // for the last (at most 15), a u64 ten with 1 bit left, an i128 nineteen with 2 bits left (at
  // most 3). Redundant zero groups are accepted within the count, so six bytes for zero fail as a
  // u32 while five do not.
  const IntCase cases[] = {
      {"redundant group for zero", {0x80, 0x00}, 32, 0},
      {"five redundant groups", {0x80, 0x80, 0x80, 0x80, 0x00}, 32, 0},
      {"u32 maximum", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 32, 0xFFFFFFFF},
      {"u32 fifth byte above 15", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 32, std::nullopt},
      {"u32 of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 32, std::nullopt},
      {"u64 maximum", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 64, 0xFFFFFFFFFFFFFFFF},
      {"u64 tenth byte above 1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 64, std::nullopt},
      {"i128 nineteenth byte above 3",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},
       128, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    std::uint64_t v = 0;
    if (c.width == 32) v = r.u32();
    if (c.width == 64) v = r.u64();
    // The result is dropped because the single case of this width is a refusal.
    if (c.width == 128) (void)r.i128z();
    if (c.value) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(v, *c.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.failure()->kind, K::BadVarint);
    }
  }
}

TEST(CompactEncoding, DecoderFailuresAndTheirTexts) {
  {
    const B in{0x02};
    Reader r(in);
    (void)r.boolean();
    EXPECT_EQ(*r.failure(), (DecodeFailure{K::BadBool, "Found a bool that wasn't 0 or 1"}));
  }
  {
    const B in{0x02};
    Reader r(in);
    (void)r.presence();
    EXPECT_EQ(r.failure()->kind, K::BadOption);
  }
  {
    // The length says three bytes, but one follows.
    const B in{0x03, 'a'};
    Reader r(in);
    (void)r.text();
    EXPECT_EQ(*r.failure(), (DecodeFailure{K::UnexpectedEnd, "Hit the end of buffer, expected more data"}));
  }
  {
    // A count the input cannot hold fails before anything is allocated.
    const B in{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    Reader r(in);
    // Nine groups of seven set bits make 2^63 - 1, a valid integer. UnexpectedEnd rather than
    // BadVarint shows that the count itself was read and then found too large.
    EXPECT_EQ(read_list<std::uint32_t>(r, [&] { return r.u32(); }).size(), 0u);
    EXPECT_EQ(r.failure()->kind, K::UnexpectedEnd);
  }
  {
    // The two bytes promised are there, so the refusal concerns their content: an overlong form of
    // NUL.
    const B in{0x02, 0xC0, 0x80};
    Reader r(in);
    (void)r.text();
    EXPECT_EQ(*r.failure(), (DecodeFailure{K::BadUtf8, "Tried to parse invalid utf-8"}));
  }
  {
    // After a failure nothing more is read.
    const B in{0x05, 0x01};
    Reader r(in);
    (void)r.boolean();
    // The next byte is 1, yet the read gives 0 and leaves that byte in place.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_EQ(r.remaining(), 1u);
  }
}

TEST(CompactEncoding, Utf8Validation) {
  // The refused forms lie just past the limits: ED A0 80 would be U+D800, the first surrogate, and
  // F4 90 80 80 would be 0x110000, one above the last code point.
  const std::pair<B, bool> cases[] = {
      {{}, true},
      {{'a', 'b'}, true},
      {{0xC3, 0xA9}, true},              // e acute
      {{0xF0, 0x9F, 0x98, 0x80}, true},  // U+1F600
      {{0xEF, 0xBF, 0xBF}, true},        // U+FFFF
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},  // U+10FFFF
      {{0xC0, 0x80}, false},             // overlong NUL
      {{0xE0, 0x80, 0x80}, false},       // overlong
      {{0xED, 0xA0, 0x80}, false},       // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},  // above U+10FFFF
      {{0xC3}, false},                   // cut short
      {{0x80}, false},                   // lone continuation
      {{0xE2, 0x28, 0xA1}, false},       // bad continuation
      {{0xFF}, false},
  };
  for (const auto& [bytes, ok] : cases) EXPECT_EQ(valid_utf8(bytes), ok) << ::testing::PrintToString(bytes);
}

TEST(CompactEncoding, MapKeepsTheLastOfARepeatedKey) {
  // Three entries: k with A, j with an empty value, then k again with B. Two remain after reading,
  // so writing the map again does not give these bytes back.
  const B bytes = {0x03, 0x01, 'k', 0x01, 'A', 0x01, 'j', 0x00, 0x01, 'k', 0x01, 'B'};
  Reader r(bytes);
  const auto m = read_map<std::string, B>(r, [&] { return r.text(); }, [&] { return r.bytes(); });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(m, (std::map<std::string, B>{{"j", {}}, {"k", {'B'}}}));
  // Written again: one entry per key, in key order.
  EXPECT_EQ(written([&](Writer& w) {
              write_map(w, m, [&](const std::string& k) { w.text(k); }, [&](const B& v) { w.bytes(v); });
            }),
            (B{0x02, 0x01, 'j', 0x00, 0x01, 'k', 0x01, 'B'}));
}

}  // namespace
}  // namespace pcdt::compact
