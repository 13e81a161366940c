// Answers to block, header, transaction and mempool requests, from fake state and mempool services.
#include <gtest/gtest.h>

#include "inbound_fakes.hpp"
#include "norlad/components/inbound/answers.hpp"

using namespace inbound_test;
namespace req = norla_network::req;
namespace rsp = norla_network::rsp;

namespace {

// Returns a reference into the answer, so the answer must outlive it. An answer of another kind
// makes std::get throw, which fails the test.
const rsp::Blocks& blocks_of(const Answer& a) {
  EXPECT_TRUE(a.ok());
  return std::get<rsp::Blocks>(a.value());
}
const rsp::Transactions& txs_of(const Answer& a) {
  EXPECT_TRUE(a.ok());
  return std::get<rsp::Transactions>(a.value());
}

// The limits are 16 blocks and 1,000,000 bytes. Each row gives the stored sizes and how many
// items, present or missing, must come back.
TEST(InboundAnswers, BlocksByHashLimitsCountAndBytes) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // block n+1 has sizes[n]; 0 means the state lacks it
    std::size_t requested;
    std::size_t expect_items;
    std::size_t expect_available;
  };
  // The byte limit is tested against what has been gathered already, so the block that crosses it
  // is still sent. 500,000 + 499,999 = 999,999 is below the limit, so the 900,000-byte block goes
  // out and the 10-byte one doesn't. With 500,000 twice the sum is exactly 1,000,000 and the
  // answer ends after two. This also lets a first block of 1,500,000 bytes through alone.
  const std::vector<Case> cases = {
      {"20 small blocks give 16", std::vector<std::size_t>(20, 1000), 20, 16, 16},
      {"first block above the byte limit comes alone", {1'500'000, 10, 10}, 3, 1, 1},
      {"limit reached exactly stops", {500'000, 500'000, 10}, 3, 2, 2},
      {"one byte short lets one more through", {500'000, 499'999, 900'000, 10}, 4, 3, 3},
      {"one unknown hash", {0}, 1, 1, 0},
      {"missing ones interleaved", {100, 0, 100, 0}, 4, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeState state;
    req::BlocksByHash r;
    for (std::size_t i = 0; i < c.requested; ++i) {
      auto n = static_cast<std::uint8_t>(i + 1);
      // A hash is requested even when its block isn't stored, which is how the missing items
      // arise. Numbers start at 1, so request i stands for block i + 1.
      if (i < c.sizes.size() && c.sizes[i] != 0) state.add_block(n, c.sizes[i]);
      r.hashes.push_back(block_hash(n));
    }
    auto a = answer_blocks_by_hash(state, r);
    const auto& items = blocks_of(a).items;
    ASSERT_EQ(items.size(), c.expect_items);
    EXPECT_EQ(state.lookups.size(), c.expect_items);  // nothing is looked up past the limits
    std::size_t available = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_available()) {
        ++available;
        // An available block comes with an optional second value, which these answers leave empty.
        EXPECT_FALSE(std::get<0>(items[i].value).second.has_value());
      } else {
        // Missing blocks stay in their place: item i answers requested hash i and carries that
        // hash back.
        EXPECT_EQ(std::get<1>(items[i].value), block_hash(static_cast<std::uint8_t>(i + 1)));
      }
    }
    EXPECT_EQ(available, c.expect_available);
  }
}

TEST(InboundAnswers, BlocksByHashEmptyIsNilAndErrorsPassThrough) {
  FakeState state;
  // An empty request is answered with Nil before the state is asked, so the fake records no
  // lookup.
  auto empty = answer_blocks_by_hash(state, req::BlocksByHash{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::holds_alternative<rsp::Nil>(empty.value()));
  EXPECT_TRUE(state.lookups.empty());

  state.add_block(1, 10);
  state.fail = "state is shutting down";
  // Block 1 is stored, but a failing state fails the whole answer and its text reaches the caller
  // unchanged.
  auto failed = answer_blocks_by_hash(state, req::BlocksByHash{{block_hash(1), block_hash(2)}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "state is shutting down");
}

TEST(InboundAnswers, TransactionsByIdCapsIdsAndBytes) {
  // 30,000 requested ids: only the first 25,000 reach the mempool and only those can be missing.
  FakeMempool mempool;
  // Only id 7 is in the mempool. The answer puts found transactions first and the missing ids
  // after them in request order, so 7 is followed by 0.
  mempool.txs = {unmined(7, 100)};
  req::TransactionsById r;
  for (std::uint32_t i = 0; i < 30'000; ++i) r.ids.push_back(tx_id(i));
  auto a = answer_transactions_by_id(mempool, r);
  const auto& items = txs_of(a).items;
  ASSERT_EQ(mempool.by_id_requests.size(), 1u);
  EXPECT_EQ(mempool.by_id_requests[0].size(), 25'000u);
  // One found transaction plus 24,999 missing ids, namely 0 to 24,999 without 7. The ids from
  // 25,000 on are dropped and not reported as missing.
  ASSERT_EQ(items.size(), 25'000u);
  ASSERT_TRUE(items[0].is_available());
  EXPECT_EQ(std::get<0>(items[0].value).first.id, tx_id(7));
  EXPECT_EQ(std::get<1>(items[1].value), tx_id(0));
  EXPECT_EQ(std::get<1>(items.back().value), tx_id(24'999));

  // Three 600,000-byte transactions: two fit, the third is neither sent nor reported missing.
  FakeMempool big;
  big.txs = {unmined(1, 600'000), unmined(2, 600'000), unmined(3, 600'000)};
  // After the first transaction the sum of 600,000 is still under the limit, so the second is
  // added; at 1,200,000 the third is held back. Id 4 isn't in the mempool and is still reported
  // missing, which makes three items.
  auto b = answer_transactions_by_id(big, req::TransactionsById{{tx_id(1), tx_id(2), tx_id(3), tx_id(4)}});
  const auto& bitems = txs_of(b).items;
  ASSERT_EQ(bitems.size(), 3u);
  EXPECT_TRUE(bitems[0].is_available());
  EXPECT_TRUE(bitems[1].is_available());
  ASSERT_FALSE(bitems[2].is_available());
  EXPECT_EQ(std::get<1>(bitems[2].value), tx_id(4));
}

TEST(InboundAnswers, TransactionsByIdEmptyAndErrors) {
  FakeMempool mempool;
  auto empty = answer_transactions_by_id(mempool, req::TransactionsById{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::holds_alternative<rsp::Nil>(empty.value()));
  // The empty request never reached the mempool. A Nil made from an empty mempool answer would
  // have left a recorded request.
  EXPECT_TRUE(mempool.by_id_requests.empty());

  mempool.fail = "mempool is disabled";
  auto failed = answer_transactions_by_id(mempool, req::TransactionsById{{tx_id(1)}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "mempool is disabled");
}

TEST(InboundAnswers, FindBlocksAndHeadersForwardLocatorAndKeepEmptyLists) {
  FakeState state;
  // The fake keeps the last locator and stop hash it was given, so the checks below show that both
  // arrive unchanged and in order.
  req::FindBlocks fb{{block_hash(3), block_hash(2)}, block_hash(9)};
  auto hashes = answer_find_blocks(state, fb);
  ASSERT_TRUE(hashes.ok());
  EXPECT_TRUE(std::get<rsp::BlockHashes>(hashes.value()).hashes.empty());  // empty, not Nil
  EXPECT_EQ(state.last_known, fb.known_blocks);
  EXPECT_EQ(state.last_stop, fb.stop);

  state.hashes_answer = {block_hash(4), block_hash(5)};
  auto found = answer_find_blocks(state, req::FindBlocks{{block_hash(3)}, std::nullopt});
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(std::get<rsp::BlockHashes>(found.value()).hashes, state.hashes_answer);
  // The earlier call left a stop hash in the fake, so an empty value here proves that a missing
  // stop is passed on as missing.
  EXPECT_FALSE(state.last_stop.has_value());

  auto headers = answer_find_headers(state, req::FindHeaders{{block_hash(1)}, block_hash(2)});
  ASSERT_TRUE(headers.ok());
  EXPECT_TRUE(std::get<rsp::BlockHeaders>(headers.value()).headers.empty());
  // Default headers are enough, since only their number is compared.
  state.headers_answer.resize(2);
  headers = answer_find_headers(state, req::FindHeaders{{block_hash(1)}, std::nullopt});
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(std::get<rsp::BlockHeaders>(headers.value()).headers.size(), 2u);

  state.fail = "locator lookup failed";
  // The fake still holds hashes and headers from above, but the error wins over them in both
  // answers.
  EXPECT_EQ(answer_find_blocks(state, fb).error(), "locator lookup failed");
  EXPECT_EQ(answer_find_headers(state, req::FindHeaders{}).error(), "locator lookup failed");
}

TEST(InboundAnswers, MempoolTransactionIds) {
  FakeMempool mempool;
  auto empty = answer_mempool_transaction_ids(mempool);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::get<rsp::TransactionIds>(empty.value()).ids.empty());
  mempool.txs = {unmined(2, 10), unmined(1, 10)};
  auto some = answer_mempool_transaction_ids(mempool);
  ASSERT_TRUE(some.ok());
  // The mempool's ids form a set: the answer lists each once, in no particular order.
  const auto& ids = std::get<rsp::TransactionIds>(some.value()).ids;
  EXPECT_EQ(norlad::components::inbound::UnminedIdSet(ids.begin(), ids.end()),
            (norlad::components::inbound::UnminedIdSet{tx_id(2), tx_id(1)}));
  // Comparing sets alone would hide an id listed twice; the size check catches that.
  EXPECT_EQ(ids.size(), 2u);
  mempool.fail = "mempool is disabled";
  EXPECT_EQ(answer_mempool_transaction_ids(mempool).error(), "mempool is disabled");
}

// Each call makes one queue entry, however many items it carries, and answers Nil once it is
// queued. The advertiser travels with the entry, or stays empty when it isn't known.
TEST(InboundAnswers, AdvertisedAndPushedTransactionsAreQueuedByAdvertiser) {
  FakeMempool mempool;
  const auto peer = PeerSocketAddr::v4(192, 168, 1, 2, 8233);
  auto with_peer = queue_advertised_transaction_ids(mempool, req::AdvertiseTransactionIds{{tx_id(1), tx_id(2)}, peer});
  auto without = queue_advertised_transaction_ids(mempool, req::AdvertiseTransactionIds{{tx_id(3)}, std::nullopt});
  auto pushed = queue_pushed_transaction(mempool, req::PushTransaction{unmined(4, 50), peer});
  for (const auto* a : {&with_peer, &without, &pushed}) {
    ASSERT_TRUE(a->ok());
    EXPECT_TRUE(std::holds_alternative<rsp::Nil>(a->value()));
  }
  // Three calls give three entries in call order, although four transactions are named in total.
  ASSERT_EQ(mempool.queued.size(), 3u);
  EXPECT_EQ(mempool.queued[0].from, peer);
  ASSERT_EQ(mempool.queued[0].items.size(), 2u);
  EXPECT_EQ(std::get<UnminedId>(mempool.queued[0].items[1]), tx_id(2));
  EXPECT_FALSE(mempool.queued[1].from.has_value());
  ASSERT_EQ(mempool.queued[2].items.size(), 1u);
  // A pushed transaction is queued whole, while an advertised one is queued as its id only.
  // std::get by type fails the test if the two are mixed up.
  EXPECT_EQ(std::get<UnminedTx>(mempool.queued[2].items[0]).id, tx_id(4));

  mempool.fail = "queue closed";
  // A refused push must come back as an error and not as the Nil that a successful one gets.
  EXPECT_EQ(queue_pushed_transaction(mempool, req::PushTransaction{unmined(5, 1), std::nullopt}).error(), "queue closed");
}

}  // namespace
