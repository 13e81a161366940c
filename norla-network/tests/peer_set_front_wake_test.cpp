// The front's worker sleeps between passes until something it acts on happens. The peer set here runs on a
// manual clock that never moves, so no deadline ever ends a sleep: each test passes only when the event
// itself wakes the worker. The bounds on the waits only guard against a hang.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "norla_network/peer_set/front.hpp"
#include "sync_flag.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;
using State = Client::Poll::State;

constexpr auto kGuard = 10s;

using test::Flag;

// A peer whose readiness the test changes from its own thread, telling the watcher as a connection would.
struct Peer {
  std::mutex mu;
  State state = State::Ready;
  SharedWakeup watcher;
  std::optional<PeerResult> answer;  // given at once to every call; none leaves calls unanswered
  std::vector<OneShotSender<PeerResult>> unanswered;
  SharedConnectionInfo info;
  Flag called;

  void set_state(State s) {
    SharedWakeup w;
    {
      std::lock_guard lk(mu);
      state = s;
      w = watcher;
    }
    if (w) w->notify();
  }
};

class WatchedService final : public PeerService {
 public:
  explicit WatchedService(std::shared_ptr<Peer> p) : p_(std::move(p)) {}
  Client::Poll poll_ready() override {
    std::lock_guard lk(p_->mu);
    return Client::Poll{p_->state, std::nullopt};
  }
  ResponseFuture call(NetworkRequest) override {
    auto [tx, rx] = oneshot<PeerResult>();
    {
      std::lock_guard lk(p_->mu);
      if (p_->answer) {
        (void)tx.send(*p_->answer);
      } else {
        p_->unanswered.push_back(std::move(tx));
      }
    }
    p_->called.raise();
    return ResponseFuture(std::move(rx), platform::system_clock());
  }
  SharedConnectionInfo connection_info() const override { return p_->info; }
  void watch(const SharedWakeup& w) override {
    std::lock_guard lk(p_->mu);
    p_->watcher = w;
  }

 private:
  std::shared_ptr<Peer> p_;
};

PeerSocketAddr front_v4(std::uint8_t d) { return PeerSocketAddr::v4(203, 0, 113, d, 8233); }

struct WakeHarness {
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<NewPeerChannel> discover = std::make_shared<NewPeerChannel>(8);
  DemandSender demand;
  DemandReceiver demand_rx;
  WatchSender<BanSnapshot> bans{std::make_shared<const BannedIps>()};
  InventorySender inventory{8};
  std::optional<OneShotSender<BackgroundTasks>> handle_tx;
  BackgroundTask driver;
  std::optional<NetworkService> front;
  std::optional<WatchReceiver<SharedSnapshot>> snapshot;
  SharedPeerSetWakeup wakeup;

  WakeHarness() {
    auto [dtx, drx] = bounded_channel<PeerDemand>(6);
    demand = std::move(dtx);
    demand_rx = std::move(drx);
    auto set = std::make_unique<PeerSet>(PeerSetOptions{}, discover, demand, inventory_source(inventory.subscribe()),
                                         bans.subscribe(), [] { return Version{170100}; }, clock);
    wakeup = set->wakeup();
    auto [htx, hrx] = oneshot<BackgroundTasks>();
    handle_tx.emplace(std::move(htx));
    front.emplace(NetworkService::start(FrontParts{std::move(set), std::move(hrx), discover, demand}, driver));
    snapshot.emplace(front->subscribe_ready_peers());
    // The driver's one poll for the front's start is over before a test starts counting on quiet.
    EXPECT_GE(front->wait_driver_polls_for(1, kGuard), 1U);
  }
  ~WakeHarness() {
    if (front) front->shut_down();
  }

  std::shared_ptr<Peer> connect(PeerSocketAddr key, State state, std::uint64_t services = PeerServices::NODE_NETWORK) {
    auto p = std::make_shared<Peer>();
    p->state = state;
    auto info = std::make_shared<ConnectionInfo>(ConnectionInfo{ConnectedAddr::out(key), VersionMessage{}, 0, false});
    info->remote.version = 170120;
    info->remote.services = PeerServices::from_bits_truncate(services);
    p->info = info;
    EXPECT_TRUE(discover->try_send(NewPeer{key, std::make_unique<WatchedService>(p)}));
    return p;
  }

  // Waits until the worker sleeps on its next deadline, `ahead` of the frozen clock, after everything sent so
  // far: an event sent after this reaches it only through a notification.
  void quiet(std::chrono::nanoseconds ahead) { ASSERT_TRUE(clock->wait_for_waiter(clock->now() + ahead)); }
  // As `quiet`, and also after a pass that began once this was called.
  void quiet_after_next_pass(std::chrono::nanoseconds ahead, const std::function<void()>& start_pass) {
    quiet(ahead);
    const std::uint64_t parked = clock->waits_parked(clock->now() + ahead);
    start_pass();
    ASSERT_TRUE(clock->wait_for_waiter(clock->now() + ahead, parked + 1));
  }

  // Waits for the published snapshot to hold (or not hold) `key`.
  bool published(const PeerSocketAddr& key, bool present) {
    for (;;) {
      const SharedSnapshot s = snapshot->borrow();
      if ((s && s->count(key) != 0) == present) return true;
      if (!snapshot->changed_within(kGuard)) return false;
    }
  }
};

TEST(PeerSetFrontWake, AWaitingRequestGoesOutOnceAPeerCanTakeIt) {
  struct Case {
    const char* name;
    bool peer_turns_ready;  // else a ready peer arrives after the request
  };
  for (const Case c : {Case{"a connected peer turns ready", true}, Case{"a new peer arrives", false}}) {
    SCOPED_TRACE(c.name);
    WakeHarness h;
    std::shared_ptr<Peer> p;
    if (c.peer_turns_ready) {
      p = h.connect(front_v4(1), State::Pending);
      ASSERT_TRUE(h.published(front_v4(1), true));
    }
    // No peer is ready: the next demand is the worker's deadline.
    std::optional<FrontResponse> r;
    h.quiet_after_next_pass(MIN_PEER_RECONNECTION_DELAY, [&] { r = h.front->call(NetworkRequest(req::Ping{7})); });
    EXPECT_FALSE(r->try_get().has_value());
    if (c.peer_turns_ready) {
      p->set_state(State::Ready);
    } else {
      p = h.connect(front_v4(1), State::Ready);
    }
    EXPECT_TRUE(p->called.wait()) << "the request stayed in the front";
  }
}

TEST(PeerSetFrontWake, APeerDroppedForABanOrForStallingLeavesTheSnapshotAtOnce) {
  struct Case {
    const char* name;
    bool ban;  // else three finds fail
  };
  for (const Case c : {Case{"a ban arrives", true}, Case{"three finds fail", false}}) {
    SCOPED_TRACE(c.name);
    WakeHarness h;
    auto p = h.connect(front_v4(2), State::Ready);
    ASSERT_TRUE(h.published(front_v4(2), true));
    std::vector<FrontResponse> finds;
    if (!c.ban) {
      // Three finds go out; their answers come once the worker sleeps.
      for (int i = 0; i < 3; ++i) finds.push_back(h.front->call(NetworkRequest(req::FindBlocks{})));
      ASSERT_TRUE(finds.back().wait_for(std::chrono::nanoseconds(0)) == std::nullopt);
    }
    // A peer is ready: the minimum-version re-check is the worker's deadline. A park from before the finds
    // were sent may still be listed, so quiet counts only once the worker has handed all three to the peer.
    const auto deadline = h.clock->now() + MINIMUM_VERSION_RECHECK;
    for (std::uint64_t parked = 0;;) {
      ASSERT_TRUE(h.clock->wait_for_waiter(deadline, parked + 1));
      // Read before the peer, so a park that follows the last hand-over counts as a new one.
      parked = h.clock->waits_parked(deadline);
      std::lock_guard lk(p->mu);
      if (p->unanswered.size() == finds.size()) break;
    }
    if (c.ban) {
      BannedIps banned;
      banned[IpAddr::of(front_v4(2))] = h.clock->now() + 1h;
      h.bans.send(std::make_shared<const BannedIps>(std::move(banned)));
    } else {
      std::vector<OneShotSender<PeerResult>> senders;
      {
        std::lock_guard lk(p->mu);
        senders.swap(p->unanswered);
      }
      ASSERT_EQ(senders.size(), 3U);
      for (auto& tx : senders)
        (void)tx.send(PeerResult(platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionDropped)))));
      // Looking at an answer files its stall report; the third one removes the peer.
      for (auto& f : finds) {
        auto r = f.wait_for(kGuard);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->ok());
      }
    }
    EXPECT_TRUE(h.published(front_v4(2), false)) << "the peer stayed";
  }
}

TEST(PeerSetFrontWake, AnEndingTaskAGoneCallerAndAStopEachWakeTheWorker) {
  {
    SCOPED_TRACE("a supervised task ends");
    WakeHarness h;
    auto release = std::make_shared<Flag>();
    BackgroundTask ending;
    ending.name = "ending";
    ending.handle = TaskHandle::spawn([release](const std::atomic<bool>&) { (void)release->wait(); });
    BackgroundTasks tasks;
    tasks.push_back(std::move(ending));
    tasks.push_back(std::move(h.driver));
    ASSERT_FALSE(h.handle_tx->send(std::move(tasks)).has_value());
    // The list is taken before the task ends: a PollPeerSet is answered only by a pass after the send.
    ASSERT_TRUE(h.front->call(NetworkRequest(req::PollPeerSet{})).wait_for(kGuard).has_value());
    h.quiet(MIN_PEER_RECONNECTION_DELAY);
    release->raise();
    EXPECT_EQ(h.front->wait_failure_for(kGuard), "a peer set background task exited");
  }
  {
    SCOPED_TRACE("the callers of a full buffer go");
    WakeHarness h;
    h.connect(front_v4(3), State::Pending);
    ASSERT_TRUE(h.published(front_v4(3), true));
    {
      std::vector<FrontResponse> held;
      h.quiet_after_next_pass(MIN_PEER_RECONNECTION_DELAY, [&] {
        for (int i = 0; i < 3; ++i) held.push_back(h.front->call(NetworkRequest(req::Ping{static_cast<Nonce>(i)})));
      });
    }
    auto next = std::async(std::launch::async, [&] { return h.front->call(NetworkRequest(req::Ping{9})); });
    const bool queued = next.wait_for(kGuard) == std::future_status::ready;
    if (!queued) h.front->shut_down();  // unblocks the caller
    EXPECT_TRUE(queued) << "the next caller waited behind abandoned requests";
  }
  {
    SCOPED_TRACE("the front is shut down");
    WakeHarness h;
    h.connect(front_v4(4), State::Pending);  // its deadlines lie ahead on a clock that never moves
    ASSERT_TRUE(h.published(front_v4(4), true));
    auto stopped = std::async(std::launch::async, [&] { h.front->shut_down(); });
    const bool in_time = stopped.wait_for(kGuard) == std::future_status::ready;
    if (!in_time) h.clock->advance(1h);  // lets the worker see its stop, so the test ends
    EXPECT_TRUE(in_time) << "the worker slept through its stop";
    stopped.wait();
    EXPECT_TRUE(h.front->failed());
  }
}

TEST(PeerSetFrontWake, TheDriverPollsOnEachWakeUpAndEndsAtOnceOnItsAbort) {
  WakeHarness h;
  for (std::uint64_t polls = 2; polls <= 3; ++polls) {
    h.wakeup->wake();  // as the advertiser does after queuing a maintenance request
    EXPECT_EQ(h.front->wait_driver_polls_for(polls, kGuard), polls);
  }
  h.driver.handle.abort();
  auto joined = std::async(std::launch::async, [&] { h.driver.handle.join(); });
  const bool in_time = joined.wait_for(kGuard) == std::future_status::ready;
  if (!in_time) h.front->shut_down();  // its failure ends the driver, so the test ends
  EXPECT_TRUE(in_time) << "the driver slept through its abort";
  joined.wait();
  EXPECT_FALSE(h.front->failed());
}

TEST(PeerSetFrontWake, TheWorkerWakesAtThePeerSetsNextDeadline) {
  {
    SCOPED_TRACE("the next demand while no peer is ready");
    WakeHarness h;
    h.quiet(MIN_PEER_RECONNECTION_DELAY);
    while (h.demand_rx.try_recv()) {
    }
    h.clock->advance(MIN_PEER_RECONNECTION_DELAY);
    std::optional<PeerDemand> demand;
    EXPECT_EQ(h.demand_rx.recv_for(kGuard, demand), platform::channel::TryRecv::Value);
  }
  {
    SCOPED_TRACE("an unready peer timing out");
    WakeHarness h;
    h.connect(front_v4(5), State::Pending);
    ASSERT_TRUE(h.published(front_v4(5), true));
    h.quiet(MIN_PEER_RECONNECTION_DELAY);
    h.clock->advance(UNREADY_TIMEOUT);
    EXPECT_TRUE(h.published(front_v4(5), false)) << "the timed-out peer stayed";
  }
}

TEST(PeerSetFrontWake, AnInventoryAdvertRoutesAParkedDownloadAtOnce) {
  WakeHarness h;
  // A ready peer that serves no full blocks, in an address group of its own, and an unready full-block peer
  // that a download of an unadvertised block waits for.
  const PeerSocketAddr lite = PeerSocketAddr::v4(198, 51, 100, 1, 8233);
  auto advertiser = h.connect(lite, State::Ready, 0);
  h.connect(front_v4(6), State::Pending);
  ASSERT_TRUE(h.published(lite, true));
  ASSERT_TRUE(h.published(front_v4(6), true));
  // A peer is ready: the minimum-version re-check is the worker's deadline.
  std::optional<FrontResponse> download;
  h.quiet_after_next_pass(MINIMUM_VERSION_RECHECK,
                          [&] { download = h.front->call(NetworkRequest(req::BlockDownload{})); });
  EXPECT_FALSE(download->try_get().has_value());
  {
    std::lock_guard lk(advertiser->mu);
    EXPECT_TRUE(advertiser->unanswered.empty()) << "the download went out before the advert";
  }
  EXPECT_TRUE(h.inventory.send(InventoryChange{InventoryStatus::Available, {InventoryHash::block(BlockHash{})}, lite}));
  EXPECT_TRUE(advertiser->called.wait()) << "the parked download stayed parked";
}

}  // namespace
}  // namespace norla_network::peer_set
