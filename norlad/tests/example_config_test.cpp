// The example regtest configuration that ships with the node loads, and gives each node its own peer
// cache rather than the one file every regtest node on a host would otherwise share.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/build_paths/build_paths.hpp"
#include "dravo_address/parse.hpp"
#include "norlad/config/norlad_config.hpp"

namespace {

TEST(ExampleConfig, RegtestExampleLoadsWithItsOwnPeerCache) {
  const std::filesystem::path path = platform::build_paths::source_dir() / "config" / "regtest.toml";
  auto loaded = norlad::config::NorladConfig::load_with_env(path, "NORLA", {});
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  const auto& c = loaded.value();
  EXPECT_TRUE(c.network.network.is_regtest());
  const norlad::config::NorladConfig defaults;
  EXPECT_NE(c.network.cache_dir, defaults.network.cache_dir);
  EXPECT_FALSE(c.network.cache_dir.is_off());
  ASSERT_TRUE(c.mining.miner_address.has_value());
  EXPECT_EQ(c.mining.miner_address->kind, dravo_address::ParsedAddressKind::P2pkh);
  EXPECT_TRUE(c.rpc.enable_cookie_auth);
}

}  // namespace
