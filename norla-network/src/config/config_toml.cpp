/*
 * Converts the network section between TOML and its configuration types. Reading runs from text to
 * table, then key by key into a DConfig, which config_from_dconfig turns into the final Config.
 * The first bad value stops the reading and comes back as a ConfigError, and the key loops here
 * refuse names they do not know, so a misspelt setting cannot pass unnoticed. Writing starts from
 * a DConfig and uses spellings that the reader accepts, such as durations with units and regtest
 * parameters under their own key.
 */
#include "norla_network/config_toml.hpp"

#include <limits>

#include "norla_chain/serialization/dravo_serialize.hpp"

#include "config_error.hpp"

namespace norla_network {

namespace np = norla_chain::parameters;

namespace {

using config_detail::cfg;

ConfigError type_error(std::string_view key, std::string_view expected) {
  return cfg("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

template <class T>
platform::Result<T, ConfigError> get_int(const toml::node& n, std::string_view key) {
  auto v = n.value<std::int64_t>();
  // The type is checked as well as the value because toml++ may convert between types in value(),
  // for instance a whole float into an integer. Here 1.0 is refused where an integer is wanted.
  if (!n.is_integer() || !v) return platform::err(type_error(key, "an integer"));
  // The sign is tested before the cast, because -1 as a 64-bit unsigned number is the largest
  // value and would fit a 64-bit size type. Negative input is therefore refused for signed targets
  // too. With an 8-bit target, 255 passes and 256 is an error.
  if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<T>::max())
    return platform::err(cfg("invalid value " + std::to_string(*v) + " for `" + std::string(key) + "`"));
  return static_cast<T>(*v);
}

platform::Result<bool, ConfigError> get_bool(const toml::node& n, std::string_view key) {
  // The type check comes first so that the optional dereferenced below is known to hold a value.
  if (!n.is_boolean()) return platform::err(type_error(key, "a boolean"));
  return *n.value<bool>();
}

platform::Result<std::string, ConfigError> get_string(const toml::node& n, std::string_view key) {
  if (!n.is_string()) return platform::err(type_error(key, "a string"));
  return *n.value<std::string>();
}

platform::Result<PeerEntrySet, ConfigError> get_peers(const toml::node& n, std::string_view key) {
  const toml::array* arr = n.as_array();
  if (arr == nullptr) return platform::err(type_error(key, "a sequence"));
  PeerEntrySet out;
  for (const toml::node& e : *arr) {
    if (!e.is_string()) return platform::err(type_error(key, "a sequence of strings"));
    // The result of insert is ignored on purpose: a repeated entry is not an error and keeps its
    // first position.
    out.insert(*e.value<std::string>());
  }
  return out;
}

// Evaluates the expression once, returns its error from the enclosing function, or moves the value
// into decl. It expands to several statements without a block so that a variable declared in decl
// stays visible afterwards. For that reason it needs braces under an if, and two uses cannot share
// one line and scope, since the temporary is named after the line.
#define NET_TRY(decl, expr)                                  \
  auto NORLA_CONCAT_(cfg_try_, __LINE__) = (expr);           \
  if (!NORLA_CONCAT_(cfg_try_, __LINE__).ok())               \
    return platform::err(NORLA_CONCAT_(cfg_try_, __LINE__).error()); \
  decl = std::move(NORLA_CONCAT_(cfg_try_, __LINE__)).value()

platform::Result<std::array<std::uint8_t, 4>, ConfigError> get_magic(const toml::node& n) {
  // Four bytes, as an array of integers or a four-character string.
  std::array<std::uint8_t, 4> m{};
  if (n.is_string()) {
    const std::string s = *n.value<std::string>();
    // The length is counted in bytes, so four characters outside ASCII are too long.
    if (s.size() != 4) return platform::err(cfg("invalid length " + std::to_string(s.size()) + ", expected 4 bytes"));
    std::copy(s.begin(), s.end(), m.begin());
    return m;
  }
  const toml::array* arr = n.as_array();
  if (arr == nullptr || arr->size() != 4) return platform::err(type_error("network_magic", "an array of 4 bytes"));
  for (std::size_t i = 0; i < 4; ++i) {
    // Reading through the 8-bit form makes an element such as 256 or -1 an error instead of
    // letting it wrap.
    NET_TRY(const std::uint8_t b, get_int<std::uint8_t>((*arr)[i], "network_magic"));
    m[i] = b;
  }
  return m;
}

}  // namespace

// Adds up pairs of number and unit in milliseconds. "1m 30s" gives 60000 + 30000 = 90000 and
// returns 90 seconds. Spaces between pairs are optional, so "1m30s" gives the same result.
platform::Result<std::chrono::seconds, ConfigError> parse_duration(std::string_view text) {
  // The view is consumed from the front while parsing, so the full text is kept for the error
  // messages.
  const std::string original(text);
  auto bad = [&] { return platform::err(cfg("invalid duration \"" + original + "\"")); };
  std::uint64_t total_ms = 0;
  bool any = false;
  while (!text.empty()) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Trailing spaces end the loop here. Without this exit "5s " would reach the digit check with
    // nothing left and be refused.
    if (text.empty()) break;
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      if (n > 1'000'000'000'000ULL) return bad();
      n = n * 10 + static_cast<std::uint64_t>(text[digits] - '0');
      ++digits;
    }
    // Catches input that does not start with a digit, such as "-5s" or a unit on its own.
    if (digits == 0) return bad();
    text.remove_prefix(digits);
    std::size_t ulen = 0;
    while (ulen < text.size() && std::isalpha(static_cast<unsigned char>(text[ulen]))) ++ulen;
    // The unit must follow the digits directly. "30" and "30 s" both end here, and so does "1.5h",
    // because the dot is neither digit nor letter.
    if (ulen == 0) return platform::err(cfg("time unit needed, for example " + original + "sec or " + original + "ms"));
    const std::string_view unit = text.substr(0, ulen);
    text.remove_prefix(ulen);
    std::uint64_t mul;
    // Units are matched with their letter case, so "5S" is refused although "5s" is accepted.
    if (unit == "ms" || unit == "msec") mul = 1;
    else if (unit == "s" || unit == "sec" || unit == "secs" || unit == "second" || unit == "seconds") mul = 1000;
    else if (unit == "m" || unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes") mul = 60'000;
    else if (unit == "h" || unit == "hr" || unit == "hrs" || unit == "hour" || unit == "hours") mul = 3'600'000;
    else if (unit == "d" || unit == "day" || unit == "days") mul = 86'400'000;
    else return bad();
    total_ms += n * mul;
    any = true;
  }
  // Empty text or nothing but spaces is an error, not a duration of zero. Zero has to be written
  // with a unit, as in "0s".
  if (!any) return bad();
  // Whole seconds are returned and the rest is cut off: "1500ms" gives 1 and "999ms" gives 0.
  return std::chrono::seconds(total_ms / 1000);
}

// Splits from the largest unit down and leaves out units with a zero count. For 93784 seconds it
// takes 1 day, leaving 7384, then 2 hours, leaving 184, then 3 minutes and 4 seconds, which gives
// "1days 2h 3m 4s". parse_duration accepts these unit names.
std::string format_duration(std::chrono::seconds d) {
  std::uint64_t s = static_cast<std::uint64_t>(d.count());
  // Zero would skip every unit in the loop and yield empty text, which parse_duration refuses.
  if (s == 0) return "0s";
  std::string out;
  const std::pair<std::uint64_t, const char*> units[] = {{86400, "days"}, {3600, "h"}, {60, "m"}, {1, "s"}};
  for (auto [size, name] : units) {
    if (s < size) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(s / size) + name;
    s %= size;
  }
  return out;
}

// Walks the keys that are present, so a key missing from the table leaves its field as the default
// constructor set it. Nested values go to readers that belong to the chain parameters, and their
// errors are passed on unchanged.
platform::Result<DTestnetParameters, ConfigError> read_testnet_parameters(const toml::table& table) {
  DTestnetParameters p;
  for (const auto& [k, v] : table) {
    const std::string_view key = k.str();
    if (key == "network_name") {
      NET_TRY(p.network_name, get_string(v, key));
    } else if (key == "network_magic") {
      NET_TRY(p.network_magic, get_magic(v));
    } else if (key == "slow_start_interval") {
      NET_TRY(p.slow_start_interval, get_int<std::uint32_t>(v, key));
    } else if (key == "target_difficulty_limit") {
      NET_TRY(p.target_difficulty_limit, get_string(v, key));
    } else if (key == "disable_pow") {
      NET_TRY(p.disable_pow, get_bool(v, key));
    } else if (key == "genesis_hash") {
      NET_TRY(p.genesis_hash, get_string(v, key));
    } else if (key == "activation_heights") {
      NET_TRY(p.activation_heights, np::read_configured_activation_heights(v));
    } else if (key == "nsm_reissuance_height") {
      NET_TRY(p.nsm_reissuance_height, get_int<std::uint32_t>(v, key));
    } else if (key == "pre_nu6_funding_streams") {
      NET_TRY(p.pre_nu6_funding_streams, np::read_configured_funding_streams(v));
    } else if (key == "post_nu6_funding_streams") {
      NET_TRY(p.post_nu6_funding_streams, np::read_configured_funding_streams(v));
    } else if (key == "funding_streams") {
      const toml::array* arr = v.as_array();
      if (arr == nullptr) return platform::err(type_error(key, "a sequence"));
      // The list is built aside and stored once complete. An empty array therefore sets the field
      // to an empty list, which is not the same as leaving the key out.
      std::vector<np::ConfiguredFundingStreams> list;
      for (const toml::node& e : *arr) {
        NET_TRY(auto fs, np::read_configured_funding_streams(e));
        list.push_back(std::move(fs));
      }
      p.funding_streams = std::move(list);
    } else if (key == "pre_farrund_halving_interval") {
      NET_TRY(p.pre_farrund_halving_interval, get_int<std::uint32_t>(v, key));
    } else if (key == "lockbox_disbursements") {
      const toml::array* arr = v.as_array();
      if (arr == nullptr) return platform::err(type_error(key, "a sequence"));
      std::vector<np::ConfiguredLockboxDisbursement> list;
      for (const toml::node& e : *arr) {
        NET_TRY(auto d, np::read_configured_lockbox_disbursement(e));
        list.push_back(std::move(d));
      }
      p.lockbox_disbursements = std::move(list);
    } else if (key == "checkpoints") {
      NET_TRY(p.checkpoints, np::read_configured_checkpoints(v));
    } else if (key == "extend_funding_stream_addresses_as_required") {
      NET_TRY(p.extend_funding_stream_addresses_as_required, get_bool(v, key));
    } else if (key == "temporary_tesmara_disabling_soft_fork_height") {
      NET_TRY(p.temporary_tesmara_disabling_soft_fork_height, get_int<std::uint32_t>(v, key));
    } else if (key == "should_allow_unshielded_coinbase_spends") {
      NET_TRY(p.should_allow_unshielded_coinbase_spends, get_bool(v, key));
    } else if (key == "initial_nsm_value_balance") {
      // get_int refuses negative numbers even for this signed type, so the amount is zero or more.
      NET_TRY(const std::int64_t amount, get_int<std::int64_t>(v, key));
      p.initial_nsm_value_balance = np::Amount{amount};
    } else {
      return platform::err(cfg("unknown field `" + std::string(key) + "` in testnet_parameters"));
    }
  }
  return p;
}

namespace {

// Tells three forms apart: a string names a network, a table with `params` describes a regtest
// network, and any other table is itself a set of testnet parameters. An empty table therefore
// means testnet parameters with nothing set.
platform::Result<DNetwork, ConfigError> read_network_value(const toml::node& v) {
  DNetwork out;
  if (v.is_string()) {
    const std::string s = *v.value<std::string>();
    std::string lower;
    // The name is matched in lower case, while the error message quotes it as it was written.
    for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "mainnet") out.value = DNetwork::Name::Mainnet;
    else if (lower == "testnet") out.value = DNetwork::Name::Testnet;
    else if (lower == "regtest") out.value = DNetwork::Name::Regtest;
    else if (lower == "brelm") out.value = DNetwork::Name::Brelm;
    else return platform::err(cfg("Invalid network: " + s));
    return out;
  }
  const toml::table* t = v.as_table();
  if (t == nullptr) return platform::err(type_error("network", "a network name or a parameter table"));
  // The presence of `params` alone selects regtest. The bare parameter table has no field of that
  // name, so the two table forms cannot be confused.
  if (const toml::node* params = t->get("params")) {
    // The regtest form: { params = {...}, regtest = <ignored bool> }.
    for (const auto& [k, val] : *t) {
      if (k.str() == "params") continue;
      // A `regtest` value of another type does not match here and is reported as an unknown field.
      if (k.str() == "regtest" && val.is_boolean()) continue;
      return platform::err(cfg("unknown field `" + std::string(k.str()) + "` in network"));
    }
    const toml::table* pt = params->as_table();
    if (pt == nullptr) return platform::err(type_error("params", "a table"));
    NET_TRY(auto p, read_testnet_parameters(*pt));
    out.value = DNetwork::Regtest{std::move(p)};
    return out;
  }
  NET_TRY(auto p, read_testnet_parameters(*t));
  out.value = std::move(p);
  return out;
}

}  // namespace

// Checks the shape of the section and the ranges of its numbers, but keeps the listen and external
// addresses as text. Settings that are absent keep the defaults of DConfig.
platform::Result<DConfig, ConfigError> read_dconfig(const toml::table& section) {
  DConfig d;
  for (const auto& [k, v] : section) {
    const std::string_view key = k.str();
    if (key == "listen_addr") {
      NET_TRY(d.listen_addr, get_string(v, key));
    } else if (key == "external_addr") {
      NET_TRY(d.external_addr, get_string(v, key));
    } else if (key == "network") {
      NET_TRY(d.network, read_network_value(v));
    } else if (key == "compact_block_relay") {
      NET_TRY(d.compact_block_relay, get_bool(v, key));
    } else if (key == "testnet_parameters") {
      const toml::table* t = v.as_table();
      if (t == nullptr) return platform::err(type_error(key, "a table"));
      NET_TRY(d.testnet_parameters, read_testnet_parameters(*t));
    } else if (key == "initial_mainnet_peers") {
      NET_TRY(d.initial_mainnet_peers, get_peers(v, key));
    } else if (key == "initial_testnet_peers" || key == "initial_peers") {
      // Both spellings fill the same field and the lists are not merged. toml++ keeps its tables
      // sorted by key, so if both are present `initial_testnet_peers` is read last and replaces
      // the other.
      NET_TRY(d.initial_testnet_peers, get_peers(v, key));
    } else if (key == "cache_dir") {
      if (v.is_boolean()) d.cache_dir = CacheDir::enabled(*v.value<bool>());
      else if (v.is_string()) d.cache_dir = CacheDir::custom(*v.value<std::string>());
      else return platform::err(type_error(key, "a boolean or a path"));
    } else if (key == "peerset_initial_target_size") {
      NET_TRY(d.peerset_initial_target_size, get_int<std::size_t>(v, key));
    } else if (key == "crawl_new_peer_interval" || key == "new_peer_interval") {
      // A bare number has no unit, so it is refused with a message that asks for a duration.
      // get_string would refuse it too, but would ask for a string.
      if (v.is_integer()) {
        return platform::err(cfg("invalid type: integer `" + std::to_string(*v.value<std::int64_t>()) +
                                 "`, expected a duration"));
      } else {
        NET_TRY(const std::string s, get_string(v, key));
        NET_TRY(d.crawl_new_peer_interval, parse_duration(s));
      }
    } else if (key == "max_connections_per_ip") {
      NET_TRY(d.max_connections_per_ip, get_int<std::size_t>(v, key));
    } else {
      return platform::err(cfg("unknown field `" + std::string(key) + "` in network"));
    }
  }
  // A parameter table under `network` carries the parameters itself; a separate table is then ignored.
  if (!std::holds_alternative<DNetwork::Name>(d.network.value)) d.testnet_parameters.reset();
  return d;
}

platform::Result<Config, ConfigError> read_network_section(const toml::table& section, ConfigWarnings* warnings) {
  NET_TRY(auto d, read_dconfig(section));
  return config_from_dconfig(std::move(d), warnings);
}

platform::Result<Config, ConfigError> parse_network_config(std::string_view toml_text, ConfigWarnings* warnings) {
  toml::table root;
  // Syntax errors arrive as exceptions and are turned into the same error type as the other
  // failures, so callers have one path to handle. The description is kept without the position in
  // the text.
  try {
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return platform::err(cfg(std::string(e.description())));
  }
  const toml::node* net = root.get("network");
  // Without a network section the defaults still go through the normal conversion, so they are
  // treated like settings that were written out.
  if (net == nullptr) return config_from_dconfig(DConfig{}, warnings);
  const toml::table* t = net->as_table();
  if (t == nullptr) return platform::err(type_error("network", "a table"));
  return read_network_section(*t, warnings);
}

namespace {

// Fields that are unset are left out of the table, since TOML has no null value and the reader
// takes an absent key as unset.
toml::table write_testnet_parameters(const DTestnetParameters& p) {
  toml::table t;
  if (p.network_name) t.insert("network_name", *p.network_name);
  if (p.network_magic) {
    toml::array m;
    // Written as numbers, the array form that get_magic reads. The cast gives TOML its signed
    // 64-bit integer.
    for (std::uint8_t b : *p.network_magic) m.push_back(static_cast<std::int64_t>(b));
    t.insert("network_magic", std::move(m));
  }
  if (p.slow_start_interval) t.insert("slow_start_interval", static_cast<std::int64_t>(*p.slow_start_interval));
  if (p.target_difficulty_limit) t.insert("target_difficulty_limit", *p.target_difficulty_limit);
  if (p.disable_pow) t.insert("disable_pow", *p.disable_pow);
  if (p.genesis_hash) t.insert("genesis_hash", *p.genesis_hash);
  if (p.activation_heights) {
    toml::table h;
    // The heights and their key names are parallel arrays: entry i of one belongs to entry i of
    // the other, so both must keep the same order. Upgrades without a height are skipped.
    for (std::size_t i = 0; i < np::kConfiguredActivationHeightKeys.size(); ++i)
      if (const auto& v = p.activation_heights->heights[i])
        h.insert(np::kConfiguredActivationHeightKeys[i], static_cast<std::int64_t>(*v));
    t.insert("activation_heights", std::move(h));
  }
  if (p.nsm_reissuance_height) t.insert("nsm_reissuance_height", static_cast<std::int64_t>(*p.nsm_reissuance_height));
  if (p.pre_farrund_halving_interval)
    t.insert("pre_farrund_halving_interval", static_cast<std::int64_t>(*p.pre_farrund_halving_interval));
  if (p.temporary_tesmara_disabling_soft_fork_height)
    t.insert("temporary_tesmara_disabling_soft_fork_height",
             static_cast<std::int64_t>(*p.temporary_tesmara_disabling_soft_fork_height));
  if (p.should_allow_unshielded_coinbase_spends)
    t.insert("should_allow_unshielded_coinbase_spends", *p.should_allow_unshielded_coinbase_spends);
  if (p.initial_nsm_value_balance)
    t.insert("initial_nsm_value_balance", static_cast<std::int64_t>(*p.initial_nsm_value_balance));
  return t;
}

toml::array peers_array(const PeerEntrySet& s) {
  toml::array a;
  for (const auto& e : s) a.push_back(e);
  return a;
}

}  // namespace

toml::table write_dconfig(const DConfig& d) {
  toml::table t;
  t.insert("listen_addr", d.listen_addr);
  if (d.external_addr) t.insert("external_addr", *d.external_addr);
  if (const auto* name = std::get_if<DNetwork::Name>(&d.network.value)) {
    // Indexed by the numeric value of the enumerator, so the order must match DNetwork::Name. The
    // capital letters do no harm, because the reader compares names in lower case.
    static const char* const names[] = {"Mainnet", "Testnet", "Regtest", "Brelm"};
    t.insert("network", names[static_cast<int>(*name)]);
  } else if (const auto* p = std::get_if<DTestnetParameters>(&d.network.value)) {
    t.insert("network", write_testnet_parameters(*p));
  } else {
    // The extra `params` level is what marks the table as regtest. Written without it, the same
    // parameters would be read back as a testnet.
    toml::table r;
    r.insert("params", write_testnet_parameters(std::get<DNetwork::Regtest>(d.network.value).params));
    t.insert("network", std::move(r));
  }
  t.insert("compact_block_relay", d.compact_block_relay);
  t.insert("initial_mainnet_peers", peers_array(d.initial_mainnet_peers));
  // Uses the shorter of the two key names that read_dconfig accepts for this list.
  t.insert("initial_peers", peers_array(d.initial_testnet_peers));
  if (const bool* b = std::get_if<bool>(&d.cache_dir.value)) t.insert("cache_dir", *b);
  else t.insert("cache_dir", std::get<std::filesystem::path>(d.cache_dir.value).string());
  t.insert("peerset_initial_target_size", static_cast<std::int64_t>(d.peerset_initial_target_size));
  // Has to be text with units, because the reader refuses a plain integer for this key.
  t.insert("crawl_new_peer_interval", format_duration(d.crawl_new_peer_interval));
  t.insert("max_connections_per_ip", static_cast<std::int64_t>(d.max_connections_per_ip));
  return t;
}

}  // namespace norla_network
