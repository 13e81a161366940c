#pragma once
// The state section of the node configuration, as the state database and the finalized state read it.
#include <chrono>
#include <filesystem>
#include <optional>

#include "norla_chain/block/hash.hpp"

namespace norla_state {

struct Config {
  // Base directory of every state database. Default: the node's cache directory.
  std::filesystem::path cache_dir;
  // A temporary database, deleted at shutdown. Default: false.
  bool ephemeral = false;
  // The finalized state stops the node once this height is committed. Default: none.
  std::optional<norla_chain::block::Height> debug_stop_at_height;
  // When set, the format check of new blocks repeats at this interval. Default: none.
  std::optional<std::chrono::nanoseconds> debug_validity_check_interval;

  // The default configuration, with the cache directory of the node.
  static Config with_default_cache_dir();
};

}  // namespace norla_state
