// The peer runtime's task handles own their threads, also when a task drops its own last handle.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "norla_network/peer/runtime.hpp"
#include "platform/runtime/thread_group.hpp"

namespace {

using norla_network::TaskHandle;

// The fault: a task holding its own last handle (its owner left the handle with it) cannot join itself,
// and a detached thread is owned by nobody. The thread is adopted instead and joined once it has returned,
// so such threads do not pile up.
TEST(PeerTaskHandle, ATaskDroppingItsOwnHandleIsAdoptedAndJoined) {
  platform::runtime::join_adopted();
  for (int round = 0; round < 50; ++round) {
    auto slot = std::make_shared<std::optional<TaskHandle>>();
    std::promise<void> handed;
    auto dropped = std::make_shared<std::promise<void>>();
    auto handed_over = handed.get_future().share();
    auto done = dropped->get_future();
    *slot = TaskHandle::spawn([slot, handed_over, dropped](const std::atomic<bool>&) {
      handed_over.wait();
      slot->reset();  // the task's own last handle
      dropped->set_value();
    });
    handed.set_value();
    done.wait();
    EXPECT_GE(platform::runtime::adopted_count(), 1u) << round;
  }
  EXPECT_LE(platform::runtime::adopted_count(), 2u);
  platform::runtime::join_adopted();
  EXPECT_EQ(platform::runtime::adopted_count(), 0u);
}

}  // namespace
