// The node's side of the RPC's interfaces: the sync status the mining gate reads follows the syncer, and the
// info methods' warning source reads the tracing component.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/rpc_node.hpp"

namespace {

using norla_chain::parameters::Network;
using norlad::components::sync::SyncStatus;

TEST(RpcNodeAdapters, SyncStatusFollowsTheSyncer) {
  auto [status, lengths] = SyncStatus::create(Network::mainnet());
  const auto source = norlad::commands::rpc_sync_status(status);
  ASSERT_NE(source, nullptr);
  // Nothing published yet: not close. The adapter holds a copy, which sees what the syncer publishes later.
  EXPECT_FALSE(source->is_close_to_tip());
  lengths.push_obtain_tips_length(500);
  EXPECT_FALSE(source->is_close_to_tip());
  lengths.push_extend_tips_length(0);
  lengths.collapse_to_latest_zero();
  EXPECT_TRUE(source->is_close_to_tip());

  // A network whose policy is always close stays close whatever the syncer finds.
  auto [regtest, regtest_lengths] = SyncStatus::create(Network::default_regtest());
  const auto always = norlad::commands::rpc_sync_status(regtest);
  regtest_lengths.push_obtain_tips_length(1000);
  EXPECT_TRUE(always->is_close_to_tip());
}

TEST(RpcNodeAdapters, LatestWarningSourceReadsTheTracingComponent) {
  namespace tracing = norlad::components::tracing;
  const auto source = norlad::commands::tracing_latest_warning();
  ASSERT_TRUE(source);
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  tracing::capture_warning(platform::log::Level::Error, "state database is slow", at);
  const auto seen = source();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->message, "state database is slow");
  EXPECT_EQ(seen->level, platform::log::Level::Error);
  EXPECT_EQ(seen->at, at);
  // A later warning replaces it: the source reads at each call rather than once.
  tracing::capture_warning(platform::log::Level::Warn, "peer set empty", at);
  EXPECT_EQ(source()->message, "peer set empty");
}

}  // namespace
