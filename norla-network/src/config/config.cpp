/*
 * Holds the helpers behind the network settings: the built-in seeder table, strict parsing of
 * numeric socket addresses, conversion between network parameters and their configurable form, and
 * the names of the peer cache files. Peer entries stay plain text here, and default seeders are
 * recognised by comparing host names. The cache path functions return no path when caching is
 * switched off, and callers take that as an instruction to leave the disk alone.
 */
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

// Cuts at the last colon and strips trailing dots, so "seed.dravonodes.org.:8233" gives
// "seed.dravonodes.org". An entry without a colon is taken whole as the host. The result is a view
// into the argument and must not outlive it.
std::string_view host_part(std::string_view entry) {
  const auto colon = entry.rfind(':');
  std::string_view host = colon == std::string_view::npos ? entry : entry.substr(0, colon);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts to unsigned char matter because std::tolower is undefined for negative values, which
  // a plain char above 127 can have.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // At most five digits keep the sum at 99999 or below, far inside 32 bits. "65536" passes this
  // test and is refused by the range check at the end, while "00080" is accepted as 80.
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
  // inet_pton wants a terminated string and a view has no terminator. The length must stay below
  // the size of the zero-filled buffer, so at least one zero byte remains after the copy.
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

}  // namespace

PeerEntrySet::PeerEntrySet(std::initializer_list<std::string_view> entries) {
  for (auto e : entries) insert(std::string(e));
}

// Keeps insertion order and compares the exact text, so entries that differ in letter case or in a
// trailing dot are stored separately. A linear scan is used because the entries live in a vector.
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
  // The first five entries of the table are the mainnet seeders and the remaining three the
  // testnet ones. Adding or reordering entries means changing the bounds in both default
  // functions.
  for (std::size_t i = 0; i < 5; ++i) s.insert(std::string(kDefaultSeeders[i]));
  return s;
}

PeerEntrySet default_testnet_peers() {
  PeerEntrySet s;
  for (std::size_t i = 5; i < 8; ++i) s.insert(std::string(kDefaultSeeders[i]));
  return s;
}

// Accepts numeric addresses with a port and does no name look-up. Unbracketed IPv6 is refused:
// "::1:8233" is split at its last colon and "::1" then fails as IPv4.
std::optional<PeerSocketAddr> parse_socket_addr(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // Checks the bounds before reading past the bracket. For "[::1]:8233" the bracket is at index
    // 4, so the port starts at 6 and the address is the three characters from index 1.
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

// Port, letter case and trailing dots play no part, so a default host given with another port
// still counts as a default seeder.
bool is_default_dns_seeder(std::string_view entry) {
  const std::string_view host = host_part(entry);
  return std::any_of(kDefaultSeeders.begin(), kDefaultSeeders.end(),
                     [&](std::string_view d) { return iequal(host, host_part(d)); });
}

// Needs an exact match, port included, unlike is_default_dns_seeder. Since other entries share one
// label, the eight seeders give at most nine label values. The returned text is static and does
// not depend on the caller's string.
std::string_view seeder_metric_label(std::string_view entry) {
  for (std::string_view d : kDefaultSeeders)
    if (d == entry) return d;
  return "custom";
}

platform::Result<np::ConfiguredRegtestParameters, ConfigError> regtest_parameters_from_config(
    const std::optional<DTestnetParameters>& params) {
  np::ConfiguredRegtestParameters out;
  if (!params) return out;
  // The three stream settings are combined before the other fields are copied, so a conflict among
  // them ends the conversion with an error and no half-filled result.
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

// Reads the parameters of a network back into their configurable form. A network without a
// parameter object gives a result with nothing filled in.
DTestnetParameters testnet_parameters_for_config(const Network& network) {
  DTestnetParameters t;
  const np::Parameters* p = network.parameters();
  if (p == nullptr) return t;
  t.network_name = p->network_name();
  t.network_magic = p->network_magic();
  t.slow_start_interval = p->slow_start_interval();
  t.disable_pow = p->disable_pow();
  // Reading a limit rounds it to compact precision; the public test network's own limit is not compact,
  // so it is left to the builder's default instead of being written and coming back rounded.
  if (!(p->target_difficulty_limit() == np::shared_default_testnet()->target_difficulty_limit()))
    t.target_difficulty_limit = p->target_difficulty_limit().to_hex();
  t.genesis_hash = np::block_hash_to_hex(p->genesis_hash());
  t.pre_farrund_halving_interval = static_cast<std::uint32_t>(p->pre_farrund_halving_interval());
  np::ConfiguredActivationHeights heights;
  // The pairs come as height and upgrade but are stored by upgrade. Genesis is left out of the
  // configurable heights.
  for (const auto& [height, upgrade] : p->activation_heights())
    if (upgrade != np::NetworkUpgrade::Genesis) heights[upgrade] = height;
  t.activation_heights = heights;
  if (auto h = p->nsm_reissuance_height()) t.nsm_reissuance_height = *h;
  // Every period in full (range and recipients with all their addresses), so nothing depends on the
  // public test network's defaults when the section is read back.
  std::vector<np::ConfiguredFundingStreams> streams;
  for (const auto& s : p->funding_streams()) {
    np::ConfiguredFundingStreams c;
    c.height_range = s.height_range;
    c.recipients.emplace();
    for (const auto& [receiver, recipient] : s.recipients) {
      // The address list is set even when the recipient has no addresses, which is different from
      // leaving the field unset.
      np::ConfiguredFundingStreamRecipient r{receiver, recipient.numerator, std::vector<std::string>{}};
      for (const auto& a : recipient.addresses) r.addresses->push_back(a.to_string());
      c.recipients->push_back(std::move(r));
    }
    streams.push_back(std::move(c));
  }
  t.funding_streams = std::move(streams);
  std::vector<np::ConfiguredLockboxDisbursement> lockbox;
  for (const auto& d : p->lockbox_disbursements()) lockbox.push_back({d.address, d.amount});
  t.lockbox_disbursements = std::move(lockbox);
  // A list equal to the built-in testnet one is stored as a flag instead of being spelled out.
  // Other lists are copied in full, and a network without checkpoints leaves the field unset.
  if (p->checkpoints() && *p->checkpoints() == *np::CheckpointList::testnet())
    t.checkpoints = np::ConfiguredCheckpoints::use_builtin(true);
  else if (p->checkpoints())
    t.checkpoints = np::ConfiguredCheckpoints::explicit_list(p->checkpoints()->to_list());
  if (auto h = p->temporary_tesmara_disabling_soft_fork_height()) t.temporary_tesmara_disabling_soft_fork_height = *h;
  t.initial_nsm_value_balance = p->initial_nsm_value_balance();
  if (network.kind() == np::NetworkKind::Regtest && network == Network::default_regtest())
    t.should_allow_unshielded_coinbase_spends = p->should_allow_unshielded_coinbase_spends();
  return t;
}

PeerEntrySet initial_peer_hostnames(const Config& config) {
  if (config.network.is_mainnet()) return config.initial_mainnet_peers;
  // Under this policy the default seeders are removed and the user's own entries stay.
  // initial_peers then also filters the resolved addresses down to loopback.
  if (!config.network.node_policies().local_initial_peers_only) return config.initial_testnet_peers;
  PeerEntrySet out;
  for (const auto& e : config.initial_testnet_peers)
    if (!is_default_dns_seeder(e)) out.insert(e);
  return out;
}

std::optional<std::filesystem::path> peer_cache_file_path(const Config& config) {
  std::filesystem::path dir;
  // The setting is either a switch or a directory: false turns the cache off, true picks the
  // default directory, and a path is used as given.
  if (const bool* on = std::get_if<bool>(&config.cache_dir.value)) {
    if (!*on) return std::nullopt;
    dir = norla_chain::common::default_cache_dir();
  } else {
    dir = std::get<std::filesystem::path>(config.cache_dir.value);
  }
  return dir / "network" / (config.network.unique_name() + ".peers");
}

std::optional<std::filesystem::path> legacy_peer_cache_file_path(const Config& config) {
  auto path = peer_cache_file_path(config);
  if (!path) return std::nullopt;
  // Earlier builds kept the display name's letter case ("Mainnet.peers") and added the magic to every
  // network other than the default test and default regtest ones, a regtest network with its own
  // parameters included.
  std::string name = config.network.display_name();
  if (const np::Parameters* p = config.network.parameters();
      p != nullptr && !config.network.is_default_testnet() && !(config.network == Network::default_regtest())) {
    const auto& m = p->network_magic();
    char buf[16];
    // Each magic byte becomes two hex digits, so bytes 1, 2, 171 and 255 give "-0102abff". That is
    // nine characters and a terminator, which fits the buffer.
    std::snprintf(buf, sizeof buf, "-%02x%02x%02x%02x", m[0], m[1], m[2], m[3]);
    name += buf;
  }
  name += ".peers";
  // When both names agree there is no older file to look for, and load_peer_cache would otherwise
  // try to move a file onto itself.
  if (name == path->filename().string()) return std::nullopt;
  return path->parent_path() / name;
}

}  // namespace norla_network
