/*
 * Exercises two steps of block template handling: building a proposal block from a template, and
 * deciding whether a stored template may be served again. Both halves take their templates from
 * one builder, whose fixed times, bits and root bytes give the expectations known values. The
 * first compares the block's header with its template on a regtest network whose upgrade heights
 * select the commitment rule. The second puts a template into a slot, then asks for it with a tip,
 * a network and a clock time, expecting either that same pointer or null.
 */
#include <gtest/gtest.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_rpc/block_template.hpp"

using namespace norla_rpc;
using namespace chain_test;
using norla_chain::DateTime32;
using U = norla_chain::parameters::NetworkUpgrade;

namespace {

// Built once, on the first call, then shared by reference. The activation heights leave room
// between upgrades: a template at height 15 falls under Lunderset, 25 under Worsel and 35 under
// Nu5.
const norla_chain::parameters::Network& staged() {
  static const norla_chain::parameters::Network n = [] {
    norla_chain::parameters::ConfiguredRegtestParameters cfg;
    cfg.activation_heights = norla_chain::parameters::ConfiguredActivationHeights{}
                                 .set(U::Velmont, 1)
                                 .set(U::Lunderset, 10)
                                 .set(U::Worsel, 20)
                                 .set(U::Nu5, 30);
    return norla_chain::parameters::new_regtest(cfg).value();
  }();
  return n;
}

// The three roots get different fill bytes, so a header that copied the wrong one fails its
// comparison. The height passed to the coinbase is held between 1 and 1,000.
GetBlockTemplate make_template(std::uint32_t height, std::size_t extra) {
  GetBlockTemplate t;
  t.version = 4;
  t.height = height;
  t.previous_block_hash.bytes[0] = 0xab;
  t.default_roots.merkle_root.fill(1);
  t.default_roots.chain_history_root.fill(2);
  t.default_roots.block_commitments_hash.fill(3);
  t.bits = norla_chain::work::CompactDifficulty(0x1f07ffff);
  t.coinbase_txn.data = tx_fixtures::bytes_of(coinbase_data(height < 1 ? 1 : std::min<std::uint32_t>(height, 1000)));
  tx_fixtures::Rng r(height + 1);
  for (std::size_t i = 0; i < extra; ++i) t.transactions.push_back({tx_fixtures::bytes_of(tx_fixtures::v1(r))});
  t.cur_time = DateTime32(1'800'000'000);
  t.min_time = DateTime32(1'799'999'000);
  t.max_time = DateTime32(1'800'007'000);
  return t;
}

}  // namespace

TEST(RpcProposalBlock, HeaderFromTemplateFields) {
  const GetBlockTemplate nu5 = make_template(35, 2);
  auto b = proposal_block_from_template(nu5, TimeSource::cur_time(), staged());
  ASSERT_TRUE(b.ok()) << b.error().debug();
  ASSERT_EQ(b->transactions.size(), 3u);
  EXPECT_TRUE(b->transactions[0]->is_coinbase());
  const auto& h = *b->header;
  EXPECT_EQ(h.commitment_bytes, nu5.default_roots.block_commitments_hash);
  EXPECT_EQ(h.merkle_root.bytes, nu5.default_roots.merkle_root);
  EXPECT_EQ(h.previous_block_hash, nu5.previous_block_hash);
  EXPECT_EQ(h.difficulty_threshold, nu5.bits);
  EXPECT_EQ(h.time32(), nu5.cur_time);
  EXPECT_EQ(h.nonce, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(h.solution.size(), 1344u);
  EXPECT_TRUE(std::all_of(h.solution.bytes().begin(), h.solution.bytes().end(), [](auto v) { return v == 0; }));
  // The sum is 140 bytes of fixed fields (4 + 32 + 32 + 32 + 4 + 4 + 32), a 3-byte length prefix
  // and the 1,344-byte solution.
  EXPECT_EQ(h.dravo_serialized_size(), 1487u);

  // Height 25 is past Worsel (20) but before Nu5 (30), so the commitment must be the chain history
  // root, not the block commitments hash used at height 35.
  auto worsel = proposal_block_from_template(make_template(25, 0), TimeSource::clamped(DateTime32(0)), staged());
  ASSERT_TRUE(worsel.ok());
  EXPECT_EQ(worsel->header->commitment_bytes, make_template(25, 0).default_roots.chain_history_root);
  EXPECT_EQ(worsel->transactions.size(), 1u);
  EXPECT_EQ(worsel->header->time32(), make_template(25, 0).min_time);  // clamped up to the minimum

  auto lunderset = proposal_block_from_template(make_template(15, 1), TimeSource::cur_time(), staged());
  ASSERT_FALSE(lunderset.ok());
  EXPECT_TRUE(lunderset.error().is_parse("Norla does not support generating pre-Worsel block templates"));

  GetBlockTemplate bad = make_template(35, 3);
  // Cutting the second non-coinbase transaction in half makes its bytes run out during decoding,
  // hence the Io kind rather than a parse message.
  bad.transactions[1].data.resize(bad.transactions[1].data.size() / 2);
  auto broken = proposal_block_from_template(bad, TimeSource::cur_time(), staged());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), norla_chain::SerializationErrorKind::Io);

  GetBlockTemplate high = make_template(35, 0);
  high.height = 0x80000000u;
  EXPECT_TRUE(proposal_block_from_template(high, TimeSource::cur_time(), staged())
                  .error()
                  .is_parse("height of coinbase transaction is {height}, which exceeds the maximum of {Height::MAX}"));
  // The largest accepted height, one below the refused 0x80000000. The coinbase bytes were still
  // built for height 35, so success also shows that the two heights are not compared here.
  high.height = 0x7fffffffu;
  EXPECT_TRUE(proposal_block_from_template(high, TimeSource::cur_time(), staged()).ok());
}

TEST(RpcTemplateReuse, Rules) {
  using norla_chain::parameters::Network;
  PrecomputedTemplateSlot slot;
  const norla_chain::block::Hash tip = make_template(1, 0).previous_block_hash;
  const DateTime32 now(1'800'000'000);
  EXPECT_EQ(reusable_precomputed_template(slot, tip, Network::mainnet(), now), nullptr);

  // Returns the stored pointer so that later checks can compare identity, not just contents. The
  // writer lock ends with the call, before the slot is read again.
  auto put = [&](GetBlockTemplate t) {
    platform::WriterLock lock(slot.lock);
    slot.template_ = std::make_shared<const GetBlockTemplate>(std::move(t));
    return slot.template_;
  };
  auto with_times = [&](std::uint32_t height, std::uint32_t min_t, std::uint32_t max_t) {
    GetBlockTemplate t = make_template(1, 0);
    t.height = height;
    t.min_time = DateTime32(min_t);
    t.max_time = DateTime32(max_t);
    return t;
  };
  const auto main = Network::mainnet();
  auto at_max = put(with_times(700'000, now.timestamp() - 10, now.timestamp()));
  EXPECT_EQ(reusable_precomputed_template(slot, tip, main, now), at_max);
  norla_chain::block::Hash other = tip;
  other.bytes[5] ^= 1;
  EXPECT_EQ(reusable_precomputed_template(slot, other, main, now), nullptr);
  // Stale by one second on the main network: the minimum-difficulty rule never applies there.
  EXPECT_EQ(reusable_precomputed_template(slot, tip, main, DateTime32(now.timestamp() + 1)), at_max);

  // A maximum time up to 7,200 seconds ahead of the clock is accepted; 7,201 is refused.
  put(with_times(700'000, 0, now.timestamp() + 7200));
  EXPECT_NE(reusable_precomputed_template(slot, tip, main, now), nullptr);
  put(with_times(700'000, 0, now.timestamp() + 7201));
  EXPECT_EQ(reusable_precomputed_template(slot, tip, main, now), nullptr);
  // Here the clock plus 7,200 is exactly 0xffffffff, the last value that fits in 32 bits, so the
  // limit is reached without wrapping.
  put(with_times(700'000, 0, 0xffffffffu));
  EXPECT_NE(reusable_precomputed_template(slot, tip, main, DateTime32(0xffffffffu - 7200)), nullptr);

  // A test network where the minimum-difficulty rule applies; bits other than the limit.
  const Network test = Network::default_testnet();
  ASSERT_NE(make_template(1, 0).bits, norla_chain::work::target_difficulty_limit(test).to_compact());
  const std::uint32_t stale_now = now.timestamp() + 100;
  // The clock is now 100 seconds past the maximum time. At height 653,605 even a 10,000-second
  // window is refused; one block higher, the window decides: 5,398 seconds is too short and 5,399
  // is enough.
  put(with_times(653'605, now.timestamp() - 10000, now.timestamp()));
  EXPECT_EQ(reusable_precomputed_template(slot, tip, test, DateTime32(stale_now)), nullptr);
  put(with_times(653'606, now.timestamp() - 5398, now.timestamp()));
  EXPECT_EQ(reusable_precomputed_template(slot, tip, test, DateTime32(stale_now)), nullptr);
  auto wide = put(with_times(653'606, now.timestamp() - 5399, now.timestamp()));
  EXPECT_EQ(reusable_precomputed_template(slot, tip, test, DateTime32(stale_now)), wide);
  // The same stale template with the network's limit as its bits is reused whatever its height.
  GetBlockTemplate at_limit = with_times(400'000, now.timestamp() - 1, now.timestamp());
  // Height 400,000 and a one-second window would both fail the cases above, so reuse here can come
  // only from the bits.
  at_limit.bits = norla_chain::work::target_difficulty_limit(test).to_compact();
  auto limit_t = put(at_limit);
  EXPECT_EQ(reusable_precomputed_template(slot, tip, test, DateTime32(stale_now)), limit_t);

  // Regression test: always reused when stale.
  auto reg = put(with_times(10, now.timestamp() - 1, now.timestamp()));
  EXPECT_EQ(reusable_precomputed_template(slot, tip, Network::default_regtest(), DateTime32(stale_now)), reg);
}
