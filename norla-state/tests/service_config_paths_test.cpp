// State configuration paths, the old-version cleanup and the lock-file message pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "norla_state/config.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using norla_chain::parameters::Network;
using norla_state::Config;

using platform::test_support::TempDir;

// Names only, one level deep. The sorted set makes comparisons independent of directory_iterator's
// unspecified order, and a missing directory throws.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(StateConfig, DebugFormListsFieldsInOrder) {
  Config c;
  c.cache_dir = "/c";
  // Only cache_dir is set, so this exact string also pins the default of every other field it
  // prints; changing a default or the field order fails here.
  EXPECT_EQ(c.debug(),
            "Config { cache_dir: \"/c\", ephemeral: false, should_backup_non_finalized_state: true, "
            "delete_old_database: true, debug_stop_at_height: None, debug_validity_check_interval: None, "
            "debug_skip_non_finalized_state_backup_task: false }");
}

TEST(StateConfig, BackupDirOnlyForPersistentStateWithBackups) {
  Config c;
  c.cache_dir = "/cache";
  EXPECT_EQ(norla_state::non_finalized_backup_dir(c, Network::mainnet()),
            fs::path("/cache/non_finalized_state/mainnet"));
  // Each condition is switched off alone: first backups disabled, then backups restored with
  // ephemeral set, so neither result can hide behind the other.
  c.should_backup_non_finalized_state = false;
  EXPECT_FALSE(norla_state::non_finalized_backup_dir(c, Network::mainnet()));
  c.should_backup_non_finalized_state = true;
  c.ephemeral = true;
  EXPECT_FALSE(norla_state::non_finalized_backup_dir(c, Network::mainnet()));
  // value() unwraps the outer result, so the check is that the lookup succeeded but found no
  // version for an ephemeral state.
  EXPECT_FALSE(norla_state::state_disk_format_version(c, Network::mainnet()).value());
}

TEST(StateConfig, CleanupDeletesOnlyUnreusableOlderVersionDirectories) {
  TempDir tmp;
  Config c;
  c.cache_dir = tmp.path();
  const fs::path kind = tmp.path() / "state";
  // The nested x makes every directory non-empty, so removal has to be recursive. "v" and "vx"
  // carry no number, while "v+7" is a signed form that gets treated as version 7.
  for (const char* d : {"v3", "v24", "v25", "v28", "v29", "v30", "v", "vx", "v+7"}) fs::create_directories(kind / d / "x");
  std::ofstream(kind / "v1") << "file";
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", kind / "v2");

  norla_state::old_database_cleanup_task(c, Network::mainnet());
  // Gone are v3, v24 and v+7. The plain file v1 and the symlink v2 stay despite their low numbers,
  // because only real directories qualify.
  EXPECT_EQ(listing(kind), (std::set<std::string>{"v", "v1", "v2", "v25", "v28", "v29", "v30", "vx"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere"));
}

TEST(StateConfig, CleanupIsOffForEphemeralOrWhenDisabledAndToleratesAMissingKindDir) {
  TempDir tmp;
  Config c;
  c.cache_dir = tmp.path();
  fs::create_directories(tmp.path() / "state" / "v3");
  c.delete_old_database = false;
  // v3 is below 29, so only the disabled flag keeps it here, and only the ephemeral flag in the
  // second call.
  norla_state::delete_outdated_databases(c, "state", 29, Network::mainnet());
  c.delete_old_database = true;
  c.ephemeral = true;
  norla_state::delete_outdated_databases(c, "state", 29, Network::mainnet());
  EXPECT_TRUE(fs::exists(tmp.path() / "state" / "v3"));

  // Ephemeral must be cleared first, or the cleanup would be skipped before it reached the missing
  // directory.
  c.ephemeral = false;
  fs::remove_all(tmp.path() / "state");
  norla_state::spawn_old_database_cleanup(c, Network::mainnet()).get();  // nothing to list, no failure
}

TEST(StateConfig, CleanupKeepsVersionsOutsideTheCacheDirectory) {
  TempDir tmp;
  TempDir outside;
  Config c;
  c.cache_dir = tmp.path();
  fs::create_directories(outside.path() / "v3");
  // Here the kind directory itself is the link and v3 inside it is a real directory, so checking
  // the entry alone for a symlink would not protect it.
  fs::create_directory_symlink(outside.path(), tmp.path() / "state");
  norla_state::delete_outdated_databases(c, "state", 29, Network::mainnet());
  EXPECT_TRUE(fs::exists(outside.path() / "v3"));
}

TEST(StateConfig, LockFilePatternMatchesAnywhereInTheMessage) {
  EXPECT_TRUE(norla_state::is_lock_file_error(
      "IO error: While lock file: /x/LOCK: Resource temporarily unavailable; the database is locked by another "
      "process (pid 12)"));
  EXPECT_TRUE(norla_state::is_lock_file_error("is locked by another process"));
  // The whole phrase is needed, in this exact case.
  EXPECT_FALSE(norla_state::is_lock_file_error("is locked by another"));
  EXPECT_FALSE(norla_state::is_lock_file_error("IS LOCKED BY ANOTHER PROCESS"));
  // Equal addresses show that repeated calls return the same pattern object.
  EXPECT_EQ(&norla_state::lock_file_pattern(), &norla_state::lock_file_pattern());
}

}  // namespace
