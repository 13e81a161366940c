#include "norla_network/config.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "norla_chain/common/cache_dir.hpp"

#include "config_error.hpp"

namespace norla_network {

namespace np = norla_chain::parameters;

namespace {

// Host names of the family's public seeders; the ports are those of the two networks.
const std::vector<std::string_view> kDefaultSeeders = {
    "dnsseed.dravo-mainnet.net:8233",   "mainnet.seeder.dravo.network:8233", "seed.dravonodes.org:8233",
    "mainnet.dravo-seeds.net:8233",     "dnsseed.dravo.community:8233",      "dnsseed.testnet.dravo-mainnet.net:18233",
    "testnet.seeder.dravo.network:18233", "testnet.dravo-seeds.net:18233",
};

using config_detail::cfg;

std::string_view host_part(std::string_view entry) {
  const auto colon = entry.rfind(':');
  std::string_view host = colon == std::string_view::npos ? entry : entry.substr(0, colon);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 0xffff) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

std::optional<PeerSocketAddr> parse_v4(std::string_view s, std::uint16_t port) {
  if (s.size() >= INET_ADDRSTRLEN) return std::nullopt;
  char buf[INET_ADDRSTRLEN] = {};
  std::memcpy(buf, s.data(), s.size());
  std::uint8_t b[4];
  if (inet_pton(AF_INET, buf, b) != 1) return std::nullopt;
  return PeerSocketAddr::v4(b[0], b[1], b[2], b[3], port);
}

std::optional<PeerSocketAddr> parse_v6(std::string_view s, std::uint16_t port) {
  if (s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, s.data(), s.size());
  std::array<std::uint8_t, 16> b{};
  if (inet_pton(AF_INET6, buf, b.data()) != 1) return std::nullopt;
  return PeerSocketAddr::v6(b, port);
}

std::uint16_t default_port(const Network& n) { return n.is_mainnet() ? 8233 : 18233; }

}  // namespace

PeerEntrySet::PeerEntrySet(std::initializer_list<std::string_view> entries) {
  for (auto e : entries) insert(std::string(e));
}

bool PeerEntrySet::insert(std::string entry) {
  if (contains(entry)) return false;
  entries_.push_back(std::move(entry));
  return true;
}

bool PeerEntrySet::contains(std::string_view entry) const {
  return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

const std::vector<std::string_view>& default_dns_seeders() { return kDefaultSeeders; }

PeerEntrySet default_mainnet_peers() {
  PeerEntrySet s;
  for (std::size_t i = 0; i < 5; ++i) s.insert(std::string(kDefaultSeeders[i]));
  return s;
}

PeerEntrySet default_testnet_peers() {
  PeerEntrySet s;
  for (std::size_t i = 5; i < 8; ++i) s.insert(std::string(kDefaultSeeders[i]));
  return s;
}

std::optional<PeerSocketAddr> parse_socket_addr(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    return parse_v6(text.substr(1, close - 1), *port);
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return parse_v4(text.substr(0, colon), *port);
}

std::optional<PeerSocketAddr> parse_ip_addr(std::string_view text, std::uint16_t port) {
  if (auto v4 = parse_v4(text, port)) return v4;
  return parse_v6(text, port);
}

platform::Result<PeerSocketAddr, ConfigError> parse_config_listen_addr(std::string_view text, const Network& network) {
  if (auto a = parse_socket_addr(text)) return *a;
  const std::uint16_t port = default_port(network);
  if (auto a = parse_socket_addr(std::string(text) + ":" + std::to_string(port))) return *a;
  if (auto a = parse_ip_addr(text, port)) return *a;
  return platform::err(cfg("invalid IP address syntax; Hint: addresses can be a IPv4, IPv6 (with brackets), or a DNS "
                           "name, the port is optional"));
}

bool is_default_dns_seeder(std::string_view entry) {
  const std::string_view host = host_part(entry);
  return std::any_of(kDefaultSeeders.begin(), kDefaultSeeders.end(),
                     [&](std::string_view d) { return iequal(host, host_part(d)); });
}

std::string_view seeder_metric_label(std::string_view entry) {
  for (std::string_view d : kDefaultSeeders)
    if (d == entry) return d;
  return "custom";
}

platform::Result<np::ConfiguredRegtestParameters, ConfigError> regtest_parameters_from_config(
    const std::optional<DTestnetParameters>& params) {
  np::ConfiguredRegtestParameters out;
  if (!params) return out;
  auto merged = np::merge_funding_streams(params->funding_streams, params->pre_nu6_funding_streams,
                                          params->post_nu6_funding_streams);
  if (!merged.ok()) return platform::err(merged.error());
  out.activation_heights = params->activation_heights;
  out.funding_streams = std::move(merged).value();
  out.lockbox_disbursements = params->lockbox_disbursements;
  if (params->nsm_reissuance_height) out.nsm_reissuance_height = np::Height{*params->nsm_reissuance_height};
  out.initial_nsm_value_balance = params->initial_nsm_value_balance;
  out.checkpoints = params->checkpoints;
  out.extend_funding_stream_addresses_as_required = params->extend_funding_stream_addresses_as_required;
  out.should_allow_unshielded_coinbase_spends = params->should_allow_unshielded_coinbase_spends;
  return out;
}

namespace {

platform::Result<Network, ConfigError> regtest_network(const std::optional<DTestnetParameters>& params) {
  auto sub = regtest_parameters_from_config(params);
  if (!sub.ok()) return platform::err(sub.error());
  auto net = np::new_regtest(*sub);
  if (!net.ok()) return platform::err(cfg(net.error().message()));
  return std::move(net).value();
}

platform::Result<Network, ConfigError> testnet_network(const DTestnetParameters& params, const PeerEntrySet& peers) {
  return np::testnet_from_config(params, peers.entries(), [](std::string_view e) { return is_default_dns_seeder(e); });
}

bool any_default_seeder(const PeerEntrySet& peers) {
  return std::any_of(peers.begin(), peers.end(), [](const std::string& e) { return is_default_dns_seeder(e); });
}

}  // namespace

platform::Result<Config, ConfigError> config_from_dconfig(DConfig d, ConfigWarnings* warnings) {
  Config c;
  // The network first: the address defaults depend on its port.
  if (const auto* name = std::get_if<DNetwork::Name>(&d.network.value)) {
    switch (*name) {
      case DNetwork::Name::Mainnet:
        c.network = Network::mainnet();
        break;
      case DNetwork::Name::Testnet:
        if (!d.testnet_parameters) {
          c.network = Network::default_testnet();
        } else {
          auto n = testnet_network(*d.testnet_parameters, d.initial_testnet_peers);
          if (!n.ok()) return platform::err(n.error());
          c.network = std::move(n).value();
        }
        break;
      case DNetwork::Name::Regtest: {
        auto n = regtest_network(d.testnet_parameters);
        if (!n.ok()) return platform::err(n.error());
        c.network = std::move(n).value();
        break;
      }
      case DNetwork::Name::Brelm:
        if (d.testnet_parameters) return platform::err(cfg("Brelm production consensus parameters are fixed"));
        if (any_default_seeder(d.initial_testnet_peers))
          return platform::err(cfg("configure Brelm peers explicitly; Dravo seeds are not Brelm peers"));
        c.network = Network::brelm();
        break;
    }
  } else if (const auto* table = std::get_if<DTestnetParameters>(&d.network.value)) {
    auto n = testnet_network(*table, d.initial_testnet_peers);
    if (!n.ok()) return platform::err(n.error());
    c.network = std::move(n).value();
  } else {
    auto n = regtest_network(std::get<DNetwork::Regtest>(d.network.value).params);
    if (!n.ok()) return platform::err(n.error());
    c.network = std::move(n).value();
  }

  auto listen = parse_config_listen_addr(d.listen_addr, c.network);
  if (!listen.ok()) return platform::err(listen.error());
  c.listen_addr = *listen;
  if (d.external_addr) {
    auto ext = parse_config_listen_addr(*d.external_addr, c.network);
    if (!ext.ok()) return platform::err(ext.error());
    c.external_addr = *ext;
  }
  c.compact_block_relay = d.compact_block_relay;
  c.initial_mainnet_peers = std::move(d.initial_mainnet_peers);
  c.initial_testnet_peers = std::move(d.initial_testnet_peers);
  c.cache_dir = std::move(d.cache_dir);
  c.crawl_new_peer_interval = d.crawl_new_peer_interval;
  auto nonzero = [&](std::size_t v, std::size_t def, const char* key) {
    if (v != 0) return v;
    if (warnings)
      warnings->push_back(std::string(key) + " should be greater than 0, using default value of " +
                          std::to_string(def) + " instead");
    return def;
  };
  c.max_connections_per_ip = nonzero(d.max_connections_per_ip, DEFAULT_MAX_CONNS_PER_IP, "max_connections_per_ip");
  c.peerset_initial_target_size =
      nonzero(d.peerset_initial_target_size, DEFAULT_PEERSET_INITIAL_TARGET_SIZE, "peerset_initial_target_size");
  return c;
}

DTestnetParameters testnet_parameters_for_config(const Network& network) {
  DTestnetParameters t;
  const np::Parameters* p = network.parameters();
  if (p == nullptr) return t;
  t.network_name = p->network_name();
  t.network_magic = p->network_magic();
  t.slow_start_interval = p->slow_start_interval();
  t.disable_pow = p->disable_pow();
  t.target_difficulty_limit = p->target_difficulty_limit().to_hex();
  t.genesis_hash = np::block_hash_to_hex(p->genesis_hash());
  t.pre_farrund_halving_interval = static_cast<std::uint32_t>(p->pre_farrund_halving_interval());
  np::ConfiguredActivationHeights heights;
  for (const auto& [height, upgrade] : p->activation_heights())
    if (upgrade != np::NetworkUpgrade::Genesis) heights[upgrade] = height;
  t.activation_heights = heights;
  if (auto h = p->nsm_reissuance_height()) t.nsm_reissuance_height = *h;
  if (auto h = p->temporary_tesmara_disabling_soft_fork_height()) t.temporary_tesmara_disabling_soft_fork_height = *h;
  t.initial_nsm_value_balance = p->initial_nsm_value_balance();
  if (network.kind() == np::NetworkKind::Regtest && network == Network::default_regtest())
    t.should_allow_unshielded_coinbase_spends = p->should_allow_unshielded_coinbase_spends();
  return t;
}

DConfig dconfig_from_config(const Config& c) {
  DConfig d;
  d.listen_addr = c.listen_addr.to_string();
  if (c.external_addr) d.external_addr = c.external_addr->to_string();
  const Network& n = c.network;
  switch (n.kind()) {
    case np::NetworkKind::Mainnet:
      d.network.value = DNetwork::Name::Mainnet;
      break;
    case np::NetworkKind::Testnet:
      if (n.magic() == np::kBrelmMagic)
        d.network.value = DNetwork::Name::Brelm;
      else if (n.is_default_testnet())
        d.network.value = DNetwork::Name::Testnet;
      else
        d.network.value = testnet_parameters_for_config(n);
      break;
    case np::NetworkKind::Regtest:
      d.network.value = DNetwork::Regtest{testnet_parameters_for_config(n)};
      break;
  }
  d.compact_block_relay = c.compact_block_relay;
  d.initial_mainnet_peers = c.initial_mainnet_peers;
  d.initial_testnet_peers = c.initial_testnet_peers;
  d.cache_dir = c.cache_dir;
  d.peerset_initial_target_size = c.peerset_initial_target_size;
  d.crawl_new_peer_interval = c.crawl_new_peer_interval;
  d.max_connections_per_ip = c.max_connections_per_ip;
  return d;
}

PeerEntrySet initial_peer_hostnames(const Config& config) {
  if (config.network.is_mainnet()) return config.initial_mainnet_peers;
  if (!config.network.node_policies().local_initial_peers_only) return config.initial_testnet_peers;
  PeerEntrySet out;
  for (const auto& e : config.initial_testnet_peers)
    if (!is_default_dns_seeder(e)) out.insert(e);
  return out;
}

std::optional<std::filesystem::path> peer_cache_file_path(const Config& config) {
  std::filesystem::path dir;
  if (const bool* on = std::get_if<bool>(&config.cache_dir.value)) {
    if (!*on) return std::nullopt;
    dir = norla_chain::common::default_cache_dir();
  } else {
    dir = std::get<std::filesystem::path>(config.cache_dir.value);
  }
  // The display name, with the magic for a network that is neither default test nor default regtest, so two
  // custom networks never share a cache file.
  std::string name = config.network.display_name();
  if (const np::Parameters* p = config.network.parameters();
      p != nullptr && !config.network.is_default_testnet() && !(config.network == Network::default_regtest())) {
    const auto& m = p->network_magic();
    char buf[16];
    std::snprintf(buf, sizeof buf, "-%02x%02x%02x%02x", m[0], m[1], m[2], m[3]);
    name += buf;
  }
  return dir / "network" / (name + ".peers");
}

}  // namespace norla_network
