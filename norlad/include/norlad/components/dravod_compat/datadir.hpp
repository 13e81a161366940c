#pragma once
// The legacy node's data directory and its dravo.conf: found the way the legacy node itself finds them
// (-datadir= / -conf= in the extra arguments), created when missing, and never rewritten once present.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norlad/components/dravod_compat/datadir_error.hpp"
#include "platform/result.hpp"

namespace norlad::components::dravod_compat::datadir {

inline constexpr std::string_view kLogTarget = "norlad::components::dravod_compat::datadir";

// The comment-only configuration written when none exists (281 bytes).
extern const std::string_view kSidecarConf;

struct ConfEntry {
  std::string key;    // trimmed, ASCII lower case
  std::string value;  // trimmed, case kept
  friend bool operator==(const ConfEntry&, const ConfEntry&) = default;
};

// The last non-empty -N=VALUE / --N=VALUE among the arguments; paired (-N VALUE) forms are not followed.
std::optional<std::string> infer_extra_arg_path(const std::vector<std::string>& extra_args, std::string_view name);

// -conf= value (default "dravo.conf"); a relative one is inside the data directory.
std::filesystem::path legacy_conf_path(const std::filesystem::path& datadir, const std::vector<std::string>& extra_args);

// Creates the data directory and the configuration's parent; writes the minimal configuration when none
// exists, else checks the existing one for P2P options the supervisor cannot override.
[[nodiscard]] platform::Status<DatadirError> ensure_legacy_datadir_and_conf(
    const std::filesystem::path& default_datadir, const std::vector<std::string>& extra_args);

// Publishes the minimal configuration only if nothing is at `conf` yet: true when this call created it,
// false when another writer's file was already there.
[[nodiscard]] platform::Result<bool, DatadirError> write_legacy_sidecar_conf(const std::filesystem::path& conf);

// Warns about enabled P2P switches and peer options; fails only when the file cannot be read as text.
[[nodiscard]] platform::Status<DatadirError> check_legacy_conf_p2p_options(const std::filesystem::path& conf);

// One line of the legacy configuration without its line end: none for a blank or comment-only line.
[[nodiscard]] std::optional<ConfEntry> parse_legacy_config_line(std::string_view line);

}  // namespace norlad::components::dravod_compat::datadir
