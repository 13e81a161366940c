// The zAVI check at commit: nothing to check below the activation height, and the cache alias a rebound tip
// takes over from the block it replaced.
#include <gtest/gtest.h>

#include "norla_state/service/zavi_check.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

using namespace statesvc_read;
namespace svc = norla_state::service;
namespace nzd = norla_state::service::finalized_state::norla_db;

norla_chain::block::Hash hash_of(std::uint8_t tag) {
  norla_chain::block::Hash h;
  h.bytes.fill(tag);
  return h;
}

TEST(ZaviCheck, AliasTakesTheReplacedBlocksStateOnlyAtItsHeight) {
  norla_state::zavi::ZaviStateCache cache;
  auto state = std::make_shared<const brelm_zavi::ZaviState>();
  cache.insert_cached_state(hash_of(1), 50, state);
  EXPECT_FALSE(svc::alias_cached_state(cache, Height(51), hash_of(1), hash_of(2)));
  EXPECT_FALSE(svc::alias_cached_state(cache, Height(50), hash_of(3), hash_of(2)));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(svc::alias_cached_state(cache, Height(50), hash_of(1), hash_of(2)));
  const auto aliased = cache.find(hash_of(2));
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->state, state);
  EXPECT_EQ(aliased->height, 50u);
  // An alias for a hash already cached leaves the older entry.
  cache.insert_cached_state(hash_of(4), 50, std::make_shared<const brelm_zavi::ZaviState>());
  EXPECT_TRUE(svc::alias_cached_state(cache, Height(50), hash_of(1), hash_of(4)));
  EXPECT_NE(cache.find(hash_of(4))->state, state);
}

TEST(ZaviCheck, BelowTheActivationHeightNothingIsChecked) {
  const auto activation = nzd::zavi_parameters().activation_height;
  if (activation == 0) GTEST_SKIP() << "zAVI is active from genesis";
  ReadFixture s(3);
  nfs::NonFinalizedState state(s.network());
  auto chain = nfs::take_or_clone(state.new_chain_on_finalized_tip(s.db()));
  const auto before = s.db().zavi_state_cache().size();
  EXPECT_TRUE(svc::check_block_zavi_state(s.db(), chain, Height(activation - 1), hash_of(9)).ok());
  EXPECT_TRUE(svc::zavi_block_check(s.db(), chain, Height(activation - 1), hash_of(9)).ok());
  EXPECT_EQ(s.db().zavi_state_cache().size(), before);
  // At or above it, a block the chain does not hold cannot be checked.
  auto r = svc::zavi_block_check(s.db(), chain, Height(activation), hash_of(9));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, norla_state::ValidateContextError::Kind::NotReadyToBeCommitted);
}

}  // namespace
