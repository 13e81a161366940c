/*
 * Checks lock_datadir on real temporary directories: that one holder excludes another, and which
 * step an error names. The lock lasts as long as the returned result, so the scopes in these tests
 * decide when it is held. File modes and sizes are read back to see what the call did on disk.
 */
#include "kirrow_core/application/datadir_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kirrow_process.hpp"

namespace kirrow_core::application {
namespace datadir_lock_test {

// Masks off the file type and keeps the permission bits with the setuid, setgid and sticky bits.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DatadirLock, OneHolderAtATimeAndTheFileStaysEmpty) {
  kirrow_test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  {
    auto first = lock_datadir(dir.path());
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(mode_of(dir.path()), 0700u);
    // Another open file description conflicts like another process would.
    auto second = lock_datadir(dir.path());
    // first is still in scope here and holds the lock.
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind(), ErrorKind::Init);
    EXPECT_EQ(second.error().message(),
              "Cannot obtain a lock on data directory " + dir.path().string() + ". kirrow is probably already running.");
  }
  // The block above has ended and released the lock. The file it left behind must not prevent a
  // new lock.
  auto again = lock_datadir(dir.path());
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(std::filesystem::file_size(dir.path() / ".lock"), 0u);
}

TEST(DatadirLock, RefusalsNameTheStepThatFailed) {
  kirrow_test::TempDir dir;
  // Setting the permissions comes before creating the lock file, so a missing directory is
  // reported by that step.
  auto missing = lock_datadir(dir.path() / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("Failed to restrict permissions on " + (dir.path() / "absent").string() + ": "))
      << missing.error().message();

  std::filesystem::create_directory(dir.path() / "a");
  // A directory in the lock file's place makes creating it fail.
  std::filesystem::create_directory(dir.path() / "a" / ".lock");
  ::chmod((dir.path() / "a").c_str(), 0750);
  auto is_dir = lock_datadir(dir.path() / "a");
  ASSERT_FALSE(is_dir.ok());
  EXPECT_TRUE(is_dir.error().message().starts_with("Failed to create a lockfile at ")) << is_dir.error().message();
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u) << "the mode is set even when locking fails";

  // A planted link is not followed: its target is neither truncated nor locked.
  std::filesystem::create_directory(dir.path() / "b");
  { std::ofstream(dir.path() / "victim") << "keep"; }
  std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "b" / ".lock");
  auto link = lock_datadir(dir.path() / "b");
  ASSERT_FALSE(link.ok());
  EXPECT_TRUE(link.error().message().starts_with("Failed to create a lockfile at ")) << link.error().message();
  // The four bytes of "keep" are all still there.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "victim"), 4u);
}

}  // namespace datadir_lock_test
}  // namespace kirrow_core::application
