/*
 * Checks how the configuration picks its initial peers by network, how an address is recognised as
 * a default DNS seeder, and where the peer cache file goes. The tests change the network on one
 * Config and ask again, so results must follow the current network and not an earlier one.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_network/config.hpp"

namespace norla_network {
namespace {

TEST(NetConfig, PeerEntriesAndSeederTests) {
  Config c;
  c.network = Network::default_testnet();
  // The repeated entry collapses, leaving two.
  c.initial_testnet_peers = {"a.example:1", "b.example:2", "a.example:1"};
  EXPECT_EQ(c.initial_testnet_peers.entries(), (std::vector<std::string>{"a.example:1", "b.example:2"}));
  EXPECT_EQ(initial_peer_hostnames(c).entries(), c.initial_testnet_peers.entries());
  c.network = Network::mainnet();
  EXPECT_EQ(initial_peer_hostnames(c), c.initial_mainnet_peers);

  const std::string seeder(default_dns_seeders()[0]);
  // Cuts at the last colon, so the rows below can vary host and port separately.
  const std::string host = seeder.substr(0, seeder.rfind(':'));
  std::string upper;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char ch : host) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Recognition and label follow different rules. A seeder is still recognised in upper case, with
  // a trailing dot or with another port, but its label is the address only when the text matches
  // exactly; otherwise it is "custom".
  struct Case {
    std::string entry;
    bool is_default;
    bool label_is_entry;
  } cases[] = {
      {seeder, true, true},
      {upper + ":8233", true, false},
      {host + ".:8233", true, false},
      {host + ":1234", true, false},
      {"extra." + host + ":8233", false, false},
      {"198.51.100.7:8233", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_default_dns_seeder(k.entry), k.is_default) << k.entry;
    EXPECT_EQ(seeder_metric_label(k.entry), k.label_is_entry ? std::string_view(seeder) : "custom") << k.entry;
  }
}

TEST(NetConfig, PeerCachePathUsesTheUniqueLowerCaseName) {
  Config c;
  // A disabled cache has no path, in the current or the earlier naming, so callers must handle the
  // empty optional.
  c.cache_dir = CacheDir::enabled(false);
  EXPECT_FALSE(peer_cache_file_path(c).has_value());
  EXPECT_FALSE(legacy_peer_cache_file_path(c).has_value());
  c.cache_dir = CacheDir::custom("/x");
  // A regtest network with upgrades of its own is still regtest: no magic in the current name, as the
  // state's directory, where the earlier name had one.
  namespace np = norla_chain::parameters;
  np::ConfiguredRegtestParameters own;
  own.activation_heights = np::ConfiguredActivationHeights{}.set(np::NetworkUpgrade::Nu7, 1);
  const Network own_regtest = np::new_regtest(own).value();
  struct Case {
    Network network;
    const char* path;
    const char* legacy;
  };
  // The own regtest network shares its current file with the default one, and differs just in the
  // earlier name. Brelm keeps its suffix in both names, where only the case of the first letter
  // changes.
  const Case cases[] = {
      {Network::mainnet(), "/x/network/mainnet.peers", "/x/network/Mainnet.peers"},
      {Network::default_testnet(), "/x/network/testnet.peers", "/x/network/Testnet.peers"},
      {Network::default_regtest(), "/x/network/regtest.peers", "/x/network/Regtest.peers"},
      {own_regtest, "/x/network/regtest.peers", "/x/network/Regtest-42524554.peers"},
      {Network::brelm(), "/x/network/brelm-42524532.peers", "/x/network/Brelm-42524532.peers"},
  };
  for (const auto& k : cases) {
    c.network = k.network;
    const auto p = peer_cache_file_path(c);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->string(), k.path);
    const auto old = legacy_peer_cache_file_path(c);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->string(), k.legacy);
  }
}

}  // namespace
}  // namespace norla_network
