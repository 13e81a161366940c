// The start command's pinned profile check: only the pinned production network and Brelm regtest pass.
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norlad/commands/start.hpp"

using namespace norlad::commands;
using norla_chain::parameters::Network;
using norlad::config::SocketAddr;

namespace {
Network nu7_regtest() {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  c.activation_heights.emplace();
  (*c.activation_heights)[norla_chain::parameters::NetworkUpgrade::Nu7] = 1;
  auto r = norla_chain::parameters::new_regtest(c);
  if (!r.ok()) ADD_FAILURE() << r.error().message();
  return r.ok() ? r.value() : Network::default_regtest();
}
}  // namespace

TEST(StartProfile, OnlyThePinnedChainsPass) {
  struct Case {
    const char* name;
    Network network;
    std::optional<SocketAddr> rpc;
    bool cookie;
    bool compat;
    bool passes;
  };
  SocketAddr v6_loopback;
  v6_loopback.is_v6 = true;
  v6_loopback.ip[15] = 1;
  v6_loopback.port = 8232;
  SocketAddr v6_mapped = v6_loopback;  // ::ffff:127.0.0.1 is not ::1
  v6_mapped.ip = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  const Case cases[] = {
      {"brelm defaults", norla_chain::parameters::brelm_network_parameters(), std::nullopt, true, false, true},
      {"brelm v4 loopback", norla_chain::parameters::brelm_network_parameters(), SocketAddr::v4(127, 0, 0, 9, 8232),
       true, false, true},
      {"brelm v6 loopback", norla_chain::parameters::brelm_network_parameters(), v6_loopback, true, false, true},
      {"brelm public rpc", norla_chain::parameters::brelm_network_parameters(), SocketAddr::v4(0, 0, 0, 0, 8232), true,
       false, false},
      {"brelm mapped v6", norla_chain::parameters::brelm_network_parameters(), v6_mapped, true, false, false},
      {"brelm without cookie", norla_chain::parameters::brelm_network_parameters(), std::nullopt, false, false, false},
      {"brelm with sidecar", norla_chain::parameters::brelm_network_parameters(), std::nullopt, true, true, false},
      {"regtest, any rpc", nu7_regtest(), SocketAddr::v4(0, 0, 0, 0, 8232), false, false, true},
      {"regtest with sidecar", nu7_regtest(), std::nullopt, true, true, false},
      {"regtest without NU7 at 1", Network::default_regtest(), std::nullopt, true, false, false},
      {"built-in mainnet", Network::mainnet(), std::nullopt, true, false, false},
      {"default testnet", Network::default_testnet(), std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    norlad::config::NorladConfig cfg;
    cfg.network.network = c.network;
    cfg.rpc.listen_addr = c.rpc;
    cfg.rpc.enable_cookie_auth = c.cookie;
    cfg.dravod_compat.enabled = c.compat;
    auto s = pinned_profile_check(cfg);
    EXPECT_EQ(s.ok(), c.passes) << c.name;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), kPinnedProfileError) << c.name;
    }
  }
}
