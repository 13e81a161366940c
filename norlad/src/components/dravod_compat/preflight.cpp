/*
 * Decides whether the host can run the node next to a dravod: writable paths, the dravod config
 * and binary, CPUs, memory and filesystem size. collect_preflight_findings settles the datadir
 * once, then passes one PreflightRun through the checks, which add errors and warnings to it or
 * note why a check could not run; those notes become errors at the end. run_legacy_preflight
 * either fails with the errors or, when low specs are allowed, logs them as warnings. For a
 * managed dravod it then prepares the datadir and config, so nothing is created before the checks
 * have been passed or waived.
 */
#include "norlad/components/dravod_compat/preflight.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <map>

#include "components/dravod_compat/fs_util.hpp"
#include "norlad/components/dravod_compat/checks.hpp"
#include "norlad/components/dravod_compat/datadir.hpp"
#include "norlad/components/dravod_compat/managed.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace norlad::components::dravod_compat::preflight {

namespace fs = std::filesystem;
using detail::for_each_line;
using detail::os_error;
using detail::trim;
using platform::err;

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Below the minimum is an error, from there up to the recommended value a warning. The comparisons
// are strict, so exactly 4 CPUs pass with a warning and exactly 8 pass silently; memory follows
// the same pattern.
constexpr std::uint64_t kMinCpus = 4, kRecommendedCpus = 8;
constexpr std::uint64_t kMinMemory = 16 * kGiB, kRecommendedMemory = 32 * kGiB;
// The minimum is charged once per checked path and adds up when paths share a filesystem. The
// combined figures on the next line are compared with the sum over distinct filesystems and lead
// to a warning, not an error.
constexpr std::uint64_t kMainnetMinCapacity = 275 * kGiB, kOtherMinCapacity = 30 * kGiB;
constexpr std::uint64_t kMainnetCombined = 1024 * kGiB, kOtherCombined = 100 * kGiB;
// The largest value still taken as a real limit, since the comparison is strictly greater. The
// "unlimited" value 0x7FFFFFFFFFFFF000 is exactly one above it.
constexpr std::uint64_t kCgroupNoLimit = 0x7FFFFFFFFFFFEFFFull;

// Both helpers stop at UINT64_MAX instead of wrapping. A wrapped product or sum would turn a huge
// size into a small one and make a large host fail the checks.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Unsigned decimal with an optional '+', reporting failures in the usual integer-parse words.
platform::Result<std::uint64_t, platform::IntegerTextError> parse_u64(std::string_view s) {
  // One sign is dropped, so "+5" gives 5. A lone "+" is then empty and reported as Empty, and
  // "++5" fails on its second sign as InvalidDigit.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return err(platform::IntegerTextError(platform::integer_text_error::Empty{}));
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return err(platform::IntegerTextError(platform::integer_text_error::InvalidDigit{}));
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps: with v at 1844674407370955161 a 5 still fits
    // and gives UINT64_MAX, while a 6 sets overflow. The scan goes on after an overflow, so a bad
    // character further along is reported as InvalidDigit rather than TooLarge.
    if (v > (UINT64_MAX - d) / 10) overflow = true;
    else v = v * 10 + d;
  }
  if (overflow) return err(platform::IntegerTextError(platform::integer_text_error::TooLarge{}));
  return v;
}

// Keeps the error number from the failed read, because read_cgroup_memory_limit must tell a
// missing file (ENOENT) from other failures. Text that is not UTF-8 counts as a failure too.
platform::Result<std::string, ReadTextError> read_text(const fs::path& p) {
  int e = 0;
  auto text = detail::read_file(p, &e);
  if (!text) return err(ReadTextError(read_text_error::Os{e}));
  if (!platform::is_valid_utf8(*text)) return err(ReadTextError(read_text_error::NotUtf8{}));
  return std::move(*text);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// False for "/" (its parent is itself) and for a bare relative name such as "dravod.conf" (its
// parent is empty). Loops that climb with parent_path rely on this to end.
bool has_parent(const fs::path& p) { return !p.parent_path().empty() && p != p.root_path(); }

// The checked paths that share one nearest existing ancestor, so that one bad directory gives one
// error naming the roles and paths it affects. Neither list holds duplicates.
struct DirectoryGroup {
  std::vector<CheckedPathRole> roles;
  std::vector<fs::path> paths;
};

// One mounted filesystem, identified by its device number. required_bytes grows with each checked
// path found on it, while capacity_bytes is probed once, when the entry is created.
struct FilesystemUsage {
  dev_t device{};
  std::vector<std::string> roles;
  std::vector<fs::path> paths;
  std::uint64_t required_bytes = 0;
  std::uint64_t capacity_bytes = 0;
};

// Affinity-mask CPUs lowered to a cgroup-v2 CPU quota, when one is set.
platform::Result<std::uint64_t, HostProbeError> host_logical_cpus(const fs::path& self_cgroup,
                                                                  const fs::path& cgroup_root) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::uint64_t n = 0;
  // The mask counts the CPUs this process may run on, which can be fewer than the machine has. The
  // call fails when the kernel's mask does not fit in cpu_set_t; the number of online CPUs is used
  // then.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<std::uint64_t>(CPU_COUNT(&set));
  } else {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return err(HostProbeError(host_probe_error::Os{errno}));
    n = static_cast<std::uint64_t>(online);
  }
  // The quota is optional here: an unreadable or malformed file leaves the count as it is. This
  // differs from effective_memory, where an unreadable cgroup file makes the check fail.
  if (auto text = read_text(self_cgroup); text.ok()) {
    const auto membership = parse_cgroup_membership(text.value());
    if (membership.unified_path) {
      if (auto max = read_text(cgroup_file_path(cgroup_root, *membership.unified_path, "cpu.max")); max.ok()) {
        std::string_view v = trim(max.value());
        const auto sp = v.find(' ');
        if (sp != std::string_view::npos) {
          // cpu.max holds "quota period". With no quota the first word is "max", which does not
          // parse as a number, so the CPU count stays unchanged.
          auto quota = parse_u64(v.substr(0, sp));
          auto period = parse_u64(trim(v.substr(sp + 1)));
          // Whole CPUs, rounded down but at least 1: "600000 100000" lowers 16 CPUs to 6, and
          // "50000 100000" gives 1 rather than 0. The period test keeps the division from dividing
          // by zero.
          if (quota.ok() && period.ok() && period.value() > 0)
            n = std::min(n, std::max<std::uint64_t>(1, quota.value() / period.value()));
        }
      }
    }
  }
  return n;
}

}  // namespace

std::string_view role_label(CheckedPathRole role) {
  switch (role) {
    case CheckedPathRole::StateDirectory:
      return "norla state directory";
    case CheckedPathRole::LegacyDatadir:
      return "dravod datadir";
    case CheckedPathRole::LegacyConfigDirectory:
      return "dravod config directory";
    case CheckedPathRole::ManagedCacheDirectory:
      return "embedded dravod cache directory";
  }
  // Reached when the value matches none of the cases above.
  return "unknown";
}

// Rounds to one decimal, so a message can show equal numbers on both sides: one byte less than 16
// GiB is below the minimum yet prints as "16.0 GiB".
std::string gib_text(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  return buf;
}

HostProbe default_host_probe() {
  HostProbe p;
  // The two paths are captured by value here. Changing self_cgroup or cgroup_root on the returned
  // probe later affects effective_memory but not this function; replace logical_cpus as well in
  // that case.
  p.logical_cpus = [self = p.self_cgroup, root = p.cgroup_root] { return host_logical_cpus(self, root); };
  p.filesystem_size = [](const fs::path& path) -> platform::Result<std::uint64_t, HostProbeError> {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return err(HostProbeError(host_probe_error::Os{errno}));
    // Total blocks times the fragment size, which is the unit statvfs counts f_blocks in. This is
    // the size of the filesystem, not its free space, so a nearly full disk still passes.
    return sat_mul(static_cast<std::uint64_t>(st.f_blocks), static_cast<std::uint64_t>(st.f_frsize));
  };
  return p;
}

// Climbs from the path itself until stat succeeds: for /data/a/b with only /data present it
// returns /data. Any stat failure moves one level up, not just a missing entry. The result may be
// a regular file, which check_writability reports. A relative path none of whose components exist
// ends in NoExistingAncestor.
platform::Result<fs::path, HostProbeError> nearest_existing_ancestor(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    struct stat st {};
    if (!current.empty() && ::stat(current.c_str(), &st) == 0) return current;
    if (current.empty() || !has_parent(current)) break;
    current = current.parent_path();
  }
  return err(HostProbeError(host_probe_error::NoExistingAncestor{path.string()}));
}

// Splits each line at its first two colons, so further colons stay in the path.
// "0::/system.slice/x" has no controllers and sets unified_path; "9:cpu,memory:/box" sets
// memory_controller_path to "/box". Lines with fewer than two colons are skipped, and a later
// match replaces an earlier one.
CgroupMembership parse_cgroup_membership(std::string_view text) {
  CgroupMembership m;
  for_each_line(text, [&](std::string_view line) {
    const auto first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::string_view rest = line.substr(first + 1);
    const auto second = rest.find(':');
    if (second == std::string_view::npos) return;
    const std::string_view controllers = rest.substr(0, second);
    const std::string path(rest.substr(second + 1));
    if (controllers.empty()) {
      m.unified_path = path;
      return;
    }
    std::size_t start = 0;
    for (;;) {
      const auto comma = controllers.find(',', start);
      // Compares whole comma-separated names, so a controller whose name merely contains "memory"
      // does not match.
      if (controllers.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) ==
          "memory") {
        m.memory_controller_path = path;
        break;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  });
  return m;
}

// Leading slashes must go first: appending an absolute path to an fs::path discards the base, and
// the result would point outside the cgroup mount. For the root group "/" nothing is left, and the
// file is taken directly from base.
fs::path cgroup_file_path(const fs::path& base, std::string_view cgroup_path, std::string_view file) {
  while (!cgroup_path.empty() && cgroup_path.front() == '/') cgroup_path.remove_prefix(1);
  if (cgroup_path.empty()) return base / file;
  return base / cgroup_path / file;
}

// The process's own group comes before the root because read_cgroup_memory_limit returns the first
// finite limit it meets.
std::vector<fs::path> cgroup_v2_limit_candidates(const std::optional<std::string>& unified_path, const fs::path& root) {
  std::vector<fs::path> out;
  if (unified_path) out.push_back(cgroup_file_path(root, *unified_path, "memory.max"));
  out.push_back(root / "memory.max");
  return out;
}

std::vector<fs::path> cgroup_v1_limit_candidates(const std::optional<std::string>& memory_path, const fs::path& root) {
  std::vector<fs::path> out;
  if (memory_path) out.push_back(cgroup_file_path(root / "memory", *memory_path, "memory.limit_in_bytes"));
  out.push_back(root / "memory" / "memory.limit_in_bytes");
  return out;
}

// Missing files, "max" and the v1 no-limit number move on to the next candidate. Any other read
// failure or an unparsable number stops the search with an error, so a limit that exists but
// cannot be read is not mistaken for no limit. An empty optional means no candidate set a limit.
platform::Result<std::optional<std::uint64_t>, HostProbeError> read_cgroup_memory_limit(
    const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    auto text = read_text(c);
    if (!text.ok()) {
      if (const auto* os = text.error().get_if<read_text_error::Os>(); os && os->os_error == ENOENT) continue;
      return err(HostProbeError(host_probe_error::ReadFailed{c.string(), text.error()}));
    }
    const std::string_view v = trim(text.value());
    if (detail::iequals_ascii(v, "max")) continue;
    auto n = parse_u64(v);
    if (!n.ok())
      return err(HostProbeError(host_probe_error::ParseFailed{"cgroup memory limit", c.string(), n.error()}));
    if (n.value() > kCgroupNoLimit) continue;  // v1 reports 0x7FFFFFFFFFFFF000 for "unlimited"
    return std::optional<std::uint64_t>(n.value());
  }
  return std::optional<std::uint64_t>();
}

// The smallest of physical memory, the cgroup v2 limit and the v1 limit. Both hierarchies are
// consulted because a host can mount them side by side. With 64 GiB installed and a v2 limit of 12
// GiB the result is 12 GiB, which check_cpus_and_memory reports as an error.
platform::Result<std::uint64_t, HostProbeError> effective_memory(const HostProbe& probe) {
  auto meminfo = read_text(probe.meminfo);
  if (!meminfo.ok()) return err(HostProbeError(host_probe_error::ReadFailed{"/proc/meminfo", meminfo.error()}));
  std::optional<std::string_view> token;
  bool seen = false;
  for_each_line(meminfo.value(), [&](std::string_view line) {
    // Nine characters is the length of "MemTotal:". The flag makes the first such line decide,
    // even when it carries no value; token then stays empty and MemTotalMissing is returned.
    if (seen || line.substr(0, 9) != "MemTotal:") return;
    seen = true;
    std::string_view rest = trim(line.substr(9));
    if (!rest.empty()) token = rest.substr(0, rest.find_first_of(" \t"));
  });
  if (!token) return err(HostProbeError(host_probe_error::MemTotalMissing{}));
  auto kib = parse_u64(*token);
  if (!kib.ok()) return err(HostProbeError(host_probe_error::ParseFailed{"MemTotal", "/proc/meminfo", kib.error()}));
  // The kernel gives this figure in KiB. "32768000 kB" becomes 33,554,432,000 bytes, or 31.25 GiB,
  // which is just under the recommended 32.
  const std::uint64_t total = sat_mul(kib.value(), 1024);

  auto cgroup = read_text(probe.self_cgroup);
  if (!cgroup.ok()) return err(HostProbeError(host_probe_error::ReadFailed{"/proc/self/cgroup", cgroup.error()}));
  const auto membership = parse_cgroup_membership(cgroup.value());
  auto v2 = read_cgroup_memory_limit(cgroup_v2_limit_candidates(membership.unified_path, probe.cgroup_root));
  if (!v2.ok()) return err(v2.error());
  auto v1 = read_cgroup_memory_limit(cgroup_v1_limit_candidates(membership.memory_controller_path, probe.cgroup_root));
  if (!v1.ok()) return err(v1.error());
  std::optional<std::uint64_t> limit = v2.value();
  if (v1.value()) limit = limit ? std::min(*limit, *v1.value()) : *v1.value();
  return limit ? std::min(total, *limit) : total;
}

namespace {

// What one preflight run has found so far, and the checks that could not run.
struct PreflightRun {
  PreflightFindings out;
  // Each holds the reason its check could not finish. They are kept apart from the errors until
  // collect_preflight_findings appends them, prefixed, after the real findings.
  std::optional<std::string> paths_cnr, cpu_cnr, memory_cnr, capacity_cnr;
  bool skip_writability = false;
};

using CheckedPaths = std::vector<std::pair<fs::path, CheckedPathRole>>;

// A managed dravod's config file and binary; the directories they need join `checked`.
void check_managed_dravod(PreflightRun& r, const PreflightInputs& in, const fs::path& datadir, CheckedPaths& checked) {
  const Config& c = in.dravod_compat;
  auto& errors = r.out.errors;
  checked.emplace_back(datadir, CheckedPathRole::LegacyDatadir);
  const fs::path conf = datadir::legacy_conf_path(datadir, c.dravod_extra_args);
  // Without a parent there is no directory to test, so the writability check is skipped as a
  // whole; it would also overwrite paths_cnr with its own reason. The binary check sits in the
  // other branch and is skipped too.
  if (!has_parent(conf)) {
    r.paths_cnr = "dravod config path has no parent directory: " + conf.string();
    r.skip_writability = true;
  } else {
    struct stat st {};
    // lstat looks at the link itself. With stat, a link to a missing target would give ENOENT and
    // pass for a config that is yet to be created.
    if (::lstat(conf.c_str(), &st) != 0) {
      // A missing config is no error as long as its directory can be written or created, so that
      // directory joins the writability check.
      if (errno == ENOENT)
        checked.emplace_back(conf.parent_path(), CheckedPathRole::LegacyConfigDirectory);
      else
        errors.push_back("failed to inspect dravod config " + conf.string() + ": " + os_error(errno));
    } else {
      bool usable = true;
      if (S_ISLNK(st.st_mode)) {
        // Overwrites st with the target's data, so the directory test below judges what the link
        // points to.
        if (::stat(conf.c_str(), &st) != 0) {
          usable = false;
          errors.push_back(errno == ENOENT ? "dravod config " + conf.string() + " is a symlink to a missing target"
                                           : "failed to inspect dravod config symlink target " + conf.string() +
                                                 ": " + os_error(errno));
        }
      }
      if (usable && S_ISDIR(st.st_mode))
        errors.push_back("dravod config path " + conf.string() + " is a directory, expected a file");
      else if (usable && ::access(conf.c_str(), R_OK) != 0)
        errors.push_back("dravod config " + conf.string() + " exists but is not readable by the current user");
    }

    if (c.dravod_path) {
      if (!is_resolvable_executable(*c.dravod_path))
        errors.push_back("dravod binary " + c.dravod_path->string() +
                         " does not exist or is not executable by the current user");
    } else if (c.dravod_source == DravodBinarySource::Embedded) {
      if (auto program = managed::managed_legacy_node_path(in.state_cache_dir)) {
        const auto answer = managed::managed_install_marker_matches(in.state_cache_dir);
        struct stat pst {};
        // A program that is absent is fine here; one that exists but cannot be executed is an
        // error.
        if (::stat(program->c_str(), &pst) == 0 && !is_resolvable_executable(*program))
          errors.push_back("dravod binary " + program->string() +
                           " does not exist or is not executable by the current user");
        // Any answer but Yes, an undetermined one included, requires the program's directory to be
        // writable or creatable.
        if (answer != managed::Tristate::Yes && has_parent(*program))
          checked.emplace_back(program->parent_path(), CheckedPathRole::ManagedCacheDirectory);
      }
    } else {
      errors.emplace_back("dravod_compat.dravod_source=path requires dravod_compat.dravod_path to be set");
    }
  }
}

// Every checked path must be creatable or writable: grouped by its nearest existing ancestor.
void check_writability(PreflightRun& r, const CheckedPaths& checked) {
  auto& errors = r.out.errors;
  std::map<fs::path, DirectoryGroup> groups;
  for (const auto& [path, role] : checked) {
    auto ancestor = nearest_existing_ancestor(path);
    if (!ancestor.ok()) {
      r.paths_cnr = ancestor.error().message();
      // One path without an ancestor voids the whole check: the groups built so far are dropped,
      // so the single "could not run" reason stands in for partial results.
      groups.clear();
      break;
    }
    // A missing state directory and a missing datadir under the same /data land in one group and
    // give one message joined with " + ".
    auto& g = groups[ancestor.value()];
    if (std::find(g.roles.begin(), g.roles.end(), role) == g.roles.end()) g.roles.push_back(role);
    if (std::find(g.paths.begin(), g.paths.end(), path) == g.paths.end()) g.paths.push_back(path);
  }
  for (const auto& [ancestor, g] : groups) {
    struct stat st {};
    if (::stat(ancestor.c_str(), &st) != 0) {
      r.paths_cnr = "failed to read metadata for " + ancestor.string() + ": " + os_error(errno);
      break;
    }
    std::vector<std::string> roles, paths;
    for (auto r : g.roles) roles.emplace_back(role_label(r));
    for (const auto& p : g.paths) paths.push_back(p.string());
    const std::string head = join(roles, " + ") + " (paths: " + join(paths, ", ") + ")";
    if (S_ISDIR(st.st_mode)) {
      // Creating an entry in a directory needs both write and search permission on it.
      if (::access(ancestor.c_str(), W_OK | X_OK) == 0) continue;
      // True when each path in the group is the ancestor itself, that is, it already exists. One
      // missing path below it is enough to switch to the "cannot be created" wording.
      const bool all_exist = std::all_of(g.paths.begin(), g.paths.end(), [&](const fs::path& p) { return p == ancestor; });
      errors.push_back(all_exist ? head + " is not writable by the current user"
                                 : head + " cannot be created: nearest existing ancestor " + ancestor.string() +
                                       " is not writable by the current user");
    } else {
      errors.push_back(head + " requires a directory at " + ancestor.string() + ", which exists but is not a directory");
    }
  }
}

void check_cpus_and_memory(PreflightRun& r, const HostProbe& probe) {
  auto& errors = r.out.errors;
  auto& warnings = r.out.warnings;
  if (auto cpus = probe.logical_cpus(); !cpus.ok()) {
    r.cpu_cnr = "failed to read available logical CPU count: " + cpus.error().message();
  } else if (cpus.value() < kMinCpus) {
    errors.push_back("detected " + std::to_string(cpus.value()) + " logical CPUs, minimum required is " +
                     std::to_string(kMinCpus));
  } else if (cpus.value() < kRecommendedCpus) {
    warnings.push_back("detected " + std::to_string(cpus.value()) + " logical CPUs, recommended is " +
                       std::to_string(kRecommendedCpus));
  }

  if (auto mem = effective_memory(probe); !mem.ok()) {
    r.memory_cnr = mem.error().message();
  } else if (mem.value() < kMinMemory) {
    errors.push_back("detected effective memory " + gib_text(mem.value()) + ", minimum required is " + gib_text(kMinMemory));
  } else if (mem.value() < kRecommendedMemory) {
    warnings.push_back("detected effective memory " + gib_text(mem.value()) + ", recommended is " +
                       gib_text(kRecommendedMemory));
  }
}

// Provisioned capacity per filesystem holding the state and, when it is checked, the dravod datadir.
void check_capacity(PreflightRun& r, const PreflightInputs& in, const HostProbe& probe, const fs::path& datadir,
                    bool datadir_capacity) {
  auto& errors = r.out.errors;
  auto& warnings = r.out.warnings;
  const bool mainnet = in.network_kind == norla_chain::parameters::NetworkKind::Mainnet;
  const std::uint64_t minimum = mainnet ? kMainnetMinCapacity : kOtherMinCapacity;
  const std::uint64_t combined_rec = mainnet ? kMainnetCombined : kOtherCombined;
  // The second member selects the label: 0 for the norla state, 1 for the dravod datadir.
  std::vector<std::pair<fs::path, int>> requirements{{in.state_cache_dir, 0}};
  if (datadir_capacity) requirements.emplace_back(datadir, 1);
  std::vector<FilesystemUsage> filesystems;
  for (const auto& [path, role] : requirements) {
    auto ancestor = nearest_existing_ancestor(path);
    if (!ancestor.ok()) {
      r.capacity_cnr = ancestor.error().message();
      break;
    }
    struct stat st {};
    if (::stat(ancestor.value().c_str(), &st) != 0) {
      r.capacity_cnr = "failed to read metadata for " + ancestor.value().string() + ": " + os_error(errno);
      break;
    }
    // Paths are matched by device, not by name, so two directories on one mount share an entry. On
    // mainnet they then need 275 + 275 = 550 GiB there, against 275 GiB each on separate mounts.
    auto it = std::find_if(filesystems.begin(), filesystems.end(), [&](const auto& f) { return f.device == st.st_dev; });
    if (it == filesystems.end()) {
      auto size = probe.filesystem_size(ancestor.value());
      if (!size.ok()) {
        r.capacity_cnr =
            "failed to get filesystem stats for " + ancestor.value().string() + ": " + size.error().message();
        break;
      }
      filesystems.push_back({st.st_dev, {}, {}, 0, size.value()});
      // push_back may have moved the elements, so the iterator is taken afresh.
      it = filesystems.end() - 1;
    }
    const std::string label = role == 0 ? "norla state" : "dravod datadir";
    if (std::find(it->roles.begin(), it->roles.end(), label) == it->roles.end()) it->roles.push_back(label);
    it->paths.push_back(path);
    it->required_bytes = sat_add(it->required_bytes, minimum);
  }
  // A failed probe leaves the list incomplete. Comparing it anyway would report a combined
  // capacity that is too low.
  if (!r.capacity_cnr) {
    std::uint64_t combined = 0;
    for (const auto& f : filesystems) {
      // Summed per filesystem rather than per path, so a shared disk counts once.
      combined = sat_add(combined, f.capacity_bytes);
      if (f.capacity_bytes < f.required_bytes) {
        std::vector<std::string> paths;
        for (const auto& p : f.paths) paths.push_back(p.string());
        errors.push_back(join(f.roles, " + ") + " mount (paths: " + join(paths, ", ") + ") has provisioned capacity " +
                         gib_text(f.capacity_bytes) + ", minimum required is " + gib_text(f.required_bytes));
      }
    }
    if (combined < combined_rec)
      warnings.push_back("combined dravod-compat filesystem capacity is " + gib_text(combined) + ", recommended is " +
                         gib_text(combined_rec));
  }
}

}  // namespace

PreflightFindings collect_preflight_findings(const PreflightInputs& in, const HostProbe& probe) {
  const Config& c = in.dravod_compat;
  PreflightRun r;

  fs::path datadir = c.dravod_datadir ? *c.dravod_datadir : in.state_cache_dir / "dravod-compat-dravod";
  // For a managed dravod a datadir given in its extra arguments wins over dravod_datadir, which
  // wins over the default below the state cache directory.
  if (c.manage_dravod)
    if (auto inferred = datadir::infer_extra_arg_path(c.dravod_extra_args, "datadir")) datadir = *inferred;
  // With an unmanaged dravod and no configured datadir, the default path is merely a guess at
  // where its data lives, so it is left out of the capacity check.
  const bool datadir_capacity = c.manage_dravod || c.dravod_datadir.has_value();

  CheckedPaths checked{{in.state_cache_dir, CheckedPathRole::StateDirectory}};
  if (c.manage_dravod) check_managed_dravod(r, in, datadir, checked);
  if (!r.skip_writability) check_writability(r, checked);
  check_cpus_and_memory(r, probe);
  check_capacity(r, in, probe, datadir, datadir_capacity);

  for (const auto* cnr : {&r.paths_cnr, &r.cpu_cnr, &r.memory_cnr, &r.capacity_cnr})
    if (*cnr) r.out.errors.push_back("preflight check could not run: " + **cnr);
  return r.out;
}

platform::Status<PreflightError> run_legacy_preflight(const PreflightInputs& inputs, const HostProbe& probe) {
  PreflightFindings f = collect_preflight_findings(inputs, probe);
  if (!f.errors.empty()) {
    // This return comes before the logging loop, so on failure the warnings are not logged. The
    // override covers the "could not run" entries as well, since they are errors by now.
    if (!inputs.unsafe_low_specs) return err(PreflightError(preflight_error::ChecksFailed{std::move(f.errors)}));
    for (const auto& e : f.errors)
      f.warnings.push_back(e + ". continuing because --unsafe-low-specs was explicitly provided");
  }
  for (const auto& w : f.warnings) platform::log::warn(kLogTarget, w);
  if (inputs.dravod_compat.manage_dravod) {
    fs::path datadir = inputs.dravod_compat.dravod_datadir ? *inputs.dravod_compat.dravod_datadir
                                                           : inputs.state_cache_dir / "dravod-compat-dravod";
    // Runs even when errors were waived, and its own failure is returned whatever unsafe_low_specs
    // says.
    if (auto prepared = datadir::ensure_legacy_datadir_and_conf(datadir, inputs.dravod_compat.dravod_extra_args);
        !prepared.ok())
      return err(PreflightError(preflight_error::Datadir{prepared.error()}));
  }
  return {};
}

platform::Status<PreflightError> run_legacy_preflight(const config::NorladConfig& config, bool unsafe_low_specs) {
  PreflightInputs in;
  in.dravod_compat = config.dravod_compat;
  in.state_cache_dir = config.state.cache_dir;
  in.network_kind = config.network.network.kind();
  in.unsafe_low_specs = unsafe_low_specs;
  return run_legacy_preflight(in);
}

}  // namespace norlad::components::dravod_compat::preflight
