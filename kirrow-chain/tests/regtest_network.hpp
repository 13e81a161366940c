// The wallet's regtest network with every upgrade active from height 1.
#pragma once

#include "dravo_protocol/network.hpp"

namespace kirrow_chain_test {

inline dravo_protocol::WalletNetwork all_upgrades_regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

}  // namespace kirrow_chain_test
