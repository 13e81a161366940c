#pragma once
// The [network] section is the network layer's own record; the node reads it with the shared value
// readers and the section's key rules.
#include <cstdint>

#include "norla_network/config.hpp"

namespace norlad::components::network {

using Config = norla_network::Config;
using CacheDir = norla_network::CacheDir;

// Whether the host part of `peer` names one of the family's seed hosts (any ASCII case, any port,
// trailing dots ignored).
inline bool is_family_seed_peer(std::string_view peer) { return norla_network::is_default_dns_seeder(peer); }

// 8233 on the main network, 18233 on every other.
inline std::uint16_t default_port(const norla_chain::parameters::Network& network) {
  return network.is_mainnet() ? 8233 : 18233;
}

// The node's default section: the pinned Brelm production network (the family's main network never
// passes the start-up profile check) on the unspecified address at its default port, with no initial
// peers (the family's seeders are not Brelm peers); every other key keeps the network layer's default.
Config node_default();

// Field-by-field equality (the network layer's record has no comparison of its own).
bool same_config(const Config& a, const Config& b);

}  // namespace norlad::components::network
