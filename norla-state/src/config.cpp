/*
 * Builds the state settings, answers questions that follow from them and removes database
 * directories left by older major versions. The cleanup takes the current database path from
 * state_db_path, climbs to the directory of its kind and compares the version directories there
 * with the current major. It runs on a thread of its own. Ephemeral settings bypass the cleanup,
 * the backup path and the disk version lookup, because their database does not live in the cache
 * directory.
 */
#include "norla_state/config.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "norla_chain/common/cache_dir.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state {

namespace fs = std::filesystem;

Config Config::with_default_cache_dir() {
  Config c;
  c.cache_dir = norla_chain::common::default_cache_dir();
  return c;
}

Config state_config_default() { return Config::with_default_cache_dir(); }

Config state_config_ephemeral() {
  Config c = state_config_default();
  c.ephemeral = true;
  return c;
}

std::string Config::debug() const {
  auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  std::string out = "Config { cache_dir: \"" + cache_dir.string() + "\", ephemeral: " + b(ephemeral) +
                    ", should_backup_non_finalized_state: " + b(should_backup_non_finalized_state) +
                    ", delete_old_database: " + b(delete_old_database) + ", debug_stop_at_height: ";
  out += debug_stop_at_height ? "Some(" + std::to_string(debug_stop_at_height->value) + ")" : std::string("None");
  out += ", debug_validity_check_interval: ";
  out += debug_validity_check_interval ? "Some(" + std::to_string(debug_validity_check_interval->count()) + "ns)"
                                       : std::string("None");
  out += ", debug_skip_non_finalized_state_backup_task: " + b(debug_skip_non_finalized_state_backup_task) + " }";
  return out;
}

const std::regex& lock_file_pattern() {
  static const std::regex LOCK_FILE_PATTERN = [] {
    try {
      return std::regex("is locked by another process");
    } catch (const std::regex_error&) {
      platform::panic("regex is valid");
    }
  }();
  return LOCK_FILE_PATTERN;
}

// Matches the phrase anywhere in the text, including the longer panic message that open_failed
// builds for a lock held by another process. The wording there and in the pattern must change
// together.
bool is_lock_file_error(std::string_view message) {
  return std::regex_search(message.begin(), message.end(), lock_file_pattern());
}

// Computes the path without creating it. It contains no version number, so a new database major
// finds the same backup directory.
std::optional<fs::path> non_finalized_backup_dir(const Config& config, const norla_chain::parameters::Network& network) {
  if (config.ephemeral || !config.should_backup_non_finalized_state) return std::nullopt;
  return config.cache_dir / "non_finalized_state" / norla_chain::parameters::network_unique_name(network);
}

platform::Result<std::optional<platform::SemVer>, service::finalized_state::VersionFileError> state_disk_format_version(
    const Config& config, const norla_chain::parameters::Network& network) {
  return service::finalized_state::read_disk_format_version(config, STATE_DATABASE_KIND_NAME,
                                                            STATE_DATABASE_MAJOR_VERSION, network);
}

namespace {

// "v" followed by an unsigned 64-bit decimal number (one optional leading '+').
std::optional<std::uint64_t> parse_version_dir(std::string_view name) {
  if (name.size() < 2 || name[0] != 'v') return std::nullopt;
  name.remove_prefix(1);
  // from_chars takes no leading '+', so one is dropped here; "v+" then leaves an empty name and is
  // refused.
  if (name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  // Both tests are needed: an overflowing number sets ec, while "v25x" yields 25 without an error
  // and is caught only because ptr stops at the x.
  if (ec != std::errc() || ptr != name.data() + name.size()) return std::nullopt;
  return v;
}

// Compares whole components, so /data/cache2 does not count as inside /data/cache, as it would in
// a plain string comparison. Equal paths count as inside.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

void delete_outdated_databases(const Config& config, std::string_view db_kind, std::uint64_t major,
                               const norla_chain::parameters::Network& network) {
  // Must come before state_db_path, which creates a temporary directory when the settings are
  // ephemeral.
  if (config.ephemeral || !config.delete_old_database) return;
  platform::log::info(kConfigTarget, "checking for old database versions", {{"db_kind", db_kind}});

  fs::path db_path = service::finalized_state::state_db_path(config, db_kind, major, network);
  const std::string version_text = "v" + std::to_string(major);
  // The checks on the network, version and kind names confirm the expected layout at each step up.
  // A changed layout then panics instead of letting the deletion below scan another directory.
  if (db_path.filename() != norla_chain::parameters::network_unique_name(network))
    platform::panic("unexpected database network path structure");
  if (!db_path.has_parent_path()) platform::panic("assertion failed: db_path.pop()");
  db_path = db_path.parent_path();
  if (db_path.filename() != version_text) platform::panic("unexpected database version path structure");
  if (!db_path.has_parent_path()) platform::panic("assertion failed: db_path.pop()");
  db_path = db_path.parent_path();
  if (db_path.filename() != std::string(db_kind)) platform::panic("unexpected database kind path structure");

  std::error_code ec;
  fs::directory_iterator it(db_path, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code type_ec;
    // The type without following symbolic links: a link to a directory is not a version directory.
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    const auto name = entry.path().filename().string();
    const auto version = parse_version_dir(name);
    if (!version || *version >= major) continue;
    // A directory is also kept when the major after it is listed, because
    // reuse_previous_state_cache can move a database from one major to the next. If 27 is listed,
    // v26 stays, since 26 + 1 = 27. The sum cannot wrap, as the version is below major here.
    if (std::find(std::begin(REUSABLE_MAJOR_VERSIONS), std::end(REUSABLE_MAJOR_VERSIONS), *version + 1) !=
        std::end(REUSABLE_MAJOR_VERSIONS))
      continue;
    std::error_code c1;
    std::error_code c2;
    const auto cache = fs::canonical(config.cache_dir, c1);
    const auto victim = fs::canonical(entry.path(), c2);
    if (c1 || c2) continue;
    // The entry is no link itself, but a directory above it may be one, so the resolved paths are
    // compared.
    if (!starts_with_path(victim, cache)) {
      platform::log::info(kConfigTarget, "skipped cleanup of outdated state directory: state is outside cache directory",
                          {{"skipped_path", victim.string()}, {"cache_path", cache.string()}});
      continue;
    }
    std::error_code rm;
    // Removes the version directory with the databases of all networks in it. A failure moves on
    // to the next entry without a log line.
    fs::remove_all(victim, rm);
    if (rm) continue;
    platform::log::info(kConfigTarget, "deleted outdated " + std::string(db_kind) + " database directory",
                        {{"deleted_db", victim.string()}});
  }
}

void old_database_cleanup_task(const Config& config, const norla_chain::parameters::Network& network) {
  delete_outdated_databases(config, STATE_DATABASE_KIND_NAME, STATE_DATABASE_MAJOR_VERSION, network);
  platform::log::info(kConfigTarget, "finished old database version cleanup task");
}

// The lambda copies config and network, as the thread may outlive the caller's references.
// Destroying a future obtained from std::async waits for its task, so a caller that drops the
// result blocks until the cleanup ends.
std::future<void> spawn_old_database_cleanup(const Config& config, const norla_chain::parameters::Network& network) {
  // The pass logs inside the span current where it was started.
  return std::async(std::launch::async,
                    platform::log::in_current_span([config, network] { old_database_cleanup_task(config, network); }));
}

}  // namespace norla_state
