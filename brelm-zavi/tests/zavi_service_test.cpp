/*
 * Exercises the service payloads that extend the Bitcoin header chain inside a ZaviState, and the
 * assignment of reserve indexes. genesis_state gives a chain holding just the genesis header,
 * batch wraps raw headers in a payload, and apply_bitcoin_service_operation checks the height
 * window, picks the operation by the payload's fifth byte and changes the state in place. Several
 * tests go on using one state after a refusal, so they depend on refused operations leaving the
 * chain as it was.
 */
#include <gtest/gtest.h>

#include "brelm_zavi/service_operations.hpp"
#include "platform/hex.hpp"

using namespace brelm_zavi;

namespace {

// Headers of Bitcoin mainnet blocks 1 and 2, 80 bytes or 160 hex digits each. Bytes 4 to 35 name
// the parent, so the first links to genesis and the second to the first; the order in a batch
// therefore matters.
constexpr const char* kBlock1 =
    "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3"
    "c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299";
constexpr const char* kBlock2 =
    "010000004860eb18bf1b1620e37e9490fc8a427514416fd75159ab86688e9a8300000000d5fdcc541e25de1c7a5addedf24858b8bb665c"
    "9f36ef744ee42c316022c90f9bb0bc6649ffff001d08d2bd61";

// The count is a single byte after the tag and a zero byte, so one header makes a payload of 7 +
// 80 = 87 bytes. The count is taken from the list and so agrees with the headers that follow.
Bytes batch(std::initializer_list<const char*> headers) {
  Bytes b = {'Z', 'A', 'V', 'I', 0x02, 0x00, static_cast<std::uint8_t>(headers.size())};
  for (const char* h : headers) {
    auto bytes = platform::hex_decode(h).value();
    b.insert(b.end(), bytes.begin(), bytes.end());
  }
  return b;
}

ZaviState genesis_state() {
  BitcoinHeaderBootstrap b;
  b.header = bitcoin_genesis_header();
  b.times = {1231006505};
  b.period_start_time = 1231006505;
  // The chain consists of one block, so its total work is that block's own: for bits 0x1d00ffff
  // the work is 0x100010001, stored big-endian.
  b.chainwork = block_work(target_from_bits(bitcoin_mainnet_params().pow_limit, 0x1d00ffff).value()).value().to_be_bytes();
  ZaviState s;
  s.headers = bootstrap_header_chain(b).value();
  s.electrum.spv_activation_height = 1;
  return s;
}

// Later than the timestamps of blocks 1 and 2 (block 1 carries 1'231'469'665), so neither header
// counts as coming from the future.
constexpr std::uint32_t kHeaderTime = 1'300'000'000;

}  // namespace

TEST(ZaviService, HeaderBatchPayload) {
  EXPECT_EQ(parse_service_header_batch(batch({kBlock1}))->size(), 1u);
  EXPECT_EQ(parse_service_header_batch(Bytes{'Z', 'A', 'V', 'I'}).error(), PoolWireError::Version);
  EXPECT_EQ(parse_service_header_batch(Bytes{'Z', 'A', 'V', 'I', 0x02, 0}).error(), PoolWireError::Length);
  // A sixth byte other than zero is reported as a tag error, not as a length error, although no
  // headers follow.
  EXPECT_EQ(parse_service_header_batch(Bytes{'Z', 'A', 'V', 'I', 0x02, 1, 1}).error(), PoolWireError::Tag);
  EXPECT_EQ(parse_service_header_batch(Bytes{'Z', 'A', 'V', 'I', 0x02, 0, 0}).error(), PoolWireError::Shape);
  // The count is judged before the body: 161 with no header bytes at all still gives Shape, where
  // a plain size check would have given Length.
  EXPECT_EQ(parse_service_header_batch(Bytes{'Z', 'A', 'V', 'I', 0x02, 0, 161}).error(), PoolWireError::Shape);
  Bytes longer = batch({kBlock1});
  longer.push_back(0);
  EXPECT_EQ(parse_service_header_batch(longer).error(), PoolWireError::Length);
}

TEST(ZaviService, HeaderBatchesExtendTheChain) {
  ZaviState s = genesis_state();
  // The operation changes its state in place, so the earlier chain has to be copied first for the
  // comparison.
  const ZaviState before = s;
  ASSERT_TRUE(apply_bitcoin_service_operation(s, 10, kHeaderTime, 20, batch({kBlock1, kBlock2})).ok());
  EXPECT_EQ(best_bitcoin_header(s.headers).height, 2u);
  // The newer state comes first. The relation is one-way: a chain at height 2 extends the one at
  // height 0, not the reverse.
  EXPECT_TRUE(bitcoin_chain_extends(s, before));
  EXPECT_FALSE(bitcoin_chain_extends(before, s));
  EXPECT_FALSE(s.frozen);
  // Replaying the batch: the headers are no longer fresh.
  EXPECT_EQ(apply_bitcoin_service_operation(s, 10, kHeaderTime, 20, batch({kBlock1})).error().message(),
            "Bitcoin service requires fresh headers");
  // The headers still extend the old chain here; the frozen flag alone makes the answer false.
  ZaviState frozen = s;
  frozen.frozen = true;
  EXPECT_FALSE(bitcoin_chain_extends(frozen, before));
}

TEST(ZaviService, OperationRefusals) {
  ZaviState s = genesis_state();
  const Bytes b1 = batch({kBlock1});
  const std::string window = "inactive, expired or frozen Bitcoin service operation";
  // At height 10 the accepted expiries run from 10 to 58. An expiry of 10 would fit the window for
  // height 0 as well, so it is the height itself that is refused.
  EXPECT_EQ(apply_bitcoin_service_operation(s, 0, kHeaderTime, 10, b1).error().message(), window);   // h = 0 always
  EXPECT_EQ(apply_bitcoin_service_operation(s, 10, kHeaderTime, 9, b1).error().message(), window);   // expired
  EXPECT_EQ(apply_bitcoin_service_operation(s, 10, kHeaderTime, 59, b1).error().message(), window);  // more than 48 ahead
  EXPECT_TRUE(apply_bitcoin_service_operation(s, 10, kHeaderTime, 58, b1).ok());
  // The accepted call above put block 1 into s. A new state makes block 2's parent unknown again,
  // and the height check further down shows that none of the refusals extended it.
  ZaviState t = genesis_state();
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, batch({kBlock2})).error().message(),
            "unknown Bitcoin service header anchor");
  // The first header's parent is looked up before the links inside the batch are checked, so a
  // reversed pair reports the anchor and not the discontinuity.
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, batch({kBlock2, kBlock1})).error().message(),
            "unknown Bitcoin service header anchor");
  // The first header finds its anchor, but the repeated one names genesis as its parent instead of
  // the header before it.
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, batch({kBlock1, kBlock1})).error().message(),
            "discontinuous service Bitcoin header batch");
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, Bytes{'Z', 'A', 'V', 'I', 0x02}).error().message(),
            "invalid service headers");
  // Headers from the future relative to the Brelm block time.
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, 1'231'000'000, 10, b1).error().message(),
            "invalid service Bitcoin header chain");
  // The fifth byte selects the operation: 0x02 headers, 0x08 a private deposit, 0x09 a withdrawal.
  // Each parser's failure has its own text.
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, Bytes{'Z', 'A', 'V', 'I', 0x08, 2}).error().message(),
            "invalid service private deposit encoding");
  EXPECT_EQ(apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, Bytes{'Z', 'A', 'V', 'I', 0x09}).error().message(),
            "truncated withdrawal");
  // The withdrawal rule's own error is carried, not only its text.
  auto withdrawal = apply_bitcoin_service_operation(t, 10, kHeaderTime, 10, Bytes{'Z', 'A', 'V', 'I', 0x09});
  // The result stays in a named variable because this pointer refers to the error it holds. It is
  // null for another kind of error, hence the assertion before it is used.
  const auto* carried = withdrawal.error().get_if<service_operation_error::Withdrawal>();
  ASSERT_NE(carried, nullptr);
  EXPECT_TRUE(carried->error.is<withdrawal_apply_error::Message>());
  EXPECT_EQ(best_bitcoin_header(t.headers).height, 0u);
  // With activation at 100, height 10 passes the window check; the refusal comes from the header
  // step and so carries the header chain text.
  ZaviState inactive = genesis_state();
  inactive.electrum.spv_activation_height = 100;
  EXPECT_EQ(apply_bitcoin_service_operation(inactive, 10, kHeaderTime, 10, b1).error().message(), "invalid service Bitcoin header chain");
}

TEST(ZaviService, ReservePinGuardsTheBlockBelowTheFirstDeposit) {
  ZaviState s = genesis_state();
  s.reserve.emplace();
  // A first height of 2 pins the block at height 1, so the block 1 header is the one whose hash is
  // compared with previous_bitcoin_hash.
  s.reserve->first_bitcoin_height = 2;
  s.reserve->previous_bitcoin_hash = Hash32{0x12};  // not block 1's hash
  EXPECT_EQ(apply_bitcoin_header_batch(s, 10, kHeaderTime, std::vector<HeaderBytes>{}).error(),
            BtcSpvError::of(BtcSpvError::Kind::BitcoinHeaders));
  auto h1 = platform::hex_decode(kBlock1).value();
  HeaderBytes one;
  std::copy(h1.begin(), h1.end(), one.begin());
  EXPECT_EQ(apply_bitcoin_header_batch(s, 10, kHeaderTime, std::vector<HeaderBytes>{one}).error(),
            BtcSpvError::of(BtcSpvError::Kind::BitcoinHeaders));
  EXPECT_EQ(best_bitcoin_header(s.headers).height, 0u);
  // Only the pin changes; the same header at the same height is now accepted.
  s.reserve->previous_bitcoin_hash = parse_bitcoin_header(one).hash;
  EXPECT_TRUE(apply_bitcoin_header_batch(s, 10, kHeaderTime, std::vector<HeaderBytes>{one}).ok());
}

TEST(ZaviService, StateWithoutHeaderChainRefusesWithoutAborting) {
  // No Electrum epoch installed: nothing to anchor on or extend.
  ZaviState none;
  auto h1 = platform::hex_decode(kBlock1).value();
  HeaderBytes one;
  std::copy(h1.begin(), h1.end(), one.begin());
  EXPECT_EQ(apply_bitcoin_header_batch(none, 10, kHeaderTime, std::vector<HeaderBytes>{one}).error(),
            BtcSpvError::of(BtcSpvError::Kind::BitcoinHeaders));
  EXPECT_EQ(apply_bitcoin_service_operation(none, 10, kHeaderTime, 10, batch({kBlock1})).error().message(),
            "unknown Bitcoin service header anchor");
  // A missing chain neither extends another nor is extended by one, and both directions must
  // answer without reading a best header.
  const ZaviState with_chain = genesis_state();
  EXPECT_FALSE(bitcoin_chain_extends(with_chain, none));
  EXPECT_FALSE(bitcoin_chain_extends(none, with_chain));
}

TEST(ZaviService, ReserveIndexAssignment) {
  ZaviState s;
  std::array<std::uint8_t, 43> r1{}, r2{};
  r2[0] = 1;
  std::array<std::uint8_t, 34> spk1{}, spk2{};
  spk2[5] = 1;
  const auto inactive = BtcSpvError::of(BtcSpvError::Kind::Inactive);
  const auto registration = BtcSpvError::of(BtcSpvError::Kind::Registration);
  // Both the reserve and the directory have to exist; with the reserve alone the answer is still
  // Inactive.
  EXPECT_EQ(assign_reserve_index(s, 5, r1, spk1).error(), inactive);
  s.reserve.emplace();
  s.reserve->first_bitcoin_height = 900;
  EXPECT_EQ(assign_reserve_index(s, 5, r1, spk1).error(), inactive);
  s.directory.emplace();
  // Indexes are handed out downwards from next_free_index - 1 to first_index. With ...000 and
  // ...002 there is room for two: ...001 goes first, then ...000, and the third request is
  // refused.
  s.directory->first_index = 2'100'000'000u;
  s.directory->next_free_index = 2'100'000'002u;
  ASSERT_TRUE(assign_reserve_index(s, 5, r1, spk1).ok());
  EXPECT_EQ(s.directory->receivers.find(r1)->index, 2'100'000'001u);
  EXPECT_EQ(s.directory->receivers.find(r1)->status.first_bitcoin_height, 900u);
  // A receiver and a script may each be registered once. These refusals use up no index, since the
  // next success still gets 2'100'000'000.
  EXPECT_EQ(assign_reserve_index(s, 5, r1, spk2).error(), registration);  // receiver known
  EXPECT_EQ(assign_reserve_index(s, 5, r2, spk1).error(), registration);  // script taken
  ASSERT_TRUE(assign_reserve_index(s, 6, r2, spk2).ok());
  EXPECT_EQ(*s.directory->indexes.find(2'100'000'000u), r2);
  std::array<std::uint8_t, 43> r3{};
  r3[0] = 3;
  std::array<std::uint8_t, 34> spk3{};
  spk3[6] = 1;
  EXPECT_EQ(assign_reserve_index(s, 7, r3, spk3).error(), registration);  // below the first index
}
