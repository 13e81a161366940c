#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "norla_chain/common/cache_dir.hpp"

using namespace norla_chain::common;
namespace fs = std::filesystem;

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
