/*
 * Builds the predefined production, regtest and public test networks and reads one mainnet height,
 * as a quick check that construction works at all.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"

using namespace norla_chain::parameters;

TEST(ParamsSmoke, BuildsPredefined) {
  EXPECT_EQ(Network::brelm().display_name(), "Brelm");
  EXPECT_EQ(Network::default_regtest().kind(), NetworkKind::Regtest);
  EXPECT_TRUE(Network::default_testnet().is_default_testnet());
  EXPECT_EQ(mainnet_reissuance_height(), Height{8'939'664});
}
