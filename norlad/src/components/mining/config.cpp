/*
 * Converts the mining and health sections between TOML nodes and their config structs. Both
 * readers give read_record a field list, which ties a key to a struct member and a value reader,
 * together with a default-built struct for the starting values. The writers put the same keys back
 * and leave out optional values that are not set. Reader and writer have to agree on keys and
 * value forms, or a written section will not load again.
 */
#include "norlad/components/mining/config.hpp"

#include "config/sections.hpp"
#include "norlad/components/health/config.hpp"

namespace norlad::config {

namespace {

ConfigResult<std::optional<dravo_address::ParsedAddress>> read_miner_address(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  // Opens both the result and the optional inside it, so this relies on read_opt_string giving a
  // value whenever it succeeds.
  auto a = dravo_address::parse_encoded_address(**s);
  if (!a.ok()) return platform::err(message_error(a.error().message()));
  return std::optional<dravo_address::ParsedAddress>(std::move(a).value());
}

ConfigResult<std::optional<std::string>> read_extra_data(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  // Counts bytes, not characters. The 86 in the message is written out by hand and has to follow
  // the constant.
  if ((*s)->size() > components::mining::kMaxExtraCoinbaseData)
    return platform::err(message_error("extra_coinbase_data is " + std::to_string((*s)->size()) +
                                       " bytes, but the maximum is 86"));
  return s;
}

ConfigResult<std::int64_t> read_i64(const toml::node& n) {
  // TOML integers are signed 64-bit already, so no range check is needed.
  if (auto i = n.as_integer()) return i->get();
  return platform::err(invalid_type(n, "i64"));
}

}  // namespace

ConfigResult<components::mining::Config> read_mining(const toml::node& n) {
  using C = components::mining::Config;
  // Built once, on the first call, and shared by later ones.
  static const std::vector<Field<C>> fields = {
      field("miner_address", &C::miner_address, read_miner_address),
      field("extra_coinbase_data", &C::extra_coinbase_data, read_extra_data),
      field("miner_memo", &C::miner_memo, read_opt_string),
      field("internal_miner", &C::internal_miner, read_bool),
  };
  return read_record(n, "struct Config", fields, C{});
}

WTable write_mining(const components::mining::Config& c) {
  WTable t;
  if (c.miner_address) put(t, "miner_address", dravo_address::encode_parsed_address(*c.miner_address));
  put_opt(t, "extra_coinbase_data", c.extra_coinbase_data);
  put_opt(t, "miner_memo", c.miner_memo);
  put(t, "internal_miner", c.internal_miner);
  return t;
}

ConfigResult<components::health::Config> read_health(const toml::node& n) {
  using C = components::health::Config;
  static const std::vector<Field<C>> fields = {
      field("listen_addr", &C::listen_addr, read_opt_socket_addr),
      field("min_connected_peers", &C::min_connected_peers, read_u64),
      field("ready_max_blocks_behind", &C::ready_max_blocks_behind, read_i64),
      field("enforce_on_test_networks", &C::enforce_on_test_networks, read_bool),
      field("ready_max_tip_age", &C::ready_max_tip_age, read_duration),
  };
  return read_record(n, "struct Config", fields, C{});
}

WTable write_health(const components::health::Config& c) {
  WTable t;
  if (c.listen_addr) put(t, "listen_addr", c.listen_addr->to_string());
  put(t, "min_connected_peers", u64_value(c.min_connected_peers));
  put(t, "ready_max_blocks_behind", c.ready_max_blocks_behind);
  put(t, "enforce_on_test_networks", c.enforce_on_test_networks);
  // Written as text, which read_duration has to accept for the value to load again.
  put(t, "ready_max_tip_age", format_duration(c.ready_max_tip_age));
  return t;
}

}  // namespace norlad::config
