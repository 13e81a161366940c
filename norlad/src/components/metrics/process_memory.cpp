/*
 * Finds the resident size of the process and the memory limit that applies to it, and publishes
 * the size and their ratio as gauges. sample() reads the size first, then takes the smallest of
 * total memory and the cgroup limits found between the process's group and the mount point. A file
 * that is missing or does not parse is passed over instead of raising an error. File paths are
 * joined to a root argument, so another directory tree can take the place of the real one.
 */
#include "norlad/components/metrics/process_memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/channel/stop_wake.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::metrics::process_memory {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

std::optional<std::uint64_t> parse_u64(std::string_view t) {
  // from_chars accepts no leading plus, so one is dropped here: "+5" gives 5, "++5" gives nothing.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text has to be a number in range. This is also how "max", the cgroup v2 word for no
  // limit, drops out of min_limit.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

std::vector<std::string_view> split_ws(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_space(t[i])) ++i;
    std::size_t j = i;
    while (j < t.size() && !is_space(t[j])) ++j;
    // Trailing whitespace brings i to the end with nothing after it; the test keeps an empty token
    // out.
    if (j > i) out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    f(text.substr(0, nl));
    // A last line without a newline is still visited, while a final newline adds no empty line.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Undoes the octal escapes of mountinfo: "\040" becomes (0 << 6) | (4 << 3) | 0 = 32, a space. A
// backslash without three octal digits after it is kept as it stands.
std::string decode_octal(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 3 < t.size()) {
      const char a = t[i + 1], b = t[i + 2], c = t[i + 3];
      auto oct = [](char x) { return x >= '0' && x <= '7'; };
      if (oct(a) && oct(b) && oct(c)) {
        out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(t[i]);
  }
  return out;
}

// Normal form without a trailing separator, so a directory compares equal however it was joined.
fs::path clean(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "/a/b/" has an empty file name, and its parent is "/a/b". The bare root "/" has no relative
  // part and is left alone.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

bool only_normal_components(const fs::path& p) {
  for (const auto& c : p.relative_path()) {
    if (c == "." || c == "..") return false;
  }
  return true;
}

// Whether `prefix` is a leading part of `p`, component by component; the rest goes to `rest`.
bool strip_prefix(const fs::path& p, const fs::path& prefix, fs::path& rest) {
  auto a = p.begin();
  for (auto b = prefix.begin(); b != prefix.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (a == p.end() || *a != *b) return false;
    ++a;
  }
  // "/a/b/c" with prefix "/a" leaves "b/c", and equal paths leave nothing. Whole components are
  // compared, so "/ab" does not count as lying under "/a".
  rest.clear();
  for (; a != p.end(); ++a) {
    if (!a->empty()) rest /= *a;
  }
  return true;
}

std::optional<std::uint64_t> min_limit(const fs::path& root, const std::vector<fs::path>& files,
                                       std::optional<std::uint64_t> best) {
  for (const fs::path& f : files) {
    // Joining an absolute path would replace root, so the leading slash is dropped first.
    auto text = read_file(root / f.relative_path());
    if (!text) continue;
    auto v = parse_u64(trim(*text));
    if (v && (!best || *v < *best)) best = v;
  }
  return best;
}

}  // namespace

std::optional<std::uint64_t> kib_field_bytes(std::string_view text, std::string_view key) {
  std::optional<std::uint64_t> out;
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    // Only the first line with the key counts, even when its value turns out to be unusable.
    if (found || line.substr(0, key.size()) != key) return;
    found = true;
    auto tokens = split_ws(line.substr(key.size()));
    if (tokens.empty()) return;
    auto kib = parse_u64(tokens.front());
    // 2^54 KiB would be 2^64 bytes, one more than fits, hence the strict bound. "VmRSS: 2048 kB"
    // gives 2097152.
    if (kib && *kib < (std::uint64_t{1} << 54)) out = *kib * 1024;
  });
  return out;
}

CgroupPaths parse_cgroup(std::string_view text) {
  CgroupPaths out;
  for_each_line(text, [&](std::string_view line) {
    const auto c1 = line.find(':');
    if (c1 == std::string_view::npos) return;
    // Only the first two colons separate fields, so a path may contain more of them.
    const auto c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string path(line.substr(c2 + 1));
    // An empty controller list marks the cgroup v2 entry, as in "0::/user.slice".
    if (controllers.empty()) {
      out.v2 = path;
      return;
    }
    std::string_view rest = controllers;
    while (true) {
      const auto comma = rest.find(',');
      // Compares whole names in a list such as "cpu,memory"; a longer name that merely contains
      // "memory" does not match.
      if (rest.substr(0, comma) == "memory") {
        out.v1_memory = path;
        break;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  });
  return out;
}

CgroupMounts parse_mountinfo(std::string_view text) {
  CgroupMounts out;
  for_each_line(text, [&](std::string_view line) {
    // A varying number of optional fields stands before this separator, so the file system type
    // and options are counted from it and not from the line start.
    const auto sep = line.find(" - ");
    if (sep == std::string_view::npos) return;
    const auto before = split_ws(line.substr(0, sep));
    const auto after = split_ws(line.substr(sep + 3));
    if (before.size() < 5 || after.size() < 3) return;
    if (!parse_u64(before[0]) || !parse_u64(before[1])) return;
    const auto colon = before[2].find(':');
    if (colon == std::string_view::npos || !parse_u64(before[2].substr(0, colon)) ||
        !parse_u64(before[2].substr(colon + 1)))
      return;
    // Decoding comes after the split, so an escaped space cannot break a path into two tokens.
    CgroupMount m{decode_octal(before[3]), decode_octal(before[4])};
    if (after[0] == "cgroup2") {
      out.v2.push_back(std::move(m));
    } else if (after[0] == "cgroup") {
      // For cgroup v1 the controllers are among the super options. The loop ends at the first
      // match, so m is moved at most once.
      std::string_view opts = after[2];
      while (true) {
        const auto comma = opts.find(',');
        if (opts.substr(0, comma) == "memory") {
          out.v1_memory.push_back(std::move(m));
          break;
        }
        if (comma == std::string_view::npos) break;
        opts.remove_prefix(comma + 1);
      }
    }
  });
  return out;
}

// Lists the limit files from the process's group up to the mount point, since a limit on a parent
// group binds its children too. For root "/", mount point "/sys/fs/cgroup" and path "/a/b" the
// directories are /sys/fs/cgroup/a/b, /sys/fs/cgroup/a and /sys/fs/cgroup.
std::vector<fs::path> limit_files(const std::vector<CgroupMount>& mounts, std::string_view path,
                                  std::string_view file_name) {
  std::vector<fs::path> out;
  const fs::path p(path.empty() ? std::string_view("/") : path);
  // A path with ".." cannot be placed below a mount, so only the file at each mount point is
  // tried.
  if (!only_normal_components(p)) {
    for (const auto& m : mounts) out.push_back(fs::path(m.mount_point) / file_name);
    return out;
  }
  for (const auto& m : mounts) {
    fs::path rel;
    // A mount that shows another part of the hierarchy does not contain this group.
    if (!strip_prefix(p, fs::path(m.root), rel)) continue;
    const fs::path mount = clean(m.mount_point);
    fs::path dir = clean(mount / rel);
    for (;;) {
      out.push_back(dir / file_name);
      if (dir == mount || dir == dir.parent_path()) break;
      fs::path tail;
      if (!strip_prefix(dir.parent_path(), mount, tail)) break;
      dir = dir.parent_path();
    }
  }
  return out;
}

std::optional<double> Sample::rss_fraction() const {
  if (!rss_bytes || !limit_bytes || *limit_bytes == 0) return std::nullopt;
  return static_cast<double>(*rss_bytes) / static_cast<double>(*limit_bytes);
}

Sample sample(const fs::path& root) {
  Sample s;
  auto status = read_file(root / "proc/self/status");
  if (!status) return s;
  s.rss_bytes = kib_field_bytes(*status, "VmRSS:");
  // Without a resident size there is nothing to compare, so no limit is looked up.
  if (!s.rss_bytes) return s;

  std::optional<std::uint64_t> total;
  if (auto meminfo = read_file(root / "proc/meminfo")) total = kib_field_bytes(*meminfo, "MemTotal:");

  const CgroupPaths paths = parse_cgroup(read_file(root / "proc/self/cgroup").value_or(""));
  CgroupMounts mounts = parse_mountinfo(read_file(root / "proc/self/mountinfo").value_or(""));
  // Falls back to the usual mount points when mountinfo names no usable cgroup mount.
  if (mounts.v2.empty() && mounts.v1_memory.empty()) {
    mounts.v2.push_back({"/", "/sys/fs/cgroup"});
    mounts.v1_memory.push_back({"/", "/sys/fs/cgroup/memory"});
  }
  std::optional<std::uint64_t> cgroup;
  // The best value so far passes through both calls, so the result is the smallest limit over v2
  // and v1.
  cgroup = min_limit(root, limit_files(mounts.v2, paths.v2.value_or("/"), "memory.max"), cgroup);
  cgroup = min_limit(root, limit_files(mounts.v1_memory, paths.v1_memory.value_or("/"), "memory.limit_in_bytes"),
                     cgroup);

  if (total && cgroup) {
    s.limit_bytes = std::min(*total, *cgroup);
  } else {
    // At most one of the two is known here; if neither is, the limit stays empty and no ratio is
    // published.
    s.limit_bytes = total ? total : cgroup;
  }
  return s;
}

void record_process_memory(const fs::path& root) {
  const Sample s = sample(root);
  // When the size cannot be read, both gauges keep their earlier values.
  if (!s.rss_bytes) return;
  platform::metrics::set_gauge("process.memory.rss_bytes", {}, static_cast<double>(*s.rss_bytes));
  if (auto f = s.rss_fraction()) platform::metrics::set_gauge("process.memory.rss_fraction", {}, *f);
}

void process_memory_metrics_task(std::stop_token stop, std::chrono::milliseconds period, const fs::path& root) {
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    record_process_memory(root);
    // Counting from the planned time and not from now keeps the time spent on recording from
    // adding up as drift.
    next += period;
    (void)platform::channel::sleep_until(next, stop);
  }
}

}  // namespace norlad::components::metrics::process_memory
