/*
 * Checks the lowest protocol version accepted from a peer, by network and upgrade, and how a
 * tracker moves that minimum as the chain tip changes. It also checks that a port already in use
 * is recognised from the error's text.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_network/constants.hpp"

namespace norla_network {
namespace {

namespace np = norla_chain::parameters;
using norla_chain::block::Height;

TEST(NetVersions, MinimumByNetworkAndUpgrade) {
  const auto main = np::Network::mainnet();
  const auto test = np::Network::default_testnet();
  const auto reg = np::Network::default_regtest();
  const auto brelm = np::Network::brelm();
  struct Case {
    // A pointer lets a row refer to one of the networks above without copying it.
    const np::Network* net;
    np::NetworkUpgrade upgrade;
    std::uint32_t want;
  } cases[] = {
      {&test, np::NetworkUpgrade::Velmont, 170007}, {&reg, np::NetworkUpgrade::Velmont, 170006},
      {&brelm, np::NetworkUpgrade::Velmont, 170190}, {&reg, np::NetworkUpgrade::Cravensole, 170190},
      {&main, np::NetworkUpgrade::Cravensole, 170005}, {&main, np::NetworkUpgrade::Genesis, 170002},
      {&main, np::NetworkUpgrade::Nu8, 170190},     {&test, np::NetworkUpgrade::Nu7, 170180},
  };
  for (const auto& c : cases) EXPECT_EQ(min_version_for_upgrade(*c.net, c.upgrade), c.want);
  // A regression-test network with upgrades of its own is still of the regression-test kind and takes
  // that column, not the one of other configured networks.
  np::ConfiguredRegtestParameters own;
  own.activation_heights = np::ConfiguredActivationHeights{}.set(np::NetworkUpgrade::Nu7, 1);
  const auto own_reg = np::new_regtest(own).value();
  // Without this the loop below could compare a network with itself and prove nothing.
  ASSERT_FALSE(own_reg == reg);
  for (auto u : np::kAllNetworkUpgrades) EXPECT_EQ(min_version_for_upgrade(own_reg, u), min_version_for_upgrade(reg, u));
  for (const auto* n : {&main, &test, &reg, &brelm}) {
    EXPECT_EQ(initial_min_version(*n), 170150u);
    // A minimum above the current version would have the node demand a version it does not speak
    // itself.
    for (auto u : np::kAllNetworkUpgrades) EXPECT_LE(min_version_for_upgrade(*n, u), CURRENT_PROTOCOL_VERSION);
  }
}

TEST(NetVersions, TrackerFollowsTheTip) {
  std::optional<Height> tip;
  // The lambda captures tip by reference, so later assignments reach the tracker without another
  // call. With no tip yet, the initial minimum applies.
  MinimumVersionTracker t([&] { return tip; }, np::Network::brelm());
  EXPECT_EQ(t.last(), 170150u);
  tip = Height{1};
  EXPECT_EQ(t.current(), 170190u);
  tip = Height{0};
  // The minimum falls again when the tip moves back: 170190 at height 1, then 170150 at height 0.
  // It is worked out from the present tip, not kept at the highest value seen.
  EXPECT_EQ(t.current(), 170150u);
  EXPECT_TRUE(is_port_in_use_error("Address already in use (os error 98)"));
  EXPECT_FALSE(is_port_in_use_error("connection refused"));
}

}  // namespace
}  // namespace norla_network
