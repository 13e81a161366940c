#pragma once
// The state section of the node configuration, the state's on-disk paths, and the cleanup of state
// databases of older format versions.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_state/service/finalized_state/disk_db/version_file_error.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace norla_state {

struct Config {
  // Base directory of every state database. Default: the node's cache directory.
  std::filesystem::path cache_dir;
  // A temporary database, deleted at shutdown. Default: false.
  bool ephemeral = false;
  // Keep an on-disk backup of the non-finalized blocks. Default: true.
  bool should_backup_non_finalized_state = true;
  // Delete state databases of older, unusable format versions at start-up. Default: true.
  bool delete_old_database = true;
  // The finalized state stops the node once this height is committed. Default: none.
  std::optional<norla_chain::block::Height> debug_stop_at_height;
  // When set, the format check of new blocks repeats at this interval. Default: none.
  std::optional<std::chrono::nanoseconds> debug_validity_check_interval;
  // The block write task writes the backup itself instead of a background task. Default: false.
  bool debug_skip_non_finalized_state_backup_task = false;

  // The default configuration, with the cache directory of the node.
  static Config with_default_cache_dir();
  // Config { cache_dir: "...", ephemeral: false, ... }, the fields in declaration order.
  std::string debug() const;
};

// The section's defaults (as `Config::with_default_cache_dir`), and the same with `ephemeral` set: a
// throw-away state in a temporary directory.
Config state_config_default();
Config state_config_ephemeral();

inline constexpr const char* kConfigTarget = "norla_state::config";
// The running major version of the state database format (its paths carry only the major).
inline constexpr std::uint64_t STATE_DATABASE_MAJOR_VERSION = 29;
inline constexpr std::string_view STATE_DATABASE_KIND_NAME = "state";
// Major versions whose database can be taken over from the directory of the version before them; the
// cleanup keeps those previous directories.
inline constexpr std::uint64_t REUSABLE_MAJOR_VERSIONS[] = {26, 27, 28, 29};

// Recognises the failure message of a state database that another process holds ("is locked by another
// process"); compiled once.
const std::regex& lock_file_pattern();
// An unanchored search of `message` for the pattern.
bool is_lock_file_error(std::string_view message);

// `cache_dir`/non_finalized_state/<network unique name>; none for an ephemeral state or without backups.
std::optional<std::filesystem::path> non_finalized_backup_dir(const Config& config,
                                                              const norla_chain::parameters::Network& network);

// The format version recorded on disk for the running major version of the state database; none for an
// ephemeral configuration or when no database exists.
[[nodiscard]] platform::Result<std::optional<platform::SemVer>, service::finalized_state::VersionFileError>
state_disk_format_version(
    const Config& config, const norla_chain::parameters::Network& network);

// One cleanup pass on the calling thread: deletes `cache_dir`/<kind>/vN for N below `major` that no reusable
// version takes over, only inside the cache directory, never following symbolic links.
void delete_outdated_databases(const Config& config, std::string_view db_kind, std::uint64_t major,
                               const norla_chain::parameters::Network& network);

// The body of the start-up cleanup task: one pass for the state database, then the completion message.
void old_database_cleanup_task(const Config& config, const norla_chain::parameters::Network& network);

// Runs the cleanup task on its own thread; the future carries its end or its panic.
std::future<void> spawn_old_database_cleanup(const Config& config, const norla_chain::parameters::Network& network);

}  // namespace norla_state
