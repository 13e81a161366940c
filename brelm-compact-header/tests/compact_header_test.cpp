/*
 * Tests the two directions of the compact header against each other, with the Equihash verifier as
 * an independent judge. Solved headers must survive encoding and decoding byte for byte, while
 * broken headers and broken compact forms must be refused. The fuzz tests then feed altered or
 * random bytes to both directions and ask two things of whatever is accepted: the full header
 * passes check_header, and going back the other way reproduces the input exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "brelm_compact_header/compact_header.hpp"
#include "codec.hpp"
#include "equihash/solver.hpp"
#include "equihash/verify.hpp"
#include "fixtures.hpp"

namespace brelm_compact_header {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The solution follows 108 bytes of fields, 32 of nonce and 3 of length, so it starts at byte 143,
// and its 512 indices of 21 bits fill the remaining 1344 bytes of a 1487-byte header.
constexpr std::size_t kSolutionAt = kHeaderFieldBytes + 3;

std::span<const std::uint8_t> solution_of(const Bytes& h) { return std::span(h).subspan(kSolutionAt); }

// The three length bytes are not passed on, so the verdict says nothing about them. The slices
// have no length check of their own, so h must be at least 143 bytes long.
platform::Status<equihash::SolutionError> check_header(const Bytes& h) {
  return equihash::check_solution(200, 9, std::span(h).first(108), std::span(h).subspan(108, 32), solution_of(h));
}

std::vector<std::uint32_t> indices_of(const Bytes& h) { return *equihash::minimal_to_indices(200, 9, solution_of(h)); }

Bytes with_indices(Bytes h, const std::vector<std::uint32_t>& indices) {
  const Bytes packed = equihash::solution_to_minimal(indices);
  std::copy(packed.begin(), packed.end(), h.begin() + kSolutionAt);
  return h;
}

const std::vector<Bytes>& headers() {
  static const std::vector<Bytes> h = test::solved_headers();
  return h;
}

TEST(CompactHeader, RoundTripRestoresTheIdenticalHeader) {
  for (const Bytes& h : headers()) {
    ASSERT_EQ(h.size(), kFullHeaderBytes);
    ASSERT_TRUE(check_header(h)) << "fixture must hold a valid solution";
    const auto compact = compact_header_encode(h);
    ASSERT_TRUE(compact);
    EXPECT_GE(compact->size(), kMinCompactBytes);
    EXPECT_LE(compact->size(), kMaxCompactBytes);
    EXPECT_TRUE(std::equal(h.begin(), h.begin() + kHeaderFieldBytes, compact->begin()));
    std::printf("compact header: %zu bytes\n", compact->size());
    const auto full = compact_header_decode(*compact);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, h);
  }
}

// Every solution of one solver run, not only those a mined header happened to keep.
TEST(CompactHeader, RoundTripOfEverySolutionOfASolverRun) {
  std::vector<std::uint8_t> input(108);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 29 + 11);
  std::array<std::uint8_t, 32> nonce{};
  std::uint64_t counter = 41;
  const auto solutions = equihash::solve_pow(input, counter, nonce);
  ASSERT_FALSE(solutions.empty());
  for (const auto& sol : solutions) {
    Bytes h(kFullHeaderBytes);
    std::copy(input.begin(), input.end(), h.begin());
    std::copy(nonce.begin(), nonce.end(), h.begin() + 108);
    h[kHeaderFieldBytes] = 0xFD;
    h[kHeaderFieldBytes + 1] = 0x40;
    h[kHeaderFieldBytes + 2] = 0x05;
    std::copy(sol.begin(), sol.end(), h.begin() + kSolutionAt);
    ASSERT_TRUE(check_header(h));
    const auto compact = compact_header_encode(h);
    ASSERT_TRUE(compact);
    const auto full = compact_header_decode(*compact);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, h);
  }
}

// encode_stream writes the index gaps first and the choice bits after them, so the length of the
// gaps alone is also the offset of the first choice bit. The indices are sorted here because the
// solution holds them in tree order.
std::size_t rice_bits(const Bytes& h) {
  auto idx = indices_of(h);
  std::sort(idx.begin(), idx.end());
  detail::Indices sorted;
  std::copy(idx.begin(), idx.end(), sorted.begin());
  detail::BitWriter w;
  detail::write_rice_indices(w, sorted);
  return w.bit_count();
}

// Pairing a node with any other member of its collision group than its true sibling breaks the
// tree, so every choice bit must be read and honoured.
TEST(CompactHeader, EveryChoiceBitDecidesThePairing) {
  const Bytes& h = headers().back();
  const auto stream = detail::encode_stream(h);
  ASSERT_TRUE(stream);
  const std::size_t lo = rice_bits(h);
  // In a group of four the first node has three possible partners, numbered 0 to 2 in bit_width(2)
  // = 2 bits. The two nodes left over have no choice and cost bit_width(0) = 0 bits.
  ASSERT_EQ(stream->bit_count - lo, 2u) << "fixture has one group of four: two choice bits";
  Bytes compact(h.begin(), h.begin() + kHeaderFieldBytes);
  compact.insert(compact.end(), stream->bytes.begin(), stream->bytes.end());
  ASSERT_EQ(compact_header_decode(compact), h);
  for (std::size_t bit = lo; bit < stream->bit_count; ++bit) {
    Bytes b = compact;
    // Stream bits run from the top of each byte, so bit 10 is mask 0x20 of the second stream byte.
    // A flip turns the partner number into another valid one or into 3, which the rebuild refuses
    // as out of range.
    b[kHeaderFieldBytes + bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    EXPECT_FALSE(compact_header_decode(b)) << "choice bit " << bit - lo;
  }
}

TEST(CompactHeader, MalformedFullHeadersAreNotCompacted) {
  const Bytes& h = headers().front();
  Bytes longer = h;
  longer.push_back(0);
  Bytes regtest_prefix = h;
  regtest_prefix[kHeaderFieldBytes] = 0x24;
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"1486 bytes", Bytes(h.begin(), h.end() - 1)},
      {"1488 bytes", longer},
      {"short-form length byte", regtest_prefix},
      {"length 0x053F", [&] { Bytes b = h; b[kHeaderFieldBytes + 1] = 0x3F; return b; }()},
      {"length 0x0640", [&] { Bytes b = h; b[kHeaderFieldBytes + 2] = 0x06; return b; }()},
      {"0xFE marker", [&] { Bytes b = h; b[kHeaderFieldBytes] = 0xFE; return b; }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(compact_header_encode(c.bytes)) << c.name;
}

// The encoder refuses exactly the solutions the verifier refuses for these reasons.
TEST(CompactHeader, SolutionsOutsideTheOrderedTreeAreNotCompacted) {
  const Bytes& h = headers().front();
  const auto idx = indices_of(h);
  // In the cases below `at` is a multiple of twice the width, so the two blocks are siblings in
  // the tree. Their XOR does not depend on their order, so the collisions still hold and only the
  // order rule is broken. For the swapped halves the encoder's rebuild even completes, but it puts
  // the half with the smaller first index on the left and so differs from the given solution.
  auto swap_blocks = [&](std::size_t at, std::size_t width) {
    auto v = idx;
    std::swap_ranges(v.begin() + at, v.begin() + at + width, v.begin() + at + width);
    return v;
  };
  // The encoder finds a repeat wherever it lies, as equal neighbours after sorting. The verifier
  // reports the far one as NoCollision, because the replaced leaf no longer matches its sibling.
  auto repeat = [&](std::size_t from, std::size_t to) {
    auto v = idx;
    v[to] = v[from];
    return v;
  };
  using Kind = equihash::SolutionErrorKind;
  struct Case {
    const char* name;
    Bytes header;
    Kind kind;
  } cases[] = {
      {"index repeated in its sibling leaf", with_indices(h, repeat(0, 1)), Kind::RepeatedIndex},
      {"index repeated far away", with_indices(h, repeat(3, 500)), Kind::NoCollision},
      {"right leaf before left", with_indices(h, swap_blocks(0, 1)), Kind::WrongOrder},
      {"right subtree before left at level 3", with_indices(h, swap_blocks(64, 8)), Kind::WrongOrder},
      {"right half before left at the root", with_indices(h, swap_blocks(0, 256)), Kind::WrongOrder},
      {"header field changed", [&] { Bytes b = h; b[4] ^= 1; return b; }(), Kind::NoCollision},
      {"nonce changed", [&] { Bytes b = h; b[139] ^= 0x80; return b; }(), Kind::NoCollision},
  };
  for (const Case& c : cases) {
    const auto verdict = check_header(c.header);
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_EQ(verdict.error().kind, c.kind) << c.name;
    EXPECT_FALSE(compact_header_encode(c.header)) << c.name;
  }
}

TEST(CompactHeader, CompactFormsOfTheWrongLengthOrWithSpareBitsAreRejected) {
  const Bytes& h = headers().front();
  const auto stream = detail::encode_stream(h);
  ASSERT_TRUE(stream);
  Bytes compact(h.begin(), h.begin() + kHeaderFieldBytes);
  compact.insert(compact.end(), stream->bytes.begin(), stream->bytes.end());
  ASSERT_TRUE(compact_header_decode(compact));

  // 512 indices of at least 13 bits take 832 bytes or more, so with the 140 field bytes no compact
  // form is shorter than 972; 971 is one below that. Spare bytes fail at the end of decoding,
  // where at most seven zero bits may remain.
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"971 zero bytes", Bytes(971, 0)},
      {"the full header itself (1487 bytes)", h},
      {"compact padded to 1487 bytes", [&] { Bytes b = compact; b.resize(1487, 0); return b; }()},
      {"compact truncated to 971 bytes", Bytes(compact.begin(), compact.begin() + 971)},
      {"last byte dropped", Bytes(compact.begin(), compact.end() - 1)},
      {"one spare zero byte", [&] { Bytes b = compact; b.push_back(0); return b; }()},
      {"one spare 0x80 byte", [&] { Bytes b = compact; b.push_back(0x80); return b; }()},
  };
  const std::size_t fill = stream->bytes.size() * 8 - stream->bit_count;
  ASSERT_LT(fill, 8u);
  for (std::size_t bit = 0; bit < fill; ++bit) {
    Bytes b = compact;
    // Fill occupies the low end of the last byte: with three fill bits the masks are 1, 2 and 4.
    // With none the loop adds no case, which FixturesCoverFillBits guards against.
    b.back() ^= static_cast<std::uint8_t>(1u << bit);
    cases.push_back({"1 in fill bit " + std::to_string(bit), b});
  }
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(compact_header_decode(bytes)) << name;
}

TEST(CompactHeader, FixturesCoverFillBits) {
  // The fill-bit cases above need a stream whose length is not a whole number of bytes.
  const auto stream = detail::encode_stream(headers().front());
  ASSERT_TRUE(stream);
  EXPECT_NE(stream->bit_count % 8, 0u);
}

TEST(CompactHeader, AnIndexPastTwentyOneBitsIsRejected) {
  const Bytes& h = headers().front();
  // A first gap of 512 unary ones, the rest valid-looking zero bits.
  Bytes b(1100, 0);
  std::copy(h.begin(), h.begin() + kHeaderFieldBytes, b.begin());
  // 64 bytes of ones are 512 unary bits, worth 512 * 4096 = 2^21, one more than the largest index.
  // The reader gives up on the last of them, before any leaf is hashed.
  std::fill_n(b.begin() + kHeaderFieldBytes, 64, 0xFF);
  EXPECT_FALSE(compact_header_decode(b));
}

// ---- Robustness: neither direction may crash, and every accepted input must be sound. ----

std::uint64_t fuzz_seed() {
  if (const char* s = std::getenv("BRELM_FUZZ_SEED")) return std::strtoull(s, nullptr, 0);
  return (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

// GoogleTest builds a new fixture object for each test, so every test seeds its own generator and
// starts its counters at zero. With BRELM_FUZZ_SEED set, a test repeats its run whether or not
// others ran before it.
class Fuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = fuzz_seed();
    std::printf("fuzz seed: BRELM_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed_));
    RecordProperty("seed", std::to_string(seed_));
    rng_.seed(seed_);
  }

  // n must be at least 1; for 0 the upper bound n - 1 would wrap to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

  // One to four stacked edits; bit flips may be confined to bits [lo, hi) of the input.
  void mutate(Bytes& v, std::size_t lo_bit, std::size_t hi_bit) {
    const std::size_t edits = 1 + below(4);
    for (std::size_t e = 0; e < edits; ++e) {
      switch (below(7)) {
        case 0:
        case 1: {
          const std::size_t bit = lo_bit + below(std::max<std::size_t>(1, std::min(hi_bit, v.size() * 8) - lo_bit));
          // An earlier edit may have shortened v, so the drawn bit can lie past the end; such a
          // flip is dropped.
          if (bit / 8 < v.size()) v[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
          break;
        }
        case 2:
          if (!v.empty()) v[below(v.size())] = byte();
          break;
        case 3:
          v.resize(v.size() - std::min(v.size(), 1 + below(16)));
          break;
        case 4:
          for (std::size_t n = 1 + below(16); n > 0; --n) v.push_back(byte());
          break;
        case 5:
          v.insert(v.begin() + static_cast<std::ptrdiff_t>(below(v.size() + 1)), byte());
          break;
        case 6:
          if (!v.empty()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(below(v.size())));
          break;
      }
    }
  }

  // Whatever the decoder accepts is a valid full header that encodes back to the same input.
  void expect_sound_decode(const Bytes& input, const Bytes* original = nullptr) {
    // A failed ASSERT leaves only this helper, so callers must test HasFatalFailure() to stop
    // their loops. The size is asserted before the header is sliced, and the last comparison
    // demands that a header has just one accepted compact form.
    const auto full = compact_header_decode(input);
    if (!full) return;
    ++accepted_;
    if (original && input != *original) ++accepted_changed_;
    ASSERT_EQ(full->size(), kFullHeaderBytes);
    ASSERT_TRUE(std::equal(input.begin(), input.begin() + kHeaderFieldBytes, full->begin()));
    ASSERT_TRUE(check_header(*full)) << "seed " << seed_;
    const auto again = compact_header_encode(*full);
    ASSERT_TRUE(again) << "seed " << seed_;
    ASSERT_EQ(*again, input) << "seed " << seed_;
  }

  std::uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  std::size_t accepted_ = 0;
  std::size_t accepted_changed_ = 0;  // accepted and not the unmutated input
};

TEST_F(Fuzz, MutatedCompactHeadersDecodeSoundlyOrNotAtAll) {
  for (const Bytes& h : headers()) {
    const auto stream = detail::encode_stream(h);
    ASSERT_TRUE(stream);
    Bytes compact(h.begin(), h.begin() + kHeaderFieldBytes);
    compact.insert(compact.end(), stream->bytes.begin(), stream->bytes.end());
    // Where the gaps end and the choice bits (if any) and the fill begin.
    const std::size_t choice_lo = kHeaderFieldBytes * 8 + rice_bits(h);
    // Both offsets count from the start of the compact form, so the 140 field bytes come first as
    // 1120 bits. The two are equal when no group in the tree had four or more nodes.
    const std::size_t stream_end = kHeaderFieldBytes * 8 + stream->bit_count;
    ASSERT_LE(choice_lo, stream_end);

    for (int i = 0; i < 2500; ++i) {
      Bytes m = compact;
      switch (i % 3) {
        case 0: mutate(m, 0, m.size() * 8); break;              // anywhere
        case 1: mutate(m, kHeaderFieldBytes * 8, stream_end); break;  // in the bit stream
        case 2: mutate(m, choice_lo, m.size() * 8); break;      // choice bits and fill
      }
      expect_sound_decode(m, &compact);
      if (HasFatalFailure()) return;
    }
  }
  std::printf("accepted mutants: %zu (%zu of them changed)\n", accepted_, accepted_changed_);
}

TEST_F(Fuzz, RandomBytesDecodeSoundlyOrNotAtAll) {
  const Bytes& h = headers().front();
  for (int i = 0; i < 1500; ++i) {
    // Lengths run from 960 to 1499 and so cross both limits of the decoder. With evenly random
    // bits an index advances by about 6144 on average, and 512 of them overrun 2^21. Masking with
    // a second random byte halves the share of ones, for about 2400 per index or 1.2 million in
    // all.
    Bytes m(960 + below(540));
    for (auto& b : m) b = byte();
    // Half keep real header fields, so the leaf hashes at least belong to a mined header.
    if (i % 2) std::copy(h.begin(), h.begin() + kHeaderFieldBytes, m.begin());
    // Sparse streams make the gap reader succeed more often and reach the tree.
    if (i % 4 >= 2)
      for (std::size_t j = kHeaderFieldBytes; j < m.size(); ++j) m[j] &= byte();
    expect_sound_decode(m);
    if (HasFatalFailure()) return;
  }
  std::printf("accepted random inputs: %zu\n", accepted_);
}

TEST_F(Fuzz, MutatedFullHeadersEncodeSoundlyOrNotAtAll) {
  std::size_t encoded = 0, changed = 0;
  for (const Bytes& h : headers()) {
    for (int i = 0; i < 1500; ++i) {
      Bytes m = h;
      // Mostly inside the solution, where a change can still leave an ordered tree.
      mutate(m, i % 2 ? kSolutionAt * 8 : 0, m.size() * 8);
      const auto compact = compact_header_encode(m);
      if (!compact) continue;
      ++encoded;
      if (m != h) ++changed;
      // Acceptance implies the full 1487-byte length, so m can be sliced here. The round trip
      // below is compared with the mutant m, not with the header it came from.
      ASSERT_TRUE(check_header(m)) << "seed " << seed_;
      ASSERT_GE(compact->size(), kMinCompactBytes);
      ASSERT_LE(compact->size(), kMaxCompactBytes);
      const auto back = compact_header_decode(*compact);
      ASSERT_TRUE(back) << "seed " << seed_;
      ASSERT_EQ(*back, m) << "seed " << seed_;
    }
  }
  std::printf("encoded mutants: %zu (%zu of them changed)\n", encoded, changed);
}

}  // namespace
}  // namespace brelm_compact_header
