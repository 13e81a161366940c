/*
 * Checks the zAVI genesis context against a mainnet SPV state built separately from the builtin
 * BTC policy. Four threads fetch the context before the main thread does, and must agree with it
 * on the Bitcoin tip hash. The main thread's copy is then compared with that state, and the height
 * gate is tested on both sides of 1.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_state/zavi/genesis_context.hpp"

using namespace norla_state::zavi;

TEST(ZaviGenesisContext, MatchesTheProductionState) {
  // Several first users at once see one context.
  std::vector<ZaviGenesisContext> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = zavi_genesis_context(); });
  for (auto& t : threads) t.join();
  const ZaviGenesisContext c = zavi_genesis_context();
  for (const auto& s : seen) EXPECT_EQ(s.bitcoin_tip_hash, c.bitcoin_tip_hash);

  const auto state = brelm_zavi::mainnet_spv_state(brelm_zavi::compile_btc_policy(brelm_zavi::builtin_btc_policy()).value());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(c.activation_height, 1u);
  EXPECT_EQ(c.spv_activation_height, state->electrum.spv_activation_height);
  EXPECT_EQ(c.electrum_registration_digest, state->electrum.registration_digest);
  EXPECT_EQ(c.bitcoin_tip_height, brelm_zavi::best_bitcoin_header(state->headers).height);
  EXPECT_EQ(c.reserve.has_value(), state->reserve.has_value());
  if (c.reserve) {
    EXPECT_EQ(c.reserve->descriptor_commitment, state->reserve->descriptor_commitment);
    EXPECT_EQ(c.reserve->first_bitcoin_height, state->reserve->first_bitcoin_height);
  }
  const bool installed = state->deposit_right.installed && state->deposit_right.activation_height <= 1;
  // A right that is installed but starts at height 2 counts as status 2, and its digest is then
  // not compared.
  EXPECT_EQ(c.deposit_right_status, installed ? 1 : 2);
  if (installed) {
    EXPECT_EQ(c.deposit_right_id, state->deposit_right.digest);
  }
  EXPECT_FALSE(zavi_active_at(0));
  EXPECT_TRUE(zavi_active_at(1));
}
