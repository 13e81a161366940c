// The legacy node's data directory and dravo.conf preparation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "norlad/components/dravod_compat/datadir.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "file_text.hpp"

using namespace norlad::components::dravod_compat::datadir;
namespace fs = std::filesystem;

namespace {

using platform::test_support::TempDir;

using norlad_test::slurp;

}  // namespace

// Looks up a key among extra arguments written as `-key=value` or `--key=value`. The last
// non-empty value wins: `-datadir=/a` followed by `--datadir=/b` gives `/b`, while a following
// `-datadir=` leaves `/a` in place.
TEST(DravodDatadir, PathInference) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> datadir;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"-datadir=/a", "--datadir=/b"}, "/b"},
      {{"-datadir="}, std::nullopt},
      {{"-datadir", "/a"}, std::nullopt},        // paired form is not followed
      {{"-datadir=/a", "-datadir="}, "/a"},      // an empty later value keeps the earlier one
      {{"-DATADIR=/a", "-datadirx=/b"}, std::nullopt},  // exact and case-sensitive
      {{"---datadir=/a"}, std::nullopt},
  };
  // The argument count is printed to help find the failing row, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(infer_extra_arg_path(c.args, "datadir"), c.datadir) << c.args.size();

  // Without a `-conf` argument the default name is used inside the data directory. A relative
  // value is joined to that directory, and an absolute one replaces it.
  EXPECT_EQ(legacy_conf_path("/d", {}), fs::path("/d/dravo.conf"));
  EXPECT_EQ(legacy_conf_path("/d", {"-conf=node.conf"}), fs::path("/d/node.conf"));
  EXPECT_EQ(legacy_conf_path("/d", {"--conf=/etc/x.conf"}), fs::path("/etc/x.conf"));
}

TEST(DravodDatadir, ConfLineParsing) {
  struct Case {
    const char* line;
    std::optional<ConfEntry> entry;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"   # only a comment", std::nullopt},
      {"listen=1", ConfEntry{"listen", "1"}},
      {"  LISTEN = YES # trailing", ConfEntry{"listen", "YES"}},
      {"listen", ConfEntry{"listen", ""}},
      {"connect=#127.0.0.1", ConfEntry{"connect", ""}},
      {"rpcpassword=a=b", ConfEntry{"rpcpassword", "a=b"}},
      {"[main]", ConfEntry{"[main]", ""}},
      {"=1", ConfEntry{"", "1"}},
      // Unicode white space (no-break space, ideographic space, line separator) is trimmed like blanks.
      {"\u00a0listen\u3000=\u2028yes\u00a0", ConfEntry{"listen", "yes"}},
      {"\u3000\u00a0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_legacy_config_line(c.line), c.entry) << c.line;
}

TEST(DravodDatadir, FirstRunWritesMinimalConfOnce) {
  TempDir t;
  // Neither level exists yet, so the call has to create the parents as well.
  const fs::path dd = t.path() / "a" / "b";
  ASSERT_TRUE(ensure_legacy_datadir_and_conf(dd, {}).ok());
  const fs::path conf = dd / "dravo.conf";
  ASSERT_EQ(slurp(conf), std::string(kSidecarConf));
  // The comparison above would follow any edit of the constant. The fixed size makes a change of
  // the text show up here.
  EXPECT_EQ(kSidecarConf.size(), 281u);
  // An existing file is never rewritten.
  std::ofstream(conf) << "listen=1\nconnect=10.0.0.1\n";
  ASSERT_TRUE(ensure_legacy_datadir_and_conf(dd, {}).ok());
  EXPECT_EQ(slurp(conf), "listen=1\nconnect=10.0.0.1\n");
  // No temporary file left behind.
  for (const auto& e : fs::directory_iterator(dd)) EXPECT_EQ(e.path().filename(), "dravo.conf");
}

TEST(DravodDatadir, ExtraArgsOverrideDatadirAndConf) {
  TempDir t;
  const fs::path other = t.path() / "other";
  // The parent `etc` does not exist either, so the directory of the configuration has to be
  // created apart from the data directory.
  const fs::path abs_conf = t.path() / "etc" / "x.conf";
  ASSERT_TRUE(ensure_legacy_datadir_and_conf(t.path() / "default",
                                             {"-datadir=" + other.string(), "-conf=" + abs_conf.string()})
                  .ok());
  // An overridden default must leave no trace, not even an empty directory.
  EXPECT_FALSE(fs::exists(t.path() / "default"));
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_EQ(slurp(abs_conf), std::string(kSidecarConf));
}

TEST(DravodDatadir, UnusableConfPathsFail) {
  TempDir t;
  // A dangling link: nothing "exists", publication finds the name taken, reading fails.
  const fs::path dd1 = t.path() / "dangling";
  fs::create_directories(dd1);
  fs::create_symlink(t.path() / "missing-target", dd1 / "dravo.conf");
  auto r1 = ensure_legacy_datadir_and_conf(dd1, {});
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().name(), "ReadConf");
  EXPECT_EQ(r1.error().message(),
            "failed to read dravod config " + (dd1 / "dravo.conf").string() + ": No such file or directory");
  // Writing through the link would have created its target, so its absence shows that the link was
  // not followed for writing.
  EXPECT_FALSE(fs::exists(t.path() / "missing-target"));

  const fs::path dd2 = t.path() / "dir";
  // The name is taken by a directory, so no file can be written there and reading it fails. Only
  // the fixed start of the message is compared.
  fs::create_directories(dd2 / "dravo.conf");
  auto r2 = ensure_legacy_datadir_and_conf(dd2, {});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().message().rfind("failed to read dravod config ", 0), 0u) << r2.error().message();

  // std::filesystem gives `/` as the parent of `/`, so testing for an empty parent path would not
  // recognise this case.
  auto r3 = ensure_legacy_datadir_and_conf(t.path() / "root", {"-conf=/"});
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().message(), "dravod config path has no parent directory: /");

  // A regular file where the data directory should be.
  std::ofstream(t.path() / "file") << "x";
  auto r4 = ensure_legacy_datadir_and_conf(t.path() / "file", {});
  ASSERT_FALSE(r4.ok());
  // The kind shows that the run ended at the data directory, before any configuration was read.
  EXPECT_EQ(r4.error().name(), "CreateDatadir");
  EXPECT_EQ(r4.error().message().rfind("failed to create dravod datadir " + (t.path() / "file").string() + ": ", 0), 0u)
      << r4.error().message();

  // A configuration that is not UTF-8 text.
  const fs::path dd5 = t.path() / "binary";
  fs::create_directories(dd5);
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the existing file is found but refused as
  // text.
  std::ofstream(dd5 / "dravo.conf") << "listen=\xff\xfe\n";
  auto r5 = ensure_legacy_datadir_and_conf(dd5, {});
  ASSERT_FALSE(r5.ok());
  EXPECT_EQ(r5.error().message(),
            "failed to read dravod config " + (dd5 / "dravo.conf").string() + ": stream did not contain valid UTF-8");
}

TEST(DravodDatadir, ConcurrentWritersPublishOneFile) {
  TempDir t;
  const fs::path conf = t.path() / "dravo.conf";
  constexpr int kWriters = 8;
  // The threads only count their results in atomics, and the main thread checks the totals after
  // the joins.
  std::atomic<int> created{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&] {
      auto r = write_legacy_sidecar_conf(conf);
      if (!r.ok())
        ++failed;
      else if (r.value())
        ++created;
    });
  // The counters and the directory are read only after each writer has finished, otherwise a
  // temporary file still in use could be counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  // Exactly one writer reports that it created the file. The other seven must succeed with false,
  // since losing the race is not an error.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(slurp(conf), std::string(kSidecarConf));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++entries;
  // A single entry means that the losing writers removed whatever they had prepared.
  EXPECT_EQ(entries, 1);
}
