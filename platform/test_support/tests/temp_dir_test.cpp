/*
 * Checks on a real file system that a TempDir makes a new empty folder, writes files byte for byte
 * and removes its whole tree at the end of its scope. Each test builds its own folders, so none
 * depends on another.
 */
#include "platform/test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::test_support::TempDir;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TempDir, EachIsFreshAndNamedAfterItsPrefix) {
  TempDir a("suite-a"), b("suite-a");
  EXPECT_NE(a.path(), b.path());
  EXPECT_TRUE(fs::is_directory(a.path()));
  EXPECT_TRUE(fs::is_empty(a.path()));
  EXPECT_EQ(a.path().filename().string().rfind("suite-a-", 0), 0u) << a.path();
}

TEST(TempDir, WritesExactBytesAndReplacesAFile) {
  TempDir dir;
  // The length is given because the literal holds a NUL; without it the string would end after
  // "a".
  const std::string with_nul("a\0b\r\n", 5);
  const fs::path p = dir.write("f.bin", with_nul);
  EXPECT_EQ(p, dir.path() / "f.bin");
  EXPECT_EQ(read_bytes(p), with_nul);
  // Two bytes over five: a write that did not truncate would leave the old tail.
  platform::test_support::write_file(p, std::vector<std::uint8_t>{0xff, 0x00});
  EXPECT_EQ(read_bytes(p), std::string("\xff\0", 2));
}

TEST(TempDir, RemovesEverythingAlsoBehindFoldersMadeReadOnly) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    fs::create_directories(dir.path() / "ro" / "inner");
    dir.write("ro/inner/file", "x");
    dir.write("ro/file", "y");
    // Inner first: once "ro" has no permissions, an ordinary user cannot reach anything below it.
    fs::permissions(dir.path() / "ro" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir.path() / "ro", fs::perms::none);
  }
  // Root ignores permissions, so there the case only shows the plain removal.
  EXPECT_FALSE(fs::exists(kept)) << kept << (geteuid() == 0 ? " (as root)" : "");
}

}  // namespace
