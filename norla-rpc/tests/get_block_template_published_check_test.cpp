/*
 * Tests the check that a template gets after it is published. check_published_template waits until
 * the best tip is the template's parent, turns the template into a block, has it verified and
 * remembers an accepted body in the ProposalCache. The fake chain steps through a scripted list of
 * tips and keeps the block it was handed, so a test can see how far the check went.
 */
#include <gtest/gtest.h>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_rpc/methods/types/get_block_template/published_check.hpp"

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using norla_chain::parameters::Network;

struct FakeChain : PublishedCheckServices {
  // Needs at least one entry, because best_tip_hash indexes it without a check.
  std::vector<Hash32> tips;  // successive best tips; the wait fails once they run out
  std::size_t at = 0;
  std::optional<ServiceError> verdict;
  // Stays null until the verifier is called, which is how the tests show that a failure came
  // earlier.
  std::shared_ptr<const norla_chain::block::Block> verified;
  Hash32 best_tip_hash() override { return tips[at]; }
  bool wait_best_tip_changed() override {
    if (at + 1 >= tips.size()) return false;
    ++at;
    return true;
  }
  std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block> b) override {
    verified = b;
    return verdict;
  }
};

// The tag goes into the coinbase data, so templates built with different tags have different
// transactions and merkle roots.
BlockTemplate built_template(const Network& net, std::uint8_t tag) {
  MinerSetup m;
  m.address.kind = tx::MinerAddress::Kind::Transparent;
  m.address.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, norla_chain::transparent::NetworkKind::Mainnet, {}};
  m.coinbase_data = {tag};
  CoinbaseCache cache;
  TemplateChainInfo c;
  c.tip_height = *norla_chain::parameters::network_upgrade_activation_height(norla_chain::parameters::NetworkUpgrade::Nu5, net);
  c.tip_hash.fill(0x5A);
  c.chain_history_root = Hash32{};
  c.expected_difficulty = norla_chain::work::CompactDifficulty(0x1f07ffff);
  // Fixed times keep the template independent of the clock.
  c.cur_time = c.min_time = c.max_time = 1'700'000'000;
  auto t = build_block_template({net, cache, m}, c, {}, {}, std::nullopt);
  EXPECT_TRUE(t.ok());
  return *t;
}

TEST(GetBlockTemplatePublishedCheck, WaitsForTheParentThenRemembersTheAcceptedBlock) {
  const Network net = Network::mainnet();
  const BlockTemplate t = built_template(net, 1);
  Hash32 grandparent{};
  grandparent.fill(0x01);
  FakeChain chain;
  // The first tip does not match, so the check has to wait for one change before it reaches the
  // parent.
  chain.tips = {grandparent, t.previous_block_hash};
  ProposalCache cache;
  auto r = check_published_template(t, net, chain, cache);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_NE(chain.verified, nullptr);
  EXPECT_EQ(chain.verified->header->previous_block_hash.bytes, t.previous_block_hash);
  EXPECT_EQ(chain.verified->header->merkle_root.bytes, t.default_roots.merkle_root);
  // Recomputed from the block's transactions, so this also catches a header root that does not
  // belong to the body.
  EXPECT_EQ(norla_chain::block::merkle_root(*chain.verified).bytes, t.default_roots.merkle_root);
  EXPECT_EQ(cache.size(), 1u);
  // A miner's block with the same body and another nonce is recognised by its header alone.
  auto mined = *chain.verified;
  auto header = std::make_shared<norla_chain::block::Header>(*mined.header);
  header->nonce[5] = 9;
  mined.header = header;
  EXPECT_TRUE(cache.lookup(norla_chain::block::block_to_bytes(mined)).has_value());
}

TEST(GetBlockTemplatePublishedCheck, RejectionsAndUnreachedParentsStoreNothing) {
  const Network net = Network::mainnet();
  const BlockTemplate t = built_template(net, 2);
  ProposalCache cache;
  FakeChain elsewhere;
  // One tip that is not the parent: the first wait returns false, which ends in TipNotReached
  // before anything is verified.
  elsewhere.tips = {Hash32{}};
  auto unreached = check_published_template(t, net, elsewhere, cache);
  ASSERT_FALSE(unreached.ok());
  EXPECT_TRUE(unreached.error().is<published_check_error::TipNotReached>());
  EXPECT_EQ(unreached.error().message(), "the best tip did not reach the template's parent");
  EXPECT_EQ(elsewhere.verified, nullptr);

  FakeChain rejecting;
  // The tip is already the parent, so no wait is needed and the verdict decides the result.
  rejecting.tips = {t.previous_block_hash};
  rejecting.verdict = ServiceError{"block is invalid", "Invalid"};
  auto r = check_published_template(t, net, rejecting, cache);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().is<published_check_error::Rejected>());
  // Both texts of the verifier's error survive: debug in the stored rejection, and the message
  // through message().
  EXPECT_EQ(r.error().get_if<published_check_error::Rejected>()->rejection.debug, "Invalid");
  EXPECT_EQ(r.error().message(), "block is invalid");
  EXPECT_EQ(cache.size(), 0u);

  // A template whose coinbase bytes are not a transaction fails the conversion.
  BlockTemplate broken = t;
  // The parent is reached here, so the Block error comes from the conversion, and the verifier
  // must not have been called.
  broken.coinbase_txn.data = {1, 2, 3};
  FakeChain ok;
  ok.tips = {t.previous_block_hash};
  auto unparsed = check_published_template(broken, net, ok, cache);
  ASSERT_FALSE(unparsed.ok());
  EXPECT_TRUE(unparsed.error().is<published_check_error::Block>()) << unparsed.error().debug();
  EXPECT_EQ(ok.verified, nullptr);
}

}  // namespace
