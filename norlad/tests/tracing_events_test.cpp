/*
 * Checks how the event for a disconnected mempool-change client renders as text, then moves the
 * process-wide log filter to show that its target is shut out at warn and let through at info.
 */
#include <gtest/gtest.h>

#include "norlad/components/tracing/events.hpp"
#include "platform/log.hpp"

using namespace norlad::components::tracing;

TEST(TracingEvents, MempoolChangeDisconnectIsAnInfoEventOfTheIndexer) {
  const std::string line = platform::log::render(platform::log::Format::Text, platform::log::Level::Info,
                                                 kIndexerMethodsTarget, kMempoolChangeClientDisconnected, {});
  EXPECT_NE(line.find("INFO"), std::string::npos) << line;
  EXPECT_NE(line.find("norla_rpc::indexer::methods: client disconnected, dropping mempool_change task"),
            std::string::npos)
      << line;
  // Under "warn" it is filtered out; under "info" it passes.
  ASSERT_TRUE(platform::log::set_filter("warn"));
  EXPECT_FALSE(platform::log::enabled(platform::log::Level::Info, kIndexerMethodsTarget));
  log_mempool_change_client_disconnected();  // written nowhere, changes nothing
  // The filter outlives the test, so the last step leaves info in force.
  ASSERT_TRUE(platform::log::set_filter("info"));
  EXPECT_TRUE(platform::log::enabled(platform::log::Level::Info, kIndexerMethodsTarget));
}
