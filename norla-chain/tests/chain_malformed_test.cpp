// Malformed input from peers: a fixed corpus with the error each entry must give, and random mutations
// of valid encodings that must give an error value (never a crash) and the same outcome on every path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_chain/block/block.hpp"

using namespace norla_chain;
using namespace norla_chain::block;
using namespace chain_test;

namespace {

// CHAIN_FUZZ_SEED replays a run. It is read as decimal, and text that does not start with a number
// gives seed 0.
std::uint64_t test_seed() {
  if (const char* s = std::getenv("CHAIN_FUZZ_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// The result of one read, in a form that lets two paths be compared. reencoded is filled on
// success and error on failure; position is set in both cases.
struct MalformedOutcome {
  bool ok = false;
  std::size_t position = 0;
  std::vector<std::uint8_t> reencoded;
  std::string error;
};

// Makes its own reader, so two calls on the same bytes are independent. Errors are kept in debug
// form, so paths have to agree on kind and wording.
MalformedOutcome read_block(std::span<const std::uint8_t> bytes, bool parallel) {
  SliceReader r(bytes);
  auto b = parallel ? read_block_from_slice(r) : read_block_sequential(r);
  MalformedOutcome o;
  o.position = r.position();
  if (b.ok()) {
    o.ok = true;
    o.reencoded = block_to_bytes(*b);
  } else {
    o.error = b.error().debug();
  }
  return o;
}

// Every path agrees, and whatever parses re-encodes to the bytes it consumed.
void check_block_bytes(std::span<const std::uint8_t> bytes) {
  const MalformedOutcome seq = read_block(bytes, false);
  const MalformedOutcome par = read_block(bytes, true);
  // A fatal failure returns from this helper but not from the test, so the caller wraps the call
  // in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(seq.ok, par.ok) << seq.error << " | " << par.error;
  if (seq.ok) {
    EXPECT_EQ(seq.reencoded, par.reencoded);
    EXPECT_EQ(seq.position, par.position);
    // Compares as many bytes as the re-encoding has; bytes left over after the parsed block play
    // no part.
    EXPECT_TRUE(std::equal(seq.reencoded.begin(), seq.reencoded.end(), bytes.begin()));
  } else {
    EXPECT_EQ(seq.error, par.error);
  }
}

// Applies one to four random edits to a copy. The result can still be valid, for instance when a
// random byte equals the old one. The choices are drawn from rng in sequence, so adding or
// removing a draw changes what an old seed produces.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> b, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  // A truncation can leave no bytes, and rng() % b.size() would then divide by zero.
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 6) {
      case 0: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 2: b.resize(at); break;
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      case 4: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
      default: {
        // A count-like byte: large CompactSize prefixes.
        static const std::uint8_t tags[] = {0xfd, 0xfe, 0xff, 0xfc};
        // Where a count is read, fd, fe and ff make the next 2, 4 or 8 bytes its value; fc is 252,
        // the largest one-byte count.
        b[at] = tags[rng() % 4];
        break;
      }
    }
  }
  return b;
}

}  // namespace

TEST(ChainMalformed, FixedCorpus) {
  const auto header = dravo_serialize_to_vec(*test_header()).value();
  // Appends to a complete header, so the fault lies in the transaction count or after it.
  // fixed_with below stops before the solution length instead.
  auto with = [&](std::string_view tail_hex) {
    auto b = header;
    const auto t = hex(tail_hex);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  auto fixed_with = [&](std::string_view tail_hex) {
    std::vector<std::uint8_t> b(header.begin(), header.begin() + 140);
    const auto t = hex(tail_hex);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  const std::string eof = "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;  // debug form
  };
  // The counts show which check answers. fe10000000 is 16 in five bytes, so its form is refused;
  // fe01002000 is 2,097,153, over the message limit; feffff0100 is 131,071, under that limit but
  // over the vector's bound. Count 40 is 64, which passes, and the data then runs out. In the cut
  // solution, 70 digits give 35 of the 36 bytes announced.
  const Case cases[] = {
      {"empty", {}, eof},
      {"version only", hex("04000000"), eof},
      {"version 3", hex("03000000"), "Parse(\"version must be at least 4\")"},
      {"high bit", hex("04000080"), "Parse(\"high bit was set in version field\")"},
      {"solution 1345", fixed_with("fd4105"), "Parse(\"incorrect equihash solution size\")"},
      {"solution 0", fixed_with("00"), "Parse(\"incorrect equihash solution size\")"},
      {"solution 2^32", fixed_with("ff0000000001000000"),
       "TryFromIntError(\"out of range integral type conversion attempted\")"},
      {"solution non-canonical", fixed_with("fd2400"), "Parse(\"non-canonical CompactSize\")"},
      {"solution cut", fixed_with("24" + std::string(70, 'a')),
       "Io(Custom { kind: UnexpectedEof, error: \"reader ended before external_count bytes were read\" })"},
      {"no count", with(""), eof},
      {"count non-canonical", with("fe10000000"), "Parse(\"non-canonical CompactSize\")"},
      {"count 9 bytes", with("ff0100000000000000"), "Parse(\"non-canonical CompactSize\")"},
      {"count over message", with("fe01002000"), "Parse(\"CompactSize larger than protocol message limit\")"},
      {"count over max_allocation", with("feffff0100"), "Parse(\"Vector longer than max_allocation\")"},
      {"count 37038", with("fdae90"), "Parse(\"Vector longer than max_allocation\")"},
      {"count 64, no data", with("40"), eof},
      {"count 1, truncated tx", with("0101000000"), eof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool parallel : {false, true}) {
      const MalformedOutcome o = read_block(c.bytes, parallel);
      ASSERT_FALSE(o.ok);
      EXPECT_EQ(o.error, c.error);
    }
    // The header alone fails the same way when the fault is in the header.
    if (c.bytes.size() < header.size() || c.error.find("solution") != std::string::npos) {
      SliceReader r(c.bytes);
      auto h = Header::dravo_deserialize(r);
      if (!h.ok() && c.bytes.size() < 140 + 3) {
        EXPECT_EQ(h.error().debug(), c.error);
      }
    }
  }
}

TEST(ChainMalformed, EveryTruncationOfABlockFails) {
  const auto bytes = block_to_bytes(mixed_block(8, 3));
  // Past 2000 the step is odd, so n % 2 keeps alternating and both read paths still get cuts.
  for (std::size_t n = 0; n < bytes.size(); n += (n < 2000 ? 1 : 7)) {
    const MalformedOutcome o = read_block(std::span(bytes).first(n), n % 2 == 0);
    ASSERT_FALSE(o.ok) << n;
    // The start of a valid block holds no bad value, so the error must be about running out of
    // bytes. Another kind would mean that a missing byte was taken for bad data.
    EXPECT_NE(o.error.find("Io("), std::string::npos) << n << " " << o.error;
  }
}

TEST(ChainMalformed, RandomMutationsOfBlocksAndHeaders) {
  const std::uint64_t seed = test_seed();
  std::mt19937_64 rng(seed);
  // Prints the seed with a failure, so the run can be repeated.
  SCOPED_TRACE(testing::Message() << "CHAIN_FUZZ_SEED=" << seed);
  const std::vector<std::vector<std::uint8_t>> bases = {
      block_to_bytes(mixed_block(6, 1)),
      block_to_bytes(mixed_block(70, 2)),      // parallel path
      block_to_bytes(transparent_block(90, 3)),  // parallel path, small transactions
  };
  for (int i = 0; i < 600; ++i) {
    const auto& base = bases[static_cast<std::size_t>(i) % bases.size()];
    const auto bytes = mutate(base, rng);
    ASSERT_NO_FATAL_FAILURE(check_block_bytes(bytes)) << "iteration " << i;
  }
  const auto header = dravo_serialize_to_vec(*test_header()).value();
  const auto small_header = dravo_serialize_to_vec(*test_header(36)).value();
  for (int i = 0; i < 3000; ++i) {
    const auto bytes = mutate(i % 2 ? header : small_header, rng);
    SliceReader r(bytes);
    auto h = Header::dravo_deserialize(r);
    // Some mutated headers still parse. Their re-encoding must then equal the bytes consumed, in
    // content and length.
    if (h.ok()) {
      auto again = dravo_serialize_to_vec(*h);
      ASSERT_TRUE(again.ok());
      EXPECT_TRUE(std::equal(again->begin(), again->end(), bytes.begin()));
      EXPECT_EQ(again->size(), r.position());
    }
  }
}
