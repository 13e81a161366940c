#pragma once
// The node's configuration: twelve sections assembled once at start-up from the built-in defaults,
// an optional TOML file and the `<PREFIX>_<SECTION>__<KEY>` environment variables (in rising order
// of precedence).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norlad/components/consensus/config.hpp"
#include "norlad/components/dravod_compat/config.hpp"
#include "norlad/components/health/config.hpp"
#include "norlad/components/mempool/config.hpp"
#include "norlad/components/metrics/config.hpp"
#include "norlad/components/mining/config.hpp"
#include "norlad/components/network/config.hpp"
#include "norlad/components/notify/config.hpp"
#include "norlad/components/rpc/config.hpp"
#include "norlad/components/state/config.hpp"
#include "norlad/components/sync/config.hpp"
#include "norlad/components/tracing/config.hpp"
#include "norlad/config/values.hpp"

namespace norlad::config {

struct NorladConfig {
  components::consensus::Config consensus;
  components::metrics::Config metrics;
  components::network::Config network = components::network::node_default();
  components::state::Config state = components::state::Config::defaults();
  components::tracing::Config tracing;
  components::sync::Config sync;
  components::mempool::Config mempool;
  components::notify::Config notify;
  components::rpc::Config rpc = components::rpc::Config::defaults();
  components::mining::Config mining;
  components::health::Config health;
  components::dravod_compat::Config dravod_compat;

  // Reads the file at `path` (or `path` with ".toml" added) when given, then the process
  // environment's variables starting with `prefix` and one underscore. Writes and logs nothing.
  [[nodiscard]] static ConfigResult<NorladConfig> load(const std::optional<std::filesystem::path>& path,
                                                       std::string_view prefix);
  // The same, with the environment given as name/value pairs in their process order.
  [[nodiscard]] static ConfigResult<NorladConfig> load_with_env(
      const std::optional<std::filesystem::path>& path, std::string_view prefix,
      const std::vector<std::pair<std::string, std::string>>& environment);
  // Reads a TOML document held in memory; `origin` names it in messages.
  [[nodiscard]] static ConfigResult<NorladConfig> from_toml(std::string_view text, std::string_view origin,
                                                            std::string_view prefix = "NORLA",
                                                            const std::vector<std::pair<std::string, std::string>>& environment = {});

  // The configuration as a TOML document: one table per section in the order above, keys in each
  // section's order, absent optional values left out.
  [[nodiscard]] ConfigResult<std::string> to_toml() const;
  // "NorladConfig { consensus: { ... }, ... }": every section with every key as written, secrets shown as
  // "[REDACTED]".
  std::string debug() const;

  friend bool operator==(const NorladConfig& a, const NorladConfig& b);
};

// The environment variables of the process, in their order.
std::vector<std::pair<std::string, std::string>> process_environment();

}  // namespace norlad::config
