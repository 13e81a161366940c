#include "platform/runtime/supervisor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::runtime::Ending;
using platform::runtime::SupervisedTask;
using platform::runtime::Supervisor;
using platform::runtime::TaskEnd;
using platform::runtime::TaskOwner;
using Task = SupervisedTask<int>;

// Blocks until `st` is requested.
void wait_for_stop(const std::stop_token& st) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, st, [] { return false; });
}

// Each test's tasks, stopped and waited for at the end.
struct Tasks {
  std::shared_ptr<TaskOwner> owner = std::make_shared<TaskOwner>();
  std::stop_source runtime;
  ~Tasks() {
    runtime.request_stop();
    EXPECT_TRUE(owner->wait_idle(std::chrono::seconds(10)));
    owner->join();
  }
  template <class Body>
  Task spawn(std::string name, Body body) {
    return Task::spawn(std::move(name), std::move(body), owner, runtime.get_token());
  }
  Task forever(std::string name = "forever") {
    return spawn(std::move(name), [](std::stop_token st) {
      wait_for_stop(st);
      return 0;
    });
  }
  Task returns(int v, std::string name = "returns") {
    return spawn(std::move(name), [v](std::stop_token) { return v; });
  }
  Task panics(std::string message) {
    return spawn("panics", [message](std::stop_token) -> int { platform::panic(message); });
  }
};

// Stops a wait still running when a test leaves early, so that its future can be dropped.
struct StopOnExit {
  std::stop_source& stop;
  ~StopOnExit() { stop.request_stop(); }
};

struct Polled {
  std::optional<int> ended;
  int polls = 0;
};

std::uint32_t random_for_start(std::size_t s, std::size_t n) {
  return static_cast<std::uint32_t>(((static_cast<std::uint64_t>(s) << 32) + 5) / n);
}

TEST(SupervisorSelect, FirstEndedBranchInCyclicOrderFromTheStart) {
  constexpr std::size_t n = 6;
  for (std::size_t s = 0; s < n; ++s) ASSERT_EQ(platform::runtime::start_branch(random_for_start(s, n), n), s);
  for (std::size_t s = 0; s < n; ++s) {
    std::array<Polled, n> hs{};
    hs[2].ended = 20;
    hs[5].ended = 50;
    std::vector<bool> taken(n);
    auto r = platform::runtime::select_first_end(taken, random_for_start(s, n), [&](std::size_t k) {
      ++hs[k].polls;
      return hs[k].ended;
    });
    ASSERT_EQ(r.kind, decltype(r)::Kind::Branch);
    EXPECT_EQ(r.branch, s <= 2 ? 2u : 5u) << "start " << s;
    EXPECT_TRUE(taken[r.branch]);
  }
  std::array<Polled, n> hs{};
  auto poll = [&](std::size_t k) {
    ++hs[k].polls;
    return hs[k].ended;
  };
  std::vector<bool> taken(n);
  using Kind = platform::runtime::SelectResult<int>::Kind;
  EXPECT_EQ(platform::runtime::select_first_end(taken, 0, poll).kind, Kind::Pending);
  hs[3].ended = 3;
  auto r = platform::runtime::select_first_end(taken, random_for_start(4, n), poll);
  EXPECT_EQ(r.branch, 3u);
  EXPECT_EQ(*r.outcome, 3);
  // A taken branch is never polled again.
  const int polls = hs[3].polls;
  EXPECT_EQ(platform::runtime::select_first_end(taken, 0, poll).kind, Kind::Pending);
  EXPECT_EQ(hs[3].polls, polls);
  taken.assign(n, true);
  EXPECT_EQ(platform::runtime::select_first_end(taken, 0, poll).kind, Kind::NoBranchLeft);
  std::vector<bool> none;
  EXPECT_EQ(platform::runtime::select_first_end(none, 0, poll).kind, Kind::NoBranchLeft);
}

TEST(Supervisor, TheFirstTaskToEndEndsTheWaitAndEachEndIsReportedOnce) {
  Tasks t;
  std::promise<void> release;
  auto released = release.get_future().share();
  Supervisor<int> sup;
  sup.add("forever", t.forever());
  sup.add("pending", Task::pending("pending"));
  sup.add("empty", Task());
  const std::size_t late = sup.add("late", t.spawn("late", [released](std::stop_token) {
    released.wait();
    return 7;
  }));
  // The wait is blocked before the task ends: it is woken by the end, not found by a first look.
  auto waiting = std::async(std::launch::async, [&] { return sup.wait_first({}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto ended = waiting.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->slot, late);
  EXPECT_EQ(ended->name, "late");
  EXPECT_EQ(ended->exit.end, TaskEnd::Returned);
  EXPECT_EQ(ended->exit.value, 7);
  EXPECT_FALSE(ended->fault);

  // The reported slot is not reported again; the pending and the empty slot never end the wait.
  std::stop_source stop;
  auto again = std::async(std::launch::async, [&] { return sup.wait_first(stop.get_token()); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(again.get());
}

// A task that waits for its stop runs until it is aborted, and then ends as cancelled: a fault, since
// nothing the wait was told about asked for it.
TEST(Supervisor, ATaskThatNeverEndsByItselfEndsOnlyWhenAborted) {
  Tasks t;
  Task task = t.forever();
  Supervisor<int> sup;
  const std::size_t slot = sup.add("forever", task);
  EXPECT_FALSE(task.exit());
  task.abort();
  auto ended = sup.wait_first({});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->slot, slot);
  EXPECT_EQ(ended->exit.end, TaskEnd::Cancelled);
  EXPECT_EQ(ended->exit.value, 0);
  EXPECT_TRUE(ended->fault);

  // The token it was spawned with stops it as well; a pending task ignores an abort.
  Task other = t.forever();
  Task pending = Task::pending("pending");
  pending.abort();
  t.runtime.request_stop();
  ASSERT_TRUE(t.owner->wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(other.exit()->end, TaskEnd::Cancelled);
  EXPECT_FALSE(pending.exit());
}

TEST(Supervisor, APanicEndsOnlyItsTaskWithTheMessage) {
  Tasks t;
  Task forever = t.forever();
  Supervisor<int> sup;
  sup.add("forever", forever);
  const std::size_t slot = sup.add("panics", t.panics("index out of range"));
  auto ended = sup.wait_first({});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->slot, slot);
  EXPECT_EQ(ended->exit.end, TaskEnd::Panicked);
  EXPECT_EQ(ended->exit.panic, "index out of range");
  EXPECT_FALSE(ended->exit.value);
  EXPECT_TRUE(ended->fault);
  EXPECT_FALSE(forever.exit());  // the others run on until the caller stops them
}

TEST(Supervisor, EachEndingKindDecidesWhatAnEndMeans) {
  enum class How { Returns, Panics, IsCancelled };
  struct Case {
    const char* name;
    Ending ending;
    How how;
    bool ends_the_wait;
    bool fault;
  };
  const Case cases[] = {
      {"a returning task", Ending::Ends, How::Returns, true, false},
      {"a panicking task", Ending::Ends, How::Panics, true, true},
      {"a cancelled task", Ending::Ends, How::IsCancelled, true, true},
      {"a task that may finish, returning", Ending::Finishes, How::Returns, false, false},
      {"a task that may finish, panicking", Ending::Finishes, How::Panics, true, true},
      {"a task that may finish, cancelled", Ending::Finishes, How::IsCancelled, true, true},
      {"a task that never ends, returning", Ending::Never, How::Returns, true, true},
      {"an unwatched task, returning", Ending::Unwatched, How::Returns, false, false},
      {"an unwatched task, panicking", Ending::Unwatched, How::Panics, false, false},
  };
  for (const auto& c : cases) {
    Tasks t;
    Task task = c.how == How::Panics ? t.panics("broken") : c.how == How::Returns ? t.returns(1) : t.forever();
    if (c.how == How::IsCancelled) task.abort();
    while (!task.exit()) std::this_thread::yield();
    Supervisor<int> sup;
    const std::size_t slot = sup.add(c.name, task, c.ending);
    sup.add("forever", t.forever());
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return sup.wait_first(stop.get_token()); });
    const StopOnExit guard{stop};
    if (!c.ends_the_wait) {
      EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << c.name;
      stop.request_stop();
      EXPECT_FALSE(waiting.get()) << c.name;
      continue;
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    auto ended = waiting.get();
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(ended->slot, slot) << c.name;
    EXPECT_EQ(ended->fault, c.fault) << c.name;
  }
}

TEST(Supervisor, WhenSeveralHaveEndedEachCanBeReportedFirst) {
  Tasks t;
  std::vector<Task> ended = {t.returns(0), t.returns(1), t.returns(2)};
  ASSERT_TRUE(t.owner->wait_idle(std::chrono::seconds(10)));
  std::set<std::size_t> first;
  // A supervisor that always took the same slot fails this with certainty, a fair one with odds of 3·(2/3)^200.
  for (int round = 0; round < 200 && first.size() < ended.size(); ++round) {
    Supervisor<int> sup;
    for (const Task& task : ended) sup.add(task.name(), task);
    first.insert(sup.wait_first({})->slot);
  }
  EXPECT_EQ(first.size(), ended.size());
}

TEST(Supervisor, AStopRequestedFirstWinsOverAnEndedTask) {
  Tasks t;
  Supervisor<int> sup;
  sup.add("returns", t.returns(1));
  ASSERT_TRUE(t.owner->wait_idle(std::chrono::seconds(10)));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(sup.wait_first(stop.get_token()));
  EXPECT_TRUE(sup.wait_first({}));  // still there for a wait that was not stopped
}

// The exit path stops its tasks in its own order; a slot it leaves out keeps running.
TEST(Supervisor, AbortStopsTheListedSlotsInTheCallersOrder) {
  Tasks t;
  std::mutex mu;
  std::vector<std::size_t> stopped;
  std::latch registered(4);
  Supervisor<int> sup;
  for (std::size_t i = 0; i < 4; ++i) {
    sup.add("task " + std::to_string(i), t.spawn("task", [i, &mu, &stopped, &registered](std::stop_token st) {
      // Runs on the aborting thread, inside its abort: the order seen is the order asked.
      const std::stop_callback record(st, [&, i] {
        std::lock_guard lock(mu);
        stopped.push_back(i);
      });
      registered.count_down();
      wait_for_stop(st);
      return 0;
    }), i == 1 ? Ending::Unwatched : Ending::Ends);
  }
  registered.wait();
  sup.abort({3, 1, 0});
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(stopped, (std::vector<std::size_t>{3, 1, 0}));
  }
  EXPECT_FALSE(sup.task(2).exit());
  t.runtime.request_stop();
  ASSERT_TRUE(t.owner->wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(sup.task(2).exit()->end, TaskEnd::Cancelled);
}

// A task's captures may be move-only and are gone once it counts as ended; the owner joins the threads.
TEST(Supervisor, ATasksCapturesGoBeforeItCountsAsEnded) {
  auto owner = std::make_shared<TaskOwner>();
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  auto only = std::make_unique<std::shared_ptr<int>>(std::move(alive));
  Task task = Task::spawn("move-only", [only = std::move(only)](std::stop_token) { return **only; }, owner);
  ASSERT_TRUE(owner->wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(owner->running(), 0u);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(task.exit()->value, 0);
  owner->join();

  // Without an owner the task owns its own thread.
  Task alone = Task::spawn("alone", [](std::stop_token) { return 5; }, nullptr);
  Supervisor<int> sup;
  sup.add("alone", alone);
  EXPECT_EQ(sup.wait_first({})->exit.value, 5);
}

}  // namespace
