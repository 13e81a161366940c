#include <gtest/gtest.h>

#include <memory>

#include "norla_chain/diagnostic/task.hpp"

using namespace norla_chain::diagnostic;

namespace {

// A join handle whose task ends when the test says so; its destruction is recorded as a release.
struct FakeTask {
  std::optional<int> value;
  std::optional<JoinError> error;
  bool released = false;
  bool ended() const { return value || error; }
};
struct FakeHandle {
  std::shared_ptr<FakeTask> task;
  FakeHandle(std::shared_ptr<FakeTask> t) : task(std::move(t)) {}
  FakeHandle(FakeHandle&& o) noexcept : task(std::move(o.task)) {}
  ~FakeHandle() {
    if (task) task->released = true;
  }
  std::optional<platform::Result<int, JoinError>> try_join() {
    using Joined = std::optional<platform::Result<int, JoinError>>;
    if (task->value) return Joined(std::in_place, *task->value);
    if (task->error) return Joined(std::in_place, platform::err(*task->error));
    return std::nullopt;
  }
};

using Waiter = TaskWaiter<int, FakeHandle>;

JoinError panicked(const char* what) {
  return JoinError{7, std::make_exception_ptr(platform::Panic(what))};
}

}  // namespace

TEST(ChainDiagnostic, WaiterYieldsValueRaisesPanicAndIgnoresCancellation) {
  {
    auto task = std::make_shared<FakeTask>();
    auto w = wait_for_task<int>(FakeHandle(task));
    EXPECT_FALSE(w.poll().has_value());
    EXPECT_TRUE(w.state() == Waiter::State::Waiting);
    task->value = 42;
    EXPECT_EQ(w.poll(), 42);
    EXPECT_TRUE(task->released);  // released as soon as the task ended
    EXPECT_THROW(w.poll(), platform::Panic);
  }
  {
    auto task = std::make_shared<FakeTask>();
    auto w = wait_for_task<int>(FakeHandle(task));
    task->error = JoinError{3, nullptr};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.poll().has_value());  // never completes, nothing raised
    EXPECT_TRUE(w.state() == Waiter::State::WaitingForever);
  }
  {
    // A panic during shutdown is still raised, with the task's own payload.
    set_shutting_down();
    auto task = std::make_shared<FakeTask>();
    auto w = wait_for_task<int>(FakeHandle(task));
    task->error = panicked("task failed");
    try {
      w.poll();
      FAIL() << "the panic was swallowed";
    } catch (const platform::Panic& p) {
      EXPECT_STREQ(p.what(), "task failed");
    }
  }
  {
    // Dropping a waiter before its task ends releases (detaches) the task without ending it.
    auto task = std::make_shared<FakeTask>();
    { auto w = wait_for_task<int>(FakeHandle(task)); (void)w.poll(); }
    EXPECT_TRUE(task->released);
    EXPECT_FALSE(task->ended());
  }
}

TEST(ChainDiagnostic, ShuttingDownFlagAndChecks) {
  set_shutting_down();
  set_shutting_down();
  EXPECT_TRUE(is_shutting_down());
  const JoinError cancelled{9, nullptr};
  EXPECT_EQ(check_join_error(cancelled).task_id, 9u);
  EXPECT_THROW(check_join_error(panicked("boom")), platform::Panic);
  EXPECT_EQ(check_thread_result<int>(5), 5);
  EXPECT_THROW(check_thread_result<int>(std::make_exception_ptr(platform::Panic("thread"))), platform::Panic);
}
