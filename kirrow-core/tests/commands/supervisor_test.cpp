// The start command's task supervisor: the first task to end ends the supervision, and a panic in a task
// ends only that task, with its error, while the others are stopped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "commands/start_tasks.hpp"
#include "platform/panic.hpp"

namespace kirrow_core::commands {
namespace {

TEST(Supervisor, APanicEndsItsTaskWithAnErrorAndStopsTheOthers) {
  std::stop_source outer;
  Supervisor tasks(outer.get_token());
  bool other_stopped = false;
  tasks.spawn("waiting task exited", [&](std::stop_token st) -> TaskOutcome {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, st, [] { return false; });
    other_stopped = st.stop_requested();
    return TaskOutcome{};
  });
  tasks.spawn("panicking task exited", [](std::stop_token) -> TaskOutcome { platform::panic("broken invariant"); });
  auto ended = tasks.supervise();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_message, "panicking task exited");
  ASSERT_TRUE(ended->outcome.error);
  EXPECT_NE(ended->outcome.error->message().find("unexpected panic: broken invariant"), std::string::npos);
  tasks.stop_all();
  EXPECT_TRUE(other_stopped);
}

}  // namespace
}  // namespace kirrow_core::commands
