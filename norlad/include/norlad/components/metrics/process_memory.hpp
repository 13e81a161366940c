#pragma once
// The process memory sampler: resident set size from /proc and the memory limit, the smaller of the machine's
// total memory and the cgroup (version 1 or 2) limit that applies to this process. Every unreadable or
// malformed input is silent: it only removes that input from the sample.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norlad::components::metrics::process_memory {

// A "<key>: <kib> kB" line of /proc/self/status or /proc/meminfo, in bytes; none when missing, not a plain
// decimal number, or too large to count in bytes.
std::optional<std::uint64_t> kib_field_bytes(std::string_view text, std::string_view key);

// The process's cgroup paths from /proc/self/cgroup: version 2 (empty controller list) and version 1 memory.
struct CgroupPaths {
  std::optional<std::string> v2;
  std::optional<std::string> v1_memory;
};
CgroupPaths parse_cgroup(std::string_view text);

struct CgroupMount {
  std::string root;
  std::string mount_point;
  friend bool operator==(const CgroupMount&, const CgroupMount&) = default;
};
struct CgroupMounts {
  std::vector<CgroupMount> v2;
  std::vector<CgroupMount> v1_memory;
};
// The cgroup2 and memory cgroup mounts of /proc/self/mountinfo (octal escapes decoded); malformed lines are
// skipped.
CgroupMounts parse_mountinfo(std::string_view text);

// The limit files that may bound a cgroup at `path` seen through `mounts`, leaf first, then each ancestor up
// to the mount point.
std::vector<std::filesystem::path> limit_files(const std::vector<CgroupMount>& mounts, std::string_view path,
                                               std::string_view file_name);

struct Sample {
  std::optional<std::uint64_t> rss_bytes;
  std::optional<std::uint64_t> limit_bytes;
  // rss / limit when both are known (not clamped).
  std::optional<double> rss_fraction() const;
};

// Reads one sample with every path below `root` ("/" on a live system; a prepared tree in tests). When the
// resident size is unknown the limit is not looked for.
Sample sample(const std::filesystem::path& root = "/");

// Takes a sample and sets "process.memory.rss_bytes" and "process.memory.rss_fraction" from what is known.
void record_process_memory(const std::filesystem::path& root = "/");

// The sampling task: one sample at once, then one per period until `stop` is requested.
inline constexpr std::chrono::seconds kSamplePeriod{15};
void process_memory_metrics_task(std::stop_token stop, std::chrono::milliseconds period = kSamplePeriod,
                                 const std::filesystem::path& root = "/");

}  // namespace norlad::components::metrics::process_memory
