// Malformed transactions: a fixed corpus of valid transactions of every version, mutated at random.
// The reader must return an error or a transaction, never crash, and whatever it accepts must
// serialize back to exactly the bytes it consumed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

// Fixed seeds keep the starting transactions the same from run to run, so only the mutations
// depend on the fuzz seed. The last two add a version 5 with no actions and a version 6 with
// Harvenel actions alone.
std::vector<std::vector<std::uint8_t>> corpus() {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint64_t seed = 1; seed <= 2; ++seed)
    for (const auto& d : tx_fixtures::all_versions(seed)) out.push_back(tx_fixtures::bytes_of(d));
  tx_fixtures::Rng r(99);
  out.push_back(tx_fixtures::bytes_of(tx_fixtures::v5(r, 0)));
  out.push_back(tx_fixtures::bytes_of(tx_fixtures::v6(r, 0, 1)));
  return out;
}

void check_one(std::span<const std::uint8_t> bytes) {
  SliceReader r(bytes);
  auto tx = read_chain_transaction(r);
  if (!tx.ok()) {
    EXPECT_FALSE(tx.error().message().empty());
    return;
  }
  auto again = transaction_to_bytes(*tx);
  // Bytes after the transaction are allowed, so the comparison is with what was consumed. This has
  // to be an ASSERT: a longer result would make std::equal read past the input.
  ASSERT_EQ(again.bytes().size(), r.position());
  EXPECT_TRUE(std::equal(again.bytes().begin(), again.bytes().end(), bytes.begin()));
}

TEST(TxFuzz, CorpusAndMutationsNeverCrashTheReader) {
  // A new seed on each run widens the coverage; printing it lets a failing run be repeated through
  // TX_FUZZ_SEED.
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("TX_FUZZ_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("TX_FUZZ_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const auto base = corpus();
  for (const auto& b : base) check_one(b);
  std::size_t accepted = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    std::vector<std::uint8_t> b = base[rng() % base.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // Earlier edits can leave b empty, and a remainder by zero must be avoided.
      const std::size_t pos = b.empty() ? 0 : rng() % b.size();
      switch (rng() % 6) {
        case 0:  // flip a bit
          if (!b.empty()) b[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 1:  // random byte
          if (!b.empty()) b[pos] = static_cast<std::uint8_t>(rng());
          break;
        case 2:  // truncate
          b.resize(pos);
          break;
        case 3:  // insert bytes
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), 1 + rng() % 8, static_cast<std::uint8_t>(rng()));
          break;
        case 4:  // erase bytes
          if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), pos + 1 + rng() % 8)));
          break;
        case 5:  // a large CompactSize where a count may sit
          if (b.size() > pos + 5) {
            b[pos] = 0xfe;
            b[pos + 1] = 0xff;
            b[pos + 2] = 0xff;
            // Gives 0x0000ffff, 0x0100ffff or 0x0200ffff: a non-canonical count, a huge but
            // permitted one, and one above the limit.
            b[pos + 3] = static_cast<std::uint8_t>(rng() % 3);
            b[pos + 4] = 0;
          }
          break;
      }
    }
    SliceReader r(b);
    auto tx = read_chain_transaction(r);
    if (tx.ok()) ++accepted;
    check_one(b);
    // Stops at the first bad input so that the reported iteration is the one to replay.
    if (HasFatalFailure() || HasNonfatalFailure()) {
      ADD_FAILURE() << "seed " << seed << " iteration " << iter;
      return;
    }
  }
  RecordProperty("accepted", static_cast<int>(accepted));
}

}  // namespace
