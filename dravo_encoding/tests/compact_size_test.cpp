/*
 * Checks that the CompactSize writer and reader agree at each change of length, and that refused
 * input reports the right error without moving the read position.
 */
#include "dravo_encoding/compact_size.hpp"

#include <gtest/gtest.h>

namespace {

using dravo_encoding::CompactSizeError;
using K = CompactSizeError::Kind;
using Bytes = std::vector<std::uint8_t>;

TEST(CompactSize, CanonicalFormsRoundTripAtEveryBoundary) {
  // Both sides of each length change: 252 takes one byte, 253 and 0xFFFF take three, 0x10000 and
  // the limit take five.
  for (std::uint64_t v : {0ull, 252ull, 253ull, 0xFFFFull, 0x10000ull, 0x2000000ull}) {
    SCOPED_TRACE(v);
    Bytes out;
    ASSERT_TRUE(dravo_encoding::write_compact_size(out, v).ok());
    EXPECT_EQ(out.size(), dravo_encoding::compact_size_len(v));
    std::size_t pos = 0;
    auto r = dravo_encoding::read_compact_size(out, pos);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), v);
    EXPECT_EQ(pos, out.size());
  }
  Bytes out;
  auto w = dravo_encoding::write_compact_size(out, 0x2000001);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "CompactSize too large");
  EXPECT_TRUE(out.empty());
}

TEST(CompactSize, MalformedInputGivesTheReaderTexts) {
  // FD FC 00 holds 252, just below the range of its form, and FE 01 00 00 02 holds 0x2000001, one
  // above the limit. The third case has seven bytes after FF where eight are needed, so length is
  // judged before value.
  struct Case {
    Bytes in;
    K kind;
    const char* text;
  } cases[] = {
      {{}, K::UnexpectedEnd, "failed to fill whole buffer"},
      {{0xFD, 0x01}, K::UnexpectedEnd, "failed to fill whole buffer"},
      {{0xFF, 0, 0, 0, 0, 1, 0, 0}, K::UnexpectedEnd, "failed to fill whole buffer"},
      {{0xFD, 0xFC, 0x00}, K::NonCanonical, "non-canonical CompactSize"},
      {{0xFE, 0xFF, 0xFF, 0x00, 0x00}, K::NonCanonical, "non-canonical CompactSize"},
      {{0xFE, 0x01, 0x00, 0x00, 0x02}, K::TooLarge, "CompactSize too large"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, K::NonCanonical, "non-canonical CompactSize"},
      {{0xFF, 0, 0, 0, 0, 1, 0, 0, 0}, K::TooLarge, "CompactSize too large"},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto r = dravo_encoding::read_compact_size(c.in, pos);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(pos, 0u);
  }
}

}  // namespace
