// Preflight checks against fixed fake host inputs (meminfo, cgroup files, CPU count, filesystem size).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "norlad/components/dravod_compat/preflight.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::components::dravod_compat;
using namespace norlad::components::dravod_compat::preflight;
using norla_chain::parameters::NetworkKind;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

using platform::test_support::TempDir;

// Creates missing parent directories first, since an ofstream cannot. Opening truncates, so a
// second call for the same path replaces the earlier text, and the temporary stream is closed at
// the end of the statement, so the next read sees the whole content.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A healthy fake host: 8 CPUs, 64 GiB, no cgroup limit, 2 TiB filesystems.
struct FakeHost {
  // Owns the directory tree that holds every fake input; tests also put their state directories
  // and binaries under it, so nothing depends on the real machine.
  TempDir dir;
  std::uint64_t cpus = 8;
  std::uint64_t fs_bytes = 2048 * GiB;
  FakeHost() {
    meminfo(64 * GiB);
    write(dir.path() / "cgroup", "0::/node.slice\n");
  }
  // The MemFree line comes first so that the value has to be found by field name and not by
  // position. The size is written in kB: 64 GiB becomes 67108864.
  void meminfo(std::uint64_t bytes) {
    write(dir.path() / "meminfo", "MemFree:  1 kB\nMemTotal:       " + std::to_string(bytes / 1024) + " kB\n");
  }
  // The probe holds only paths for the files, but copies cpus and fs_bytes into its lambdas. A
  // later change to those two fields therefore needs a new probe(), which is why the tests call it
  // afresh for each check.
  HostProbe probe() const {
    HostProbe p;
    p.meminfo = dir.path() / "meminfo";
    p.self_cgroup = dir.path() / "cgroup";
    // This directory does not exist until a test writes below it, and a missing limit file means
    // no cgroup limit.
    p.cgroup_root = dir.path() / "sys";
    p.logical_cpus = [n = cpus]() -> platform::Result<std::uint64_t, HostProbeError> { return n; };
    // The path is ignored, so every directory that is checked reports the same size.
    p.filesystem_size = [n = fs_bytes](const fs::path&) -> platform::Result<std::uint64_t, HostProbeError> { return n; };
    return p;
  }
};

}  // namespace

TEST(DravodPreflight, GibText) {
  EXPECT_EQ(gib_text(16 * GiB), "16.0 GiB");
  EXPECT_EQ(gib_text(1024 * GiB), "1024.0 GiB");
  // The product is a double, 8160437862.4, and the cast drops the fraction. One decimal place
  // still gives 7.6.
  EXPECT_EQ(gib_text(static_cast<std::uint64_t>(7.6 * GiB)), "7.6 GiB");
  EXPECT_EQ(gib_text(0), "0.0 GiB");
}

TEST(DravodPreflight, CgroupMembershipAndPaths) {
  // Of the two lines that list the memory controller the later one wins, so /first is replaced.
  // Only the first two colons separate fields, which keeps the colon inside /docker/x:y. The
  // carriage return after the unified path is dropped, and the last two lines are skipped because
  // they lack the three fields.
  const auto m = parse_cgroup_membership(
      "12:cpu,cpuacct:/a\n"
      "4:memory:/first\n"
      "5:blkio,memory:/docker/x:y\n"
      "0::/user.slice\r\n"
      "garbage\n"
      "1:name\n");
  EXPECT_EQ(m.unified_path, "/user.slice");
  EXPECT_EQ(m.memory_controller_path, "/docker/x:y");
  // Controller names are compared whole: memoryx is not memory, so both paths stay unset.
  EXPECT_EQ(parse_cgroup_membership("3:memoryx:/z\n"), CgroupMembership{});

  // Leading slashes of the cgroup path have to go before joining, because appending an absolute
  // path to an fs::path would discard the root. A bare "/" leaves the file directly under the
  // root.
  EXPECT_EQ(cgroup_file_path("/sys/fs/cgroup", "/", "memory.max"), fs::path("/sys/fs/cgroup/memory.max"));
  EXPECT_EQ(cgroup_file_path("/sys/fs/cgroup", "//a/b", "memory.max"), fs::path("/sys/fs/cgroup/a/b/memory.max"));
  EXPECT_EQ(cgroup_v2_limit_candidates(std::nullopt), (std::vector<fs::path>{"/sys/fs/cgroup/memory.max"}));
  // The group's own file is listed before the one at the controller root.
  EXPECT_EQ(cgroup_v1_limit_candidates(std::string("/k")),
            (std::vector<fs::path>{"/sys/fs/cgroup/memory/k/memory.limit_in_bytes",
                                   "/sys/fs/cgroup/memory/memory.limit_in_bytes"}));
}

TEST(DravodPreflight, CgroupLimitFiles) {
  TempDir t;
  struct Case {
    std::string content;
    // In a case without an error, nullopt means that the read succeeded and found no limit.
    std::optional<std::uint64_t> limit;
    std::string error;  // non-empty: expected error suffix
    std::string_view kind = "";
  };
  // The word max is matched in either case. 9223372036854771712 is 2^63 - 4096 and already counts
  // as unlimited, while one less is kept as a real limit. Surrounding blanks and a plus sign are
  // accepted, so " +21474836480 " is 20 GiB. Twenty nines exceed the 64-bit maximum of
  // 18446744073709551615. Bytes that are not UTF-8 fail as a read error, before any number is
  // parsed.
  const Case cases[] = {
      {"max\n", std::nullopt, ""},
      {"MAX", std::nullopt, ""},
      {"9223372036854771712\n", std::nullopt, ""},
      {"9223372036854771711\n", 9223372036854771711ull, ""},
      {" +21474836480 \n", 21474836480ull, ""},
      {"", std::nullopt, ": cannot parse integer from empty string", "ParseFailed"},
      {"12k", std::nullopt, ": invalid digit found in string", "ParseFailed"},
      {"99999999999999999999", std::nullopt, ": number too large to fit in target type", "ParseFailed"},
      {"\xff", std::nullopt, ": stream did not contain valid UTF-8", "ReadFailed"},
  };
  const fs::path file = t.path() / "memory.max";
  for (const auto& c : cases) {
    write(file, c.content);
    // The first candidate never exists, so each case also shows that a missing file is passed over
    // and the search goes on to the next one.
    auto r = read_cgroup_memory_limit({t.path() / "missing", file});
    if (c.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a successful result.
      ASSERT_TRUE(r.ok()) << c.content << r.error().message();
      EXPECT_EQ(r.value(), c.limit) << c.content;
    } else {
      ASSERT_FALSE(r.ok()) << c.content;
      const std::string text = r.error().message();
      EXPECT_EQ(text, (c.kind == "ReadFailed" ? "failed to read " : "failed to parse cgroup memory limit from ") +
                          file.string() + c.error);
      EXPECT_EQ(r.error().name(), c.kind) << text;
    }
  }
  // Nothing anywhere: no limit.
  EXPECT_EQ(read_cgroup_memory_limit({t.path() / "a", t.path() / "b"}).value(), std::nullopt);
}

TEST(DravodPreflight, EffectiveMemory) {
  FakeHost h;
  EXPECT_EQ(effective_memory(h.probe()).value(), 64 * GiB);
  // The per-cgroup v2 limit and a v1 limit: the smaller counts.
  write(h.dir.path() / "sys" / "node.slice" / "memory.max", std::to_string(20 * GiB) + "\n");
  EXPECT_EQ(effective_memory(h.probe()).value(), 20 * GiB);
  // The v2 file with 20 GiB stays in place, so three values now compete: 64, 20 and 12 GiB. The
  // smallest one decides.
  write(h.dir.path() / "cgroup", "0::/node.slice\n7:memory:/legacy\n");
  write(h.dir.path() / "sys" / "memory" / "legacy" / "memory.limit_in_bytes", std::to_string(12 * GiB));
  EXPECT_EQ(effective_memory(h.probe()).value(), 12 * GiB);

  struct Case {
    std::string meminfo, error;
  };
  // The cgroup limits written above are still there, so these cases also show that a known limit
  // does not make up for an unreadable MemTotal. A MemTotal line without a value is reported as
  // missing, not as a parse failure.
  const Case bad[] = {
      {"MemFree: 5 kB\n", "MemTotal field missing in /proc/meminfo"},
      {"MemTotal:\n", "MemTotal field missing in /proc/meminfo"},
      {"MemTotal: 12x kB\n", "failed to parse MemTotal from /proc/meminfo: invalid digit found in string"},
      {"MemTotal: 99999999999999999999 kB\n",
       "failed to parse MemTotal from /proc/meminfo: number too large to fit in target type"},
  };
  for (const auto& c : bad) {
    write(h.dir.path() / "meminfo", c.meminfo);
    auto r = effective_memory(h.probe());
    ASSERT_FALSE(r.ok()) << c.meminfo;
    // The messages name /proc/meminfo even though the file read is the fake one, so the expected
    // texts need no temporary path.
    EXPECT_EQ(r.error().message(), c.error);
  }
  fs::remove(h.dir.path() / "meminfo");
  EXPECT_EQ(effective_memory(h.probe()).error().message(), "failed to read /proc/meminfo: No such file or directory");
}

TEST(DravodPreflight, HostThresholds) {
  struct Case {
    std::uint64_t cpus, memory, fs_bytes;
    NetworkKind kind;
    std::vector<std::string> errors, warnings;
  };
  // A value below the minimum gives an error and no extra warning for the same resource: 3 CPUs
  // bring one error, 7 CPUs one warning. Disk space differs because the size of each mount and the
  // combined capacity are judged separately, so 200 GiB gives both an error (below 275) and a
  // warning (below 1024). Regtest recommends 100 GiB, and 50 GiB is no error there.
  const Case cases[] = {
      {8, 64 * GiB, 2048 * GiB, NetworkKind::Mainnet, {}, {}},
      {3, 64 * GiB, 2048 * GiB, NetworkKind::Mainnet, {"detected 3 logical CPUs, minimum required is 4"}, {}},
      {7, 64 * GiB, 2048 * GiB, NetworkKind::Mainnet, {}, {"detected 7 logical CPUs, recommended is 8"}},
      {8, 8 * GiB, 2048 * GiB, NetworkKind::Mainnet,
       {"detected effective memory 8.0 GiB, minimum required is 16.0 GiB"}, {}},
      {8, 20 * GiB, 2048 * GiB, NetworkKind::Mainnet, {},
       {"detected effective memory 20.0 GiB, recommended is 32.0 GiB"}},
      {8, 64 * GiB, 200 * GiB, NetworkKind::Mainnet, {"@norla state mount", "@200.0 GiB, minimum required is 275.0 GiB"},
       {"combined dravod-compat filesystem capacity is 200.0 GiB, recommended is 1024.0 GiB"}},
      {8, 64 * GiB, 50 * GiB, NetworkKind::Regtest, {},
       {"combined dravod-compat filesystem capacity is 50.0 GiB, recommended is 100.0 GiB"}},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.cpus = c.cpus;
    h.fs_bytes = c.fs_bytes;
    h.meminfo(c.memory);
    PreflightInputs in;
    in.state_cache_dir = h.dir.path() / "state";  // not there yet: judged by its ancestor
    in.network_kind = c.kind;
    const auto f = collect_preflight_findings(in, h.probe());
    // A leading '@' marks the strings as fragments of one single error whose full text contains
    // the temporary path. The mark is cut off before searching.
    if (!c.errors.empty() && c.errors[0][0] == '@') {
      ASSERT_EQ(f.errors.size(), 1u);
      for (const auto& part : c.errors) EXPECT_NE(f.errors[0].find(part.substr(1)), std::string::npos) << f.errors[0];
    } else {
      EXPECT_EQ(f.errors, c.errors) << c.cpus << " " << c.memory;
    }
    EXPECT_EQ(f.warnings, c.warnings) << c.cpus << " " << c.memory;
  }
}

TEST(DravodPreflight, SharedFilesystemNeedsBothMinimums) {
  FakeHost h;
  // 500 GiB would satisfy either directory alone, but both lie on the same filesystem, so their
  // minimums add up: 275 + 275 = 550. That gives one error naming both paths, and the shared
  // capacity is counted once in the warning, as 500 and not 1000.
  h.fs_bytes = 500 * GiB;
  PreflightInputs in;
  in.state_cache_dir = h.dir.path() / "state";
  in.dravod_compat.dravod_datadir = h.dir.path() / "legacy";
  const auto f = collect_preflight_findings(in, h.probe());
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0], "norla state + dravod datadir mount (paths: " + (h.dir.path() / "state").string() + ", " +
                             (h.dir.path() / "legacy").string() +
                             ") has provisioned capacity 500.0 GiB, minimum required is 550.0 GiB");
  EXPECT_EQ(f.warnings,
            std::vector<std::string>{"combined dravod-compat filesystem capacity is 500.0 GiB, recommended is 1024.0 GiB"});
}

TEST(DravodPreflight, ManagedPathFindings) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, PreflightInputs&)> setup;
    std::vector<std::string> errors;  // "{root}" is replaced
  };
  const Case cases[] = {
      {"fresh host", [](const fs::path&, PreflightInputs&) {}, {}},
      {"state path is a file",
       [](const fs::path& r, PreflightInputs& in) {
         write(r / "statefile", "x");
         in.state_cache_dir = r / "statefile";
         // Moved away from the state path, so the file standing there causes one finding and not a
         // second one for the data directory below it.
         in.dravod_compat.dravod_datadir = r / "dd";
       },
       {"norla state directory (paths: {root}/statefile) requires a directory at {root}/statefile, which exists but "
        "is not a directory"}},
      {"conf is a dangling link",
       [](const fs::path& r, PreflightInputs&) {
         fs::create_directories(r / "state" / "dravod-compat-dravod");
         // A symlink can be created without its target, which leaves the link itself present while
         // following it fails.
         fs::create_symlink(r / "nowhere", r / "state" / "dravod-compat-dravod" / "dravo.conf");
       },
       {"dravod config {root}/state/dravod-compat-dravod/dravo.conf is a symlink to a missing target"}},
      {"conf is a directory",
       [](const fs::path& r, PreflightInputs&) { fs::create_directories(r / "state" / "dravod-compat-dravod" / "dravo.conf"); },
       {"dravod config path {root}/state/dravod-compat-dravod/dravo.conf is a directory, expected a file"}},
      {"conf at the root",
       [](const fs::path&, PreflightInputs& in) { in.dravod_compat.dravod_extra_args = {"-conf=/"}; },
       {"preflight check could not run: dravod config path has no parent directory: /"}},
      {"program not executable",
       [](const fs::path& r, PreflightInputs& in) {
         // A file made by an ofstream has no execute permission, so the binary exists here and
         // only the permission is lacking.
         write(r / "dravod", "#!/bin/sh\n");
         in.dravod_compat.dravod_path = r / "dravod";
       },
       {"dravod binary {root}/dravod does not exist or is not executable by the current user"}},
      {"path source without a path",
       [](const fs::path&, PreflightInputs& in) { in.dravod_compat.dravod_path.reset(); },
       {"dravod_compat.dravod_source=path requires dravod_compat.dravod_path to be set"}},
      {"embedded, not installed yet",
       [](const fs::path&, PreflightInputs& in) {
         in.dravod_compat.dravod_path.reset();
         in.dravod_compat.dravod_source = DravodBinarySource::Embedded;
       },
       {}},
  };
  for (const auto& c : cases) {
    FakeHost h;
    const fs::path root = h.dir.path() / "host";
    fs::create_directories(root);
    write(root / "ok-dravod", "#!/bin/sh\n");
    ::chmod((root / "ok-dravod").c_str(), 0755);
    PreflightInputs in;
    in.state_cache_dir = root / "state";
    in.dravod_compat.enabled = true;
    in.dravod_compat.manage_dravod = true;
    in.dravod_compat.dravod_path = root / "ok-dravod";
    // Runs after the defaults are in place, so a case changes only what it is about and the rest
    // stays valid.
    c.setup(root, in);
    std::vector<std::string> want;
    for (std::string e : c.errors) {
      // Each round searches from the start until no placeholder is left, since one message can
      // hold two; 6 is the length of "{root}". The string is a copy, so the table is not changed.
      for (std::size_t at; (at = e.find("{root}")) != std::string::npos;) e.replace(at, 6, root.string());
      want.push_back(e);
    }
    const auto f = collect_preflight_findings(in, h.probe());
    EXPECT_EQ(f.errors, want) << c.name;
    EXPECT_TRUE(f.warnings.empty()) << c.name;
    // The checks themselves create nothing.
    if (std::string_view(c.name) == "fresh host") {
      EXPECT_FALSE(fs::exists(root / "state"));
    }
  }
}

TEST(DravodPreflight, RunFailsOrDowngradesAndPrepares) {
  FakeHost h;
  h.cpus = 2;
  h.meminfo(8 * GiB);
  PreflightInputs in;
  in.state_cache_dir = h.dir.path() / "state";
  in.dravod_compat.manage_dravod = true;
  in.dravod_compat.dravod_path = "/bin/sh";
  // Without a MemTotal line the memory check cannot run. That counts as a finding of its own
  // beside the low CPU count, which makes two.
  write(h.dir.path() / "meminfo", "nothing here\n");
  auto r = run_legacy_preflight(in, h.probe());
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().get_if<preflight_error::ChecksFailed>(), nullptr) << r.error().debug();
  EXPECT_EQ(r.error().get_if<preflight_error::ChecksFailed>()->findings.size(), 2u);
  EXPECT_EQ(r.error().message(),
            "dravod-compat preflight failed:\n- detected 2 logical CPUs, minimum required is 4\n- preflight check could "
            "not run: MemTotal field missing in /proc/meminfo");
  EXPECT_FALSE(fs::exists(in.state_cache_dir));  // nothing prepared on failure

  // The host is as poor as before, and the same inputs now pass: neither the low CPU count nor the
  // check that could not run stops the preparation, which writes the config file.
  in.unsafe_low_specs = true;
  ASSERT_TRUE(run_legacy_preflight(in, h.probe()).ok());
  EXPECT_TRUE(fs::exists(in.state_cache_dir / "dravod-compat-dravod" / "dravo.conf"));

  // Findings downgraded, but the data directory cannot be made under a file: the preparation's own error.
  write(h.dir.path() / "blocker", "x");
  PreflightInputs blocked = in;
  blocked.state_cache_dir = h.dir.path() / "blocker" / "state";
  auto prepared = run_legacy_preflight(blocked, h.probe());
  ASSERT_FALSE(prepared.ok());
  EXPECT_TRUE(prepared.error().is<preflight_error::Datadir>()) << prepared.error().debug();
  // rfind with position 0 tests for a prefix, so the path and the system's reason after it are
  // left open.
  EXPECT_EQ(prepared.error().message().rfind("failed to create dravod datadir ", 0), 0u) << prepared.error().message();

  // Without managing the legacy node nothing is prepared.
  PreflightInputs unmanaged;
  unmanaged.state_cache_dir = h.dir.path() / "state2";
  // The host is healthy again because these inputs do not set unsafe_low_specs, so a finding would
  // fail the run.
  h.cpus = 8;
  h.meminfo(64 * GiB);
  ASSERT_TRUE(run_legacy_preflight(unmanaged, h.probe()).ok());
  EXPECT_FALSE(fs::exists(unmanaged.state_cache_dir));
}

TEST(DravodPreflight, NearestExistingAncestor) {
  TempDir t;
  // Neither a nor b exists, so the climb ends at the temporary directory. A path that exists is
  // its own answer, as the next check shows.
  EXPECT_EQ(nearest_existing_ancestor(t.path() / "a" / "b").value(), t.path());
  EXPECT_EQ(nearest_existing_ancestor(t.path()).value(), t.path());
  // A relative path runs out of parents without reaching a root. The current directory is not used
  // as a fallback; the result is an error.
  auto r = nearest_existing_ancestor("no-such-dir-here/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no existing ancestor path found for no-such-dir-here/x");
}
