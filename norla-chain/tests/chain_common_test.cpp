#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "norla_chain/common/atomic_write.hpp"
#include "norla_chain/common/cache_dir.hpp"
#include "platform/panic.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norla_chain;
using namespace norla_chain::common;
using platform::test_support::TempDir;
using platform::test_support::write_file;
namespace fs = std::filesystem;

namespace {

const std::vector<std::uint8_t> kData = {'n', 'e', 'w'};

std::string read(const fs::path& p) {
  std::ostringstream text;
  text << std::ifstream(p, std::ios::binary).rdbuf();
  return text.str();
}

// The names in a directory, sorted.
std::vector<std::string> entries(const fs::path& d) {
  std::vector<std::string> names;
  std::transform(fs::directory_iterator(d), fs::directory_iterator(), std::back_inserter(names),
                 [](const fs::directory_entry& e) { return e.path().filename().string(); });
  std::sort(names.begin(), names.end());
  return names;
}

// Restores an environment variable when the scope ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) saved_ = old;
  }
  ~EnvGuard() {
    if (had_) ::setenv(name_, saved_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string saved_;
};

}  // namespace

TEST(ChainAtomicWrite, ReplacesThroughAHiddenTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "peers.txt";

  // Missing directories are made; the temporary file sits beside the target under its prefix, 0600, until
  // the rename; nothing is left behind.
  std::vector<std::string> seen;
  mode_t temp_mode = 0;
  platform::files::PublishHooks hooks;
  hooks.before_move = [&] {
    seen = entries(target.parent_path());
    struct stat st {};
    if (seen.size() == 1 && ::stat((target.parent_path() / seen[0]).c_str(), &st) == 0) temp_mode = st.st_mode & 07777;
  };
  auto r = atomic_write(target, kData, hooks);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->ok());
  EXPECT_EQ(r->value(), target);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(seen[0], std::regex(R"(\.tmp\.peers\.txt[A-Za-z0-9]{6})"))) << seen[0];
  EXPECT_EQ(temp_mode, 0600u);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"peers.txt"});

  // The replaced file is 0600 whatever its predecessor had.
  fs::permissions(target, fs::perms(0644));
  ASSERT_TRUE(atomic_write(target, std::vector<std::uint8_t>{'2'})->ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(read(target), "2");
}

TEST(ChainAtomicWrite, BareNameGoesToTheWorkingDirectory) {
  TempDir dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto bare = atomic_write("bare.txt", kData);
  fs::current_path(cwd);
  ASSERT_TRUE(bare.ok() && bare->ok());
  EXPECT_EQ(read(dir.path() / "bare.txt"), "new");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bare.txt"});
}

TEST(ChainAtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "kept";
  write_file(target, "old");

  // The temporary file cannot be synced: the persist error names it, and it is gone.
  platform::files::PublishHooks failing_sync;
  failing_sync.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  auto p = atomic_write(target, kData, failing_sync);
  ASSERT_TRUE(p.ok());
  ASSERT_FALSE(p->ok());
  const PersistError& e = p->error();
  EXPECT_EQ(e.temp_path.parent_path(), dir.path());
  EXPECT_EQ(e.temp_path.filename().string().rfind(".tmp.kept", 0), 0u);
  EXPECT_NE(e.error.message.find("at path"), std::string::npos);
  EXPECT_FALSE(fs::exists(e.temp_path));
  EXPECT_EQ(read(target), "old");

  // A directory in the target's place: the rename fails the same way and the directory keeps its contents.
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked / "keep");
  write_file(blocked / "keep" / "x", "data");
  auto q = atomic_write(blocked, kData);
  ASSERT_TRUE(q.ok());
  EXPECT_FALSE(q->ok());
  EXPECT_EQ(read(blocked / "keep" / "x"), "data");

  // A parent that is a file: the outer error, before any temporary file exists.
  auto outer = atomic_write(target / "child", kData);
  EXPECT_FALSE(outer.ok());
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"blocked", "kept"}));
}

TEST(ChainAtomicWrite, PathWithoutFileNameIsACallerError) {
  TempDir dir;
  EnvGuard guard("XDG_CACHE_HOME");
  ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  for (const fs::path& p : {dir.path() / "x" / "..", fs::path(""), fs::path("/")}) {
    SCOPED_TRACE(p.string());
    try {
      (void)atomic_write(p, kData);
      ADD_FAILURE() << "no panic";
    } catch (const platform::Panic& panic) {
      EXPECT_STREQ(panic.what(), "file path must have a file name");
    }
  }
}

TEST(ChainCacheDir, FollowsXdgCacheHome) {
  EnvGuard guard("XDG_CACHE_HOME");
  ::setenv("XDG_CACHE_HOME", "/var/cache", 1);
  EXPECT_EQ(default_cache_dir(), fs::path("/var/cache/norla"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(default_cache_dir().filename(), "norla");
  EXPECT_NE(default_cache_dir(), fs::path("relative/norla"));
}
