#include <gtest/gtest.h>

#include "norla_network/config_toml.hpp"

namespace norla_network {
namespace {

Config parse_ok(std::string_view text, ConfigWarnings* w = nullptr) {
  auto r = parse_network_config(text, w);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : Config{};
}

std::string parse_err(std::string_view text) {
  auto r = parse_network_config(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().message;
}

TEST(NetConfig, DefaultsAndListenAddressForms) {
  const Config d = parse_ok("");
  EXPECT_TRUE(d.network.is_mainnet());
  EXPECT_EQ(d.listen_addr.to_string(), "[::]:8233");
  EXPECT_EQ(d.peerset_initial_target_size, 25u);
  EXPECT_EQ(d.crawl_new_peer_interval, std::chrono::seconds(61));
  EXPECT_EQ(d.initial_mainnet_peers.size(), 5u);
  EXPECT_EQ(d.initial_testnet_peers.size(), 3u);

  struct Case {
    const char* toml;
    const char* listen;
  } cases[] = {
      {"[network]\nnetwork = \"Testnet\"\n", "[::]:18233"},
      {"[network]\nlisten_addr = \"127.0.0.1\"\n", "127.0.0.1:8233"},
      {"[network]\nlisten_addr = \"[::1]:9000\"\n", "[::1]:9000"},
      {"[network]\nlisten_addr = \"::1\"\n", "[::1]:8233"},
      {"[network]\nlisten_addr = \"10.1.2.3:1\"\n", "10.1.2.3:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.toml).listen_addr.to_string(), c.listen) << c.toml;
}

TEST(NetConfig, MalformedSectionsGiveClearErrors) {
  const std::string hint = "; Hint: addresses can be a IPv4, IPv6 (with brackets), or a DNS name, the port is optional";
  EXPECT_EQ(parse_err("[network]\nlisten_addr = \"not an address\"\n"), "invalid IP address syntax" + hint);
  EXPECT_EQ(parse_err("[network]\nlisten_addr = \"1.2.3.4:70000\"\n"), "invalid IP address syntax" + hint);
  EXPECT_EQ(parse_err("[network]\nnetwork = \"Brelm\"\n[network.testnet_parameters]\n"),
            "Brelm production consensus parameters are fixed");
  EXPECT_EQ(parse_err("[network]\nnetwork = \"Brelm\"\n"),
            "configure Brelm peers explicitly; Dravo seeds are not Brelm peers");
  EXPECT_EQ(parse_err("[network]\nnetwork = \"Nowhere\"\n"), "Invalid network: Nowhere");
  EXPECT_EQ(parse_err("[network]\nbogus = 1\n"), "unknown field `bogus` in network");
  EXPECT_EQ(parse_err("[network]\ncompact_block_relay = \"yes\"\n"),
            "invalid type for `compact_block_relay`, expected a boolean");
  EXPECT_EQ(parse_err("[network]\npeerset_initial_target_size = -1\n"),
            "invalid value -1 for `peerset_initial_target_size`");
  EXPECT_EQ(parse_err("[network]\ncrawl_new_peer_interval = \"soon\"\n"), "invalid duration \"soon\"");
  EXPECT_EQ(parse_err("[network]\ncrawl_new_peer_interval = 61\n"), "invalid type: integer `61`, expected a duration");
  EXPECT_EQ(parse_err("[network]\ncrawl_new_peer_interval = \"61\"\n"), "time unit needed, for example 61sec or 61ms");
  EXPECT_EQ(parse_err("[network]\ninitial_peers = [1, 2]\n"), "invalid type for `initial_peers`, expected a sequence of strings");
  // Broken TOML syntax of every sort is a reader error, never a crash.
  for (const char* text : {"[network", "[network]\nlisten_addr = ", "[network]\nx = \"\\u\"", "\x01\x02\xff",
                           "[network]\nnetwork = [1,"})
    EXPECT_FALSE(parse_network_config(text).ok()) << text;
}

TEST(NetConfig, ZeroSizesWarnAndFallBack) {
  ConfigWarnings w;
  const Config c = parse_ok("[network]\npeerset_initial_target_size = 0\nmax_connections_per_ip = 0\n", &w);
  EXPECT_EQ(c.peerset_initial_target_size, 25u);
  EXPECT_EQ(c.max_connections_per_ip, 1u);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "max_connections_per_ip should be greater than 0, using default value of 1 instead");
  EXPECT_EQ(w[1], "peerset_initial_target_size should be greater than 0, using default value of 25 instead");
}

TEST(NetConfig, PeerEntriesAndSeederTests) {
  const Config c = parse_ok(
      "[network]\nnetwork = \"Testnet\"\ninitial_peers = [\"a.example:1\", \"b.example:2\", \"a.example:1\"]\n"
      "new_peer_interval = \"1m 5s\"\n");
  EXPECT_EQ(c.initial_testnet_peers.entries(), (std::vector<std::string>{"a.example:1", "b.example:2"}));
  EXPECT_EQ(initial_peer_hostnames(c).entries(), c.initial_testnet_peers.entries());
  EXPECT_EQ(c.crawl_new_peer_interval, std::chrono::seconds(65));

  const std::string seeder(default_dns_seeders()[0]);
  const std::string host = seeder.substr(0, seeder.rfind(':'));
  std::string upper;
  for (char ch : host) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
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

TEST(NetConfig, PeerCachePath) {
  EXPECT_FALSE(peer_cache_file_path(parse_ok("[network]\ncache_dir = false\n")).has_value());
  auto p = peer_cache_file_path(parse_ok("[network]\ncache_dir = \"/x\"\n"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->string(), "/x/network/Mainnet.peers");
}

TEST(NetConfig, WrittenFormReadsBack) {
  Config c = parse_ok("[network]\nnetwork = \"Testnet\"\nlisten_addr = \"[::1]:9000\"\ncache_dir = \"/tmp/c\"\n"
                      "crawl_new_peer_interval = \"3700s\"\nexternal_addr = \"192.0.2.1:18233\"\n");
  const toml::table written = write_dconfig(dconfig_from_config(c));
  auto again = read_network_section(written);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->listen_addr, c.listen_addr);
  EXPECT_EQ(again->external_addr, c.external_addr);
  EXPECT_TRUE(again->network == c.network);
  EXPECT_EQ(again->cache_dir, c.cache_dir);
  EXPECT_EQ(again->crawl_new_peer_interval, std::chrono::seconds(3700));
  EXPECT_EQ(format_duration(std::chrono::seconds(3700)), "1h 1m 40s");
  EXPECT_EQ(again->initial_testnet_peers, c.initial_testnet_peers);
  EXPECT_TRUE(*again == c);
}

}  // namespace
}  // namespace norla_network

namespace norla_network {
namespace {

TEST(NetConfig, RegtestWrittenFormKeepsActivationHeights) {
  const Config c = parse_ok("[network]\nnetwork = \"Regtest\"\n[network.testnet_parameters.activation_heights]\n"
                            "NU5 = 100\nNU6 = 200\n");
  ASSERT_EQ(c.network.kind(), norla_chain::parameters::NetworkKind::Regtest);
  const toml::table written = write_dconfig(dconfig_from_config(c));
  const auto* params = written["network"]["params"].as_table();
  ASSERT_NE(params, nullptr);
  EXPECT_EQ((*params)["activation_heights"]["NU5"].value<std::int64_t>(), 100);
  auto again = read_network_section(written);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_TRUE(again->network == c.network);
}

}  // namespace
}  // namespace norla_network
