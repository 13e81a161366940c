/*
 * Tests the core helpers: hex, coin, UUID and debug text, results and panics, random draws,
 * constant-time operations, and holders that wipe their bytes. Many tests walk a table of inputs
 * and expected results, and the tests share no mutable state, so they can run in any order. The
 * wiping tests read the memory afterwards, through raw storage, a moved-from object or a kept
 * pointer, because the value handed on would not show whether its source was cleared. Small local
 * types exercise the templates that adapt to what a type offers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/coin_text.hpp"
#include "platform/ct.hpp"
#include "platform/debug_text.hpp"
#include "platform/error_kinds.hpp"
#include "platform/error_text.hpp"
#include "platform/hex.hpp"
#include "platform/result.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"
#include "platform/wipe.hpp"

using namespace platform;

TEST(Hex, RoundTripAndCase) {
  auto lower = hex_decode("00ff10ab");
  auto upper = hex_decode("00FF10AB");
  ASSERT_TRUE(lower.ok());
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(hex_encode(*upper), "00ff10ab");
  // The reversal is by byte, not by digit: 00 ff 10 ab becomes ab10ff00, with each pair kept in
  // order.
  EXPECT_EQ(hex_encode_reversed(*upper), "ab10ff00");
  auto empty = hex_decode("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Every input but the first has an even length, so the odd-length error cannot hide the bad
// character. Positions count from zero. Some literals are split in two because a hex escape
// swallows any hex digits that follow it: "\x01" "0" is two characters, "\x010" would be one
// escape.
TEST(Hex, ErrorTexts) {
  struct Case {
    const char* in;
    const char* msg;
  } cases[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0\n", "Invalid character '\\n' at position 1"},
      {"'0", "Invalid character '\\'' at position 0"},
      {"\\0", "Invalid character '\\\\' at position 0"},
      {"\x01" "0", "Invalid character '\\u{1}' at position 0"},
      // A byte reads as the Latin-1 character of its value; a double quote needs no escape inside single quotes.
      {"\"0", "Invalid character '\"' at position 0"},
      {"0\x85", "Invalid character '\\u{85}' at position 1"},
      {"\xa0" "0", "Invalid character '\\u{a0}' at position 0"},
      {"\xad" "0", "Invalid character '\\u{ad}' at position 0"},
      {"\xe9" "0", "Invalid character '\xc3\xa9' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.msg) << c.in;
  }
}

// The two tables differ in their integer type, which selects the unsigned or the signed form of
// coin_text. One unit is 100,000,000 dribs, so 12,345 dribs pad out to 0.00012345.
TEST(CoinText, EightDecimalsEveryDigitAndTheSign) {
  const std::pair<std::uint64_t, const char*> unsigned_cases[] = {
      {0, "0.00000000"},          {1, "0.00000001"},           {12'345, "0.00012345"},
      {100'000'000, "1.00000000"}, {150'000'000, "1.50000000"}, {2'100'000'000'000'000, "21000000.00000000"},
      {UINT64_MAX, "184467440737.09551615"}};
  for (const auto& [dribs, text] : unsigned_cases) EXPECT_EQ(platform::coin_text(dribs), text) << dribs;
  // The magnitude of INT64_MIN is one more than INT64_MAX, so negating it as a signed number would
  // overflow; the last digits 08 and 07 show that both ends come out exact.
  const std::pair<std::int64_t, const char*> signed_cases[] = {
      {0, "0.00000000"}, {-1, "-0.00000001"}, {-150'000'000, "-1.50000000"}, {99'999'999, "0.99999999"},
      {INT64_MIN, "-92233720368.54775808"}, {INT64_MAX, "92233720368.54775807"}};
  for (const auto& [dribs, text] : signed_cases) EXPECT_EQ(platform::coin_text(dribs), text) << dribs;
}

TEST(Result, ValueErrorAndPanic) {
  Result<int, std::string> good = 5;
  Result<int, std::string> bad = err(std::string("no"));
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no");
  // Asking a failed result for its value is a broken precondition and panics; value_or is the form
  // for callers that have a fallback.
  EXPECT_THROW((void)bad.value(), Panic);
  EXPECT_EQ(bad.value_or(7), 7);
  // A Status has no value to hold, so one built without arguments already means success.
  Status<int> s;
  EXPECT_TRUE(s.ok());
  Status<int> f = err(3);
  EXPECT_EQ(f.error(), 3);
}

namespace {
// Text-error callers of a typed-error function.
Result<std::size_t, std::string> decoded_length(std::string_view text) {
  // On failure the macro leaves the function with the error, which as_text_error has turned into a
  // string to fit the return type. On success bytes names the decoded buffer, so "00ff" gives 2.
  BRELM_TRY(bytes, as_text_error(hex_decode(text)));
  return bytes.size();
}
Status<std::string> check_hex(std::string_view text) {
  // Starts as success and is overwritten only when decoding fails, so as_text_error is also tried
  // on a result that carries no value.
  Status<HexError> typed;
  if (auto r = hex_decode(text); !r.ok()) typed = err(std::move(r).error());
  return as_text_error(std::move(typed));
}
}  // namespace

TEST(Result, TypedErrorReachesATextCallerAsItsDisplayText) {
  EXPECT_EQ(*decoded_length("00ff"), 2u);
  EXPECT_EQ(decoded_length("abc").error(), "Odd number of digits");
  EXPECT_EQ(check_hex("0z").error(), "Invalid character 'z' at position 1");
  EXPECT_TRUE(check_hex("").ok());
}

// The same pair is compared before and after the wipe. The first answer must be yes and the second
// no, so a comparison with a fixed answer fails one of them.
TEST(Secure, WipeAndCompare) {
  unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(ct_equal(buf, same, 8));
  secure_wipe(buf, sizeof buf);
  for (unsigned char b : buf) EXPECT_EQ(b, 0);
  EXPECT_FALSE(ct_equal(buf, same, 8));
}

// Draws of a few bytes, a long buffer filled in one call, and UUIDs: no two alike, and every UUID
// carries version 4 and the RFC 4122 variant while its other bits vary.
TEST(OsRandom, DrawsDifferAndUuidsCarryTheirVersion) {
  EXPECT_NE(os_random_array<16>(), os_random_array<16>());
  // Starts as zeros so that a fill that stops early shows. In 1,048,576 random bytes about one in
  // 256 is zero; leaving some 12,300 bytes unwritten would push the count to the limit of 16,384.
  // A count of zero would be just as suspicious.
  std::vector<std::uint8_t> big(1 << 20, 0);
  os_random_bytes(big);
  EXPECT_GT(std::count(big.begin(), big.end(), 0), 0);
  EXPECT_LT(std::count(big.begin(), big.end(), 0), 1 << 14);  // about 4,096 expected
  // Collects the low four bits of byte 6, which sit beside the version. A bit stuck at 0 stays
  // clear in the OR, and one stuck at 1 stays set in the AND. With 64 draws, a sound generator
  // fails this by chance about once in 2^61 runs.
  std::uint8_t seen_or = 0, seen_and = 0xFF;
  for (int i = 0; i < 64; ++i) {
    const auto u = uuid_v4();
    EXPECT_EQ(u[6] >> 4, 4);
    // The variant is the top two bits, binary 10, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(u[8] >> 6, 2);
    seen_or |= u[6] & 0x0F;
    seen_and &= u[6] & 0x0F;
  }
  EXPECT_EQ(seen_or, 0x0F);
  EXPECT_EQ(seen_and, 0x00);
}

// Draws below n stay in range and reach every value, for the bounds grease stanzas use and the extremes.
TEST(OsRandom, DrawsBelowABoundCoverTheRange) {
  EXPECT_EQ(os_random_below(1), 0u);
  for (std::uint64_t n : {2u, 5u, 8u, 94u, 100u}) {
    std::vector<int> seen(n, 0);
    // With 200 draws per possible value, the chance of missing a given value is below e^-200, so
    // an empty slot means a fault in the draw and not bad luck.
    for (int i = 0; i < 200 * static_cast<int>(n); ++i) {
      const auto v = os_random_below(n);
      // An assertion that ends the test, because v is used as an index on the next line.
      ASSERT_LT(v, n);
      ++seen[v];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << n;
  }
  // The widest bound leaves out a single value, UINT64_MAX itself.
  EXPECT_LT(os_random_below(UINT64_MAX), UINT64_MAX);
}

TEST(Uuid, EveryCommonTextReadsAndOnlyTheHyphenatedFormIsWritten) {
  const Uuid id{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  const std::string text = "01234567-89ab-cdef-fedc-ba9876543210";
  EXPECT_EQ(uuid_hyphenated(id), text);
  const Uuid drawn = uuid_v4();
  // A drawn id as well as the fixed one, so the round trip does not rest on one pattern of digits.
  EXPECT_EQ(parse_uuid(uuid_hyphenated(drawn)), drawn);
  struct Case {
    std::string_view text;
    bool reads;
  };
  // Length picks the layout: 45 with the urn prefix, 38 in braces, 36 hyphenated, 32 bare. Bare
  // digits in braces are 34 long and behind the prefix 41, so they match none. The early hyphen at
  // index 7 keeps the length at 36 and is refused by the position check instead.
  for (const Case& c : {
           Case{"01234567-89ab-cdef-fedc-ba9876543210", true},
           Case{"01234567-89AB-CDEF-FEDC-BA9876543210", true},
           Case{"0123456789abcdeffedcba9876543210", true},
           Case{"{01234567-89ab-cdef-fedc-ba9876543210}", true},
           Case{"urn:uuid:01234567-89ab-cdef-fedc-ba9876543210", true},
           Case{"", false},
           Case{"0123456-789ab-cdef-fedc-ba9876543210", false},    // hyphen one place early
           Case{"01234567-89ab-cdef-fedc-ba987654321g", false},    // not a hex digit
           Case{"01234567+89ab-cdef-fedc-ba9876543210", false},
           Case{"{0123456789abcdeffedcba9876543210}", false},      // braces only around the hyphenated form
           Case{"urn:uuid:0123456789abcdeffedcba9876543210", false},
           Case{"{01234567-89ab-cdef-fedc-ba9876543210", false},
           Case{"urn:uuid:{01234567-89ab-cdef-fedc-ba9876543210}", false},
           Case{"0123456789abcdeffedcba987654321", false},
           Case{" 01234567-89ab-cdef-fedc-ba9876543210", false},
       }) {
    const auto got = parse_uuid(c.text);
    EXPECT_EQ(got.has_value(), c.reads) << c.text;
    if (got) {
      EXPECT_EQ(*got, id) << c.text;
    }
  }
}

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
    // Where the first bad sequence starts, which is also the number of valid bytes before it.
    // Valid rows leave this and the next field unread.
    std::size_t valid_up_to;
    int error_len;  // -1: input ends inside a sequence
  } cases[] = {
      {"", true, 0, 0},
      {"plain ascii", true, 0, 0},
      {"\xc3\xa9t\xc3\xa9", true, 0, 0},
      {"\xf0\x9f\x98\x80", true, 0, 0},
      {"ab\xff", false, 2, 1},
      {"a\xc0\xaf", false, 1, 1},          // overlong lead
      {"\xe0\x80\xaf", false, 0, 1},      // overlong three-byte form
      {"\xed\xa0\x80", false, 0, 1},      // surrogate
      {"\xf4\x90\x80\x80", false, 0, 1}, // above U+10FFFF
      {"\xe2\x82", false, 0, -1},          // truncated
      {"\xe2\x82x", false, 0, 2},
  };
  // In e2 82 x the third byte is the wrong one, so the lead and one good continuation make an
  // error length of 2. In e0 80 af the second byte is already out of range, since e0 needs a0 or
  // more there, and the length is 1.
  for (const auto& c : cases) {
    auto e = utf8_check(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(!e.has_value(), c.valid) << c.bytes;
    if (e) {
      EXPECT_EQ(e->valid_up_to, c.valid_up_to) << c.bytes;
      // An absent length is mapped to -1, which no real length can equal. The conversion to int
      // also makes a failure print a number and not a character.
      EXPECT_EQ(e->error_len ? int(*e->error_len) : -1, c.error_len) << c.bytes;
    }
  }
}

TEST(DebugText, EscapesLikeTheDebugForm) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string_view("\0x", 2), "\"\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
  // The same escapes as the quoted form, without the surrounding quotes.
  EXPECT_EQ(debug_escaped("x\"y"), "x\\\"y");
}

TEST(SecretBytes, WipesOnMoveAssignAndRelease) {
  using platform::SecretBytes;
  std::array<std::uint8_t, 4> raw{1, 2, 3, 4};
  SecretBytes<4> a = SecretBytes<4>::take(raw);
  EXPECT_EQ(raw, (std::array<std::uint8_t, 4>{}));  // the source of a take is wiped
  EXPECT_EQ(a.expose(), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));

  SecretBytes<4> b(std::move(a));
  EXPECT_EQ(a.expose(), (std::array<std::uint8_t, 4>{}));  // NOLINT(bugprone-use-after-move): moved-from is wiped
  EXPECT_EQ(b.expose(), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  SecretBytes<4> c;
  c = std::move(b);
  EXPECT_EQ(b.expose(), (std::array<std::uint8_t, 4>{}));  // NOLINT(bugprone-use-after-move)
  const SecretBytes<4> d = c;  // a copy is a second secret; the original keeps its bytes
  EXPECT_TRUE(d.ct_equal(c));

  // Storage that outlives the holder: after the destructor the bytes are zero.
  alignas(SecretBytes<4>) unsigned char storage[sizeof(SecretBytes<4>)];
  // Building the object in a local byte buffer lets the test end its life by hand and still read
  // the memory. An ordinary store in a destructor may be dropped by the optimiser as dead, and the
  // nines would then still be here.
  auto* p = new (storage) SecretBytes<4>(std::array<std::uint8_t, 4>{9, 9, 9, 9});
  p->~SecretBytes<4>();
  for (unsigned char x : storage) EXPECT_EQ(x, 0);

  std::array<std::uint8_t, 4> tmp{5, 6, 7, 8};
  const SecretBytes<4> e(std::move(tmp));  // from a temporary: the temporary is wiped as well
  EXPECT_EQ(tmp, (std::array<std::uint8_t, 4>{}));  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBytes, ConstantTimeEqualityAndNoPrintedContent) {
  using platform::SecretBytes;
  using platform::SecretVec;
  const SecretBytes<3> a(std::array<std::uint8_t, 3>{0xaa, 0xbb, 0xcc});
  struct Case {
    std::array<std::uint8_t, 3> other;
    bool equal;
  };
  // The unequal rows differ in the first byte, in the last, and in all three, so a comparison that
  // skips either end is caught. Only the answers are checked; nothing here measures time.
  for (const Case& c : {Case{{0xaa, 0xbb, 0xcc}, true}, Case{{0xab, 0xbb, 0xcc}, false},
                        Case{{0xaa, 0xbb, 0xcd}, false}, Case{{0, 0, 0}, false}}) {
    EXPECT_EQ(a.ct_equal(SecretBytes<3>(c.other)), c.equal);
    EXPECT_EQ(a.ct_equal(std::span<const std::uint8_t, 3>(c.other)), c.equal);
  }
  std::ostringstream os;
  os << a << ' ' << SecretVec(std::vector<std::uint8_t>{0xaa, 0xbb});
  EXPECT_EQ(os.str(), "SecretBytes<3>(..) SecretVec(2 bytes)");
  EXPECT_EQ(os.str().find("aa"), std::string::npos);

  const std::vector<std::uint8_t> bytes{1, 2, 3};
  SecretVec v(bytes);
  EXPECT_TRUE(v.ct_equal(bytes));
  EXPECT_FALSE(v.ct_equal(std::vector<std::uint8_t>{1, 2}));  // another length is never equal
  EXPECT_FALSE(v.ct_equal(std::vector<std::uint8_t>{1, 2, 4}));
  SecretVec w = v;
  EXPECT_TRUE(w.ct_equal(v));
  SecretVec moved(std::move(v));
  EXPECT_TRUE(v.empty());  // NOLINT(bugprone-use-after-move): the buffer moved with the value
  EXPECT_TRUE(moved.ct_equal(bytes));
  // The size constructor gives that many zero bytes, and the move assignment replaces the three
  // old bytes with these two.
  moved = SecretVec(std::size_t{2});
  EXPECT_TRUE(moved.ct_equal(std::vector<std::uint8_t>{0, 0}));

  // The span must have exactly the holder's length. Three bytes are neither padded to 4 nor cut to
  // 2; both panic.
  EXPECT_THROW((void)SecretBytes<4>::from_span(bytes), platform::Panic);
  EXPECT_THROW((void)SecretBytes<2>::from_span(bytes), platform::Panic);
  EXPECT_TRUE(SecretBytes<3>::from_span(bytes).ct_equal(std::span<const std::uint8_t, 3>(bytes.data(), 3)));
}

TEST(SecretVec, GrowsByAppendKeepingItsBytesAndWipesInPlace) {
  using platform::SecretVec;
  // Chunks that fit, that outgrow the buffer once, and that outgrow it twice over (a chunk larger than the
  // doubled capacity).
  struct Case {
    std::size_t reserved;
    std::vector<std::size_t> chunks;
  };
  // Four chunks of 4 fill the reserve of 16 exactly. With 4 reserved, 3 bytes and then 40 need 43,
  // far past a doubling to 8. The empty chunks come before the first byte and after the last, and
  // must change nothing.
  for (const Case& c : {Case{0, {1, 1, 1, 5}}, Case{16, {4, 4, 4, 4}}, Case{4, {3, 40, 1}}, Case{0, {0, 7, 0}}}) {
    SecretVec v;
    v.reserve(c.reserved);
    std::vector<std::uint8_t> want;
    std::uint8_t next = 1;
    for (std::size_t n : c.chunks) {
      std::vector<std::uint8_t> chunk(n);
      // The value runs on across chunks, so each byte equals its index plus one and a lost,
      // repeated or misplaced byte shows. The longest case has 44 bytes, so the counter does not
      // wrap.
      for (auto& b : chunk) b = next++;
      v.append(chunk);
      want.insert(want.end(), chunk.begin(), chunk.end());
      ASSERT_TRUE(v.ct_equal(want));
      ASSERT_GE(v.capacity(), v.size());
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(v[i], want[i]);
    }
    // Both are taken before the wipe, so the checks below can tell a cleared buffer from a
    // replaced one. The scan then runs to the capacity and not to the size, which is zero by that
    // point.
    const std::size_t capacity = v.capacity();
    const std::uint8_t* buffer = v.data();
    v.wipe();
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.capacity(), capacity);  // kept for reuse, so a refill moves nothing
    if (buffer != nullptr) {
      EXPECT_EQ(v.data(), buffer);
      for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], 0) << i;
    }
    SecretVec copy = v;  // a copy holds only the bytes in use
    EXPECT_TRUE(copy.empty());
  }
}

TEST(Panic, PassesOrdinaryHandlersAndIsCaughtOnlyByName) {
  static_assert(!std::is_base_of_v<std::exception, platform::Panic>);
  // A handler written for failed library calls does not turn a broken invariant into an answer.
  bool ordinary_handler_ran = false;
  // Wrapped in a lambda so that the outer check sees what gets past the inner handler. Panic does
  // not derive from std::exception, so that handler does not match and the flag stays false.
  const auto through_ordinary_handler = [&] {
    try {
      platform::panic("invariant broken");
    } catch (const std::exception&) {
      ordinary_handler_ran = true;
    }
  };
  EXPECT_THROW(through_ordinary_handler(), platform::Panic);
  EXPECT_FALSE(ordinary_handler_ran);

  // The first callable gives the normal answer; if it panics, the second turns the panic into an
  // answer of the same type. BRELM_ASSERT puts "assertion failed: " before its text, which is how
  // the longer message below comes about.
  const auto answer = [](bool fail) {
    return platform::catch_panic(
        [&]() -> std::string {
          BRELM_ASSERT(!fail, "x is set");
          return "value";
        },
        [](const platform::Panic& p) { return std::string("internal error: ") + p.what(); });
  };
  EXPECT_EQ(answer(false), "value");
  EXPECT_EQ(answer(true), "internal error: assertion failed: x is set");
  // Anything else passes through catch_panic untouched.
  EXPECT_THROW(platform::catch_panic([]() -> int { throw std::runtime_error("io"); }, [](const platform::Panic&) { return 0; }),
               std::runtime_error);
}

namespace {
// A kind with a field, and so with its own debug(). It is listed first in StreamError, which makes
// it the kind that a default-built error holds.
struct Short {
  static constexpr std::string_view kName = "Short";
  std::size_t length = 0;
  std::string message() const { return "too short"; }
  std::string debug() const { return "Short { length: " + std::to_string(length) + " }"; }
};
// Has no debug(), so that the wrapper has to fall back to kName.
struct Closed {
  static constexpr std::string_view kName = "Closed";
  std::string message() const { return "the stream is closed"; }
};
using StreamError = platform::ErrorKinds<Short, Closed>;
}  // namespace

TEST(ErrorKinds, NameMessageAndDebugFollowTheHeldKind) {
  const StreamError s = Short{3};
  EXPECT_TRUE(s.is<Short>());
  EXPECT_FALSE(s.is<Closed>());
  EXPECT_EQ(s.get_if<Short>()->length, 3u);
  // Asking for a kind that is not held gives null, so callers can test the pointer and need no
  // separate is() call.
  EXPECT_EQ(s.get_if<Closed>(), nullptr);
  EXPECT_EQ(s.name(), "Short");
  EXPECT_EQ(s.message(), "too short");
  EXPECT_EQ(s.debug(), "Short { length: 3 }");
  const StreamError c = Closed{};
  EXPECT_EQ(c.name(), "Closed");
  EXPECT_EQ(c.message(), "the stream is closed");
  EXPECT_EQ(c.debug(), "Closed");  // a kind without fields shows its name
  // A default-built error (a Status holds one) is the first kind.
  const StreamError d;
  EXPECT_TRUE(d.is<Short>());
  // Uses the second kind on purpose: had the error been lost on the way, the default first kind
  // would answer "Short".
  Status<StreamError> failed = err(StreamError(Closed{}));
  EXPECT_EQ(failed.error().name(), "Closed");
}

namespace {
// Looks at the bytes of any object through unsigned char, which the language allows. An empty
// range counts as zero.
bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char x) { return x == 0; });
}
// Counts its wipes and clears nothing, so that a missed or doubled call shows. If the guard
// cleared it like a plain object, the count would end at 0 and not 1.
struct SelfWiping {
  int wiped = 0;
  void wipe() noexcept { ++wiped; }
};
}  // namespace

TEST(WipeOnExit, WipesEveryKindOfBufferWhenTheScopeEnds) {
  // A string: its whole capacity, since a longer earlier content may sit past the current size.
  std::string line(64, 'k');
  // Shrinking keeps the buffer: three letters and a terminator are followed by 60 old letters that
  // the size no longer covers.
  line.resize(3);
  {
    WipeOnExit w(line);
  }
  EXPECT_TRUE(all_zero(line.data(), line.capacity()));

  // A vector that grew after the guard was placed is wiped in full.
  std::vector<std::uint32_t> v{1, 2};
  {
    WipeOnExit w(v);
    // Going from 2 to 9 elements may move the buffer, so the guard has to look it up when the
    // scope ends; an address kept from the start could be stale.
    v.insert(v.end(), {3, 4, 5, 6, 7, 8, 9});
  }
  EXPECT_TRUE(all_zero(v.data(), v.size() * sizeof v[0]));

  // A span: exactly its bytes, not one past.
  std::array<std::uint8_t, 6> raw{1, 2, 3, 4, 5, 6};
  {
    WipeOnExit w(std::span<std::uint8_t>(raw.data(), 4));
  }
  EXPECT_EQ(raw, (std::array<std::uint8_t, 6>{0, 0, 0, 0, 5, 6}));

  // A plain object, and an owner that wipes itself.
  struct Scalars {
    std::uint64_t a, b;
  } sc{~0ull, 7};
  SelfWiping owner;
  {
    WipeOnExit w1(sc);
    WipeOnExit w2(owner);
  }
  EXPECT_TRUE(all_zero(&sc, sizeof sc));
  EXPECT_EQ(owner.wiped, 1);

  // Also on the exceptional path.
  std::array<std::uint8_t, 4> key{9, 9, 9, 9};
  // The guard lives inside the statement under test, so unwinding destroys it before the exception
  // is caught and the key can be inspected.
  EXPECT_THROW(
      {
        WipeOnExit w(key);
        throw std::runtime_error("step failed");
      },
      std::runtime_error);
  EXPECT_TRUE(all_zero(key.data(), key.size()));

  // A copy of a guard would wipe at the end of its own scope, possibly while the buffer is still
  // in use.
  static_assert(!std::is_copy_constructible_v<WipeOnExit> && !std::is_move_constructible_v<WipeOnExit>);
  static_assert(!std::is_copy_assignable_v<WipeOnExit>);
}

TEST(Wiped, HoldsAValueAndWipesItOnDestructionAndMove) {
  alignas(Wiped<std::array<std::uint64_t, 4>>) unsigned char storage[sizeof(Wiped<std::array<std::uint64_t, 4>>)];
  // The last word has all its bits set, so each of its eight bytes has something to clear.
  auto* p = new (storage) Wiped<std::array<std::uint64_t, 4>>(std::array<std::uint64_t, 4>{1, 2, 3, ~0ull});
  EXPECT_EQ(p->v[3], ~0ull);
  p->~Wiped();
  EXPECT_TRUE(all_zero(storage, sizeof storage));

  // A move hands the value on and wipes the source.
  Wiped<std::array<std::uint8_t, 3>> a(std::array<std::uint8_t, 3>{7, 8, 9});
  Wiped<std::array<std::uint8_t, 3>> b(std::move(a));
  EXPECT_EQ(a.v, (std::array<std::uint8_t, 3>{}));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.v, (std::array<std::uint8_t, 3>{7, 8, 9}));
  Wiped<std::array<std::uint8_t, 3>> c;
  c = std::move(b);
  EXPECT_EQ(b.v, (std::array<std::uint8_t, 3>{}));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.v, (std::array<std::uint8_t, 3>{7, 8, 9}));
  // Unlike SecretBytes, this holder cannot be copied, so the value passes from one owner to the
  // next and each source is wiped on the way.
  static_assert(!std::is_copy_constructible_v<Wiped<int>> && !std::is_copy_assignable_v<Wiped<int>>);
}

TEST(SecretString, MovesWithoutLeavingBytesAndComparesInConstantTime) {
  // From a string: the source is wiped, short (kept in place) or long.
  for (std::size_t n : {std::size_t{5}, std::size_t{100}}) {
    std::string src(n, 's');
    const char* buf = src.data();
    SecretString s(std::move(src));
    EXPECT_EQ(s.view(), std::string(n, 's'));
    EXPECT_TRUE(src.empty());  // NOLINT(bugprone-use-after-move): the source is left empty and wiped
    // A short string usually keeps its characters inside the object, so the address is unchanged
    // and can be read. A long one may have given its buffer away or freed it, and then the old
    // address must not be touched.
    if (src.data() == buf) {
      EXPECT_TRUE(all_zero(buf, n)) << n;
    }
  }

  SecretString a("__cookie__:pw");
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the buffer went with the value
  EXPECT_EQ(b.view(), "__cookie__:pw");
  SecretString c;
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  const SecretString d = c;  // a copy is a second secret with its own buffer
  // Separate buffers are what let d keep its text when c is wiped next.
  EXPECT_NE(d.view().data(), c.view().data());
  c.wipe();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(d.view(), "__cookie__:pw");

  struct Case {
    std::string_view other;
    bool equal;
  };
  // The rows change the last character, change the first, drop one and add one. The 12- and
  // 14-character rows agree with the secret wherever both have characters, so only the length
  // tells them apart.
  for (const Case& k : {Case{"__cookie__:pw", true}, Case{"__cookie__:pX", false}, Case{"X_cookie__:pw", false},
                        Case{"__cookie__:p", false}, Case{"__cookie__:pww", false}, Case{"", false}}) {
    EXPECT_EQ(d.ct_equal(k.other), k.equal) << k.other;
    EXPECT_EQ(d.ct_equal(SecretString(k.other)), k.equal) << k.other;
  }
  EXPECT_TRUE(SecretString().ct_equal(""));

  std::ostringstream os;
  os << d;
  EXPECT_EQ(os.str(), "SecretString(13 bytes)");
  // No silent conversion in either direction: reading the text takes a call such as view(), and
  // making a secret from a string takes a named constructor.
  static_assert(!std::is_convertible_v<SecretString, std::string>);
  static_assert(!std::is_convertible_v<SecretString, std::string_view>);
  static_assert(!std::is_convertible_v<std::string, SecretString>);
}

TEST(Choice, WordComparisonsSelectionAndLogic) {
  struct Case {
    std::uint64_t a, b;
    bool equal;
  };
  // Some pairs differ only in high bits. 5 and 2^32 + 5 have the same low 32 bits, so a comparison
  // that dropped the upper half would call them equal.
  for (const Case& c : {Case{0, 0, true}, Case{1, 1, true}, Case{~0ull, ~0ull, true}, Case{0, 1, false},
                        Case{1ull << 63, 0, false}, Case{~0ull, ~0ull - 1, false}, Case{5, 1ull << 32 | 5, false}}) {
    EXPECT_EQ(ct_eq_u64(c.a, c.b).to_bool_vartime(), c.equal) << c.a << " " << c.b;
    // The XOR of two words is zero exactly when they are equal, so each row also tests the zero
    // test and, with the opposite answer, from_nonzero_u64.
    EXPECT_EQ(ct_is_zero_u64(c.a ^ c.b).unwrap_u8(), c.equal ? 1 : 0);
    EXPECT_EQ(Choice::from_nonzero_u64(c.a ^ c.b).to_bool_vartime(), !c.equal);
    // Bit 0 selects the first argument and bit 1 the second.
    EXPECT_EQ(ct_select_u64(c.a, c.b, Choice::from_bit(0)), c.a);
    EXPECT_EQ(ct_select_u64(c.a, c.b, Choice::from_bit(1)), c.b);
  }
  const Choice t = Choice::from_bit(1), f = Choice::from_bit(0);
  // The mask spreads the bit over the whole word, so that a value can be kept or cleared with an
  // AND and no branch.
  EXPECT_EQ(t.mask(), ~0ull);
  EXPECT_EQ(f.mask(), 0ull);
  EXPECT_EQ(Choice().unwrap_u8(), 0);
  for (const Choice x : {f, t})
    for (const Choice y : {f, t}) {
      EXPECT_EQ((x & y).unwrap_u8(), x.unwrap_u8() & y.unwrap_u8());
      EXPECT_EQ((x | y).unwrap_u8(), x.unwrap_u8() | y.unwrap_u8());
      EXPECT_EQ((x ^ y).unwrap_u8(), x.unwrap_u8() ^ y.unwrap_u8());
    }
  // Negation flips the one bit and must give exactly 0 or 1; a plain bitwise complement of the
  // byte would give 254 or 255.
  EXPECT_EQ((!t).unwrap_u8(), 0);
  EXPECT_EQ((!f).unwrap_u8(), 1);
  // A Choice does not turn into a bool unasked; the checks above name to_bool_vartime() where they
  // need one.
  static_assert(!std::is_convertible_v<Choice, bool>);
}
