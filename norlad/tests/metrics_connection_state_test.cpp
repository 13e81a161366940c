#include <gtest/gtest.h>

#include "norlad/components/metrics/connection_state.hpp"
#include "platform/metrics.hpp"

using namespace norlad::components::metrics;

namespace {
double level(const char* command) {
  return platform::metrics::gauge_value(kConnectionStateGauge, {{"command", command}}).value_or(0.0);
}
}  // namespace

TEST(MetricsConnectionState, EachConnectionCountsOnceUnderItsState) {
  const double ping0 = level("Ping"), getblocks0 = level("GetBlocks"), failed0 = level("Failed");
  {
    ConnectionStateGauge a, b;
    a.record("Ping");
    a.record("Ping");  // the same text again: unchanged
    b.record("Ping");
    EXPECT_EQ(level("Ping"), ping0 + 2);
    a.record("GetBlocks");  // moves 1 from the old value to the new one
    EXPECT_EQ(level("Ping"), ping0 + 1);
    EXPECT_EQ(level("GetBlocks"), getblocks0 + 1);
    b.record("Failed");
    EXPECT_EQ(level("Failed"), failed0 + 1);
    b.erase();
    b.erase();  // nothing left to withdraw
    EXPECT_EQ(level("Failed"), failed0);
    EXPECT_FALSE(b.current().has_value());
    EXPECT_EQ(a.current(), "GetBlocks");
  }
  // Dropped connections are withdrawn.
  EXPECT_EQ(level("Ping"), ping0);
  EXPECT_EQ(level("GetBlocks"), getblocks0);
}
