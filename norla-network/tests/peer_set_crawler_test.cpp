// The crawler loop over fake sub-tasks, and the outbound dial over a fake dialer.
#include "norla_network/peer_set/crawler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <vector>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/test_support/log_capture.hpp"

namespace norla_network::peer_set {
namespace {

using namespace std::chrono_literals;

// Exercises the crawler loop and the outbound dial. `CrawlerRun` starts `run_crawler` on its own
// thread with fake sub-tasks that log their calls in a shared `Recorder`; the tests poll that
// record and then end the loop by closing its demand channel. The fakes write the vectors under
// the mutex, and tests read `free_slots` once `stop()` has collected the loop's result. The dial
// tests call `dial` directly with a scripted dialer and inspect its channels. The last test joins
// both halves, using the real sub-tasks over an address book.
struct Recorder {
  std::mutex mu;
  std::vector<std::unique_ptr<ConnectionSlot>> held;
  std::atomic<int> demands{0}, crawls{0}, reseeds{0};
  std::vector<std::size_t> free_slots;
  // The number of ready peers a fake crawl reports. Zero lets the loop reseed, so the default of 5
  // keeps reseeding out of tests that do not ask for it.
  std::atomic<std::size_t> ready_after_crawl{5};
  std::atomic<bool> fail_crawl{false};
};

// Each task holds its own share of the recorder, which therefore lives as long as the loop can
// still call them.
CrawlerTasks fake_tasks(std::shared_ptr<Recorder> r) {
  CrawlerTasks t;
  t.demand = [r](std::unique_ptr<ConnectionSlot> slot, std::size_t) -> StepResult {
    std::lock_guard lk(r->mu);
    r->held.push_back(std::move(slot));  // the connection stays open
    // Raised after the slot is stored, so a test that sees the count also knows that the slot is
    // held and still counted against the limit.
    ++r->demands;
    return CrawlerStep{CrawlerStepKind::DialDone, 0};
  };
  t.timer_crawl = [r](std::size_t free) -> StepResult {
    {
      std::lock_guard lk(r->mu);
      r->free_slots.push_back(free);
    }
    // The free slot count is stored before this, so once a test has seen one crawl, `free_slots`
    // has its first entry.
    ++r->crawls;
    if (r->fail_crawl) return platform::err(CrawlError{"crawl failed"});
    return CrawlerStep{CrawlerStepKind::TimerCrawlDone, r->ready_after_crawl.load()};
  };
  t.reseed = [r]() -> StepResult {
    ++r->reseeds;
    return CrawlerStep{CrawlerStepKind::ReseedDone, 3};
  };
  return t;
}

// Polls up to 5000 times with a 1 ms sleep between tries, so it gives up after about five seconds
// or more. The last call looks once more after the final sleep. It returns false on giving up, so
// callers have to assert the result.
template <class Pred>
bool eventually(Pred p) {
  for (int i = 0; i < 5000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return p();
}

// The loop has to end before this object is destroyed. A future from `std::async` waits for its
// thread in its destructor, and `demand`, declared before `done`, is destroyed after it, so the
// channel would still be open during that wait.
struct CrawlerRun {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<platform::ManualClock> clock =
      std::make_shared<platform::ManualClock>(Instant{} + 100000s, norla_chain::DateTime{});
  DemandSender demand;
  std::future<CrawlError> done;
  std::vector<std::unique_ptr<ConnectionSlot>> preexisting;

  // `fail_crawl` is set before the crawler starts: its first tick crawls at once.
  CrawlerRun(CrawlerSettings s, std::size_t existing_outbound, bool fail_crawl = false) {
    rec->fail_crawl = fail_crawl;
    auto [tx, rx] = bounded_channel<PeerDemand>(10);
    // The local sender goes away with the constructor, which leaves this copy as the only one.
    // Resetting it is then enough to close the stream.
    demand = tx;
    // The outbound limit is three times the target, so a target of 3 allows 9 connections.
    OpenConnectionCounter counter(3 * s.peerset_initial_target_size, "Outbound Connections");
    // These slots stay with the test object and keep counting after the counter has moved into the
    // loop: 8 of them leave 1 free out of 9.
    for (std::size_t i = 0; i < existing_outbound; ++i) preexisting.push_back(counter.start_tracking());
    // The receiver and counter are moved into the closure and out again into the loop, which is
    // why the lambda is mutable. The explicit launch policy gives the loop its own thread instead
    // of deferring it until `get()`.
    done = std::async(std::launch::async, [s, t = fake_tasks(rec), rx = std::move(rx), c = std::move(counter),
                                           clk = clock]() mutable {
      return run_crawler(s, t, std::move(rx), std::move(c), clk);
    });
  }
  // Closing the demand stream makes the loop return an error, and `get()` waits for that. The
  // future yields its result once, so call this at most once per run, and not after reading `done`
  // directly.
  std::string stop() {
    demand.reset();
    return done.get().message;
  }
};

CrawlerSettings settings(std::size_t target, std::chrono::nanoseconds interval, bool can_reseed = true) {
  CrawlerSettings s;
  s.peerset_initial_target_size = target;
  s.crawl_interval = interval;
  s.can_reseed = can_reseed;
  return s;
}

// One slot is free, as 8 of 9 are taken. The first demand takes it and the recorder keeps it, so
// the second finds the limit reached and is dropped without a dial.
TEST(PeerSetCrawler, DemandAtTheOutboundLimitIsDropped) {
  CrawlerRun r(settings(3, 1h), 8);  // limit 9
  ASSERT_TRUE(eventually([&] { return r.rec->crawls == 1; }));  // the first tick at start
  r.demand.try_send(PeerDemand{});
  r.demand.try_send(PeerDemand{});
  ASSERT_TRUE(eventually([&] { return r.rec->demands == 1; }));
  EXPECT_EQ(r.stop(), "demand stream closed, is Norla shutting down?");
  // Checked again after stopping, since the wait above would also pass with the second demand
  // still queued.
  EXPECT_EQ(r.rec->demands, 1);
  EXPECT_EQ(r.rec->free_slots.at(0), 1u);
}

TEST(PeerSetCrawler, ExitEventShowsTheErrorInItsDebugForm) {
  ASSERT_TRUE(platform::log::set_filter("info"));
  const auto capture = platform::test_support::LogCapture::install();
  {
    CrawlerRun r(settings(3, 1h), 0);
    EXPECT_EQ(r.stop(), "demand stream closed, is Norla shutting down?");
  }
  // Removes the capture so that later tests do not log into it. The run ended with the block
  // above, so its exit event has already been recorded.
  platform::log::set_subscriber(nullptr);
  std::vector<std::string> errors;
  for (const auto& e : capture->events())
    if (e.message == "crawler task exiting due to an error")
      for (const auto& [key, value] : e.fields)
        if (key == "error") errors.push_back(value);
  // Comparing the whole list also proves that the exit was logged exactly once. The field carries
  // the struct form with quotes, while `stop()` returned the bare message.
  EXPECT_EQ(errors,
            std::vector<std::string>{"CrawlError { message: \"demand stream closed, is Norla shutting down?\" }"});
}

TEST(PeerSetCrawler, TickAboveTheLimitStillCrawls) {
  CrawlerRun r(settings(3, 1h), 10);
  ASSERT_TRUE(eventually([&] { return r.rec->crawls == 1; }));
  r.stop();
  // With 10 connections against a limit of 9, the free count must stop at 0. Plain unsigned
  // subtraction would wrap to a huge number.
  EXPECT_EQ(r.rec->free_slots.at(0), 0u);
  EXPECT_EQ(r.rec->reseeds, 0);  // outbound connections exist
}

TEST(PeerSetCrawler, ReseedAtMostEveryFiveMinutes) {
  CrawlerRun r(settings(3, 2ms), 0);
  // The loop is already running, so its first crawl may still report 5 ready peers. The wait for
  // the first reseed allows for that.
  r.rec->ready_after_crawl = 0;
  ASSERT_TRUE(eventually([&] { return r.rec->reseeds == 1; }));
  ASSERT_TRUE(eventually([&] { return r.rec->crawls >= 10; }));  // later empty crawls within 300 s
  EXPECT_EQ(r.rec->reseeds, 1);
  // The manual clock has stood still until now, so the ten crawls above did not depend on it,
  // while the reseed limit does. Moving it by 300 s is what permits the second reseed.
  r.clock->advance(300s);
  ASSERT_TRUE(eventually([&] { return r.rec->reseeds == 2; }));
  r.stop();
}

// Apart from `can_reseed`, this is the setup that reseeds in the test before: no outbound
// connections and crawls that find nobody.
TEST(PeerSetCrawler, NoReseedWithoutInitialPeers) {
  CrawlerRun r(settings(3, 2ms, /*can_reseed=*/false), 0);
  r.rec->ready_after_crawl = 0;
  ASSERT_TRUE(eventually([&] { return r.rec->crawls >= 5; }));
  r.stop();
  EXPECT_EQ(r.rec->reseeds, 0);
}

TEST(PeerSetCrawler, SubTaskErrorEndsTheCrawler) {
  CrawlerRun r(settings(3, 1h), 0, /*fail_crawl=*/true);
  // The demand channel is still open here, so it is the failing crawl alone that ends the loop,
  // and its message comes out unchanged.
  EXPECT_EQ(r.done.get().message, "crawl failed");
}

norla_chain::IoError refused() {
  norla_chain::IoError e;
  e.kind = norla_chain::io_error_kind_from_errno(ECONNREFUSED);
  e.os_code = ECONNREFUSED;
  return e;
}

struct NullService final : PeerService {
  Client::Poll poll_ready() override { return {}; }
  ResponseFuture call(NetworkRequest) override { return ResponseFuture::ready(NetworkResponse(rsp::Nil{})); }
  SharedConnectionInfo connection_info() const override { return nullptr; }
};

// A successful dial delivers the peer and touches neither the address book nor the demand channel.
// A failed one does the reverse: no peer, one address book change, and the demand returned so that
// another address can be tried.
TEST(PeerSetDial, SuccessAndFailures) {
  const auto addr = PeerSocketAddr::v4(203, 0, 113, 5, 8233);
  // The same IPv4 address in its IPv6-mapped form, so the change reported later shows whether
  // `dial` canonicalized it.
  auto mapped = PeerSocketAddr::v6(addr.wire_bytes(), 8233);
  struct Case {
    std::optional<ConnectionError> error;
    bool self;
  } cases[] = {{std::nullopt, false},
               {ConnectionError(refused()), false},
               {ConnectionError(HandshakeError(HandshakeError::Kind::RemoteNonceReuse)), true}};
  for (const auto& c : cases) {
    auto [ctx_tx, ctx_rx] = change_channel(10);
    auto [dtx, drx] = bounded_channel<PeerDemand>(3);
    DialContext ctx;
    ctx.new_peers = std::make_shared<NewPeerChannel>(4);
    ctx.address_book = ctx_tx;
    ctx.demand = dtx;
    ctx.dialer = [&](const PeerSocketAddr&, std::unique_ptr<ConnectionSlot>)
        -> platform::Result<PeerServicePtr, ConnectionError> {
      if (c.error) return platform::err(*c.error);
      return PeerServicePtr(std::make_unique<NullService>());
    };
    OpenConnectionCounter counter(9, "Outbound Connections");
    auto st = dial(ctx, mapped, counter.start_tracking(), 0);
    // A refused connection is an ordinary result, not an error of `dial` itself, so this holds in
    // the failing rows too.
    ASSERT_TRUE(st.ok());
    bool ended = false;
    auto got = ctx.new_peers->try_recv(ended);
    auto change = ctx_rx.try_recv();
    if (!c.error) {
      EXPECT_TRUE(got.has_value());
      EXPECT_FALSE(change.has_value());
      EXPECT_FALSE(drx.try_recv().has_value());
      continue;
    }
    EXPECT_FALSE(got.has_value());
    ASSERT_TRUE(change.has_value());
    const auto& mc = std::get<request::Change>(change->request).change;
    // Reusing our own nonce means that we reached ourselves, which the address book must learn as
    // a self connection and not as a failure of that peer.
    EXPECT_EQ(mc.is<change::UpdateSelfConnection>(), c.self);
    EXPECT_EQ(mc.is<change::UpdateFailed>(), !c.self);
    EXPECT_EQ(mc.addr(), addr);  // canonical form
    EXPECT_TRUE(drx.try_recv().has_value());  // the demand is given back
  }
}

TEST(PeerSetDial, ClosedChannelsAreErrors) {
  const auto addr = PeerSocketAddr::v4(203, 0, 113, 5, 8233);
  auto [ctx_tx, ctx_rx] = change_channel(10);
  DialContext ctx;
  ctx.address_book = ctx_tx;
  ctx.new_peers = std::make_shared<NewPeerChannel>(4);
  {
    // The receiver dies at the end of this block while `ctx.demand` keeps a sender, leaving a
    // channel that nobody can read.
    auto [dtx, drx] = bounded_channel<PeerDemand>(3);
    ctx.demand = dtx;
  }
  // The dialer has to fail for `dial` to use the demand channel at all, as only a failed dial
  // gives its demand back.
  ctx.dialer = [](const PeerSocketAddr&, std::unique_ptr<ConnectionSlot>)
      -> platform::Result<PeerServicePtr, ConnectionError> { return platform::err(ConnectionError(refused())); };
  OpenConnectionCounter counter(9, "Outbound Connections");
  auto st = dial(ctx, addr, counter.start_tracking(), 10);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "send failed because receiver is gone");

  ctx.dialer = [](const PeerSocketAddr&, std::unique_ptr<ConnectionSlot>)
      -> platform::Result<PeerServicePtr, ConnectionError> { return PeerServicePtr(std::make_unique<NullService>()); };
  // With a dialer that succeeds, the closed channel met is the one for new peers, and the demand
  // channel is not needed.
  ctx.new_peers->close_receiver();
  auto st2 = dial(ctx, addr, counter.start_tracking(), 0);
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st2.error().message, "send failed because receiver is gone");
}

}  // namespace
}  // namespace norla_network::peer_set

#include "address_book_fixture.hpp"

namespace norla_network::peer_set {
namespace {

// The crawler's own sub-tasks over a real candidate set and address book.
TEST(PeerSetCrawlerTasks, CrawlsWhenNoCandidateThenDialsWhatItFound) {
  auto clock = addrbook_test::fake_clock();
  UpdaterBundle u{spawn_address_book_updater(Config{}, PeerSocketAddr::v4(203, 0, 113, 9, 8233), clock)};
  // Taken from the fake wall clock so that the gossiped record carries the same time the candidate
  // set sees, whatever the real date is.
  const std::uint32_t now = DateTime32::from_datetime(clock->wall_now())->timestamp();
  const auto found = PeerSocketAddr::v4(192, 0, 2, 1, 8233);
  std::atomic<int> asked{0};
  // The requester is built before the counter exists, so it reaches it through this pointer, which
  // is filled in later. Until then the null check skips the reading.
  OpenConnectionCounter* counting = nullptr;
  std::optional<std::size_t> counted_during_crawl;
  PeersRequester peers = [&](Instant) -> platform::Result<std::optional<std::vector<MetaAddr>>, CrawlError> {
    ++asked;
    if (counting) counted_during_crawl = counting->refresh_count();
    return std::optional<std::vector<MetaAddr>>(
        std::vector<MetaAddr>{gossiped_record(found, addrbook_test::network_services(), DateTime32(now))});
  };
  auto candidates = std::make_shared<CandidateSet>(u.service, peers, clock, [](Instant) {});
  auto [dtx, drx] = bounded_channel<PeerDemand>(10);
  std::vector<PeerSocketAddr> dialled;
  DialContext ctx;
  ctx.new_peers = std::make_shared<NewPeerChannel>(4);
  ctx.address_book = u.changes;
  ctx.demand = dtx;
  ctx.dialer = [&](const PeerSocketAddr& a, std::unique_ptr<ConnectionSlot>)
      -> platform::Result<PeerServicePtr, ConnectionError> {
    dialled.push_back(a);
    return PeerServicePtr(std::make_unique<NullService>());
  };
  auto tasks = candidate_set_tasks(candidates, ctx, [] { return std::size_t{0}; });
  OpenConnectionCounter counter(9, "Outbound Connections");
  counting = &counter;

  // The book is empty: the demand task crawls instead of dialling, and the crawl asks for one more dial.
  // The demand's slot counts until the task ends, through the crawl.
  auto first = tasks.demand(counter.start_tracking(), 1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().kind, CrawlerStepKind::DemandCrawlDone);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(counted_during_crawl, std::optional<std::size_t>(1));
  EXPECT_EQ(counter.refresh_count(), 0u);
  // Takes the extra demand out of the channel, which shows that the crawl asked for another dial.
  EXPECT_TRUE(drx.try_recv());
  EXPECT_TRUE(dialled.empty());

  // The next demand dials the address the crawl found.
  auto second = tasks.demand(counter.start_tracking(), 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().kind, CrawlerStepKind::DialDone);
  // Comparing the whole list shows that the found address was dialled once and nothing else was.
  EXPECT_EQ(dialled, std::vector{found});
  bool ended = false;
  EXPECT_TRUE(ctx.new_peers->try_recv(ended));

  auto re = tasks.reseed();
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(re.value().kind, CrawlerStepKind::ReseedDone);
}

}  // namespace
}  // namespace norla_network::peer_set
