#pragma once
// Checks, before the legacy node is set up, that the host can carry both nodes: usable directories, a
// sound legacy configuration and program file, and enough CPUs, memory and filesystem size. Findings
// below a minimum are errors (warnings with --unsafe-low-specs); below a recommendation, warnings.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network_kind.hpp"
#include "norlad/components/dravod_compat/config.hpp"
#include "norlad/components/dravod_compat/host_probe_error.hpp"
#include "norlad/components/dravod_compat/preflight_error.hpp"
#include "platform/result.hpp"

namespace norlad::config {
struct NorladConfig;
}

namespace norlad::components::dravod_compat::preflight {

inline constexpr std::string_view kLogTarget = "norlad::components::dravod_compat::preflight";

enum class CheckedPathRole : std::uint8_t {
  StateDirectory = 0,
  LegacyDatadir = 1,
  LegacyConfigDirectory = 2,
  ManagedCacheDirectory = 3,
};
std::string_view role_label(CheckedPathRole role);

struct CgroupMembership {
  std::optional<std::string> unified_path;
  std::optional<std::string> memory_controller_path;
  friend bool operator==(const CgroupMembership&, const CgroupMembership&) = default;
};

// Where the host is read from; tests point these at fixed files.
struct HostProbe {
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path self_cgroup = "/proc/self/cgroup";
  std::filesystem::path cgroup_root = "/sys/fs/cgroup";
  // Available parallelism (affinity mask lowered to a CPU quota); the system error on failure.
  std::function<platform::Result<std::uint64_t, HostProbeError>()> logical_cpus;
  // Provisioned size (f_blocks * f_frsize) of the filesystem holding the path; the system error on failure.
  std::function<platform::Result<std::uint64_t, HostProbeError>(const std::filesystem::path&)> filesystem_size;
};
HostProbe default_host_probe();

struct PreflightInputs {
  Config dravod_compat;
  std::filesystem::path state_cache_dir;
  norla_chain::parameters::NetworkKind network_kind = norla_chain::parameters::NetworkKind::Mainnet;
  bool unsafe_low_specs = false;
};

// "7.6 GiB": bytes * 2^-30 with one decimal place.
std::string gib_text(std::uint64_t bytes);

[[nodiscard]] platform::Result<std::filesystem::path, HostProbeError> nearest_existing_ancestor(
    const std::filesystem::path& path);

CgroupMembership parse_cgroup_membership(std::string_view text);
std::filesystem::path cgroup_file_path(const std::filesystem::path& base, std::string_view cgroup_path,
                                       std::string_view file);
std::vector<std::filesystem::path> cgroup_v2_limit_candidates(const std::optional<std::string>& unified_path,
                                                              const std::filesystem::path& root = "/sys/fs/cgroup");
std::vector<std::filesystem::path> cgroup_v1_limit_candidates(const std::optional<std::string>& memory_path,
                                                              const std::filesystem::path& root = "/sys/fs/cgroup");
// A limit in bytes, none for "no limit", or why the limit could not be read.
[[nodiscard]] platform::Result<std::optional<std::uint64_t>, HostProbeError> read_cgroup_memory_limit(
    const std::vector<std::filesystem::path>& candidates);

// Effective memory: MemTotal lowered to the smaller cgroup limit.
[[nodiscard]] platform::Result<std::uint64_t, HostProbeError> effective_memory(const HostProbe& probe);

// What the checks found, before --unsafe-low-specs is applied: errors (could-not-run lines last) and
// warnings, each in the order they are reported.
struct PreflightFindings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};
PreflightFindings collect_preflight_findings(const PreflightInputs& inputs, const HostProbe& probe);

// The whole run; ends, when every check passed (or was downgraded) and the node manages the legacy node,
// by preparing its data directory and configuration.
[[nodiscard]] platform::Status<PreflightError> run_legacy_preflight(const PreflightInputs& inputs,
                                                                    const HostProbe& probe = default_host_probe());
[[nodiscard]] platform::Status<PreflightError> run_legacy_preflight(const config::NorladConfig& config,
                                                                    bool unsafe_low_specs);

}  // namespace norlad::components::dravod_compat::preflight
