/*
 * Checks semantic versions through their public interface. Fixed tables cover accepted text,
 * refused text and the expected order, and a seeded generator adds random text in between.
 * Accepted text must display back unchanged, and refused text must carry a message.
 */
#include "platform/semver.hpp"

#include <gtest/gtest.h>

namespace {

using platform::SemVer;

TEST(SemVer, ParsesAndDisplaysValidVersions) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // The less obvious rows: a hyphen inside an identifier, an identifier that starts with zero but
  // is not a number, metadata with leading zeros, and the largest 64-bit number.
  const Case cases[] = {
      {"29.0.0+indexer", 29, 0, 0, {}, {"indexer"}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}, {}},
      {"1.2.3-alpha-1.0a+build.007", 1, 2, 3, {"alpha-1", "0a"}, {"build", "007"}},
      {"18446744073709551615.0.1", 18446744073709551615ull, 0, 1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    // Stops the test here on a refusal, since the lines below read the parsed value.
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsMalformedText) {
  for (const char* text : {"", "29", "29.0", "29.0.", "29.0.0\n", " 29.0.0", "29.0.0 ", "01.0.0", "1.00.0",
                           "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0+a_b", "a.b.c", "1.0.0.0",
                           "18446744073709551616.0.0", "1.0.0-\xff"}) {
    SCOPED_TRACE(text);
    auto v = SemVer::parse(text);
    ASSERT_FALSE(v.ok());
    EXPECT_FALSE(v.error().message().empty());
  }
  // The trailing line end is named in the message.
  EXPECT_EQ(SemVer::parse("29.0.0\n").error().message(), "unexpected character '\\n' after patch version number");
}

// Random texts around the version grammar: every accepted text displays back exactly (the grammar has one
// spelling per version), and nothing crashes.
TEST(SemVer, RandomTextsRoundTripOrFailCleanly) {
  // A fixed seed draws the same texts on every run, so a failure can be repeated.
  const std::uint32_t seed = 20261219;
  SCOPED_TRACE(seed);
  std::uint64_t state = seed;
  auto next = [&] {
    // The multiplication wraps modulo 2^64 by design. The upper 31 bits are returned because the
    // low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  // A version core followed by random pieces: some valid, most not.
  const char* numbers[] = {"0", "1", "07", "10", "18446744073709551616", ""};
  const char* pieces[] = {".", "-", "+", "a", "rc", "x-y", "0", "01", "9", "\n", " ", "_", "..", "+b.c"};
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    // Three of the six number strings are valid alone, so about one bare core in eight parses (1/2
    // for each number).
    std::string text = std::string(numbers[next() % 6]) + "." + numbers[next() % 6] + "." + numbers[next() % 6];
    const std::size_t tail = next() % 5;
    for (std::size_t j = 0; j < tail; ++j) text += pieces[next() % std::size(pieces)];
    auto v = SemVer::parse(text);
    if (v.ok()) {
      ++accepted;
      EXPECT_EQ(v->to_string(), text);
    } else {
      ++refused;
      EXPECT_FALSE(v.error().message().empty());
    }
  }
  // Without these two checks, a parser that refused everything, or accepted everything, could pass
  // the loop with one branch never run.
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST(SemVer, PrecedenceAndFullOrder) {
  // Ascending precedence, from the semantic-versioning rules.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  // Compares neighbours only. Plain text order would fail at "beta.2" before "beta.11" and at
  // "2.0.0" before "10.0.0".
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    auto a = SemVer::parse(ordered[i]).value(), b = SemVer::parse(ordered[i + 1]).value();
    EXPECT_EQ(a.cmp_precedence(b), std::strong_ordering::less);
    EXPECT_LT(a, b);
  }
  auto plain = SemVer::parse("29.0.0").value(), indexer = SemVer::parse("29.0.0+indexer").value(),
       other = SemVer::parse("29.0.0+a.2").value(), other10 = SemVer::parse("29.0.0+a.10").value();
  EXPECT_EQ(plain.cmp_precedence(indexer), std::strong_ordering::equal);
  EXPECT_NE(plain, indexer);
  EXPECT_LT(plain, indexer);
  // Metadata numbers compare by value, so a.2 is below a.10. Against "indexer" the first
  // identifier decides, and the longer list does not matter.
  EXPECT_LT(other, other10);
  EXPECT_LT(other10, indexer);
}

}  // namespace
