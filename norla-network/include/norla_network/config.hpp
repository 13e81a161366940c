#pragma once
// The network section of the node configuration: the record the network layer runs on (`Config`), the
// conversions of configured network parameters to and from their configuration form, and the values
// derived from the section (initial peer entries, default seeder tests, the peer cache path). The node's
// configuration reader and writer read and write the section itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/testnet_config.hpp"
#include "norla_network/peer_services.hpp"
#include "platform/result.hpp"

namespace norla_network {

using norla_chain::parameters::ConfigError;
using norla_chain::parameters::DTestnetParameters;
using norla_chain::parameters::Network;

// Where the peer cache lives: true = the node's default cache directory, false = no peer cache, or a path.
struct CacheDir {
  std::variant<bool, std::filesystem::path> value = true;
  static CacheDir enabled(bool on) { return {on}; }
  static CacheDir custom(std::filesystem::path p) { return {std::move(p)}; }
  bool is_off() const { return std::holds_alternative<bool>(value) && !std::get<bool>(value); }
  friend bool operator==(const CacheDir&, const CacheDir&) = default;
};

// An insertion-ordered set of peer entries ("host:port" or "ip:port"); inserting a present entry is a no-op.
class PeerEntrySet {
 public:
  PeerEntrySet() = default;
  PeerEntrySet(std::initializer_list<std::string_view> entries);
  bool insert(std::string entry);
  bool contains(std::string_view entry) const;
  const std::vector<std::string>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  friend bool operator==(const PeerEntrySet&, const PeerEntrySet&) = default;

 private:
  std::vector<std::string> entries_;
};

// The five default main-network seeders (port 8233), then the three test-network ones (port 18233).
const std::vector<std::string_view>& default_dns_seeders();
PeerEntrySet default_mainnet_peers();
PeerEntrySet default_testnet_peers();

inline constexpr std::size_t DEFAULT_PEERSET_INITIAL_TARGET_SIZE = 25;
inline constexpr std::size_t DEFAULT_MAX_CONNS_PER_IP = 1;
inline constexpr std::chrono::seconds DEFAULT_CRAWL_NEW_PEER_INTERVAL{61};

// The network section after reading.
struct Config {
  // Inbound listener address; default [::]:8233.
  PeerSocketAddr listen_addr = PeerSocketAddr::v6({}, 8233);
  // This node's externally reachable address, when configured.
  std::optional<PeerSocketAddr> external_addr;
  // The chain followed; default the main network.
  Network network = Network::mainnet();
  // Compact block relay; default off.
  bool compact_block_relay = false;
  // Initial peers on the main network; default the five main seeders.
  PeerEntrySet initial_mainnet_peers = default_mainnet_peers();
  // Initial peers on every other network; default the three test seeders.
  PeerEntrySet initial_testnet_peers = default_testnet_peers();
  // Peer cache location; default the node's cache directory.
  CacheDir cache_dir;
  // Peers the peer set starts with; at least 1, default 25.
  std::size_t peerset_initial_target_size = DEFAULT_PEERSET_INITIAL_TARGET_SIZE;
  // Crawler interval, to the nanosecond; default 61 s.
  std::chrono::nanoseconds crawl_new_peer_interval = DEFAULT_CRAWL_NEW_PEER_INTERVAL;
  // Connections allowed per peer IP; at least 1, default 1.
  std::size_t max_connections_per_ip = DEFAULT_MAX_CONNS_PER_IP;

  friend bool operator==(const Config&, const Config&) = default;
};

// The strict textual socket address: "a.b.c.d:port" or "[ipv6]:port".
std::optional<PeerSocketAddr> parse_socket_addr(std::string_view text);

// The regression-test subset of a parameter table (funding streams merged).
[[nodiscard]] platform::Result<norla_chain::parameters::ConfiguredRegtestParameters, ConfigError>
regtest_parameters_from_config(const std::optional<DTestnetParameters>& params);
// The written form of a configured network's parameters.
DTestnetParameters testnet_parameters_for_config(const Network& network);

// The entries the peer set resolves at start-up.
PeerEntrySet initial_peer_hostnames(const Config& config);
// The entry's host (text before the last colon, trailing dots removed) equals a default seeder's host,
// ignoring ASCII case.
bool is_default_dns_seeder(std::string_view entry);
// The default seeder entry itself when `entry` is exactly one, else "custom"; always a fixed text.
std::string_view seeder_metric_label(std::string_view entry);
// <cache dir>/network/<network unique name>.peers, or none when the cache is off.
std::optional<std::filesystem::path> peer_cache_file_path(const Config& config);
// Where earlier builds kept the same cache (the network's display name in its own letter case); none when
// the cache is off or the two names are equal.
std::optional<std::filesystem::path> legacy_peer_cache_file_path(const Config& config);

}  // namespace norla_network
