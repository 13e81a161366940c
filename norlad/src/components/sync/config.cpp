/*
 * Reads and writes the sync and consensus settings, each through a static field table filled over
 * default values. The readers return the first error they get as a config error, and the writers
 * build a table with the keys the readers know.
 */
#include "norlad/components/sync/config.hpp"

#include "config/sections.hpp"

namespace norlad::config {

ConfigResult<components::sync::Config> read_sync(const toml::node& n) {
  using C = components::sync::Config;
  // The names in braces belong to the reading side only: write_sync writes the first name of each
  // row, so a config that is read and written again ends up with those.
  static const std::vector<Field<C>> fields = {
      field("download_concurrency_limit", &C::download_concurrency_limit, read_u64, {"max_concurrent_block_requests"}),
      field("checkpoint_verify_concurrency_limit", &C::checkpoint_verify_concurrency_limit, read_u64,
            {"lookahead_limit"}),
      field("full_verify_concurrency_limit", &C::full_verify_concurrency_limit, read_u64),
      field("parallel_cpu_threads", &C::parallel_cpu_threads, read_u64),
  };
  return read_record(n, "struct Config", fields, C{});
}

WTable write_sync(const components::sync::Config& c) {
  WTable t;
  // Goes through u64_value because an unsigned 64-bit limit can be larger than TOML's signed
  // integers.
  put(t, "download_concurrency_limit", u64_value(c.download_concurrency_limit));
  put(t, "checkpoint_verify_concurrency_limit", u64_value(c.checkpoint_verify_concurrency_limit));
  put(t, "full_verify_concurrency_limit", u64_value(c.full_verify_concurrency_limit));
  put(t, "parallel_cpu_threads", u64_value(c.parallel_cpu_threads));
  return t;
}

// ---- [consensus] ----

namespace {
// The form as written: the legacy preload switch is read (it must be a boolean) and dropped.
struct InnerConfig {
  bool checkpoint_sync = true;
  bool debug_skip_parameter_preload = false;
};
}  // namespace

// Parses into InnerConfig first, so a wrongly typed legacy switch is still an error although its
// value goes no further.
ConfigResult<components::consensus::Config> read_consensus(const toml::node& n) {
  static const std::vector<Field<InnerConfig>> fields = {
      field("checkpoint_sync", &InnerConfig::checkpoint_sync, read_bool),
      field("debug_skip_parameter_preload", &InnerConfig::debug_skip_parameter_preload, read_bool),
  };
  auto r = read_record(n, "struct InnerConfig", fields, InnerConfig{});
  if (!r.ok()) return platform::err(r.error());
  return components::consensus::Config{r->checkpoint_sync};
}

// The legacy switch is not written, so it disappears when a config is read and saved.
WTable write_consensus(const components::consensus::Config& c) {
  WTable t;
  put(t, "checkpoint_sync", c.checkpoint_sync);
  return t;
}

}  // namespace norlad::config
