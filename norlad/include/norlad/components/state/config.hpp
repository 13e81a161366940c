#pragma once
// The [state] section as the node reads it. The state database takes its own part of it.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "norla_state/config.hpp"
#include "norlad/config/values.hpp"

namespace norlad::components::state {

struct Config {
  std::filesystem::path cache_dir;  // default: the node's cache directory
  bool ephemeral = false;
  bool should_backup_non_finalized_state = true;
  bool delete_old_database = true;
  std::optional<std::uint32_t> debug_stop_at_height;
  std::optional<config::Duration> debug_validity_check_interval;
  bool debug_skip_non_finalized_state_backup_task = false;

  static Config defaults();
  // The part the state database reads.
  norla_state::Config state_config() const;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::state
