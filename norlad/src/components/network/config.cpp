/*
 * Turns the network section of the config file into a checked runtime config, and back into a
 * table. read_network fills a raw DConfig through a field list, choose_network picks the network
 * from it, and only then are the addresses resolved, because the default port depends on the
 * network. Test network parameters have a field list of their own, partly built on the chain
 * library's readers with their errors converted. write_network writes known networks by name and
 * others as a parameter table, so its keys have to match those of the readers.
 */
#include "norlad/components/network/config.hpp"

#include <algorithm>

#include "config/sections.hpp"
#include "norla_network/parameters_toml.hpp"
#include "norla_chain/parameters/testnet_config.hpp"
#include "platform/log.hpp"
#include "platform/money.hpp"
#include "platform/utf8.hpp"

namespace norlad::components::network {

// Compares field by field, so a new Config field has to be added here too, or a change in it will
// go unnoticed.
bool same_config(const Config& a, const Config& b) {
  return a.listen_addr == b.listen_addr && a.external_addr == b.external_addr && a.network == b.network &&
         a.compact_block_relay == b.compact_block_relay && a.initial_mainnet_peers == b.initial_mainnet_peers &&
         a.initial_testnet_peers == b.initial_testnet_peers && a.cache_dir == b.cache_dir &&
         a.peerset_initial_target_size == b.peerset_initial_target_size &&
         a.crawl_new_peer_interval == b.crawl_new_peer_interval && a.max_connections_per_ip == b.max_connections_per_ip;
}

Config node_default() {
  Config c;
  c.network = norla_chain::parameters::brelm_network_parameters();
  // The network has to be set before this line, since default_port reads it. The empty address is
  // the IPv6 unspecified one.
  c.listen_addr = norla_network::PeerSocketAddr::v6({}, default_port(c.network));
  // Gives the same result as choose_network does for the Brelm profile when no peers are
  // configured.
  c.initial_testnet_peers = {};
  return c;
}

}  // namespace norlad::components::network

namespace norlad::config {

namespace np = norla_chain::parameters;
using components::network::CacheDir;

namespace {

constexpr np::Amount kMaxMoney = platform::kMaxMoney;

// Only the message text crosses over into the config error.
ConfigError chain_error(const np::ConfigError& e) { return message_error(e.message); }

// Adapts a chain library reader to the config reader type: the value passes through and a chain
// error is converted. The plain function pointer is captured by value, so the returned function
// depends on nothing local.
template <class T>
std::function<ConfigResult<T>(const toml::node&)> chain_reader(
    platform::Result<T, np::ConfigError> (*reader)(const toml::node&)) {
  return [reader](const toml::node& n) -> ConfigResult<T> {
    auto r = reader(n);
    if (!r.ok()) return platform::err(chain_error(r.error()));
    return std::move(r).value();
  };
}

ConfigResult<np::Amount> read_amount(const toml::node& n) {
  const auto* i = n.as_integer();
  if (!i) return platform::err(invalid_type(n, "i64"));
  // Both ends of the range are allowed. The upper bound in the message is written out by hand and
  // has to stay equal to kMaxMoney.
  if (i->get() < 0 || i->get() > kMaxMoney)
    return platform::err(message_error("input " + std::to_string(i->get()) +
                                       " is outside of valid range for drib Amount, valid_range=0..=2100000000000000"));
  return i->get();
}

ConfigResult<np::ConfiguredLockboxDisbursement> read_lockbox(const toml::node& n) {
  // The amount's range is checked here, with the amount reader's own text.
  if (const auto* t = n.as_table()) {
    if (const auto* a = t->get("amount")) {
      auto amount = read_amount(*a);
      if (!amount.ok()) {
        // Copied because at() is called on an rvalue below; it adds the key, so the error points
        // at the amount and not at the whole entry.
        ConfigError e = amount.error();
        return platform::err(std::move(e.at("amount")));
      }
    }
  } else if (const auto* arr = n.as_array(); arr && arr->size() == 2) {
    // In the two-element array form the amount comes second. Arrays of other lengths go straight
    // to the chain reader below.
    auto amount = read_amount(*arr->get(1));
    if (!amount.ok()) {
      ConfigError e = amount.error();
      return platform::err(std::move(e.at_index(1)));
    }
  }
  // Reads the whole node again, amount included; the checks above only make sure that a bad amount
  // is reported in the amount reader's words.
  auto r = np::read_configured_lockbox_disbursement(n);
  if (!r.ok()) return platform::err(chain_error(r.error()));
  return std::move(r).value();
}

ConfigResult<std::array<std::uint8_t, 4>> read_magic(const toml::node& n) {
  const auto* arr = n.as_array();
  if (!arr) return platform::err(invalid_type(n, "an array of length 4"));
  // The exact length is settled first, so the loop can fetch four elements without testing for a
  // missing one.
  if (arr->size() != 4)
    return platform::err(message_error("invalid length " + std::to_string(arr->size()) + ", expected an array of length 4"));
  std::array<std::uint8_t, 4> m{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* b = arr->get(i)->as_integer();
    // The error carries the element's index. [1, 2, "3", 4] is a wrong type at index 2, and [1, 2,
    // 300, 4] a wrong value at index 2.
    if (!b) return platform::err(invalid_type(*arr->get(i), "u8").at_index(i));
    if (b->get() < 0 || b->get() > 255)
      return platform::err(invalid_value(*arr->get(i), "u8").at_index(i));
    m[i] = static_cast<std::uint8_t>(b->get());
  }
  return m;
}

// Lifts a reader of T to one of optional<T> for members that may be unset. Success always gives a
// filled optional, so an empty one can only come from the struct's own default.
template <class T>
std::function<ConfigResult<std::optional<T>>(const toml::node&)> opt(std::function<ConfigResult<T>(const toml::node&)> r) {
  return [r](const toml::node& n) -> ConfigResult<std::optional<T>> {
    auto v = r(n);
    if (!v.ok()) return platform::err(v.error());
    return std::optional<T>(std::move(v).value());
  };
}

ConfigResult<std::uint32_t> read_u32_value(const toml::node& n) {
  // Out-of-range integers are invalid values of the record.
  if (const auto* i = n.as_integer(); i && (i->get() < 0 || i->get() > 0xFFFF'FFFFll))
    return platform::err(invalid_value(n, "u32"));
  // In-range integers and nodes of other types get here; the latter are left to read_u32 to
  // report.
  return read_u32(n);
}

}  // namespace

ConfigResult<np::DTestnetParameters> read_testnet_parameters(const toml::node& n) {
  using D = np::DTestnetParameters;
  using namespace std::string_view_literals;
  auto u32opt = opt<std::uint32_t>(read_u32_value);
  // The order of this list is also the order in which write_testnet_parameters writes the keys.
  // The list is built once and reused.
  static const std::vector<Field<D>> fields = {
      field("network_name", &D::network_name, opt<std::string>(read_string)),
      field("network_magic", &D::network_magic, opt<std::array<std::uint8_t, 4>>(read_magic)),
      field("slow_start_interval", &D::slow_start_interval, u32opt),
      field("target_difficulty_limit", &D::target_difficulty_limit, opt<std::string>(read_string)),
      field("disable_pow", &D::disable_pow, opt<bool>(read_bool)),
      field("genesis_hash", &D::genesis_hash, opt<std::string>(read_string)),
      field("activation_heights", &D::activation_heights,
            opt<np::ConfiguredActivationHeights>(chain_reader(&np::read_configured_activation_heights))),
      field("nsm_reissuance_height", &D::nsm_reissuance_height, u32opt),
      field("pre_nu6_funding_streams", &D::pre_nu6_funding_streams,
            opt<np::ConfiguredFundingStreams>(chain_reader(&np::read_configured_funding_streams))),
      field("post_nu6_funding_streams", &D::post_nu6_funding_streams,
            opt<np::ConfiguredFundingStreams>(chain_reader(&np::read_configured_funding_streams))),
      field("funding_streams", &D::funding_streams,
            opt<std::vector<np::ConfiguredFundingStreams>>([](const toml::node& v) {
              return read_list<np::ConfiguredFundingStreams>(v, chain_reader(&np::read_configured_funding_streams));
            })),
      field("pre_farrund_halving_interval", &D::pre_farrund_halving_interval, u32opt),
      field("lockbox_disbursements", &D::lockbox_disbursements,
            opt<std::vector<np::ConfiguredLockboxDisbursement>>(
                [](const toml::node& v) { return read_list<np::ConfiguredLockboxDisbursement>(v, read_lockbox); })),
      field("checkpoints", &D::checkpoints, chain_reader(&np::read_configured_checkpoints)),
      field("extend_funding_stream_addresses_as_required", &D::extend_funding_stream_addresses_as_required, read_bool),
      field("temporary_tesmara_disabling_soft_fork_height", &D::temporary_tesmara_disabling_soft_fork_height, u32opt),
      field("should_allow_unshielded_coinbase_spends", &D::should_allow_unshielded_coinbase_spends,
            opt<bool>(read_bool)),
      field("initial_nsm_value_balance", &D::initial_nsm_value_balance, opt<np::Amount>(read_amount)),
  };
  // A record may also be given as an array, which then needs one element for each field. The 18 in
  // the message is the length of the list above and has to change with it.
  if (const auto* a = n.as_array(); a && a->size() != fields.size())
    return platform::err(message_error("invalid length " + std::to_string(a->size()) +
                                       ", expected struct DTestnetParameters with 18 elements"));
  return read_record(n, "struct DTestnetParameters", fields, D{});
}

namespace {

// Without a `network` key the node follows the pinned Brelm production network: the family's main
// network is refused at start-up, so it cannot be the default.
struct DNetwork {
  // Profile is the Brelm network and the default. Kind is one of the three names held in kind, and
  // the two Configured forms carry their values in params.
  enum class Form : std::uint8_t { Profile, Kind, ConfiguredRegtest, ConfiguredTestnet };
  Form form = Form::Profile;
  // Read by choose_network only for Form::Kind; params is read only for the two Configured forms.
  np::NetworkKind kind = np::NetworkKind::Mainnet;
  np::DTestnetParameters params;
};

ConfigResult<DNetwork> read_dnetwork(const toml::node& n) {
  // Each failure below ends in this one message; the detailed error of a parameter table that does
  // not parse is dropped.
  const ConfigError no_match = message_error("data did not match any variant of untagged enum DNetwork");
  if (const auto* s = n.as_string()) {
    DNetwork d;
    d.form = DNetwork::Form::Kind;
    // Names are compared exactly, so "brelm" or "mainnet" in lower case is refused.
    if (s->get() == "Brelm") {
      d.form = DNetwork::Form::Profile;
    } else if (s->get() == "Mainnet") {
      d.kind = np::NetworkKind::Mainnet;
    } else if (s->get() == "Testnet") {
      d.kind = np::NetworkKind::Testnet;
    } else if (s->get() == "Regtest") {
      d.kind = np::NetworkKind::Regtest;
    } else {
      return platform::err(no_match);
    }
    return d;
  }
  if (const auto* t = n.as_table()) {
    // A `params` key marks the regtest shape, the one write_network produces, and is tried before
    // the bare table.
    if (const auto* params = t->get("params")) {
      const auto* regtest = t->get("regtest");
      auto p = read_testnet_parameters(*params);
      // A `regtest` key may stand beside it, but only its type is checked: true and false are
      // treated alike.
      if (p.ok() && (!regtest || regtest->is_boolean())) {
        DNetwork d;
        d.form = DNetwork::Form::ConfiguredRegtest;
        d.params = std::move(p).value();
        return d;
      }
    }
    // Also reached when the regtest shape did not fit; the table as a whole then has to read as
    // test network parameters.
    auto p = read_testnet_parameters(n);
    if (p.ok()) {
      DNetwork d;
      d.form = DNetwork::Form::ConfiguredTestnet;
      d.params = std::move(p).value();
      return d;
    }
  }
  return platform::err(no_match);
}

ConfigResult<CacheDir> read_cache_dir(const toml::node& n) {
  // A boolean and a path are told apart by the TOML type alone, so the quoted text "true" is taken
  // as a path.
  if (const auto* b = n.as_boolean()) return CacheDir{b->get()};
  if (const auto* s = n.as_string()) return CacheDir{std::filesystem::path(s->get())};
  return platform::err(message_error("data did not match any variant of untagged enum CacheDir"));
}

// Arrays of strings only; the first appearance of an entry keeps its place.
ConfigResult<norla_network::PeerEntrySet> read_peer_set(const toml::node& n) {
  auto list = read_list<std::string>(n, [](const toml::node& e) -> ConfigResult<std::string> {
    // No conversion is attempted: one number in the list makes the whole list an error.
    if (const auto* s = e.as_string()) return s->get();
    return platform::err(invalid_type(e, "a string"));
  });
  if (!list.ok()) return platform::err(list.error());
  norla_network::PeerEntrySet out;
  for (auto& p : *list) out.insert(std::move(p));
  return out;
}

// The section as written, before values are checked against each other. The initial values here
// apply to keys that are left out, and read_network turns the result into the public Config.
struct DConfig {
  // Has no port on purpose: resolve_addr adds the default port of whichever network is chosen.
  std::string listen_addr = "[::]";
  std::optional<std::string> external_addr;
  DNetwork network;
  bool compact_block_relay = false;
  // Takes effect only when the network is named "Testnet" or "Regtest"; the Brelm profile refuses
  // it.
  std::optional<np::DTestnetParameters> testnet_parameters;
  norla_network::PeerEntrySet initial_mainnet_peers = norla_network::default_mainnet_peers();
  // Absent: none on the Brelm production network (the family's seeders are not Brelm peers), the family
  // test network's seeders on every other.
  std::optional<norla_network::PeerEntrySet> initial_testnet_peers;
  CacheDir cache_dir;
  std::uint64_t peerset_initial_target_size = 25;
  Duration crawl_new_peer_interval = std::chrono::seconds(61);
  std::optional<std::uint64_t> max_connections_per_ip = 1;
};

ConfigResult<norla_network::PeerSocketAddr> resolve_addr(const std::string& text, std::uint16_t port) {
  auto make = [](const IpAddr& ip, std::uint16_t p) {
    return ip.is_v6 ? norla_network::PeerSocketAddr::v6(ip.ip, p)
                    : norla_network::PeerSocketAddr::v4(ip.ip[0], ip.ip[1], ip.ip[2], ip.ip[3], p);
  };
  std::optional<SocketAddr> a = parse_socket_addr(text);
  if (!a) a = parse_socket_addr(text + ":" + std::to_string(port));
  if (a) return make(IpAddr{a->is_v6, a->ip}, a->port);
  if (auto ip = parse_ip_addr(text)) return make(*ip, port);
  return platform::err(message_error(
      "invalid IP address syntax; Hint: addresses can be a IPv4, IPv6 (with brackets), or a DNS name, the port is "
      "optional"));
}

// An absent value takes the default silently, while an explicit 0 takes it with a warning. With
// def 25, both nothing and 0 give 25, and 7 stays 7.
std::uint64_t non_zero_or_default(std::string_view name, std::optional<std::uint64_t> value, std::uint64_t def) {
  if (!value) return def;
  if (*value == 0) {
    platform::log::warn("norla_network::config",
                        std::string(name) + " should be greater than 0, using default value of " + std::to_string(def) +
                            " instead",
                        {{"field_name", name}, {"non_zero_config_field", "Some(" + std::to_string(*value) + ")"}});
    return def;
  }
  return *value;
}

// Works in two steps, each with its own error type: the config values become regtest parameters,
// then those become a network.
ConfigResult<np::Network> regtest_from(const np::DTestnetParameters& p) {
  auto values = norla_network::regtest_parameters_from_config(p);
  if (!values.ok()) return platform::err(chain_error(values.error()));
  auto net = np::new_regtest(std::move(values).value());
  if (!net.ok()) return platform::err(message_error(net.error().message()));
  return std::move(net).value();
}

ConfigResult<np::Network> testnet_from(np::DTestnetParameters p, const std::vector<std::string>& peers) {
  auto net = np::testnet_from_config(std::move(p), peers, components::network::is_family_seed_peer);
  if (!net.ok()) return platform::err(chain_error(net.error()));
  return std::move(net).value();
}

// Picks the network and also settles the peer list: on success d.initial_testnet_peers holds a
// value, which read_network relies on. Parameters may be moved out of d, so they must not be read
// from it afterwards.
ConfigResult<np::Network> choose_network(DConfig& d) {
  // Has to come before the switch, because the test network cases below open the optional without
  // a check.
  if (d.network.form != DNetwork::Form::Profile && !d.initial_testnet_peers)
    d.initial_testnet_peers = norla_network::default_testnet_peers();
  switch (d.network.form) {
    case DNetwork::Form::Profile:
      // The parameters of this network cannot be overridden, so giving any is an error and not
      // silently ignored.
      if (d.testnet_parameters) return platform::err(message_error("bRelm production consensus parameters are fixed"));
      // An absent list becomes an empty one, so the loop below can only object to peers that were
      // configured explicitly.
      if (!d.initial_testnet_peers) d.initial_testnet_peers.emplace();
      for (const auto& p : *d.initial_testnet_peers)
        if (components::network::is_family_seed_peer(p))
          return platform::err(message_error("configure bRelm peers explicitly; Dravo seeds are not bRelm peers"));
      return np::brelm_network_parameters();
    case DNetwork::Form::Kind:
      switch (d.network.kind) {
        case np::NetworkKind::Mainnet: return np::Network::mainnet();
        case np::NetworkKind::Testnet:
          if (!d.testnet_parameters) return np::Network::default_testnet();
          // The peers go along with the parameters, so the defaults filled in above count here as
          // well.
          return testnet_from(std::move(*d.testnet_parameters), d.initial_testnet_peers->entries());
        case np::NetworkKind::Regtest:
          if (!d.testnet_parameters) return np::Network::default_regtest();
          return regtest_from(*d.testnet_parameters);
      }
      // Reached only if kind holds a value outside its named cases.
      return np::Network::mainnet();
    case DNetwork::Form::ConfiguredRegtest: return regtest_from(d.network.params);
    case DNetwork::Form::ConfiguredTestnet: return testnet_from(std::move(d.network.params), d.initial_testnet_peers->entries());
  }
  return np::Network::mainnet();
}

// Success always gives a filled optional, so a configured 0 stays distinct from no value and
// non_zero_or_default can warn about it.
ConfigResult<std::optional<std::uint64_t>> read_opt_u64(const toml::node& n) {
  auto v = read_u64(n);
  if (!v.ok()) return platform::err(v.error());
  return std::optional<std::uint64_t>(*v);
}

}  // namespace

ConfigResult<components::network::Config> read_network(const toml::node& n) {
  // The names in braces are further names for the same member. write_network uses only the first
  // name, so a section that used another one comes back under the first.
  static const std::vector<Field<DConfig>> fields = {
      field("listen_addr", &DConfig::listen_addr, read_string),
      field("external_addr", &DConfig::external_addr, read_opt_string),
      field("network", &DConfig::network, read_dnetwork),
      field("compact_block_relay", &DConfig::compact_block_relay, read_bool),
      field("testnet_parameters", &DConfig::testnet_parameters, opt<np::DTestnetParameters>(read_testnet_parameters)),
      field("initial_mainnet_peers", &DConfig::initial_mainnet_peers, read_peer_set),
      field("initial_peers", &DConfig::initial_testnet_peers, opt<norla_network::PeerEntrySet>(read_peer_set),
            {"initial_testnet_peers"}),
      field("cache_dir", &DConfig::cache_dir, read_cache_dir),
      field("peerset_initial_target_size", &DConfig::peerset_initial_target_size, read_u64),
      field("crawl_new_peer_interval", &DConfig::crawl_new_peer_interval, read_duration, {"new_peer_interval"}),
      field("max_connections_per_ip", &DConfig::max_connections_per_ip, read_opt_u64),
  };
  auto r = read_record(n, "struct DConfig", fields, DConfig{});
  if (!r.ok()) return platform::err(r.error());
  DConfig d = std::move(r).value();

  components::network::Config c;
  // Runs before the addresses are handled, since the default port comes from the chosen network,
  // and before the peers are moved, since it may fill them in.
  auto net = choose_network(d);
  if (!net.ok()) return platform::err(net.error());
  c.network = std::move(net).value();
  const std::uint16_t port = components::network::default_port(c.network);
  auto listen = resolve_addr(d.listen_addr, port);
  if (!listen.ok()) return platform::err(listen.error());
  c.listen_addr = *listen;
  if (d.external_addr) {
    auto ext = resolve_addr(*d.external_addr, port);
    if (!ext.ok()) return platform::err(ext.error());
    c.external_addr = *ext;
  }
  // The fallback values 1 and 25 repeat the defaults in DConfig; keep the pairs equal, or leaving
  // a key out and setting it to 0 will give different results.
  c.max_connections_per_ip = non_zero_or_default("max_connections_per_ip", d.max_connections_per_ip, 1);
  c.peerset_initial_target_size =
      non_zero_or_default("peerset_initial_target_size", d.peerset_initial_target_size, 25);
  // An IPv4-mapped listen address binds as IPv4; flow information and scope id are never kept.
  c.listen_addr = norla_network::canonicalize_socket_addr(c.listen_addr);
  c.compact_block_relay = d.compact_block_relay;
  c.initial_mainnet_peers = std::move(d.initial_mainnet_peers);
  // Opened without a check, because choose_network has filled it on each path that succeeds.
  c.initial_testnet_peers = std::move(*d.initial_testnet_peers);
  c.cache_dir = std::move(d.cache_dir);
  c.crawl_new_peer_interval = d.crawl_new_peer_interval;
  // Only a duration of zero or less is replaced; any positive one is kept, however short.
  if (c.crawl_new_peer_interval <= Duration::zero()) {
    // The crawler's timer needs a period: a zero interval would stop the node when the crawler starts.
    const Duration def = norla_network::DEFAULT_CRAWL_NEW_PEER_INTERVAL;
    platform::log::warn("norla_network::config",
                        "crawl_new_peer_interval should be greater than 0, using default value of " +
                            format_duration(def) + " instead",
                        {{"field_name", "crawl_new_peer_interval"},
                         {"non_zero_config_field", format_duration(c.crawl_new_peer_interval)}});
    c.crawl_new_peer_interval = def;
  }
  return c;
}

namespace {

// TOML text has to be UTF-8, so a path with other bytes is refused here instead of producing a
// file that cannot be read back.
ConfigResult<std::string> utf8_path_text(const std::filesystem::path& path) {
  std::string text = path_text(path);
  if (!platform::is_valid_utf8(text)) return platform::err(message_error("path contains invalid UTF-8 characters"));
  return text;
}

// Writes the hash as a list of byte values in stored order, not as hex text.
WArray hash_array(const np::BlockHash& hash) {
  WArray a;
  for (std::uint8_t b : hash) a.emplace_back(static_cast<std::int64_t>(b));
  return a;
}

WTable write_funding_streams(const np::ConfiguredFundingStreams& s) {
  WTable t;
  // The range and the recipients are each optional, and an unset one leaves no key behind.
  if (s.height_range)
    put(t, "height_range",
        WTable{{"start", static_cast<std::int64_t>(s.height_range->start)},
               {"end", static_cast<std::int64_t>(s.height_range->end)}});
  if (s.recipients) {
    WArray recipients;
    for (const auto& r : *s.recipients) {
      WTable rt;
      put(rt, "receiver", std::string(np::serialized_name(r.receiver)));
      put(rt, "numerator", u64_value(r.numerator));
      // An absent address list and an empty one stay distinct: the first writes no key, the second
      // an empty array.
      if (r.addresses) {
        WArray addresses;
        for (const auto& a : *r.addresses) addresses.emplace_back(a);
        put(rt, "addresses", std::move(addresses));
      }
      recipients.emplace_back(std::move(rt));
    }
    put(t, "recipients", std::move(recipients));
  }
  return t;
}

// The value has three shapes: a boolean, a path written as text, or a list of [height, hash]
// pairs. Only the path can fail.
ConfigResult<WValue> write_checkpoints(const np::ConfiguredCheckpoints& c) {
  if (const auto* b = std::get_if<bool>(&c.value)) return WValue(*b);
  if (const auto* path = std::get_if<std::filesystem::path>(&c.value)) {
    auto text = utf8_path_text(*path);
    if (!text.ok()) return platform::err(text.error());
    return WValue(std::move(text).value());
  }
  WArray pairs;
  // What is neither a boolean nor a path has to be the entry list; std::get would throw on
  // anything else.
  for (const auto& [height, hash] : std::get<std::vector<np::CheckpointList::Entry>>(c.value))
    pairs.emplace_back(WArray{static_cast<std::int64_t>(height), hash_array(hash)});
  return WValue(std::move(pairs));
}

// Every key the parameter reader accepts, in its order; absent values are left out.
ConfigResult<WTable> write_testnet_parameters(const np::DTestnetParameters& p) {
  // TOML integers are signed 64-bit, so each 32-bit value fits unchanged.
  auto u32 = [](std::uint32_t v) { return static_cast<std::int64_t>(v); };
  WTable t;
  put_opt(t, "network_name", p.network_name);
  if (p.network_magic) {
    WArray m;
    for (std::uint8_t b : *p.network_magic) m.emplace_back(static_cast<std::int64_t>(b));
    put(t, "network_magic", std::move(m));
  }
  if (p.slow_start_interval) put(t, "slow_start_interval", u32(*p.slow_start_interval));
  put_opt(t, "target_difficulty_limit", p.target_difficulty_limit);
  put_opt(t, "disable_pow", p.disable_pow);
  put_opt(t, "genesis_hash", p.genesis_hash);
  if (p.activation_heights) {
    WTable h;
    // Heights and key names are parallel arrays: entry i of one belongs to entry i of the other,
    // so their order has to match. Unset heights are skipped.
    for (std::size_t i = 0; i < np::kConfiguredActivationHeightKeys.size(); ++i)
      if (const auto& v = p.activation_heights->heights[i])
        put(h, std::string(np::kConfiguredActivationHeightKeys[i]), u32(*v));
    put(t, "activation_heights", std::move(h));
  }
  if (p.nsm_reissuance_height) put(t, "nsm_reissuance_height", u32(*p.nsm_reissuance_height));
  if (p.pre_nu6_funding_streams) put(t, "pre_nu6_funding_streams", write_funding_streams(*p.pre_nu6_funding_streams));
  if (p.post_nu6_funding_streams)
    put(t, "post_nu6_funding_streams", write_funding_streams(*p.post_nu6_funding_streams));
  if (p.funding_streams) {
    WArray streams;
    for (const auto& s : *p.funding_streams) streams.emplace_back(write_funding_streams(s));
    put(t, "funding_streams", std::move(streams));
  }
  if (p.pre_farrund_halving_interval) put(t, "pre_farrund_halving_interval", u32(*p.pre_farrund_halving_interval));
  if (p.lockbox_disbursements) {
    WArray list;
    for (const auto& d : *p.lockbox_disbursements)
      list.emplace_back(WTable{{"address", d.address}, {"amount", static_cast<std::int64_t>(d.amount)}});
    put(t, "lockbox_disbursements", std::move(list));
  }
  // Written in every case, unlike the optional keys, and the only step here that can fail.
  auto checkpoints = write_checkpoints(p.checkpoints);
  if (!checkpoints.ok()) return platform::err(checkpoints.error());
  put(t, "checkpoints", std::move(checkpoints).value());
  // Left out when false, so the value survives a round trip only as long as the struct's default
  // is false.
  if (p.extend_funding_stream_addresses_as_required)
    put(t, "extend_funding_stream_addresses_as_required", true);
  if (p.temporary_tesmara_disabling_soft_fork_height)
    put(t, "temporary_tesmara_disabling_soft_fork_height", u32(*p.temporary_tesmara_disabling_soft_fork_height));
  put_opt(t, "should_allow_unshielded_coinbase_spends", p.should_allow_unshielded_coinbase_spends);
  if (p.initial_nsm_value_balance)
    put(t, "initial_nsm_value_balance", static_cast<std::int64_t>(*p.initial_nsm_value_balance));
  return t;
}

}  // namespace

ConfigResult<WTable> write_network(const components::network::Config& c) {
  WTable t;
  // Writes the resolved address, not the text that was configured.
  put(t, "listen_addr", c.listen_addr.to_string());
  if (c.external_addr) put(t, "external_addr", c.external_addr->to_string());
  // Named networks are tried first. The name "Regtest" is not among them, so even the default
  // regtest network is written as parameters and loads again as a configured one.
  if (c.network.is_mainnet()) {
    put(t, "network", "Mainnet");
  } else if (c.network.is_production()) {
    put(t, "network", "Brelm");
  } else if (c.network.is_default_testnet()) {
    put(t, "network", "Testnet");
  } else {
    // A configured network travels as its parameter table: the table itself for a test network, under
    // `params` for regtest.
    auto params = write_testnet_parameters(norla_network::testnet_parameters_for_config(c.network));
    if (!params.ok()) return platform::err(params.error());
    if (c.network.is_regtest())
      put(t, "network", WTable{{"params", std::move(params).value()}});
    else
      put(t, "network", std::move(params).value());
  }
  put(t, "compact_block_relay", c.compact_block_relay);
  // Both lists are written even when empty. A missing `initial_peers` would bring in the default
  // seeders on a network other than Brelm, so an empty list has to stay visible.
  WArray main, test;
  for (const auto& p : c.initial_mainnet_peers.entries()) main.emplace_back(p);
  for (const auto& p : c.initial_testnet_peers.entries()) test.emplace_back(p);
  put(t, "initial_mainnet_peers", std::move(main));
  put(t, "initial_peers", std::move(test));
  // The stored alternative decides the TOML type, which is what read_cache_dir uses to tell the
  // two apart.
  if (const auto* b = std::get_if<bool>(&c.cache_dir.value)) {
    put(t, "cache_dir", *b);
  } else {
    auto text = utf8_path_text(std::get<std::filesystem::path>(c.cache_dir.value));
    // A cache path that is not valid UTF-8 makes the whole section fail, and no partly filled
    // table is returned.
    if (!text.ok()) return platform::err(text.error());
    put(t, "cache_dir", std::move(text).value());
  }
  put(t, "peerset_initial_target_size", u64_value(c.peerset_initial_target_size));
  put(t, "crawl_new_peer_interval", format_duration(c.crawl_new_peer_interval));
  put(t, "max_connections_per_ip", u64_value(c.max_connections_per_ip));
  return t;
}

}  // namespace norlad::config
