// The start command's pinned profile check: only the pinned production network and Brelm regtest pass.
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norlad/commands/start.hpp"

using namespace norlad::commands;
using norla_chain::parameters::Network;
using norlad::config::SocketAddr;

namespace {
// Regtest with NU7 active from height 1, which the profile check demands; plain default_regtest is
// refused below. The fallback only provides a return value once the failure is recorded.
Network nu7_regtest() {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  // The heights are optional, so the map has to be created before the next line dereferences it.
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
  // Setting the last of the 16 address bytes to 1 gives ::1.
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
    // Whatever the reason for the refusal, the error type and message are the same, so the case
    // name is what identifies a failing row.
    if (!s.ok()) {
      EXPECT_TRUE(s.error().is<start_error::PinnedProfile>()) << c.name;
      EXPECT_EQ(s.error().message(), kPinnedProfileError) << c.name;
    }
  }
}

// On regtest, or with no initial peers, the activation height becomes 0 whatever was configured.
// Otherwise the configured value is kept, and an unset one stays unset.
TEST(StartProfile, MempoolActivationOverride) {
  const Network brelm = norla_chain::parameters::brelm_network_parameters();
  struct Case {
    const char* name;
    Network network;
    bool initial_peers;
    std::optional<std::uint32_t> configured;
    std::optional<std::uint32_t> used;
  };
  const Case cases[] = {
      {"regtest with a configured height", nu7_regtest(), true, 50, 0},
      {"regtest unset", nu7_regtest(), false, std::nullopt, 0},
      {"brelm without initial peers", brelm, false, 50, 0},
      {"brelm without initial peers, unset", brelm, false, std::nullopt, 0},
      {"brelm with initial peers", brelm, true, 50, 50},
      {"brelm with initial peers, unset", brelm, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    norlad::config::NorladConfig cfg;
    cfg.network.network = c.network;
    // Binds to the peer list that belongs to the network's kind, so the assignment below changes
    // cfg itself.
    auto& peers = c.network.is_mainnet() ? cfg.network.initial_mainnet_peers : cfg.network.initial_testnet_peers;
    peers = c.initial_peers ? norla_network::PeerEntrySet{"127.0.0.1:18233"} : norla_network::PeerEntrySet{};
    cfg.mempool.debug_enable_at_height = c.configured;
    const auto out = with_mempool_activation_override(cfg);
    EXPECT_EQ(out.mempool.debug_enable_at_height, c.used) << c.name;
    // Nothing else changes.
    auto mempool = out.mempool;
    // Puts the one field that may differ back to its configured value, so the whole-struct
    // comparison covers the remaining mempool settings. In the first row this turns 0 back into
    // 50.
    mempool.debug_enable_at_height = c.configured;
    EXPECT_TRUE(mempool == cfg.mempool) << c.name;
    EXPECT_TRUE(out.network.network == cfg.network.network) << c.name;
    EXPECT_TRUE(out.rpc == cfg.rpc && out.state == cfg.state) << c.name;
  }
}

// The bound is the larger of the two concurrency limits, but at least 500: limits of 50 and 20
// give 500, while 50 and 1200 give 1200.
TEST(StartProfile, StateBufferBound) {
  norlad::config::NorladConfig cfg;
  const std::tuple<std::uint64_t, std::uint64_t, std::size_t> cases[] = {
      {50, 20, 500}, {900, 20, 900}, {50, 1200, 1200}, {500, 500, 500}};
  for (auto [download, full, bound] : cases) {
    cfg.sync.download_concurrency_limit = download;
    cfg.sync.full_verify_concurrency_limit = full;
    EXPECT_EQ(state_buffer_bound(cfg), bound) << download << " " << full;
  }
}

// Surrounding whitespace is ignored, and the rest must be exactly "0" to stay quiet. "00" warns,
// so the text is compared and not its numeric value. Contents that could not be read give no
// warning.
TEST(StartProfile, TcpSlowStartWarning) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"0", false}, {"0\n", false}, {" \t0\r\n", false},
      {"1", true},           {"1\n", true}, {"", true},     {"00", true},
  };
  for (const auto& [contents, warns] : cases) {
    // Capturing has to begin before the call and ends when the text is fetched, so each row gets
    // its own pair and sees just its own output.
    testing::internal::CaptureStderr();
    tcp_slow_start_check(contents);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("setting=net.ipv4.tcp_slow_start_after_idle") != std::string::npos, warns)
        << (contents ? *contents : "<unreadable>") << ": " << out;
    // A quiet case must print nothing at all, which is stricter than lacking the setting's name.
    if (!warns) {
      EXPECT_TRUE(out.empty()) << out;
    }
  }
}
