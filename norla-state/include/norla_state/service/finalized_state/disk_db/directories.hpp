#pragma once
// Where state databases live and which format version their data has.
//
//   <cache_dir>/<kind>/v<major>/<network directory name>/     RocksDB files and the file "version"
//   <tmp>/norla-<kind>-v<major>-<network>-XXXXXX/             an ephemeral database, deleted at shutdown
//
// The version file holds the full semantic version text of the data's format with no line end; older files
// hold only "minor.patch", the major coming from the directory name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norla_chain/parameters/network.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/finalized_state/disk_db/version_file_error.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace norla_state::service::finalized_state {

class StateDatabase;

inline constexpr const char* kVersionFileName = "version";

// The persistent path, or with `ephemeral` a freshly created temporary directory (a failure to create it
// panics with "temporary directory is created successfully").
std::filesystem::path state_db_path(const Config& config, std::string_view db_kind, std::uint64_t major,
                                    const norla_chain::parameters::Network& network);

// A new directory in the system temporary directory named <prefix> followed by 6 random characters.
std::filesystem::path create_temporary_directory(const std::string& prefix);

// The version in `version_file`: the full text, else major + "." + text; a missing file gives major.0.0 when
// the database directory exists and none otherwise. Other I/O errors and unparsable text are errors.
[[nodiscard]] platform::Result<std::optional<platform::SemVer>, VersionFileError> parse_version_file(
    const std::filesystem::path& version_file, const std::filesystem::path& database_directory, std::uint64_t major);

// None for an ephemeral configuration; otherwise the version file of the persistent path.
[[nodiscard]] platform::Result<std::optional<platform::SemVer>, VersionFileError> read_disk_format_version(
    const Config& config, std::string_view db_kind, std::uint64_t major, const norla_chain::parameters::Network& network);

// Replaces the version file atomically (temporary file in the same directory, then a rename).
[[nodiscard]] platform::Status<VersionFileError> store_version_file(const std::filesystem::path& version_file,
                                                                    const platform::SemVer& version);

[[nodiscard]] platform::Status<VersionFileError> store_disk_format_version(
    const Config& config, std::string_view db_kind, std::uint64_t major, const platform::SemVer& version,
    const norla_chain::parameters::Network& network);

// The version file of an open database, in its own directory (also for an ephemeral database).
[[nodiscard]] platform::Result<std::optional<platform::SemVer>, VersionFileError> read_database_format_version(
    const StateDatabase& db);
[[nodiscard]] platform::Status<VersionFileError> write_database_format_version(const StateDatabase& db,
                                                                               const platform::SemVer& version);

// Moves the previous major version's database of this network to the current versioned path when the code's
// major version is restorable from it and the current path holds no database, and relabels it with the old
// major. Returns the relabelled version, or none when nothing was moved.
std::optional<platform::SemVer> reuse_previous_state_cache(std::span<const std::uint64_t> restorable_majors,
                                                           const platform::SemVer& code_format_version,
                                                           const Config& config, std::string_view db_kind,
                                                           const norla_chain::parameters::Network& network);

}  // namespace norla_state::service::finalized_state
