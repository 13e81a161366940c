// The buffered front: supervision of the background tasks, the shut-down it causes, and the task list.
#include "norla_network/peer_set/front.hpp"
#include "sync_flag.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "norla_network/peer_set/initialize.hpp"
#include "platform/panic.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

// Runs a NetworkService front over a peer set that has no peers, to see how it fails, shuts down
// and manages its buffer. FrontHarness builds the channels, starts the front and keeps the far
// ends, so a test can play the part of the start-up code: send the task list through handle_tx, or
// drop that sender, and then read the reason from wait_failure. The driver task comes back
// separately; a test either moves it into the task list or aborts it itself.
struct FrontHarness {
  std::shared_ptr<NewPeerChannel> discover = std::make_shared<NewPeerChannel>(8);
  DemandSender demand;
  DemandReceiver demand_rx;
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  InventorySender inventory{8};
  std::optional<OneShotSender<BackgroundTasks>> handle_tx;
  BackgroundTask driver;
  std::optional<NetworkService> front;

  FrontHarness() {
    auto [dtx, drx] = bounded_channel<PeerDemand>(6);
    demand = std::move(dtx);
    demand_rx = std::move(drx);
    auto set = std::make_unique<PeerSet>(PeerSetOptions{}, discover, demand, inventory_source(inventory.subscribe()),
                                         bans.subscribe(), [] { return Version{170100}; }, platform::system_clock());
    auto [htx, hrx] = oneshot<BackgroundTasks>();
    handle_tx.emplace(std::move(htx));
    front.emplace(NetworkService::start(FrontParts{std::move(set), std::move(hrx), discover, demand}, driver));
  }
  // The body runs before the members are destroyed, so the front shuts down while the channels it
  // was built on still exist.
  ~FrontHarness() {
    if (front) front->shut_down();
  }
  // The bound only guards against a hang.
  std::optional<std::string> wait_failure() { return front->wait_failure_for(10s); }
};

using test::Flag;

// A task that runs until its stop action is called, raising `stopped` as it ends.
BackgroundTask waiting_task(std::shared_ptr<Flag> stopped) {
  BackgroundTask t;
  t.name = "waiting";
  // The task ignores the abort flag it is passed and blocks on this one, so it ends only through
  // its stop action. Both closures share ownership, so the flag outlives whichever goes first.
  auto release = std::make_shared<Flag>();
  t.handle = TaskHandle::spawn([release, stopped](const std::atomic<bool>&) {
    release->wait();
    stopped->raise();
  });
  t.stop = [release] { release->raise(); };
  return t;
}

BackgroundTask ending_task(std::optional<std::string> error, bool panics = false) {
  BackgroundTask t;
  t.name = "ending";
  // The closure writes through its own copy of this pointer, so the text can still be read through
  // the task's error after the task has been moved into a list.
  auto slot = t.error;
  t.handle = TaskHandle::spawn([slot, error, panics](const std::atomic<bool>&) {
    // The pause makes it likely that the task is still running when the list reaches the peer set.
    std::this_thread::sleep_for(20ms);
    // A panic leaves before the error is written, so the expected text "task broke" has to come
    // from the panic itself.
    if (panics) platform::panic("task broke");
    *slot = error;
  });
  return t;
}

TEST(PeerSetInitFront, TheFirstTaskToEndShutsThePeerSetDown) {
  struct Case {
    const char* name;
    std::optional<std::string> error;
    bool panics;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ends without an error", std::nullopt, false, "a peer set background task exited"},
      {"ends with its own error", "demand stream closed, is Norla shutting down?", false,
       "demand stream closed, is Norla shutting down?"},
      {"panics", std::nullopt, true, "task broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrontHarness h;
    auto stopped = std::make_shared<Flag>();
    BackgroundTasks tasks;
    tasks.push_back(waiting_task(stopped));
    tasks.push_back(ending_task(c.error, c.panics));
    // The driver is supervised like the other tasks. After this move the harness no longer owns
    // it, which is why this test has no abort at its end.
    tasks.push_back(std::move(h.driver));
    // An empty result means the list was delivered.
    ASSERT_FALSE(h.handle_tx->send(std::move(tasks)).has_value());
    EXPECT_EQ(h.wait_failure(), c.expected);
    // The other tasks were stopped and joined, and the crawler's demand channel has ended.
    EXPECT_TRUE(stopped->wait());
    // The harness still holds its own demand sender, so Closed can't come from the last sender
    // going away; the shut-down has to close the channel.
    std::optional<PeerDemand> demand;
    EXPECT_EQ(h.demand_rx.recv_for(10s, demand), platform::channel::TryRecv::Closed);
    // Callers are refused at once.
    auto r = h.front->call(NetworkRequest(req::Ping{1})).wait_for(5s);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().kind(), PeerError::Kind::ServiceShutdown);
  }
}

TEST(PeerSetInitFront, BeforeTheTasksArriveThePeerSetWaitsAndADroppedSenderFailsIt) {
  FrontHarness h;
  // PollPeerSet is answered although no peer is ready; the peer set keeps waiting for its tasks.
  auto r = h.front->call(NetworkRequest(req::PollPeerSet{})).wait_for(5s);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->ok());
  EXPECT_TRUE(std::holds_alternative<rsp::Nil>(r->value()));
  EXPECT_FALSE(h.front->failed());
  // With no ready peer an ordinary request waits in the front.
  auto ping = h.front->call(NetworkRequest(req::Ping{2}));
  EXPECT_FALSE(ping.try_get().has_value());

  // Destroying the sender without sending ends the wait for tasks with an error.
  h.handle_tx.reset();
  EXPECT_EQ(h.wait_failure(), "sender did not send peer background tasks before it was dropped");
  auto failed = ping.wait_for(5s);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok());
  // The driver was not handed over in a task list, so the test has to stop it.
  h.driver.handle.abort();
}

TEST(PeerSetInitFront, AbandonedRequestsFreeTheirBufferSlots) {
  FrontHarness h;
  // With no ready peer, three requests fill the buffer; the callers of the last two give up.
  FrontResponse first = h.front->call(NetworkRequest(req::Ping{0}));
  // Each response is destroyed at the end of its pass, which is how the callers of pings 1 and 2
  // give up. Ping 0 stays alive in first and keeps its slot.
  for (int i = 1; i < 3; ++i) {
    auto r = h.front->call(NetworkRequest(req::Ping{static_cast<Nonce>(i)}));
    EXPECT_FALSE(r.try_get().has_value());
  }
  std::promise<void> queued;
  // A call blocks while the buffer is full, so it runs on its own thread and the promise reports
  // that it returned.
  std::thread caller([&] {
    auto r = h.front->call(NetworkRequest(req::Ping{3}));
    queued.set_value();
    EXPECT_FALSE(r.try_get().has_value());
  });
  const bool in_time = queued.get_future().wait_for(5s) == std::future_status::ready;
  if (!in_time) h.front->shut_down();  // unblocks the caller
  caller.join();
  EXPECT_TRUE(in_time) << "the next caller waited behind abandoned requests";
  h.driver.handle.abort();
}

TEST(PeerSetInitFront, AnEmptyTaskListIsABrokenInvariant) {
  FrontHarness h;
  // The send itself succeeds; the empty list is rejected by the peer set when it receives it.
  ASSERT_FALSE(h.handle_tx->send(BackgroundTasks{}).has_value());
  EXPECT_EQ(h.wait_failure(), "the peer set requires at least one background task");
  h.driver.handle.abort();
}

TEST(PeerSetInitFront, TasksRegisterOnlyWhileTheFrontIsNotShared) {
  FrontHarness h;
  h.front->register_abort([] {});
  NetworkService handle = h.front->request_handle();  // no task list: registration stays possible
  h.front->register_abort([] {});
  // A plain copy counts as sharing, unlike the handle above, so the next registration must panic.
  NetworkService clone = *h.front;
  try {
    h.front->register_abort([] {});
    ADD_FAILURE() << "registered while shared";
  } catch (const platform::Panic& p) {
    EXPECT_STREQ(p.what(), "network tasks are registered before external handles are shared");
  }
  h.driver.handle.abort();
}

TEST(PeerSetInitFront, InitialDemandIsTheTargetLessTheOpenConnections) {
  // The columns are target, open connections and expected demand. The values are unsigned, so 25
  // less 30 must stop at 0 instead of wrapping to a huge number.
  const std::vector<std::array<std::size_t, 3>> cases = {
      {25, 10, 15}, {25, 30, 0}, {25, 25, 0}, {25, 0, 25}, {1, 0, 1}};
  for (const auto& [target, open, expected] : cases) EXPECT_EQ(initial_demand(target, open), expected);
}

}  // namespace
}  // namespace norla_network::peer_set
