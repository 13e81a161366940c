#pragma once
// The [network] section as the node uses it: the chosen network and the peer-to-peer settings.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norlad/config/values.hpp"

namespace norlad::components::network {

// Where the peer cache lives: true = the default cache directory, false = no cache, or a directory.
struct CacheDir {
  std::variant<bool, std::filesystem::path> value = true;
  friend bool operator==(const CacheDir&, const CacheDir&) = default;
};

struct Config {
  config::SocketAddr listen_addr;  // default [::]:8233
  std::optional<config::SocketAddr> external_addr;
  norla_chain::parameters::Network network;  // default: the main network
  bool compact_block_relay = false;
  std::vector<std::string> initial_mainnet_peers;  // ordered sets: first appearance kept
  std::vector<std::string> initial_testnet_peers;
  CacheDir cache_dir;
  std::uint64_t peerset_initial_target_size = 25;  // never 0
  config::Duration crawl_new_peer_interval = std::chrono::seconds(61);
  std::uint64_t max_connections_per_ip = 1;  // never 0

  static Config defaults();
  friend bool operator==(const Config&, const Config&) = default;
};

// The family's DNS seeders: five for the main network (port 8233), three for the public test
// network (port 18233).
const std::array<std::string_view, 5>& default_mainnet_peers();
const std::array<std::string_view, 3>& default_testnet_peers();

// Whether the host part of `peer` (before its last ':', trailing dots removed) names one of the
// family's seed hosts, in any ASCII case.
bool is_family_seed_peer(std::string_view peer);

// 8233 on the main network, 18233 on every other.
std::uint16_t default_port(const norla_chain::parameters::Network& network);

}  // namespace norlad::components::network
