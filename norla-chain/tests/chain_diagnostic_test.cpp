#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "norla_chain/diagnostic/task.hpp"
#include "platform/log.hpp"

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

namespace {

namespace plog = platform::log;

// Keeps every event's level, target and message while installed, at the debug filter.
struct Capture : plog::Subscriber {
  struct Event {
    plog::Level level;
    std::string target, message;
  };
  std::mutex mu;
  std::vector<Event> events;
  void span_fields(std::string&, const plog::Field*, std::size_t) const override {}
  void on_event(const plog::EventRecord& e) override {
    std::lock_guard g(mu);
    events.push_back({e.level, std::string(e.target), std::string(e.message)});
  }
  std::vector<Event> with(const std::string& message) {
    std::lock_guard g(mu);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.message == message) out.push_back(e);
    return out;
  }
};

struct Captured {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  Captured() {
    EXPECT_TRUE(plog::set_filter("debug"));
    plog::set_subscriber(capture);
  }
  ~Captured() {
    plog::set_subscriber(nullptr);
    (void)plog::set_filter("info");
    set_note_expected_task_ends(false);
  }
};

}  // namespace

TEST(ChainDiagnostic, ExpectedEndsAreNotedAtDebugOnlyWhereAsked) {
  Captured c;
  const JoinError cancelled{3, nullptr};

  // The node's default: a cancellation is given back without any event, through a waiter too.
  EXPECT_FALSE(note_expected_task_ends());
  (void)check_join_error(cancelled);
  auto task = std::make_shared<FakeTask>();
  task->error = cancelled;
  auto waiter = wait_for_task<int>(FakeHandle(task));
  EXPECT_FALSE(waiter.poll().has_value());
  EXPECT_TRUE(c.capture->with("ignoring expected task termination").empty());

  // Where expected ends are noted, each cancellation gives one debug event; a panic gives none.
  set_note_expected_task_ends(true);
  (void)check_join_error(cancelled);
  EXPECT_THROW(check_join_error(panicked("boom")), platform::Panic);
  const auto noted = c.capture->with("ignoring expected task termination");
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].level, plog::Level::Debug);
  EXPECT_EQ(noted[0].target, "norla_chain::diagnostic::task");

  // A joined thread's normal exit is noted; its panic is raised again instead.
  EXPECT_EQ(check_thread_result<int>(11), 11);
  EXPECT_THROW(check_thread_result<int>(std::make_exception_ptr(platform::Panic("thread"))), platform::Panic);
  const auto exits = c.capture->with("ignoring expected thread exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].level, plog::Level::Debug);
}
