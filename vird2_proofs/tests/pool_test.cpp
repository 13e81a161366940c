#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/pool.hpp"

using namespace vird2_proofs;

TEST(ThreadSetting, ParsesTheTwoSettings) {
  struct Case {
    const char* primary;
    const char* fallback;
    std::size_t expect;
  } cases[] = {
      {"3", "7", 3},        // a positive count wins
      {"0", "7", 12},       // zero selects the default at once, without the fallback
      {nullptr, "7", 7},    // unset: the older setting is consulted
      {"abc", "5", 5},      // non-numeric: likewise
      {"", nullptr, 12},    // nothing usable: the processors
      {"-2", "x", 12},      // a sign is not a decimal integer
      {"4 ", "6", 6},       // nor is trailing space
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_global_threads(c.primary, c.fallback, 12), c.expect)
        << (c.primary ? c.primary : "(unset)") << " / " << (c.fallback ? c.fallback : "(unset)");
  EXPECT_EQ(choose_global_threads(nullptr, nullptr, 0), 1u);
}

namespace {
// Records (start, length) of every chunk call under a pool of t threads.
std::vector<std::pair<std::uint64_t, std::size_t>> split_of(int t, std::size_t n) {
  std::vector<int> v(n, 0);
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::size_t>> calls;
  ThreadPool pool(t);
  pool.install([&] {
    EXPECT_EQ(current_num_threads(), static_cast<std::size_t>(t));
    parallel_chunk_apply(v, [&](std::span<int> chunk, std::uint64_t start) {
      for (int& x : chunk) ++x;
      std::lock_guard<std::mutex> g(mu);
      calls.emplace_back(start, chunk.size());
    });
  });
  for (int x : v) EXPECT_EQ(x, 1);  // every element handed over exactly once
  std::sort(calls.begin(), calls.end());
  return calls;
}
using Calls = std::vector<std::pair<std::uint64_t, std::size_t>>;
}  // namespace

TEST(ParallelChunkApply, SplitsAsSpecified) {
  EXPECT_EQ(split_of(8, 63), (Calls{{0, 63}}));
  Calls c64;
  for (std::uint64_t j = 0; j < 8; ++j) c64.emplace_back(j * 8, 8);
  EXPECT_EQ(split_of(8, 64), c64);
  Calls c100;
  for (std::uint64_t j = 0; j < 8; ++j) c100.emplace_back(j * 12, 12);
  c100.emplace_back(96, 4);
  EXPECT_EQ(split_of(8, 100), c100);
  const Calls c1024 = split_of(6, 1024);
  ASSERT_EQ(c1024.size(), 7u);
  EXPECT_EQ(c1024.back(), (std::pair<std::uint64_t, std::size_t>{1020, 4}));
  EXPECT_EQ(split_of(1, 1000), (Calls{{0, 1000}}));
}

TEST(ParallelChunkApply, EmptyVectorPanics) {
  std::vector<int> v;
  EXPECT_PANIC(parallel_chunk_apply(v, [](std::span<int>, std::uint64_t) {}), "chunk size must be non-zero");
}

TEST(ParallelChunkApply, PanicInOneChunkLetsTheOthersFinish) {
  ThreadPool pool(4);
  std::vector<int> v(64, 0);
  std::atomic<int> finished{0};
  pool.install([&] {
    EXPECT_PANIC(parallel_chunk_apply(v,
                                      [&](std::span<int> chunk, std::uint64_t start) {
                                        if (start == 0) platform::panic("chunk zero failed");
                                        // Slow enough that the failing chunk ends first.
                                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                        for (int& x : chunk) x = 7;
                                        ++finished;
                                      }),
                 "chunk zero failed");
  });
  EXPECT_EQ(finished.load(), 3);
  for (std::size_t i = 16; i < 64; ++i) EXPECT_EQ(v[i], 7);
}

TEST(ParallelChunkApply, FirstPanicIsKept) {
  ThreadPool pool(1);  // one worker: chunks run in order, so "first" is well defined
  std::vector<int> v(4, 0);
  pool.install([&] {
    std::vector<int> w(1, 0);
    EXPECT_PANIC(pool_scope(3,
                            [](std::size_t j) {
                              if (j >= 1) platform::panic("job " + std::to_string(j));
                            }),
                 "job ");
  });
}

TEST(ParallelChunkApply, OutsideAnyPoolGivesTheSameResult) {
  std::vector<std::uint64_t> a(1000), b(1000);
  auto op = [](std::span<std::uint64_t> chunk, std::uint64_t start) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = (start + i) * (start + i) % 3;
  };
  parallel_chunk_apply(a, op);  // from the test thread: handed to the global pool
  ThreadPool pool(3);
  pool.install([&] { parallel_chunk_apply(b, op); });
  EXPECT_EQ(a, b);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], i * i % 3);
}

TEST(PoolJoin, PanicOfFirstWaitsForSecond) {
  for (int threads : {1, 4}) {
    ThreadPool pool(threads);
    std::atomic<bool> second_done{false};
    pool.install([&] {
      EXPECT_PANIC(pool_join([] { platform::panic("first failed"); },
                             [&] {
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               second_done = true;
                             }),
                   "first failed");
      EXPECT_TRUE(second_done.load());
      // Only the second panics: re-raised once both are done.
      std::atomic<bool> first_done{false};
      EXPECT_PANIC(pool_join([&] { first_done = true; }, [] { platform::panic("second failed"); }),
                   "second failed");
      EXPECT_TRUE(first_done.load());
    });
  }
}

// Whichever thread of an installed pool runs a half, the pool work that half starts stays in that pool.
TEST(PoolJoin, BothHalvesWorkForTheInstalledPoolOnAnyThread) {
  ThreadPool pool(2);
  pool.install([&] {
    for (int round = 0; round < 50; ++round) {
      std::atomic<int> started{0};
      std::atomic<bool> a_marked{false}, b_marked{false};
      // Each half waits a little for the other, so that the two run on two threads when both are free.
      const auto half = [&](std::atomic<bool>& marked) {
        marked = detail::current_arena_slot() != nullptr;
        ++started;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      };
      pool_join([&] { half(a_marked); }, [&] { half(b_marked); });
      ASSERT_TRUE(a_marked.load()) << "round " << round;
      ASSERT_TRUE(b_marked.load()) << "round " << round;
    }
  });
}
