// The start command's supervision loop and exit path over fake tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <latch>
#include <string>
#include <vector>

#include "norlad/commands/start.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/test_support/log_capture.hpp"

using namespace norlad::commands;

namespace {

using Value = TaskHandle::Value;

// One captured sink call. The message is copied into an owned string because the sink receives a
// string_view, and field stays empty for an event that carries no value.
struct Recorded {
  std::string message;
  std::optional<std::pair<std::string, std::string>> field;
};

// Every slot a placeholder; events recorded; the tasks' runtime token stops them all at the end.
struct SupervisionFixture {
  SupervisedTasks tasks;
  std::shared_ptr<TaskWaker> waker = std::make_shared<TaskWaker>();
  // Its token goes to the tasks that spawn creates, so a single request_stop reaches them
  // together. It is separate from the token given to run, which only ends the supervision loop.
  std::stop_source runtime;
  // Guards events, because some tests run supervise on a std::async thread while the test thread
  // owns the fixture.
  std::mutex mu;
  std::vector<Recorded> events;

  SupervisionFixture() {
    // The supervised set and spawn share one waker, so the destructor's wait_idle covers the fake
    // tasks as well.
    tasks.waker = waker;
    for (auto& s : tasks.slots) s = TaskHandle::placeholder();
    // These two slots are overwritten after the loop has filled the whole array; done before it,
    // the loop would turn them back into placeholders.
    tasks.slots[kConsensusSlot] = TaskHandle();
    tasks.slots[kOldDatabaseSlot] = TaskHandle();
    tasks.unwatched.health = TaskHandle::placeholder();
    tasks.unwatched.tip_block_delay_metrics = TaskHandle::placeholder();
    tasks.unwatched.process_memory_metrics = TaskHandle::placeholder();
  }
  // The stop must be requested before the wait. A task from forever() ends only on a stop request,
  // so with the order reversed the wait would run out its ten seconds and record a failure.
  ~SupervisionFixture() {
    runtime.request_stop();
    EXPECT_TRUE(waker->wait_idle(std::chrono::seconds(10)));
  }
  TaskHandle spawn(TaskHandle::Body body) { return TaskHandle::spawn("fake", std::move(body), runtime.get_token(), waker); }
  // A task that runs until it is aborted.
  TaskHandle forever() {
    return spawn([](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is constantly false and nobody notifies the local condition variable, so the
      // wait returns only when the token is stopped. The body then returns an ordinary value.
      cv.wait(lock, st, [] { return false; });
      return Value(std::string("()"));
    });
  }
  EventSink sink() {
    // The returned sink captures this, so it must not be used after the fixture is gone. The lock
    // pairs with the one in messages().
    return [this](std::string_view message, std::optional<std::pair<std::string, std::string>> field) {
      std::lock_guard lock(mu);
      events.push_back({std::string(message), std::move(field)});
    };
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.message);
    return out;
  }
  // The default token has no stop state, so without an argument the loop ends only through its
  // tasks. An empty result means the loop was dropped by a stop request; a value is the status
  // after the exit path.
  std::optional<platform::Status<StartError>> run(std::stop_token stop = {}) { return supervise(tasks, stop, sink()); }
};

TEST(StartSupervision, AFailingTaskGivesOnlyTheTwoExitEventsAndItsError) {
  SupervisionFixture f;
  std::promise<void> aborted;
  auto aborted_seen = aborted.get_future();
  // A watched task still running when the exit path runs is asked to stop.
  f.tasks.slots[kBlockGossipSlot] = f.spawn([&aborted](std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, st, [] { return false; });
    // Reached only once a stop has been requested. The fixture's runtime is not stopped until its
    // destructor, so a signal seen inside the test body comes from the exit path.
    aborted.set_value();
    return Value(std::string("()"));
  });
  // Spawned directly instead of through f.spawn, which names its tasks "fake": the error must
  // report the name "syncer".
  f.tasks.slots[kSyncerSlot] = TaskHandle::spawn(
      "syncer",
      [](std::stop_token) {
        // The failure is a returned error value and not an exception, so it has to surface as
        // TaskFailed and not as a panic.
        return Value(platform::err(TaskFailure(task_failure::Syncer{{std::nullopt, "syncer failed: no peers"}})));
      },
      f.runtime.get_token(), f.waker);
  auto status = f.run();
  ASSERT_TRUE(status.has_value());
  ASSERT_FALSE(status->ok());
  // The error names the task whose report ended the node.
  const auto* failed = status->error().get_if<start_error::TaskFailed>();
  ASSERT_NE(failed, nullptr) << status->error().debug();
  EXPECT_EQ(failed->task, "syncer");
  EXPECT_TRUE(failed->cause.is<task_failure::Syncer>()) << failed->cause.debug();
  EXPECT_EQ(status->error().message(), "syncer failed: no peers");
  // An exact comparison: a failing syncer must not also write the "syncer task exited" event that
  // a normal end of the same slot produces.
  EXPECT_EQ(f.messages(), (std::vector<std::string>{kExitEventFirst, kExitEventSecond}));
  // The wait is bounded, so an exit path that forgets to stop the remaining task fails the test
  // within ten seconds.
  EXPECT_EQ(aborted_seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(StartSupervision, EveryNormalEndWritesItsSlotsEventAndSucceeds) {
  struct Case {
    Slot slot;
    const char* event;
    const char* field;  // the value's field, for the server slots
  };
  const Case cases[] = {
      {kRpcSlot, "rpc task exited", "rpc_server_result"},
      {kRpcQueueSlot, "rpc transaction queue task exited", nullptr},
      {kIndexerSlot, "indexer rpc task exited", "indexer_rpc_server_result"},
      {kGlimmerdSlot, "glimmerd gRPC task exited", "glimmerd_rpc_server_result"},
      {kSyncerSlot, "syncer task exited", nullptr},
      {kBlockGossipSlot, "chain tip block gossip task exited", nullptr},
      {kBlockNotifySlot, "block notify task exited", nullptr},
      {kMempoolCrawlerSlot, "mempool crawler task exited", nullptr},
      {kQueueCheckerSlot, "mempool queue checker task exited", nullptr},
      {kTxGossipSlot, "transaction gossip task exited", nullptr},
      {kEndOfSupportSlot, "end of support task exited", nullptr},
      {kTemplateUpdaterSlot, "block template updater task exited", nullptr},
      {kBlockWriteSlot, "block write task exited", nullptr},
  };
  for (const auto& c : cases) {
    // A new fixture per case keeps the events of one slot out of the count for the next.
    SupervisionFixture f;
    // Each task here is named "fake", so the expected event text can only come from the slot it
    // sits in.
    f.tasks.slots[c.slot] = f.spawn([](std::stop_token) { return Value(std::string("Ok(())")); });
    auto status = f.run();
    ASSERT_TRUE(status.has_value()) << c.event;
    EXPECT_TRUE(status->ok()) << c.event;
    // Fatal on purpose: the lines below index events 0 to 2.
    ASSERT_EQ(f.events.size(), 3u) << c.event;
    EXPECT_EQ(f.events[0].message, c.event);
    EXPECT_EQ(f.events[1].message, kExitEventFirst);
    EXPECT_EQ(f.events[2].message, kExitEventSecond);
    if (c.field) {
      ASSERT_TRUE(f.events[0].field.has_value()) << c.event;
      EXPECT_EQ(f.events[0].field->first, c.field);
      // The field carries the text the task returned, which is "Ok(())" for each case here.
      EXPECT_EQ(f.events[0].field->second, "Ok(())");
    } else {
      EXPECT_FALSE(f.events[0].field.has_value()) << c.event;
    }
  }
}

TEST(StartSupervision, ConsensusAndOldDatabaseTasksFinishingKeepTheNodeRunning) {
  SupervisionFixture f;
  std::latch both_done(2);
  std::promise<void> release;
  // A shared_future can be copied into the task body, which a plain future cannot.
  auto released = release.get_future().share();
  for (Slot s : {kConsensusSlot, kOldDatabaseSlot})
    f.tasks.slots[s] = f.spawn([&both_done](std::stop_token) {
      both_done.count_down();
      return Value(std::string("()"));
    });
  // The RPC server ends only after both have finished: the loop must still be watching then.
  f.tasks.slots[kRpcSlot] = f.spawn([released](std::stop_token) {
    released.wait();
    return Value(std::string("Ok(())"));
  });
  // supervise blocks until a watched task ends, so it runs on another thread while this one
  // decides when the RPC task may finish.
  auto loop = std::async(std::launch::async, [&] { return f.run(); });
  both_done.wait();
  // Released only after the latch opens. Released earlier, the RPC task could end first and the
  // test would no longer show that the loop outlives the other two tasks.
  release.set_value();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto status = loop.get();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->ok());
  // The list holds no entry for the consensus or old database task: their normal ends write no
  // event.
  EXPECT_EQ(f.messages(), (std::vector<std::string>{"rpc task exited", kExitEventFirst, kExitEventSecond}));
}

TEST(StartSupervision, APanickingTaskStopsTheNodeWithItsSlotsMessage) {
  struct Case {
    Slot slot;
    bool returns;  // ends normally instead of panicking
    const char* message;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {kMempoolCrawlerSlot, false, "unexpected panic in the mempool crawler", {}},
      {kConsensusSlot, false, "unexpected panic in checkpoint validation or Tesmara tree precomputation", {}},
      {kRpcSlot, false, "unexpected panic in the rpc task", {}},
      // The chain progress task never ends on its own: any end is a stop.
      {kProgressSlot, true, "unexpected panic in the chain progress task", {"chain progress task exited"}},
  };
  for (const auto& c : cases) {
    SupervisionFixture f;
    // The flag is copied into the body, which runs on the task's side. When it is false the body
    // panics before reaching the return.
    f.tasks.slots[c.slot] = f.spawn([returns = c.returns](std::stop_token) -> Value {
      if (!returns) platform::panic("index out of range");
      return std::string("()");
    });
    try {
      (void)f.run();
      // Reached only if supervise returned normally, which is wrong for each case, including the
      // progress task that ends without a panic.
      ADD_FAILURE() << c.message << ": no panic";
    } catch (const platform::Panic& p) {
      const std::string what = p.what();
      // A match at position 0 makes this a prefix test, for example "unexpected panic in the rpc
      // task: " followed by the cause.
      EXPECT_EQ(what.rfind(std::string(c.message) + ": ", 0), 0u) << what;
      if (!c.returns) {
        // The task's own panic text must survive in the message raised by supervise.
        EXPECT_NE(what.find("index out of range"), std::string::npos) << what;
      }
    }
    // No exit path ran.
    EXPECT_EQ(f.messages(), c.events) << c.message;
  }
}

using platform::test_support::LogCapture;

// The health endpoints and the two metrics tasks are not watched: a panic in one, or another exception, is
// logged with its message and ends that task alone; the node goes on until a watched task ends.
TEST(StartSupervision, APanicInATaskTheNodeOutlivesIsLoggedAndTheNodeGoesOn) {
  auto capture = std::make_shared<LogCapture>();
  // The subscriber is shared by the process. It is removed after the inner block, whose end
  // destroys the fixture and waits for its tasks, so their log events still reach the capture.
  platform::log::set_subscriber(capture);
  {
    SupervisionFixture f;
    f.tasks.unwatched.process_memory_metrics = f.spawn(TaskHandle::logging_panics(
        "process memory metrics", [](std::stop_token) -> Value { platform::panic("resident size went negative"); }));
    f.tasks.unwatched.health = f.spawn(TaskHandle::logging_panics(
        "health endpoints", [](std::stop_token) -> Value { throw std::runtime_error("address already in use"); }));
    // Handle copies refer to the same task, so the watched task can poll both outcomes while the
    // originals stay in the supervised set.
    const TaskHandle memory = f.tasks.unwatched.process_memory_metrics;
    const TaskHandle health = f.tasks.unwatched.health;
    // The watched task ends only after both have ended, so their ends came first.
    f.tasks.slots[kRpcSlot] = f.spawn([memory, health](std::stop_token st) -> Value {
      // The stop check lets the body finish during teardown even if one of the two outcomes never
      // arrives.
      while (!st.stop_requested() && !(memory.try_outcome() && health.try_outcome()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::string("Ok(())");
    });
    auto status = f.run();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->ok());
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"rpc task exited", kExitEventFirst, kExitEventSecond}));
    // Logging the panic does not hide it: the outcome still says Panicked, also for the
    // runtime_error thrown by the health task.
    EXPECT_EQ(memory.try_outcome()->end, TaskEnd::Panicked);
    EXPECT_EQ(health.try_outcome()->end, TaskEnd::Panicked);
    EXPECT_NE(health.try_outcome()->text.find("address already in use"), std::string::npos);
  }
  platform::log::set_subscriber(nullptr);
  struct Want {
    std::string message, panic;
  };
  const Want wants[] = {{"unexpected panic in the process memory metrics task", "resident size went negative"},
                        {"unexpected panic in the health endpoints task", "address already in use"}};
  const auto events = capture->events();
  for (const auto& w : wants) {
    // Searched by message and not by position, since the two tasks run concurrently and may log in
    // either order.
    const auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.message == w.message; });
    ASSERT_NE(it, events.end()) << w.message;
    EXPECT_EQ(it->level, platform::log::Level::Error);
    EXPECT_EQ(it->target, kStartTarget);
    EXPECT_EQ(it->fields, (std::vector<std::pair<std::string, std::string>>{{"panic", w.panic}}));
  }
}

TEST(StartSupervision, AStopRequestDropsTheLoopWithoutTheExitPath) {
  SupervisionFixture f;
  // A task that never ends by itself leaves the stop request as the only way out of the loop.
  f.tasks.slots[kSyncerSlot] = f.forever();
  std::stop_source stop;
  auto loop = std::async(std::launch::async, [&] { return f.run(stop.get_token()); });
  // The request may arrive before supervise starts waiting or during the wait; both must give an
  // empty result.
  stop.request_stop();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(loop.get().has_value());
  EXPECT_TRUE(f.messages().empty());
}

TEST(StartSupervision, TheRuntimeStopReachesEveryTaskAndCountsAsCancelled) {
  SupervisionFixture f;
  // The handle is not put in a slot and supervise is not run, so this covers the task layer alone.
  TaskHandle h = f.forever();
  EXPECT_FALSE(h.try_outcome().has_value());
  f.runtime.request_stop();
  ASSERT_TRUE(f.waker->wait_idle(std::chrono::seconds(10)));
  auto outcome = h.try_outcome();
  ASSERT_TRUE(outcome.has_value());
  // The body returns the normal value "()" after the stop, yet the outcome is Cancelled: the stop
  // request decides, not the returned value.
  EXPECT_EQ(outcome->end, TaskEnd::Cancelled);
}

}  // namespace
