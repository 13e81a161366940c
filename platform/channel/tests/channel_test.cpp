#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel/broadcast.hpp"
#include "platform/channel/mpsc.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/channel/oneshot.hpp"
#include "platform/channel/shared_future.hpp"
#include "platform/channel/stop_wake.hpp"
#include "platform/channel/watch.hpp"

namespace {

using namespace platform::channel;
using namespace std::chrono_literals;

// Whichever of the blocked call and the close runs first, the outcome is the same; the thread must wake.
TEST(Mpsc, CloseWakesABlockedSideFromEitherEnd) {
  struct Case {
    const char* name;
    bool block_sender;  // else the receiver blocks
    std::function<void(Sender<int>&, Receiver<int>&)> close;
  };
  const Case cases[] = {
      {"receiver close wakes a sender on a full channel", true, [](Sender<int>&, Receiver<int>& rx) { rx.close(); }},
      {"close_channel wakes a sender on a full channel", true, [](Sender<int>& tx, Receiver<int>&) { tx.close_channel(); }},
      {"the last sender gone wakes the receiver", false, [](Sender<int>& tx, Receiver<int>&) { tx.reset(); }},
      {"close_sending wakes the receiver", false, [](Sender<int>& tx, Receiver<int>&) { tx.close_sending(); }},
      {"close_channel wakes the receiver", false, [](Sender<int>& tx, Receiver<int>&) { tx.close_channel(); }},
  };
  for (const Case& c : cases) {
    auto [tx, rx] = channel<int>(1);
    Sender<int> blocked_tx = tx;
    std::atomic<int> outcome{-1};
    std::thread t;
    if (c.block_sender) {
      ASSERT_TRUE(tx.try_send(1)) << c.name;
      t = std::thread([&] { outcome = blocked_tx.send(2) ? 1 : 0; });
    } else {
      blocked_tx.reset();
      t = std::thread([&] { outcome = rx.recv().has_value() ? 1 : 0; });
    }
    c.close(tx, rx);
    t.join();
    EXPECT_EQ(outcome.load(), 0) << c.name;
    EXPECT_EQ(rx.try_recv(), std::nullopt) << c.name;
    EXPECT_FALSE(tx.send(3)) << c.name;
  }
}

TEST(Mpsc, FinishedSendersLeaveTheQueueToDrainButAClosedReceiverDropsIt) {
  {
    auto [tx, rx] = channel<std::string>(4);
    ASSERT_TRUE(tx.send("a"));
    ASSERT_TRUE(tx.send("b"));
    tx.reset();
    EXPECT_EQ(rx.recv(), "a");
    std::optional<std::string> out;
    EXPECT_EQ(rx.try_recv(out), TryRecv::Value);
    EXPECT_EQ(out, "b");
    out.reset();
    EXPECT_EQ(rx.try_recv(out), TryRecv::Closed);
  }
  {
    auto [tx, rx] = channel<std::string>(4);
    ASSERT_TRUE(tx.send("a"));
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(tx.wait_closed_for(0ns));
    EXPECT_EQ(rx.len(), 0u);
    EXPECT_EQ(tx.send_or_return("back"), "back");
  }
}

TEST(Mpsc, CapacityBoundsTheQueue) {
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    auto [tx, rx] = channel<int>(cap);
    const std::size_t effective = cap == 0 ? 1 : cap;
    for (std::size_t i = 0; i < effective; ++i) ASSERT_TRUE(tx.try_send(static_cast<int>(i))) << cap;
    EXPECT_FALSE(tx.try_send(99)) << cap;
    EXPECT_EQ(tx.send_timeout(99, 1ms), SendStatus::TimedOut) << cap;
    EXPECT_EQ(rx.len(), effective);
    EXPECT_EQ(rx.recv(), 0);
    EXPECT_EQ(tx.send_timeout(7, 1s), SendStatus::Sent);
    rx.close();
    EXPECT_EQ(tx.send_timeout(8, 1s), SendStatus::Closed);
  }
  auto [tx, rx] = unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  EXPECT_EQ(rx.len(), 10000u);
}

TEST(Mpsc, TimedReceivesTellATimeOutFromTheEnd) {
  auto [tx, rx] = channel<int>(2);
  bool timed_out = false;
  EXPECT_EQ(rx.recv_for(1ms, timed_out), std::nullopt);
  EXPECT_TRUE(timed_out);
  std::optional<int> out;
  EXPECT_EQ(rx.recv_for(1ms, out), TryRecv::Empty);
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(rx.recv_for(1s, out), TryRecv::Value);
  EXPECT_EQ(out, 5);
  tx.reset();
  EXPECT_EQ(rx.recv_for(10s, timed_out), std::nullopt);
  EXPECT_FALSE(timed_out);
}

// Many producers through a small queue: nothing lost, nothing duplicated, each producer's order kept.
TEST(Mpsc, ManyProducersThroughASmallQueue) {
  constexpr int kProducers = 8, kEach = 2000;
  auto [tx, rx] = channel<std::pair<int, int>>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([p, tx = tx] {
      Sender<std::pair<int, int>> own = tx;
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(own.send({p, i}));
    });
  tx.reset();
  std::map<int, int> next;
  int total = 0;
  while (auto v = rx.recv()) {
    EXPECT_EQ(next[v->first], v->second) << "producer " << v->first;
    next[v->first] = v->second + 1;
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, kProducers * kEach);
}

// One thread waits on two channels through one notifier: every value and the end of each channel wake it,
// and a value sent between its check and its wait is not lost (the generation was read before the check).
TEST(Notifier, OneWaiterOverTwoChannels) {
  auto wake = std::make_shared<Notifier>();
  auto [a_tx, a_rx] = channel<int>(4);
  auto [b_tx, b_rx] = unbounded_channel<int>();
  a_rx.set_notifier(wake);
  b_rx.set_notifier(wake);
  std::vector<int> got;
  std::thread waiter([&, a = std::move(a_rx), b = std::move(b_rx)]() mutable {
    bool a_open = true, b_open = true;
    while (a_open || b_open) {
      const std::uint64_t seen = wake->generation();
      std::optional<int> v;
      bool progressed = false;
      for (auto* ch : {&a, &b}) {
        bool& open = ch == &a ? a_open : b_open;
        if (!open) continue;
        v.reset();
        switch (ch->try_recv(v)) {
          case TryRecv::Value: got.push_back(*v); progressed = true; break;
          case TryRecv::Closed: open = false; progressed = true; break;
          case TryRecv::Empty: break;
        }
      }
      if (!progressed) {
        ASSERT_TRUE(wake->wait_until(seen, std::chrono::steady_clock::now() + 60s));
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(a_tx.send(i));
    ASSERT_TRUE(b_tx.send(1000 + i));
  }
  a_tx.reset();
  b_tx.close_sending();
  waiter.join();
  EXPECT_EQ(got.size(), 200u);
  EXPECT_FALSE(wake->wait_until(wake->generation(), std::chrono::steady_clock::now()));
}

TEST(Watch, ReceiversSeeTheLatestValueNotEveryValue) {
  auto [tx, rx] = watch_channel<int>(0);
  EXPECT_FALSE(rx.has_changed());
  for (int i = 1; i <= 5; ++i) tx.send_replace(i);
  EXPECT_TRUE(rx.has_changed());
  ASSERT_TRUE(rx.changed().ok());
  EXPECT_EQ(rx.borrow_and_update(), 5);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.changed_for(1ms), std::nullopt);

  WatchReceiver<int> late = tx.subscribe();  // has seen the current version
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.borrow(), 5);
  EXPECT_FALSE(tx.send_if_modified([](int&) { return false; }));
  EXPECT_FALSE(late.has_changed());
}

TEST(Watch, ANewerValueOutlivesTheSenderOnceThenTheWaitEnds) {
  auto [tx, rx] = watch_channel<std::string>("a");
  std::optional<WatchSender<std::string>> sender(std::move(tx));
  std::atomic<bool> woke{false};
  std::thread waiter([&, r = rx]() mutable {
    ASSERT_TRUE(r.changed().ok());
    EXPECT_EQ(r.borrow(), "b");
    EXPECT_FALSE(r.changed().ok());  // the sender is gone and nothing newer exists
    woke = true;
  });
  sender->send("b");
  sender.reset();
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(rx.borrow(), "b");
  EXPECT_TRUE(rx.changed().ok());
  EXPECT_FALSE(rx.changed_within(1ms));  // the bounded form waits its time out, sender or not
}

TEST(Watch, SendWithoutReceiversStoresNothing) {
  WatchSender<int> tx(1);
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(tx.borrow(), 1);
  WatchReceiver<int> rx = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 1u);
  EXPECT_TRUE(tx.send(3));
  EXPECT_TRUE(rx.changed_within(1s));
  EXPECT_EQ(rx.borrow(), 3);
}

TEST(Broadcast, ALaggingReceiverIsToldWhatItMissedAndContinues) {
  auto [tx, rx] = broadcast_channel<int>(2);
  BroadcastReceiver<int> fast = tx.subscribe();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tx.send(i), 2u);
    auto v = fast.recv();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value(), i);
  }
  auto lag = rx.recv();
  ASSERT_FALSE(lag.ok());
  EXPECT_EQ(lag.error(), (BroadcastError{BroadcastError::Kind::Lagged, 3}));
  EXPECT_EQ(rx.recv().value(), 3);
  EXPECT_EQ(rx.recv().value(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1ms), std::nullopt);
}

TEST(Broadcast, EveryReceiverDrainsThenSeesTheEnd) {
  auto [tx, rx] = broadcast_channel<std::string>(8);
  BroadcastReceiver<std::string> other = tx.subscribe();
  std::thread waiter([r = other]() mutable {
    std::vector<std::string> got;
    for (;;) {
      auto v = r.recv();
      if (!v.ok()) {
        EXPECT_EQ(v.error().kind, BroadcastError::Kind::Closed);
        break;
      }
      got.push_back(v.value());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"x", "y"}));
  });
  tx.send("x");
  tx.send("y");
  { auto gone = std::move(tx); }
  waiter.join();
  EXPECT_EQ(rx.recv().value(), "x");
  EXPECT_EQ(rx.recv().value(), "y");
  EXPECT_EQ(rx.recv().error().kind, BroadcastError::Kind::Closed);
}

TEST(Oneshot, EitherSideGoingAwayIsSeenByTheOther) {
  {
    auto [tx, rx] = oneshot<int>();
    std::thread t([r = std::move(rx)]() mutable { EXPECT_EQ(r.recv().error(), OneshotClosed{}); });
    { auto gone = std::move(tx); }
    t.join();
  }
  {
    auto [tx, rx] = oneshot<int>();
    rx.close();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(tx.send(4));
    EXPECT_EQ(rx.recv_for(1s)->value(), 4);
  }
}

TEST(Oneshot, NotifiersHearTheOtherEndAndARefusedValueComesBack) {
  {
    // The receiver's notifier: a value, then (on a second channel) a sender gone unanswered.
    auto n = std::make_shared<Notifier>();
    auto [tx, rx] = oneshot<std::string>();
    rx.set_notifier(n);
    const auto seen = n->generation();
    EXPECT_FALSE(rx.sender_gone());
    EXPECT_EQ(tx.send_or_return("answer"), std::nullopt);
    EXPECT_NE(n->generation(), seen);
    EXPECT_FALSE(rx.sender_gone());  // an answer waits to be taken
    EXPECT_EQ(rx.try_recv()->value(), "answer");

    auto [tx2, rx2] = oneshot<std::string>();
    rx2.set_notifier(n);
    const auto before_drop = n->generation();
    { auto gone = std::move(tx2); }
    EXPECT_NE(n->generation(), before_drop);
    EXPECT_TRUE(rx2.sender_gone());
  }
  {
    // The sender's notifier hears the receiver go; the refused value comes back whole.
    auto n = std::make_shared<Notifier>();
    auto [tx, rx] = oneshot<std::string>();
    tx.set_notifier(n);
    const auto seen = n->generation();
    { auto gone = std::move(rx); }
    EXPECT_NE(n->generation(), seen);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.send_or_return("late"), std::optional<std::string>("late"));
    EXPECT_FALSE(tx.is_valid());  // used up
  }
  {
    // A receive through a caller's own wait: the wait's answer decides between pending and done.
    auto [tx, rx] = oneshot<int>();
    std::size_t waits = 0;
    const auto once = [&](std::condition_variable&, std::unique_lock<std::mutex>&, const auto& done) {
      ++waits;
      return done();
    };
    EXPECT_EQ(rx.recv_with(once), std::nullopt);
    EXPECT_TRUE(tx.send(9));
    EXPECT_EQ(rx.recv_with(once)->value(), 9);
    EXPECT_EQ(waits, 2u);
  }
  {
    // A notifier waited on through a caller's own wait sees a notification made before the wait.
    Notifier n;
    const auto seen = n.generation();
    n.notify();
    EXPECT_TRUE(n.wait_with(seen, [](std::condition_variable&, std::unique_lock<std::mutex>&, const auto& changed) {
      return changed();
    }));
  }
}

TEST(SharedFuture, ADroppedPromisePublishesItsDropValueToEveryReader) {
  std::vector<int> seen;
  Future<int> f;
  {
    Promise<int> p([] { return -1; });
    f = p.future();
    f.then([&](const int& v) { seen.push_back(v); });
    EXPECT_FALSE(f.is_ready());
  }
  EXPECT_EQ(f.get(), -1);
  f.then([&](const int& v) { seen.push_back(v * 10); });
  EXPECT_EQ(seen, (std::vector<int>{-1, -10}));
  Promise<int> p([] { return -1; });
  p.set(3);
  p.set(4);
  EXPECT_EQ(p.future().get(), 3);
}

}  // namespace

// ---- stop-aware waits ----
// Every wait below is given an hour, so only a wake can end it: a missed one hangs the test instead of
// passing late.

namespace {
constexpr auto kForever = std::chrono::hours(1);

// Requests the stop on another thread while `wait` runs, many times over, so that the request lands before
// the wait, between its check and its block, and while it blocks.
template <class Wait>
void stop_races_the_wait(Wait&& wait) {
  for (int i = 0; i < 300; ++i) {
    std::stop_source source;
    std::thread stopper([&] { source.request_stop(); });
    wait(source.get_token());
    stopper.join();
  }
}
}  // namespace

TEST(StopWake, WakesABlockedWaiterAndAStopAlreadyRequested) {
  std::mutex mu;
  std::condition_variable cv;
  stop_races_the_wait([&](std::stop_token stop) {
    const StopWake wake(stop, mu, cv);
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return stop.stop_requested(); });
  });
}

// A stop cuts the sleep short, with false; without one the sleep reaches its time, with true.
TEST(StopWake, SleepEndsAtItsTimeOrAtTheStop) {
  stop_races_the_wait([](std::stop_token stop) { EXPECT_FALSE(platform::channel::sleep_for(std::chrono::hours(1), stop)); });
  std::stop_source never;
  EXPECT_TRUE(platform::channel::sleep_for(1ms, never.get_token()));
}

TEST(Watch, AStopEndsTheWaitButANewerValueOrTheEndIsStillReported) {
  auto [tx, rx] = watch_channel<int>(0);
  std::optional<WatchSender<int>> sender(std::move(tx));
  stop_races_the_wait([&](std::stop_token stop) { EXPECT_EQ(rx.changed_for(kForever, stop), std::nullopt); });

  std::stop_source never;
  std::thread waiter([&, r = rx]() mutable {
    auto got = r.changed_for(kForever, never.get_token());
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->ok());
    EXPECT_EQ(r.borrow(), 7);
  });
  sender->send_replace(7);
  waiter.join();

  std::stop_source stopped;
  stopped.request_stop();
  auto newer = rx.changed_for(kForever, stopped.get_token());
  ASSERT_TRUE(newer.has_value());
  EXPECT_TRUE(newer->ok());
  sender.reset();
  auto closed = rx.changed_for(kForever, stopped.get_token());
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(closed->ok());
}

TEST(Oneshot, AStopEndsTheWaitAndLeavesTheAnswerToCome) {
  auto [tx, rx] = oneshot<int>();
  stop_races_the_wait([&](std::stop_token stop) { EXPECT_EQ(rx.recv_for(kForever, stop), std::nullopt); });
  EXPECT_FALSE(tx.is_closed());

  std::stop_source never;
  std::thread waiter([&, r = std::move(rx)]() mutable {
    auto got = r.recv_for(kForever, never.get_token());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value(), 3);
  });
  EXPECT_TRUE(tx.send(3));
  waiter.join();

  auto [tx2, rx2] = oneshot<int>();
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(tx2.send(5));
  auto there = rx2.recv_for(kForever, stopped.get_token());  // an answer already there is taken
  ASSERT_TRUE(there.has_value());
  EXPECT_EQ(there->value(), 5);

  auto [tx3, rx3] = oneshot<int>();
  std::thread dropper([t = std::move(tx3)]() mutable { auto gone = std::move(t); });
  auto closed = rx3.recv_for(kForever, never.get_token());
  dropper.join();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->error(), OneshotClosed{});
}

TEST(Notifier, AStopEndsTheWaitWithoutCountingAsANotification) {
  Notifier n;
  stop_races_the_wait([&](std::stop_token stop) {
    EXPECT_FALSE(n.wait_until(n.generation(), std::chrono::steady_clock::now() + kForever, stop));
  });
  std::stop_source never;
  const auto seen = n.generation();
  std::thread waiter([&] { EXPECT_TRUE(n.wait_until(seen, std::chrono::steady_clock::now() + kForever, never.get_token())); });
  n.notify();
  waiter.join();
  // The form without a deadline behaves the same.
  stop_races_the_wait([&](std::stop_token stop) { EXPECT_FALSE(n.wait(n.generation(), stop)); });
  const auto later = n.generation();
  std::thread unbounded([&] { EXPECT_TRUE(n.wait(later, never.get_token())); });
  n.notify();
  unbounded.join();
}

// A notifier hears what a blocked `changed` would: a publication, a modification, the close; not a
// modification that changed nothing. Every receiver's registration is shared, and a dropped notifier is
// simply left out.
TEST(Watch, NotifiersHearPublicationsAndTheClose) {
  auto [tx, rx] = watch_channel<int>(0);
  std::optional<WatchSender<int>> sender(std::move(tx));
  auto n = std::make_shared<Notifier>();
  auto gone = std::make_shared<Notifier>();
  rx.add_notifier(n);
  WatchReceiver<int> other = sender->subscribe();
  other.add_notifier(gone);
  gone.reset();

  struct Step {
    const char* name;
    std::function<void()> act;
    bool heard;
  };
  const std::vector<Step> steps = {
      {"send_replace", [&] { sender->send_replace(1); }, true},
      {"send", [&] { EXPECT_TRUE(sender->send(2)); }, true},
      {"modified", [&] { sender->send_if_modified([](int& v) { return ++v, true; }); }, true},
      {"unmodified", [&] { sender->send_if_modified([](int&) { return false; }); }, false},
      {"close", [&] { sender.reset(); }, true},
  };
  rx.add_notifier(n);  // listed once however often it is added
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto seen = n->generation();
    step.act();
    EXPECT_EQ(n->generation() - seen, step.heard ? 1u : 0u);
  }
  EXPECT_TRUE(rx.is_closed());

  // A waiter parked on the notifier alone wakes for a publication made from another thread.
  auto [tx2, rx2] = watch_channel<int>(0);
  auto wake = std::make_shared<Notifier>();
  rx2.add_notifier(wake);
  const auto seen = wake->generation();
  std::thread publisher([&, s = std::move(tx2)]() mutable { s.send_replace(7); });
  std::stop_source never;
  EXPECT_TRUE(wake->wait(seen, never.get_token()));
  publisher.join();
  EXPECT_TRUE(rx2.has_changed());
}

TEST(SharedFuture, AStopEndsTheWaitAndTheValueStillWakesIt) {
  Promise<int> promise([] { return -1; });
  Future<int> future = promise.future();
  stop_races_the_wait([&](std::stop_token stop) { EXPECT_FALSE(future.wait_for(kForever, stop)); });
  std::stop_source never;
  std::thread waiter([&, f = future] { EXPECT_TRUE(f.wait_for(kForever, never.get_token())); });
  promise.set(9);
  waiter.join();
  EXPECT_EQ(future.get(), 9);
}

// ---- sends that wait for room on something other than a fixed slice ----

namespace {
// A full channel of capacity one, the queued value 1.
std::pair<Sender<int>, Receiver<int>> full_channel() {
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  return {std::move(tx), std::move(rx)};
}
}  // namespace

// A sender blocked on a full channel is woken by the room a receive makes, by the close, or by its stop,
// whichever comes; the stop never swallows room that was already there.
TEST(Mpsc, AStopAwareSendWakesOnRoomOnTheCloseAndOnTheStop) {
  for (int i = 0; i < 200; ++i) {
    auto [tx, rx] = full_channel();
    std::stop_source never;
    SendStatus got{};
    std::thread sender([&] { got = tx.send(2, never.get_token()); });
    EXPECT_EQ(rx.recv(), 1);
    sender.join();
    EXPECT_EQ(got, SendStatus::Sent);
    EXPECT_EQ(rx.try_recv(), 2);
  }
  for (int i = 0; i < 200; ++i) {
    auto [tx, rx] = full_channel();
    std::stop_source never;
    SendStatus got{};
    std::thread sender([&] { got = tx.send(2, never.get_token()); });
    rx.close();
    sender.join();
    EXPECT_EQ(got, SendStatus::Closed);
  }
  stop_races_the_wait([](std::stop_token stop) {
    auto [tx, rx] = full_channel();
    EXPECT_EQ(tx.send(2, stop), SendStatus::TimedOut);
    EXPECT_EQ(rx.len(), 1u);  // the refused value was dropped, not queued
  });
  std::stop_source stopped;
  stopped.request_stop();
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(tx.send(5, stopped.get_token()), SendStatus::Sent);  // room needs no wait, so a stop changes nothing
}

// `send_with` waits through the caller's own wait: it is only asked to wait when the channel is full, it
// is handed the channel's variable so that a receive wakes it, and a wait that gives up drops the value.
TEST(Mpsc, SendWithWaitsThroughTheCallersWait) {
  int waits = 0;
  const auto blocking = [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& room) {
    ++waits;
    cv.wait(lk, room);
    return true;
  };
  const auto giving_up = [&](std::condition_variable&, std::unique_lock<std::mutex>&, const auto& room) {
    ++waits;
    return room();
  };
  {
    auto [tx, rx] = channel<int>(1);
    EXPECT_EQ(tx.send_with(1, giving_up), SendStatus::Sent);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(tx.send_with(2, giving_up), SendStatus::TimedOut);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
  }
  for (int i = 0; i < 200; ++i) {
    auto [tx, rx] = full_channel();
    SendStatus got{};
    std::thread sender([&, tx = tx]() mutable { got = tx.send_with(2, blocking); });
    EXPECT_EQ(rx.recv(), 1);
    sender.join();
    EXPECT_EQ(got, SendStatus::Sent);
    EXPECT_EQ(rx.try_recv(), 2);
  }
  auto [tx, rx] = full_channel();
  std::thread sender([&, tx = tx]() mutable { EXPECT_EQ(tx.send_with(2, blocking), SendStatus::Closed); });
  rx.close();
  sender.join();
}

// A space watcher hears every receive and the close from either end, and nothing once it stops watching.
TEST(Mpsc, SpaceWatchersHearReceivesAndTheClose) {
  auto n = std::make_shared<Notifier>();
  auto [tx, rx] = channel<int>(2);
  tx.watch_space(n);
  tx.watch_space(n);  // listed once
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  EXPECT_EQ(n->generation(), 0u);  // sends make no room
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(n->generation(), 1u);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_EQ(n->generation(), 2u);  // an empty receive takes nothing
  tx.unwatch_space(n);
  ASSERT_TRUE(tx.try_send(3));
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_EQ(n->generation(), 2u);

  for (const bool from_receiver : {true, false}) {
    auto m = std::make_shared<Notifier>();
    auto [tx2, rx2] = channel<int>(1);
    tx2.watch_space(m);
    if (from_receiver) {
      rx2.close();
    } else {
      tx2.close_sending();
    }
    EXPECT_EQ(m->generation(), 1u) << from_receiver;
  }
}

// Each receive form that takes a value makes room: the space watchers hear it and a sender waiting for
// room gets in (one never woken would wait out its time and fail).
TEST(Mpsc, EveryReceiveFormThatTakesAValueMakesRoom) {
  struct Case {
    const char* name;
    std::function<std::optional<int>(Receiver<int>&)> take;
  };
  const Case cases[] = {
      {"recv", [](Receiver<int>& rx) { return rx.recv(); }},
      {"try_recv", [](Receiver<int>& rx) { return rx.try_recv(); }},
      {"try_recv into",
       [](Receiver<int>& rx) {
         std::optional<int> out;
         EXPECT_EQ(rx.try_recv(out), TryRecv::Value);
         return out;
       }},
      {"recv_for", [](Receiver<int>& rx) { return rx.recv_for(10s); }},
      {"recv_for into",
       [](Receiver<int>& rx) {
         std::optional<int> out;
         EXPECT_EQ(rx.recv_for(10s, out), TryRecv::Value);
         return out;
       }},
  };
  for (const auto& c : cases) {
    auto n = std::make_shared<Notifier>();
    auto [tx, rx] = channel<int>(1);
    tx.watch_space(n);
    ASSERT_TRUE(tx.try_send(1));
    std::thread sender([&, tx = tx]() mutable { EXPECT_EQ(tx.send_timeout(2, 30s), SendStatus::Sent) << c.name; });
    EXPECT_EQ(c.take(rx), 1) << c.name;
    EXPECT_EQ(n->generation(), 1u) << c.name;
    sender.join();
    EXPECT_EQ(c.take(rx), 2) << c.name;
    EXPECT_EQ(n->generation(), 2u) << c.name;
  }
}

namespace {

// A reader driven by callbacks watches a channel beside the notifier its task already set: both hear every
// value, the end and the close, each callback runs on the thread that made the change with no channel lock
// held (it can take the value at once), and a watcher that left hears nothing more.
TEST(Notifier, WatchersBesideTheNotifierRunTheirCallbackOnTheChangingThread) {
  using platform::channel::channel;
  using platform::channel::Notifier;
  using platform::channel::TryRecv;
  struct Case {
    const char* name;
    bool close_by_receiver;
  };
  for (const Case c : {Case{"senders finish", false}, Case{"receiver closes", true}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = channel<int>(4);
    auto task = std::make_shared<Notifier>();
    rx.set_notifier(task);
    std::vector<int> taken;
    int ends = 0;
    std::thread::id ran_on;
    auto* receiver = &rx;
    auto watcher = std::make_shared<Notifier>([&] {
      ran_on = std::this_thread::get_id();
      std::optional<int> v;
      const auto got = receiver->try_recv(v);  // would deadlock if the channel's lock were held
      if (got == TryRecv::Value) taken.push_back(*v);
      if (got == TryRecv::Closed) ++ends;
    });
    rx.watch(watcher);
    rx.watch(watcher);  // listed once
    const auto task_seen = task->generation();
    std::thread sender([&, s = tx] () mutable {
      ASSERT_TRUE(s.send(1));
      ASSERT_TRUE(s.send(2));
    });
    const auto sender_id = sender.get_id();
    sender.join();
    EXPECT_EQ(ran_on, sender_id);
    EXPECT_EQ(taken, (std::vector<int>{1, 2}));
    EXPECT_GE(task->generation(), task_seen + 2);
    EXPECT_EQ(watcher->generation(), 2u);
    if (c.close_by_receiver) {
      rx.close();
    } else {
      tx.close_sending();
    }
    EXPECT_EQ(ends, 1);
    rx.unwatch(watcher);
    const auto after = watcher->generation();
    (void)tx.try_send(3);
    EXPECT_EQ(watcher->generation(), after);
  }
}

}  // namespace
