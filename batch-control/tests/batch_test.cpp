#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "batch_control/batch.hpp"
#include "batch_control_test_support/fake_verifier.hpp"
#include "platform/log.hpp"
#include "platform/runtime/thread_group.hpp"

namespace batch_control {
namespace {

using namespace std::chrono_literals;
using testing::FakeItem;
using testing::FakeRecord;
using testing::FakeVerifier;
using Answer = Batch<FakeVerifier>::Answer;

struct Rig {
  std::shared_ptr<FakeRecord> rec = std::make_shared<FakeRecord>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::optional<Batch<FakeVerifier>> batch;
  explicit Rig(BatchSettings s = {}) { batch.emplace(FakeVerifier(rec), s, clock); }
  Future<Answer> send(int v, std::size_t weight = 1) {
    auto f = batch->oneshot(FakeItem{v, weight});
    clock->advance(0ms);  // let the worker take it
    return f;
  }
};

TEST(BatchService, LoneItemFlushesAfterIdleLatency) {
  Rig r;
  auto f = r.send(1);
  r.clock->advance(4ms);
  EXPECT_EQ(r.rec->flush_count(), 0u);
  EXPECT_FALSE(f.is_ready());
  r.clock->advance(1ms);
  EXPECT_EQ(r.rec->flush_count(), 1u);
  EXPECT_TRUE(f.get().ok());
}

TEST(BatchService, SteadyTrafficFlushesAtMaxLatency) {
  Rig r;
  std::vector<Future<Answer>> fs;
  fs.push_back(r.send(1));
  // Each item within idle latency of the last: the batch waits for its deadline, 100 ms after the first.
  for (int i = 0; i < 24; ++i) {
    r.clock->advance(4ms);
    fs.push_back(r.send(i));
  }
  EXPECT_EQ(r.rec->flush_count(), 0u);  // 96 ms so far
  r.clock->advance(4ms);
  ASSERT_EQ(r.rec->flush_count(), 1u);
  EXPECT_EQ(r.rec->flushed[0].size(), 25u);
  for (auto& f : fs) EXPECT_TRUE(f.get().ok());
}

TEST(BatchService, WeightThresholdFlushesAtOnce) {
  struct Case {
    std::size_t max_weight;
    std::vector<std::size_t> weights;
    std::vector<std::size_t> batch_sizes;  // flushed before any timer
  };
  const Case cases[] = {
      {64, std::vector<std::size_t>(64, 1), {64}},
      {64, std::vector<std::size_t>(63, 1), {}},
      {4, {3, 2, 1, 4}, {2, 2}},   // 3+2 reaches 4; 1+4 does again
      {0, {1, 1, 1}, {1, 1, 1}},   // weight 0 behaves as 1
      {10, {25}, {1}},             // one heavy item over the threshold
  };
  for (const auto& c : cases) {
    BatchSettings s;
    s.max_items_weight_in_batch = c.max_weight;
    Rig r(s);
    for (auto w : c.weights) (void)r.send(1, w);
    std::vector<std::size_t> sizes;
    for (auto& b : r.rec->flushed) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.batch_sizes) << "max weight " << c.max_weight;
  }
}

TEST(BatchService, InvalidItemFailsItsWholeBatch) {
  Rig r;
  auto good = r.send(1);
  auto bad = r.send(-1);
  r.clock->advance(5ms);
  EXPECT_FALSE(good.get().ok());
  ASSERT_FALSE(bad.get().ok());
  EXPECT_EQ(bad.get().error()->message(), "invalid item in batch");
  // The next batch is independent.
  auto later = r.send(2);
  r.clock->advance(5ms);
  EXPECT_TRUE(later.get().ok());
}

TEST(BatchService, ReadinessHoldsOnePermitAndCallNeedsIt) {
  BatchSettings s;
  s.max_items_weight_in_batch = 1;
  s.max_batches = 1;
  Rig r(s);
  Batch<FakeVerifier> other = *r.batch;
  ASSERT_TRUE(r.batch->poll_ready().has_value());
  ASSERT_TRUE(r.batch->poll_ready().has_value());  // the same permit again
  EXPECT_FALSE(other.poll_ready().has_value());    // the only permit is taken
  Batch<FakeVerifier> third = *r.batch;            // a clone holds no permit
  EXPECT_THROW((void)third.call(FakeItem{}), platform::Panic);
  auto f = r.batch->call(FakeItem{1, 1});
  r.clock->advance(0ms);
  EXPECT_TRUE(f.get().ok());
  EXPECT_TRUE(other.poll_ready().has_value());
}

TEST(BatchService, RunningBatchLimitGivesBackPressure) {
  BatchSettings s;
  s.max_items_weight_in_batch = 1;
  s.max_batches = 1;
  Rig r(s);
  r.rec->hold_flushes = true;
  auto a = r.send(1);  // flushed at once, still running
  ASSERT_EQ(r.rec->flush_count(), 1u);
  auto b = r.send(2);  // waits in the queue: the running limit is reached
  EXPECT_EQ(r.rec->items_seen, 1u);
  EXPECT_FALSE(r.batch->poll_ready().has_value());  // b still holds the only permit
  r.rec->release_held();
  r.clock->advance(0ms);
  EXPECT_EQ(r.rec->items_seen, 2u);
  EXPECT_TRUE(a.get().ok());
  r.rec->release_held();
  r.clock->advance(0ms);
  EXPECT_TRUE(b.get().ok());
}

TEST(BatchService, MaxBatchesDefaultsAndCaps) {
  // Without max_batches the pool's thread count bounds the permits: weight x threads.
  BatchSettings s;
  s.max_items_weight_in_batch = 2;
  Rig r(s);
  std::vector<Batch<FakeVerifier>> handles;
  std::size_t ready = 0;
  for (std::size_t i = 0; i < 2 * data_parallel_threads() + 1; ++i) {
    handles.push_back(*r.batch);
    if (handles.back().poll_ready().has_value()) ++ready;
  }
  EXPECT_EQ(ready, 2 * std::min(data_parallel_threads(), QUEUE_BATCH_LIMIT));
}

TEST(BatchService, FlushFailureStopsTheWorkerWithServiceError) {
  Rig r;
  r.rec->fail_flushes = true;
  auto f = r.send(1);
  r.clock->advance(5ms);
  EXPECT_TRUE(f.get().ok());  // items learn their outcome from the verifier, not from the flush future
  auto ready = r.batch->ready();
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error()->message(), "batching service failed: verifier broke");
  EXPECT_EQ(ready.error()->debug(), "ServiceError { inner: \"verifier broke\" }");
  auto later = r.batch->oneshot(FakeItem{1, 1});
  ASSERT_FALSE(later.get().ok());
  EXPECT_NE(dynamic_cast<const ServiceError*>(later.get().error().get()), nullptr);
}

TEST(BatchService, PermitTakenBeforeAFailureGetsTheServiceError) {
  BatchSettings settings;
  settings.max_items_weight_in_batch = 1;
  Rig r(settings);
  r.rec->fail_flushes = true;
  Batch<FakeVerifier> early = *r.batch;
  ASSERT_TRUE(early.ready().ok());  // permit held across the failure
  (void)r.send(1);                  // flushed at once; the flush fails
  auto late = early.call(FakeItem{2, 1});
  ASSERT_FALSE(late.get().ok());
  EXPECT_EQ(late.get().error()->message(), "batching service failed: verifier broke");
}

// A verifier that breaks its own invariants, on an item or on its flush: the worker dies with it.
template <bool InFlush>
class ThrowingVerifier {
 public:
  using Item = FakeItem;
  using Response = platform::Unit;
  using Answer = platform::Result<Response, BoxedError>;
  Future<Answer> item(Item) {
    if (!InFlush) throw platform::Panic("verifier invariant broken");
    // Answered only when the verifier goes with the dead worker.
    return pending_.emplace([] { return Answer(platform::err(BoxedError(std::make_shared<const Closed>()))); }).future();
  }
  Future<platform::Status<BoxedError>> flush() {
    if (InFlush) throw platform::Panic("verifier invariant broken");
    return Future<platform::Status<BoxedError>>::ready({});
  }

 private:
  std::optional<Promise<Answer>> pending_;
};

// The caller is answered, not left waiting, and only once the panic is recorded for the next check.
template <class Verifier>
void expect_panic_reaches_next_readiness_check() {
  BatchSettings s;
  s.max_items_weight_in_batch = 1;  // each item flushed at once
  Batch<Verifier> b(Verifier{}, s, platform::system_clock());
  auto f = b.oneshot(FakeItem{1, 1});
  ASSERT_FALSE(f.get().ok());
  EXPECT_EQ(f.get().error()->message(), "batch worker closed unexpectedly");
  EXPECT_THROW((void)b.poll_ready(), platform::Panic);
}

TEST(BatchService, WorkerPanicReachesTheNextReadinessCheck) {
  expect_panic_reaches_next_readiness_check<ThrowingVerifier<false>>();  // in the item
  expect_panic_reaches_next_readiness_check<ThrowingVerifier<true>>();   // in the flush
}

TEST(BatchService, DroppingEveryHandleHandsOnQueuedItems) {
  auto rec = std::make_shared<FakeRecord>();
  Future<Answer> f;
  {
    Batch<FakeVerifier> b(FakeVerifier(rec), BatchSettings{}, platform::system_clock());
    f = b.oneshot(FakeItem{1, 1});
  }
  // The worker took the item before it ended; the verifier was dropped without a flush, so the item
  // learns that its outcome will never come.
  EXPECT_EQ(rec->items_seen, 1u);
  ASSERT_FALSE(f.get().ok());
}

// A verifier that holds a handle to its own batch service: when the worker stops, dropping the verifier
// drops the last handle on the worker's own thread.
struct KeepingVerifier : FakeVerifier {
  using FakeVerifier::FakeVerifier;
  std::shared_ptr<std::shared_ptr<void>> keep = std::make_shared<std::shared_ptr<void>>();
};

// The fault: the worker cannot join itself, and detaching it leaves a thread nobody owns. It is adopted
// and joined once it has returned.
TEST(BatchService, AWorkerDroppingItsOwnLastHandleIsAdopted) {
  platform::runtime::join_adopted();
  auto rec = std::make_shared<FakeRecord>();
  rec->fail_flushes = true;  // the first flush stops the worker
  auto clock = std::make_shared<platform::ManualClock>();
  KeepingVerifier verifier(rec);
  auto keep = verifier.keep;
  auto released = std::make_shared<std::promise<void>>();
  auto gone = released->get_future();
  Future<Batch<KeepingVerifier>::Answer> f;
  {
    Batch<KeepingVerifier> b(std::move(verifier), BatchSettings{}, clock);
    *keep = std::shared_ptr<Batch<KeepingVerifier>>(new Batch<KeepingVerifier>(b), [released](Batch<KeepingVerifier>* h) {
      delete h;  // on the worker's thread, as the last handle
      released->set_value();
    });
    keep.reset();
    f = b.oneshot(FakeItem{1, 1});
    clock->advance(0ms);
  }
  clock->advance(5ms);
  gone.wait();
  EXPECT_TRUE(f.get().ok());
  EXPECT_GE(platform::runtime::adopted_count(), 1u);
  platform::runtime::join_adopted();
  EXPECT_EQ(platform::runtime::adopted_count(), 0u);
}

TEST(BatchService, RealClockFlushesByIdleTime) {
  auto rec = std::make_shared<FakeRecord>();
  Batch<FakeVerifier> b(FakeVerifier(rec), BatchSettings{}, platform::system_clock());
  auto f = b.oneshot(FakeItem{1, 1});
  EXPECT_TRUE(f.get().ok());
  EXPECT_EQ(rec->flush_count(), 1u);
}

TEST(BatchService, ErrorTexts) {
  EXPECT_EQ(Closed().message(), "batch worker closed unexpectedly");
  EXPECT_EQ(Closed().debug(), "Closed");
  ServiceError e(text_error("boom"));
  EXPECT_EQ(e.message(), "batching service failed: boom");
  EXPECT_EQ(e.source()->message(), "boom");
  EXPECT_EQ(Closed().source(), nullptr);
  struct Local {
    std::string message() const { return "local"; }
  };
  BoxedError b = box(Local{});
  EXPECT_EQ(b->message(), "local");
  EXPECT_NE(downcast<Local>(b), nullptr);
  EXPECT_EQ(downcast<Closed>(b), nullptr);
}

TEST(BatchService, ManyThreadsShareOneWorker) {
  auto rec = std::make_shared<FakeRecord>();
  Batch<FakeVerifier> b(FakeVerifier(rec), BatchSettings{}, platform::system_clock());
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, h = b]() mutable {
      for (int i = 0; i < 50; ++i)
        if (h.oneshot(FakeItem{i, 1}).get().ok()) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 200);
}

// Records the span each item was handed on in; verifies nothing.
class SpanRecorder {
 public:
  using Item = FakeItem;
  using Response = platform::Unit;
  static constexpr const char* kind = "batch_control::SpanRecorder";
  explicit SpanRecorder(std::shared_ptr<std::vector<std::string>> seen) : seen_(std::move(seen)) {}
  Future<platform::Result<Response, BoxedError>> item(Item) {
    seen_->emplace_back(platform::log::Span::current().name());
    return Future<platform::Result<Response, BoxedError>>::ready(platform::Unit{});
  }
  Future<platform::Status<BoxedError>> flush() { return Future<platform::Status<BoxedError>>::ready({}); }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
};

TEST(BatchService, ItemsAreHandedOnInTheCallersSpanElseTheWorkers) {
  ASSERT_TRUE(platform::log::set_filter("info"));
  auto seen = std::make_shared<std::vector<std::string>>();
  auto clock = std::make_shared<platform::ManualClock>();
  {
    Batch<SpanRecorder> batch(SpanRecorder(seen), BatchSettings{}, clock);
    {
      const auto caller = platform::log::info_span("batch_control::tests", "caller");
      const auto entered = caller.enter();
      ASSERT_TRUE(batch.oneshot(FakeItem{1}).get().ok());
    }
    ASSERT_TRUE(batch.oneshot(FakeItem{2}).get().ok());
    clock->advance(10ms);
  }
  EXPECT_EQ(*seen, (std::vector<std::string>{"caller", "batch worker"}));
}

}  // namespace
}  // namespace batch_control
