/*
 * Checks how a process's resident memory and its memory limit are read from proc and cgroup text
 * files and published as gauges. The first tests feed literal text to the parsers and to the
 * function that lists candidate limit files. The later ones write small file trees under a
 * temporary root and run the sampler over them, so the results do not depend on the host's
 * cgroups. The last two go through the metrics registry, whose gauges are shared by the whole
 * process and keep their values between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "norlad/components/metrics/process_memory.hpp"
#include "platform/metrics.hpp"

using namespace norlad::components::metrics::process_memory;
namespace fs = std::filesystem;

namespace {

// A fake root holding the /proc and cgroup files a sample reads.
class FakeRoot {
 public:
  // Two random draws go into the name so that test processes running side by side do not share a
  // directory.
  FakeRoot() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("norlad-mem-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  // The error_code overload reports a failed removal instead of throwing, since an exception
  // leaving a destructor would end the process.
  ~FakeRoot() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The path must be relative, because joining an absolute one would replace the temporary root.
  // An ofstream does not create directories, so the parents are made first. The stream is a
  // temporary that closes at the end of its statement, so the text can be read once this returns.
  void write(const std::string& rel, const std::string& text) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

// The ull suffix keeps multiples such as 3 * kGiB in 64 bits, where int would overflow.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

}  // namespace

TEST(MetricsProcessMemory, KibFields) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // The unit may be missing: 12 without kB still gives 12 * 1024 = 12288 bytes. A plus sign is
  // accepted, while a minus sign or a trailing letter voids the value. The largest accepted count,
  // 2^54 - 1, gives 2^64 - 1024 bytes, and one more would wrap to 0.
  const Case cases[] = {
      {"Name:\tx\nVmRSS:\t   1234 kB\n", 1234 * 1024},
      {"VmRSS: +7 kB\n", 7 * 1024},
      {"VmRSS:\t12\nVmRSS:\t99 kB\n", 12 * 1024},  // the first line counts
      {"VmRSS:\t-1 kB\n", std::nullopt},
      {"VmRSS:\t1x kB\n", std::nullopt},
      {"VmRSS:\n", std::nullopt},
      {"VmHWM:\t5 kB\n", std::nullopt},
      {"VmRSS:\t18014398509481983 kB\n", 18014398509481983ull * 1024},  // 2^54 - 1
      {"VmRSS:\t18014398509481984 kB\n", std::nullopt},                 // 2^54: would overflow
      {"VmRSS:\t99999999999999999999999 kB\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kib_field_bytes(c.text, "VmRSS:"), c.bytes) << c.text;
}

TEST(MetricsProcessMemory, CgroupAndMountinfoParsing) {
  // The controller must match a whole item of the comma-separated list: "blkio,memory" counts and
  // "memoryx" does not. The line with an empty list gives the version 2 path, and a line without
  // colons is skipped.
  const CgroupPaths p = parse_cgroup(
      "12:cpu,cpuacct:/a\n"
      "11:memory:/v1/first\n"
      "0::/v2/path\n"
      "10:blkio,memory:/v1/last\n"
      "9:memoryx:/nope\n"
      "broken line\n");
  EXPECT_EQ(p.v2, "/v2/path");
  EXPECT_EQ(p.v1_memory, "/v1/last");  // the last matching line wins
  EXPECT_FALSE(parse_cgroup("").v2.has_value());

  // The octal escape \040 decodes to a space. The cpu mount is dropped because its options lack
  // memory, and proc because of its filesystem type. A non-numeric mount id, a missing " - "
  // separator or a device number without a colon discards the line.
  const CgroupMounts m = parse_mountinfo(
      "30 1 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
      "31 30 0:27 / /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n"
      "32 30 0:28 /x\\134y /cg/cpu rw - cgroup cgroup rw,cpu\n"
      "33 1 0:29 / /proc rw - proc proc rw\n"
      "x 1 0:30 / /bad rw - cgroup2 cgroup2 rw\n"
      "34 1 0:31 / /nosep rw cgroup2 cgroup2 rw\n"
      "35 1 031 / /badminor rw - cgroup2 cgroup2 rw\n"
      "36 1 0:32 /\\12x /esc rw - cgroup2 cgroup2 rw\n");
  ASSERT_EQ(m.v2.size(), 2u);
  EXPECT_EQ(m.v2[0], (CgroupMount{"/", "/sys/fs/cgroup"}));
  EXPECT_EQ(m.v2[1], (CgroupMount{"/\\12x", "/esc"}));  // not three octal digits: kept as written
  ASSERT_EQ(m.v1_memory.size(), 1u);
  EXPECT_EQ(m.v1_memory[0], (CgroupMount{"/", "/sys/fs/cgroup/mem ory"}));
}

TEST(MetricsProcessMemory, LimitFilesWalkFromTheLeafToTheMount) {
  const std::vector<CgroupMount> mounts = {{"/", "/sys/fs/cgroup"}, {"/other", "/m2"}, {"/user.slice", "/m3"}};
  // The mount's root is cut from the cgroup path: /user.slice/app under the mount rooted at
  // /user.slice leaves /app, hence /m3/app and then /m3. The mount rooted at /other does not
  // contain the path and adds nothing.
  EXPECT_EQ(limit_files(mounts, "/user.slice/app", "memory.max"),
            (std::vector<fs::path>{"/sys/fs/cgroup/user.slice/app/memory.max", "/sys/fs/cgroup/user.slice/memory.max",
                                   "/sys/fs/cgroup/memory.max", "/m3/app/memory.max", "/m3/memory.max"}));
  // Dot components fall back to the mount points themselves.
  EXPECT_EQ(limit_files(mounts, "/a/../b", "memory.max"),
            (std::vector<fs::path>{"/sys/fs/cgroup/memory.max", "/m2/memory.max", "/m3/memory.max"}));
  // At the root cgroup the leaf and the mount point are the same directory, so the file is listed
  // once.
  EXPECT_EQ(limit_files({{"/", "/sys/fs/cgroup"}}, "/", "memory.max"),
            (std::vector<fs::path>{"/sys/fs/cgroup/memory.max"}));
}

TEST(MetricsProcessMemory, SamplesPickTheSmallestKnownLimit) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::uint64_t> rss;
    std::optional<std::uint64_t> limit;
  };
  const std::string status = "VmRSS:\t1048576 kB\n";  // 1 GiB
  const std::string meminfo = "MemTotal:\t8388608 kB\n";  // 8 GiB
  const std::string v2_cgroup = "0::/app\n";
  const std::string v2_mount = "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // The smallest readable limit wins: 3 GiB over 4 GiB and 8 GiB in the first case, and the
  // parent's 2 GiB over the leaf's 6 GiB, its surrounding spaces ignored. Without a resident size
  // the limit is dropped too, even when MemTotal is known.
  const std::vector<Case> cases = {
      {"defaults without cgroup lines or mounts read both default files",
       {{"proc/self/status", status},
        {"proc/meminfo", meminfo},
        {"sys/fs/cgroup/memory.max", "4294967296\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "3221225472\n"}},
       kGiB,
       3 * kGiB},
      {"\"max\" is ignored and MemTotal is used",
       {{"proc/self/status", status},
        {"proc/meminfo", meminfo},
        {"proc/self/cgroup", v2_cgroup},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/app/memory.max", "max\n"}},
       kGiB,
       8 * kGiB},
      {"a version-1 unlimited value loses to MemTotal",
       {{"proc/self/status", status},
        {"proc/meminfo", meminfo},
        {"proc/self/cgroup", "5:memory:/\n"},
        {"proc/self/mountinfo", "31 1 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       kGiB,
       8 * kGiB},
      {"an ancestor's smaller limit wins",
       {{"proc/self/status", status},
        {"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/b/memory.max", "6442450944\n"},
        {"sys/fs/cgroup/a/memory.max", " 2147483648 \n"}},
       kGiB,
       2 * kGiB},
      {"no VmRSS: nothing",
       {{"proc/self/status", "Name: x\n"}, {"proc/meminfo", meminfo}},
       std::nullopt,
       std::nullopt},
      {"no meminfo and no cgroup limit: rss only",
       {{"proc/self/status", status}},
       kGiB,
       std::nullopt},
      {"no status file at all", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh root for each case keeps earlier files out, since a missing file is part of what
    // some cases test.
    FakeRoot root;
    for (const auto& [rel, text] : c.files) root.write(rel, text);
    const Sample s = sample(root.path());
    EXPECT_EQ(s.rss_bytes, c.rss) << c.name;
    EXPECT_EQ(s.limit_bytes, c.limit) << c.name;
  }
}

TEST(MetricsProcessMemory, RecordSetsTheGauges) {
  FakeRoot root;
  root.write("proc/self/status", "VmRSS:\t1048576 kB\n");
  root.write("proc/meminfo", "MemTotal:\t4194304 kB\n");
  record_process_memory(root.path());
  EXPECT_EQ(platform::metrics::gauge_value("process.memory.rss_bytes"), static_cast<double>(kGiB));
  // 1 GiB of 4 GiB is 0.25, which a double holds exactly, so plain equality works.
  EXPECT_EQ(platform::metrics::gauge_value("process.memory.rss_fraction"), 0.25);

  // The live system gives a positive resident size.
  record_process_memory();
  EXPECT_GT(platform::metrics::gauge_value("process.memory.rss_bytes").value_or(0), 0.0);
}

TEST(MetricsProcessMemory, TaskSamplesAtOnceAndStopsOnRequest) {
  FakeRoot root;
  root.write("proc/self/status", "VmRSS:\t2048 kB\n");
  root.write("proc/meminfo", "MemTotal:\t8192 kB\n");
  std::stop_source stop;
  // The thread uses root by reference, so it must be joined before root is destroyed.
  std::thread task([&] { process_memory_metrics_task(stop.get_token(), std::chrono::hours(1), root.path()); });
  // The first sample is taken at once; the hour-long period does not keep the stop waiting.
  while (platform::metrics::gauge_value("process.memory.rss_fraction") != 0.25) std::this_thread::yield();
  EXPECT_EQ(platform::metrics::gauge_value("process.memory.rss_bytes"), 2048.0 * 1024);
  stop.request_stop();
  task.join();
}
