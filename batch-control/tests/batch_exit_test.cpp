#include <gtest/gtest.h>

#include "batch_control/batch.hpp"
#include "batch_control_test_support/fake_verifier.hpp"
#include "batch_control_test_support/reused_thread_ids.hpp"

namespace batch_control {
namespace {

using testing::FakeItem;
using testing::FakeRecord;
using testing::FakeVerifier;

// A process-wide service idles until the process ends. Its verifier's state (the record, the next batch's
// outcome channel) must stay reachable from the service even when the leak check at exit cannot read the
// worker's stack: under the sanitizers this child fails with a leak report otherwise.
TEST(BatchServiceDeathTest, AnIdleProcessWideServiceLeavesNothingUnreachableAtExit) {
  if (!testing::pid_namespaces_available()) GTEST_SKIP() << "no PID namespace for this process";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto scenario = [] {
    static auto* service = new Batch<FakeVerifier>(FakeVerifier(std::make_shared<FakeRecord>()), BatchSettings{});
    // Answered: the worker has run, and now waits.
    if (!service->oneshot(FakeItem{1, 1}).get().ok()) std::_Exit(3);
  };
  EXPECT_EXIT(std::_Exit(testing::run_with_reused_thread_ids(1, [] {}, scenario)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace batch_control
