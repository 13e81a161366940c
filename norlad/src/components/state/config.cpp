/*
 * Carries the state settings between the config file, the node's own Config and the state
 * library's Config. Reading starts from the defaults and goes through a table of fields; writing
 * puts the same keys back, and state_config copies the values into the library's type. A new
 * setting therefore has to be added to the table, to write_state and to state_config.
 */
#include "norlad/components/state/config.hpp"

#include "config/sections.hpp"

namespace norlad::components::state {

// Only the cache directory is taken from the state library; the other members keep their own
// initial values.
Config Config::defaults() {
  Config c;
  c.cache_dir = norla_state::Config::with_default_cache_dir().cache_dir;
  return c;
}

norla_state::Config Config::state_config() const {
  norla_state::Config s;
  s.cache_dir = cache_dir;
  s.ephemeral = ephemeral;
  s.should_backup_non_finalized_state = should_backup_non_finalized_state;
  s.delete_old_database = delete_old_database;
  s.debug_skip_non_finalized_state_backup_task = debug_skip_non_finalized_state_backup_task;
  // The height is wrapped only when set, so an unset stop height leaves the library's own default
  // in place.
  if (debug_stop_at_height) s.debug_stop_at_height = norla_chain::block::Height(*debug_stop_at_height);
  s.debug_validity_check_interval = debug_validity_check_interval;
  return s;
}

}  // namespace norlad::components::state

namespace norlad::config {

namespace {
// An empty text (an environment override set to nothing included) leaves the interval unset.
ConfigResult<std::optional<Duration>> read_opt_duration(const toml::node& n) {
  // The empty text has to be caught before read_duration sees it. A node that is not text falls
  // through, so its error comes from read_duration.
  if (auto s = read_opt_string(n); s.ok() && *s && (*s)->empty()) return std::optional<Duration>();
  auto d = read_duration(n);
  if (!d.ok()) return platform::err(d.error());
  return std::optional<Duration>(*d);
}
ConfigResult<std::filesystem::path> read_path(const toml::node& n) {
  auto s = read_string(n);
  if (!s.ok()) return platform::err(s.error());
  return std::filesystem::path(*s);
}
}  // namespace

ConfigResult<components::state::Config> read_state(const toml::node& n) {
  using C = components::state::Config;
  // Built once, on the first call, and shared by later ones.
  static const std::vector<Field<C>> fields = {
      field("cache_dir", &C::cache_dir, read_path),
      field("ephemeral", &C::ephemeral, read_bool),
      field("should_backup_non_finalized_state", &C::should_backup_non_finalized_state, read_bool),
      field("delete_old_database", &C::delete_old_database, read_bool),
      field("debug_stop_at_height", &C::debug_stop_at_height, read_optional_u32),
      field("debug_validity_check_interval", &C::debug_validity_check_interval, read_opt_duration),
      field("debug_skip_non_finalized_state_backup_task", &C::debug_skip_non_finalized_state_backup_task, read_bool),
  };
  return read_record(n, "struct Config", fields, C::defaults());
}

WTable write_state(const components::state::Config& c) {
  WTable t;
  put(t, "cache_dir", path_text(c.cache_dir));
  put(t, "ephemeral", c.ephemeral);
  put(t, "should_backup_non_finalized_state", c.should_backup_non_finalized_state);
  put(t, "delete_old_database", c.delete_old_database);
  // An unset optional leaves its key out, so reading the table back gives unset again. The height
  // is widened to the signed 64-bit integer that TOML uses.
  if (c.debug_stop_at_height) put(t, "debug_stop_at_height", static_cast<std::int64_t>(*c.debug_stop_at_height));
  if (c.debug_validity_check_interval)
    put(t, "debug_validity_check_interval", format_duration(*c.debug_validity_check_interval));
  put(t, "debug_skip_non_finalized_state_backup_task", c.debug_skip_non_finalized_state_backup_task);
  return t;
}

}  // namespace norlad::config
