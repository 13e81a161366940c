// Compact candidate structure, short-id matching against the mempool and the candidates' byte limit.
#include <gtest/gtest.h>

#include "inbound_fakes.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norlad/components/inbound/compact.hpp"
#include "norlad/components/runtime/compact_match.hpp"

using namespace inbound_test;
using namespace norlad::components::inbound::compact;
using norlad::components::runtime::match_mempool_short_ids;
using norlad::components::runtime::MempoolIdSet;
namespace tx = norla_chain::transaction;
using norla_network::CompactBlock;
using norla_network::PrefilledTransaction;
using norla_network::ShortId;

namespace {

// Builds a V4 transaction with one input and one output. The hash passed in is a default value
// rather than one computed from the data, so transactions made here cannot be told apart by hash.
std::shared_ptr<const tx::Transaction> make_tx(bool coinbase, std::size_t script_bytes = 10) {
  tx::TransactionData d;
  d.version = tx::TxVersion{tx::TxVersion::Kind::V4, 0};
  tx::TransparentBundle b;
  tx::TxIn in;
  if (coinbase) {
    // A coinbase input is recognised by a null previous output: an all-zero hash with the index at
    // its maximum. The other branch sets one hash byte, which is enough to make it an ordinary
    // spend.
    in.prevout.index = 0xFFFFFFFFu;
  } else {
    in.prevout.hash[0] = 1;
  }
  in.script_sig.assign(script_bytes, 0x51);
  b.vin.push_back(in);
  b.vout.push_back(tx::TxOut{1, {0x51}});
  d.transparent_bundle = b;
  return std::make_shared<const tx::Transaction>(tx::Hash{}, d);
}

// The slot count is short ids plus prefilled transactions, so candidate(2) has three slots, 0 to
// 2, with the coinbase in slot 0. Each transaction a test adds to the prefilled list raises the
// count by one.
CompactBlock candidate(std::size_t short_ids) {
  CompactBlock c;
  c.header = std::make_shared<const norla_chain::block::Header>();
  c.short_ids.resize(short_ids);
  c.prefilled.push_back(PrefilledTransaction{0, make_tx(true)});
  return c;
}

TEST(InboundCompact, CandidateStructureRules) {
  struct Case {
    const char* name;
    CompactBlock c;
    // Compared with the error's name, while the field below is compared with its full message.
    std::string_view kind;  // empty: passes
    std::string expect;
  };
  auto no_coinbase = candidate(3);
  no_coinbase.prefilled[0].transaction = make_tx(false);
  auto no_prefilled = candidate(3);
  no_prefilled.prefilled.clear();
  auto coinbase_not_first = candidate(3);
  coinbase_not_first.prefilled[0].index = 1;
  auto repeated_slot = candidate(3);
  // Five slots in total, so index 0 is in range and only the repetition breaks the rules.
  repeated_slot.prefilled.push_back({0, make_tx(false)});
  auto outside = candidate(2);
  outside.prefilled.push_back({4, make_tx(false)});  // 4 slots: 0..3
  auto second_coinbase = candidate(2);
  // Slot 1 is free and within the four slots, leaving the second coinbase as the only fault.
  second_coinbase.prefilled.push_back({1, make_tx(true)});
  auto good = candidate(2);
  // Four slots: the prefilled transactions take 0 and 2, and the two short ids are left for 1 and
  // 3.
  good.prefilled.push_back({2, make_tx(false)});
  auto big = candidate(1);
  // The two scripts alone come to 2,000,000 bytes before any other field is counted. There are
  // only four slots, so the count rule cannot be what rejects this candidate.
  big.prefilled.push_back({1, make_tx(false, 1'000'000)});
  big.prefilled.push_back({2, make_tx(false, 1'000'000)});

  std::vector<Case> cases;
  cases.push_back({"good", good, "", ""});
  // 37,037 slots pass the count rule; that many short ids then overrun the size estimate.
  cases.push_back({"37,037 slots", candidate(37'036), "TooManyBytes", "compact transaction bytes exceed block limit"});
  cases.push_back({"30,000 slots", candidate(29'999), "", ""});
  cases.push_back({"37,038 slots", candidate(37'037), "TooManySlots", "compact transaction count exceeds block limit"});
  cases.push_back({"not a coinbase first", no_coinbase, "NoCoinbaseAtZero", "compact block requires prefilled coinbase at zero"});
  cases.push_back({"nothing prefilled", no_prefilled, "NoCoinbaseAtZero", "compact block requires prefilled coinbase at zero"});
  cases.push_back({"coinbase not at zero", coinbase_not_first, "NoCoinbaseAtZero", "compact block requires prefilled coinbase at zero"});
  cases.push_back({"repeated slot", repeated_slot, "InvalidPrefilled", "invalid compact prefilled index or coinbase"});
  cases.push_back({"slot outside the count", outside, "InvalidPrefilled", "invalid compact prefilled index or coinbase"});
  cases.push_back({"second coinbase", second_coinbase, "InvalidPrefilled", "invalid compact prefilled index or coinbase"});
  cases.push_back({"prefilled bytes too large", big, "TooManyBytes", "compact transaction bytes exceed block limit"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = check_candidate_structure(c.c);
    if (c.kind.empty()) {
      // GoogleTest evaluates the streamed text only when the check fails, so error() is not called
      // on a passing result.
      EXPECT_TRUE(s.ok()) << s.error().debug();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().name(), c.kind);
      EXPECT_EQ(s.error().message(), c.expect);
    }
  }
}

TEST(InboundCompact, ShortIdMatchingSkipsAmbiguity) {
  auto c = candidate(0);
  // The keys are derived before the short ids are filled in, while the matcher receives the
  // candidate afterwards. The test therefore relies on the keys not depending on the short id
  // list.
  const auto keys = norla_network::short_id_keys(c);
  const auto sid = [&](std::uint32_t n) { return norla_network::short_id(keys, tx_id(n)); };
  // Requested: 1, 2, 3 twice, 9 (not in the mempool). Mempool: 1, 2, 3, 4, and 1 again (same id).
  c.short_ids = {sid(1), sid(2), sid(3), sid(3), sid(9)};
  // Short id 3 is requested twice, so it is ambiguous and dropped. Id 1 appears twice in the
  // mempool list, but as the same id, so it still matches. Id 4 was not requested and 9 has no
  // match, which leaves 1 and 2.
  EXPECT_EQ(match_mempool_short_ids(c, {tx_id(1), tx_id(2), tx_id(3), tx_id(4), tx_id(1)}),
            (MempoolIdSet{tx_id(1), tx_id(2)}));

  // Two different mempool ids with the same short id: neither is returned.
  auto a = tx_id(5);
  auto b = a;
  b.auth_digest.bytes[0] = 7;  // legacy ids hash only the transaction hash: same short id, different id
  // Both preconditions are needed: without an equal short id and a differing full id, the empty
  // result below would not show that a collision was skipped.
  ASSERT_EQ(norla_network::short_id(keys, a), norla_network::short_id(keys, b));
  ASSERT_FALSE(a == b);
  c.short_ids = {norla_network::short_id(keys, a)};
  EXPECT_TRUE(match_mempool_short_ids(c, {a, b}).empty());
  c.short_ids.clear();
  EXPECT_TRUE(match_mempool_short_ids(c, {a}).empty());
}

TEST(InboundCompact, CandidatesByteLimit) {
  struct Case {
    std::vector<std::size_t> sizes;
    bool ok;
  };
  const std::vector<Case> cases = {{{1'000'000, 1'000'000}, true},
                                   {{1'000'000, 1'000'001}, false},
                                   {{}, true},
                                   {{SIZE_MAX, SIZE_MAX}, false}};  // saturates rather than wrapping
  for (const auto& c : cases) {
    std::vector<UnminedTx> txs;
    // The size is only a number on the fake transaction, so huge values allocate nothing.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) txs.push_back(unmined(static_cast<std::uint32_t>(i), c.sizes[i]));
    auto s = check_candidates_size(txs);
    // A total of exactly 2,000,000 bytes passes and one byte more fails. An empty list passes as
    // well.
    EXPECT_EQ(s.ok(), c.ok);
    if (!s.ok()) {
      EXPECT_TRUE(s.error().is<compact_error::CandidatesTooLarge>());
      EXPECT_EQ(s.error().message(), "compact candidates exceed the block byte limit");
    }
  }
}

}  // namespace
