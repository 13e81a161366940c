#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norla_chain/common/atomic_write.hpp"
#include "platform/panic.hpp"

using namespace norla_chain;
using namespace norla_chain::common;
namespace fs = std::filesystem;

namespace {

class ChainAtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("chain-atomic-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_ = detail::file_ops();
  }
  void TearDown() override {
    detail::file_ops() = saved_;
    fs::remove_all(root_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<fs::path> entries(const fs::path& d) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
    return out;
  }
  fs::path root_;
  detail::FileOps saved_;
};

const std::vector<std::uint8_t> kData = {'n', 'e', 'w'};

// The order of the flushing system calls.
std::vector<std::string> g_calls;
int record_fsync(int fd) {
  struct stat st;
  ::fstat(fd, &st);
  g_calls.push_back(S_ISDIR(st.st_mode) ? "fsync dir" : "fsync file");
  return ::fsync(fd);
}
int record_rename(const char* a, const char* b) {
  g_calls.push_back("rename");
  return ::rename(a, b);
}
int failing_fsync(int) {
  errno = EIO;
  return -1;
}
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

}  // namespace

TEST_F(ChainAtomicWrite, CreatesDirectoriesAndLeavesNoTemporaryFile) {
  const fs::path target = root_ / "a" / "b" / "file.bin";
  auto r = atomic_write(target, kData);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->ok());
  EXPECT_EQ(r->value(), target);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(entries(target.parent_path()), std::vector<fs::path>{"file.bin"});
}

TEST_F(ChainAtomicWrite, FlushesFileBeforeRenameAndDirectoryAfter) {
  detail::file_ops() = {record_fsync, record_rename};
  g_calls.clear();
  ASSERT_TRUE(atomic_write(root_ / "f", kData)->ok());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fsync file", "rename", "fsync dir"}));
}

TEST_F(ChainAtomicWrite, FailuresLeaveTheTargetUntouched) {
  const fs::path target = root_ / "kept";
  std::ofstream(target) << "old";

  // A failed flush of the temporary file: outer error, no temporary file, old contents.
  detail::file_ops() = {failing_fsync, ::rename};
  auto r = atomic_write(target, kData);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("at path"), std::string::npos);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(root_), std::vector<fs::path>{"kept"});

  // A failed rename: the persist error hands back the open temporary file, removed when dropped.
  detail::file_ops() = {::fsync, failing_rename};
  auto p = atomic_write(target, kData);
  ASSERT_TRUE(p.ok());
  ASSERT_FALSE(p->ok());
  fs::path temp;
  {
    PersistError e = std::move(*p).error();
    temp = e.file.path();
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(temp.filename().string().rfind(".tmp.kept", 0), 0u);
    EXPECT_EQ(temp.filename().string().size(), std::string(".tmp.kept").size() + 6);
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(read(target), "old");
}

TEST_F(ChainAtomicWrite, PermissionsNamesAndWorkingDirectory) {
  const fs::path target = root_ / "perm";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0644));
  ASSERT_TRUE(atomic_write(target, kData)->ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));

  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  auto bare = atomic_write("bare.txt", kData);
  fs::current_path(cwd);
  ASSERT_TRUE(bare.ok() && bare->ok());
  EXPECT_EQ(read(root_ / "bare.txt"), "new");

  EXPECT_THROW((void)atomic_write(root_ / "x" / "..", kData), platform::Panic);
  EXPECT_THROW((void)atomic_write("", kData), platform::Panic);
}

TEST(ChainCacheDir, FollowsXdgCacheHome) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", "/var/cache", 1);
  EXPECT_EQ(default_cache_dir(), fs::path("/var/cache/norla"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(default_cache_dir().filename(), "norla");
  EXPECT_NE(default_cache_dir(), fs::path("relative/norla"));
  if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}
