#include <gtest/gtest.h>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/genesis.hpp"
#include "platform/hex.hpp"

// The zAVI policy pins the chain's genesis hash in its own copy (brelm-zavi does not link the chain
// model); the two must never drift apart.
TEST(ChainGenesis, ZaviPolicyPinsTheProductionGenesisHash) {
  EXPECT_EQ(platform::hex_encode(brelm_zavi::builtin_btc_policy().chain_genesis_hash),
            norla_chain::block::BRELM_GENESIS_HASH);
}
