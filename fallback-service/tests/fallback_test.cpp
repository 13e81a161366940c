/*
 * Drives the fallback service with a fake batch verifier in front and a counting single-item
 * verifier behind it. Requests enter through oneshot or call, wait in the batch, and reach the
 * single verifier only when the batch answers with an error. Most tests move a manual clock by
 * hand, so they must advance it before they wait on a future; the threaded test runs on the system
 * clock.
 */
#include "fallback_service/fallback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "batch_control/batch.hpp"
#include "batch_control_test_support/fake_verifier.hpp"

namespace fallback_service {
namespace {

using namespace std::chrono_literals;
using batch_control::Batch;
using batch_control::BatchSettings;
using batch_control::testing::FakeItem;
using batch_control::testing::FakeRecord;
using batch_control::testing::FakeVerifier;
using Answer = Batch<FakeVerifier>::Answer;

struct Single {
  // Fallback keeps its own copy of Single and copies it again for each call; the shared counter
  // lets the test see calls made through all of them.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Future<Answer> operator()(FakeItem it) const {
    ++*calls;
    if (it.value < 0) return Future<Answer>::ready(Answer(platform::err(batch_control::text_error("item " + std::to_string(it.value) + " is invalid"))));
    return Future<Answer>::ready(Answer(platform::Unit{}));
  }
};

struct Rig {
  std::shared_ptr<FakeRecord> rec = std::make_shared<FakeRecord>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  Single single;
  // Members initialize in declaration order, so rec, clock and single must stay above service,
  // which reads them.
  Fallback<Batch<FakeVerifier>, Single> service{Batch<FakeVerifier>(FakeVerifier(rec), BatchSettings{}, clock), single};
};

TEST(Fallback, GoodBatchNeverCallsTheSingleVerifier) {
  Rig r;
  auto a = r.service.oneshot(FakeItem{1, 1});
  auto b = r.service.oneshot(FakeItem{2, 1});
  r.clock->advance(0ms);  // the worker takes both before time moves
  r.clock->advance(5ms);
  EXPECT_TRUE(a.get().ok());
  EXPECT_TRUE(b.get().ok());
  EXPECT_EQ(*r.single.calls, 0);
}

TEST(Fallback, FailedBatchRetriesEachItemAlone) {
  Rig r;
  std::vector<Future<Answer>> fs;
  const int values[] = {1, 2, -3, 4};
  for (int v : values) fs.push_back(r.service.oneshot(FakeItem{v, 1}));
  r.clock->advance(0ms);
  r.clock->advance(5ms);
  // One flush held all four items, so its failure sends the three good ones to Single as well,
  // which makes four calls below.
  ASSERT_EQ(r.rec->flush_count(), 1u);
  for (std::size_t i = 0; i < fs.size(); ++i) {
    const auto& a = fs[i].get();
    if (values[i] < 0) {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error()->message(), "item -3 is invalid");  // the second service's error, not the batch's
    } else {
      EXPECT_TRUE(a.ok()) << i;
    }
  }
  EXPECT_EQ(*r.single.calls, 4);
}

TEST(Fallback, BrokenBatchServiceFailsReadinessButAnswersCalledRequests) {
  Rig r;
  r.rec->fail_flushes = true;
  ASSERT_TRUE(r.service.ready().ok());
  // The request is already in the batch when the flush fails, so its error goes to the retry on
  // Single and not to the caller.
  auto called = r.service.call(FakeItem{1, 1});
  r.clock->advance(0ms);
  r.clock->advance(5ms);
  EXPECT_TRUE(called.get().ok());
  auto late = r.service.ready();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error()->message(), "batching service failed: verifier broke");
}

}  // namespace
}  // namespace fallback_service

namespace fallback_service {
namespace {

TEST(Fallback, ManyCallersGetTheirOwnAnswers) {
  auto rec = std::make_shared<FakeRecord>();
  Single single;
  Fallback<Batch<FakeVerifier>, Single> service(
      Batch<FakeVerifier>(FakeVerifier(rec), BatchSettings{}, platform::system_clock()), single);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t, s = service]() mutable {
      for (int i = 0; i < 60; ++i) {
        // Since 7 and 10 share no factor, one i in ten gives a bad item: for t = 3, i = 1 gives 7
        // + 3 = 10, hence -1. Good items must succeed even when batched with a bad one.
        const int v = (i * 7 + t) % 10 == 0 ? -1 : i;
        auto f = s.oneshot(FakeItem{v, 1});
        if (f.get().ok() != (v >= 0)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace fallback_service
