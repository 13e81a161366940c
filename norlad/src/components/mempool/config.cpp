/*
 * Converts the mempool settings between their TOML form and the Config struct. read_mempool goes
 * through a table that pairs each key with a member and a reader, and write_mempool puts the same
 * keys back. A new setting has to be added to both, or it will not survive a round trip.
 */
#include "norlad/components/mempool/config.hpp"

#include "config/sections.hpp"

namespace norlad::components::mempool {

}  // namespace norlad::components::mempool

namespace norlad::config {

using components::mempool::ShieldedPool;

namespace {

// Wraps a value that is present; a bad number passes on the error from read_u32.
ConfigResult<std::optional<std::uint32_t>> read_opt_u32(const toml::node& n) {
  auto v = read_u32(n);
  if (!v.ok()) return platform::err(v.error());
  return std::optional<std::uint32_t>(*v);
}

// Names must match exactly, including case. A new pool has to join both the loop and the list of
// names in the error.
ConfigResult<ShieldedPool> read_pool(const toml::node& n) {
  const auto* s = n.as_string();
  if (!s) return platform::err(invalid_type(n, "enum ShieldedPool"));
  for (auto p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel})
    if (s->get() == components::mempool::shielded_pool_name(p)) return p;
  return platform::err(unknown_variant(s->get(), {"velmont", "tesmara", "harvenel"}));
}

ConfigResult<std::vector<ShieldedPool>> read_pools(const toml::node& n) {
  return read_list<ShieldedPool>(n, read_pool);
}

}  // namespace

ConfigResult<std::optional<std::uint32_t>> read_optional_u32(const toml::node& n) { return read_opt_u32(n); }

ConfigResult<components::mempool::Config> read_mempool(const toml::node& n) {
  using C = components::mempool::Config;
  // Static, so the table is built once, on the first call.
  static const std::vector<Field<C>> fields = {
      field("tx_cost_limit", &C::tx_cost_limit, read_u64),
      field("eviction_memory_time", &C::eviction_memory_time, read_duration),
      field("debug_enable_at_height", &C::debug_enable_at_height, read_opt_u32),
      field("max_datacarrier_bytes", &C::max_datacarrier_bytes, read_opt_u32),
      field("reject_shielded_pools", &C::reject_shielded_pools, read_pools),
  };
  return read_record(n, "struct Config", fields, C{});
}

WTable write_mempool(const components::mempool::Config& c) {
  WTable t;
  put(t, "tx_cost_limit", u64_value(c.tx_cost_limit));
  put(t, "eviction_memory_time", format_duration(c.eviction_memory_time));
  // An unset option is left out, as TOML has no null value to stand for it. The cast is lossless,
  // since int64 holds every uint32.
  if (c.debug_enable_at_height) put(t, "debug_enable_at_height", static_cast<std::int64_t>(*c.debug_enable_at_height));
  if (c.max_datacarrier_bytes) put(t, "max_datacarrier_bytes", static_cast<std::int64_t>(*c.max_datacarrier_bytes));
  WArray pools;
  for (auto p : c.reject_shielded_pools) pools.emplace_back(std::string(components::mempool::shielded_pool_name(p)));
  put(t, "reject_shielded_pools", std::move(pools));
  return t;
}

}  // namespace norlad::config
