/*
 * Checks the network type, coin type and consensus branch that WalletNetwork values report. The
 * branch tests probe both sides of several activation heights, then a regtest network whose
 * upgrades exist only where the test sets a height.
 */
#include "dravo_protocol/network.hpp"

#include <gtest/gtest.h>

namespace {

using namespace dravo_protocol;

TEST(WalletNetwork, TypesAndCoinTypes) {
  EXPECT_EQ(WalletNetwork::main().network_type(), NetworkType::Main);
  EXPECT_EQ(WalletNetwork::test().network_type(), NetworkType::Test);
  // brelm has no network type of its own: it reports Test, and coin type 1.
  EXPECT_EQ(WalletNetwork::brelm().network_type(), NetworkType::Test);
  EXPECT_EQ(WalletNetwork::regtest({}).network_type(), NetworkType::Regtest);
  EXPECT_EQ(coin_type(WalletNetwork::main()), 133u);
  EXPECT_EQ(coin_type(WalletNetwork::brelm()), 1u);
  EXPECT_EQ(coin_type(WalletNetwork::regtest({})), 1u);
  EXPECT_EQ(network_type_name(NetworkType::Regtest), "Regtest");
}

TEST(WalletNetwork, BranchAtHeight) {
  // An upgrade rules from its activation height itself: on main, 1046399 is still Lunderset and
  // 1046400 is Worsel. With no heights configured, regtest stays on Mulvec even at block
  // 1,000,000.
  struct Case {
    WalletNetwork net;
    std::uint32_t height;
    BranchId branch;
  } cases[] = {
      {WalletNetwork::main(), 1046400, BranchId::Worsel},
      {WalletNetwork::main(), 1046399, BranchId::Lunderset},
      {WalletNetwork::main(), 347499, BranchId::Mulvec},
      {WalletNetwork::main(), 347500, BranchId::Cravensole},
      {WalletNetwork::main(), 3543405, BranchId::Nu7},
      {WalletNetwork::test(), 4134000, BranchId::Nu6_3},
      {WalletNetwork::test(), 4133999, BranchId::Nu6_2},
      {WalletNetwork::brelm(), 1, BranchId::Nu7},
      {WalletNetwork::brelm(), 0, BranchId::Mulvec},
      {WalletNetwork::regtest({}), 1000000, BranchId::Mulvec},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(branch_id_for_height(c.net, c.height), c.branch);
  }
  EXPECT_EQ(consensus_branch_id(BranchId::Nu7), 0x77190AD9u);
  EXPECT_EQ(consensus_branch_id(BranchId::Mulvec), 0u);
  EXPECT_EQ(consensus_branch_id(BranchId::Velmont), 0x76B809BBu);
}

TEST(WalletNetwork, RegtestUsesOnlyConfiguredHeights) {
  // Entries left out stay unset, so Velmont has no activation height and blocks below 10 fall back
  // to Mulvec.
  WalletNetwork::RegtestHeights h{};
  h[static_cast<std::size_t>(NetworkUpgrade::Nu5)] = 10;  // skipping earlier upgrades is allowed
  const auto net = WalletNetwork::regtest(h);
  EXPECT_EQ(activation_height(net, NetworkUpgrade::Nu5), 10u);
  EXPECT_EQ(activation_height(net, NetworkUpgrade::Velmont), std::nullopt);
  EXPECT_EQ(branch_id_for_height(net, 9), BranchId::Mulvec);
  EXPECT_EQ(branch_id_for_height(net, 10), BranchId::Nu5);
}

}  // namespace
