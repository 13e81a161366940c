// The sync engine's shared signals, status classification, range selection and retry pacing.
#include <gtest/gtest.h>

#include <thread>

#include "kirrow_core/sync/backoff.hpp"
#include "kirrow_core/sync/ranges.hpp"
#include "kirrow_core/sync/status.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/types.hpp"

namespace ks = kirrow_core::sync;
using ks::ScanPriority;
using ks::ScanRange;

// Each row gives tip height, rolled-back height, fully scanned height and the caught-up flag. A
// recorded rollback decides the state by itself: the first row is within the lag and caught up,
// yet still classifies as Recovering.
TEST(SyncStatus, ClassificationTakesTheFirstRefusalInOrder) {
  struct Case {
    ks::WalletSyncStatus s;
    ks::SyncState want;
  };
  // The lag is inclusive: a scanned height of 95 under tip 100 is 5 behind and passes, while 94 is
  // 6 behind and gives Behind. In the last row an unsigned 10 - 20 would wrap to a huge gap, so a
  // scanned height above the tip has to count as no gap.
  const std::uint32_t lag = 5;
  const Case cases[] = {
      {{100, 90, 95, true}, ks::state::Recovering{90}},
      {{100, std::nullopt, std::nullopt, true}, ks::state::NotScanned{100}},
      {{100, std::nullopt, 94, true}, ks::state::Behind{94, 100}},
      {{100, std::nullopt, 95, false}, ks::state::CatchingUp{}},
      {{100, std::nullopt, 95, true}, ks::state::Synced{}},
      // History recovery may publish a fully scanned height above a tip published earlier.
      {{10, std::nullopt, 20, true}, ks::state::Synced{}},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::classify(c.s, lag), c.want) << c.s.tip_height;
}

TEST(SyncStatus, WatchWakesAReaderOnEachFieldWrite) {
  ks::SyncStatusWatch watch;
  const std::uint64_t v0 = watch.version();
  std::optional<ks::WalletSyncStatus> seen;
  // Waiting from a version taken before the thread starts closes the race: if the write lands
  // first, the version already differs from v0 and the wait returns at once. The result is read
  // only after the join, so it needs no lock.
  std::thread reader([&] { seen = watch.wait_changed(v0, std::stop_token{}); });
  watch.set_tip_height(7);
  reader.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->tip_height, 7u);
  watch.set_caught_up();
  watch.set_rolled_back_to(3);
  watch.set_rolled_back_to(std::nullopt);
  // Four setter calls make four versions; clearing the rolled-back height counts as a change just
  // as setting it does.
  EXPECT_EQ(watch.version(), v0 + 4);
  EXPECT_TRUE(watch.read().caught_up);
  EXPECT_FALSE(watch.read().rolled_back_to);

  std::stop_source stop;
  // Nothing writes to the watch any more, so only the stop can end this wait, and it then yields
  // no status. The order of the stop and the wait does not matter, because a stop request stays
  // set.
  std::thread waiter([&] { EXPECT_FALSE(watch.wait_changed(watch.version(), stop.get_token())); });
  stop.request_stop();
  waiter.join();
}

TEST(SyncSignals, DataNotifyKeepsOneWakeUpAndSeesStop) {
  ks::DataNotify n;
  n.notify();
  n.notify();
  // Both raises came before any wait, so the signal has to be remembered until a waiter consumes
  // it.
  EXPECT_TRUE(n.wait(std::stop_token{}));
  EXPECT_FALSE(n.pending());  // the two raises collapsed into one
  std::stop_source stop;
  std::thread t([&] { EXPECT_FALSE(n.wait(stop.get_token())); });
  stop.request_stop();
  t.join();
}

TEST(SyncSignals, RecoveryBoundaryOnlyRises) {
  ks::RecoveryBoundary b;
  // The window reaches 100 blocks below the tip: tip 100 gives 0 and tip 1000 gives 900. Tip 500
  // gives a lower start, so raise keeps 900 and returns the boundary in force rather than its
  // argument.
  EXPECT_EQ(b.raise(ks::recent_window_start(0, 100)), 0u);
  EXPECT_EQ(b.raise(ks::recent_window_start(0, 1000)), 900u);
  EXPECT_EQ(b.raise(ks::recent_window_start(0, 500)), 900u);
  EXPECT_EQ(b.load(), 900u);
  // The first argument is a floor: 1000 - 100 = 900 lies below 950, so 950 is returned.
  EXPECT_EQ(ks::recent_window_start(950, 1000), 950u);
}

TEST(SyncErrors, DisplayTexts) {
  EXPECT_EQ(ks::SyncError::decryptor_unavailable().message(), "The batch decryptor has shut down");
  EXPECT_EQ(ks::SyncError::of_chain(ks::ChainError::view_expired("gone")).message(), "ViewExpired(\"gone\")");
  EXPECT_EQ(ks::SyncError::diverged_below_birthday(42).message(),
            "the wallet's chain history diverges from the best chain below its birthday (height 42); cannot "
            "continue syncing");
  EXPECT_EQ(ks::SyncError::tree_diverged(10, 5, 1).message(),
            "the wallet's note commitment tree diverges from the chain's (first seen at height 10); rolling back "
            "as far as 5 did not resolve it. Rewind the wallet further and let it rescan, with `kirrow repair "
            "truncate-wallet <height>` for a height between 1 and 5");
  ks::Hash32 h{};
  // Hashes are displayed byte-reversed, so the first stored byte becomes the last two hex digits.
  h[0] = 0xab;
  EXPECT_EQ(ks::display_hash(h), std::string(62, '0') + "ab");
  EXPECT_EQ(ks::compact_duration(std::chrono::seconds(15)), "15s");
}

TEST(SyncRetry, BackoffDoublesToFiveSecondsAndWarnsOncePerHalfMinutePerCause) {
  ks::RetryBackoff b;
  std::vector<long> got;
  // Each call returns the current delay and then doubles it for the next one; 3200 would become
  // 6400 and is capped at 5000.
  for (int i = 0; i < 8; ++i) got.push_back(b.next().count());
  EXPECT_EQ(got, (std::vector<long>{200, 400, 800, 1600, 3200, 5000, 5000, 5000}));
  b.reset();
  EXPECT_EQ(b.next().count(), 200);

  ks::WarnLimiter w;
  // Times are passed in by the caller, so the half minute is tested without sleeping.
  const platform::Clock::time_point t0{};
  EXPECT_TRUE(w.should_warn("a", t0));
  EXPECT_FALSE(w.should_warn("a", t0 + std::chrono::seconds(29)));
  EXPECT_TRUE(w.should_warn("b", t0 + std::chrono::seconds(29)));
  // Exactly 30 seconds after the last warning is enough. Neither the refused attempt at 29 seconds
  // nor the warning for the other cause restarts the period for this one.
  EXPECT_TRUE(w.should_warn("a", t0 + std::chrono::seconds(30)));
}

TEST(SyncRetry, AnOutageIsWarnedOnceAndPolledLessOftenUntilItEnds) {
  ks::OutageLog log(std::chrono::seconds(1));
  EXPECT_EQ(log.delay().count(), 1000);
  EXPECT_FALSE(log.succeeded());  // no outage to end
  std::vector<bool> warned;
  std::vector<long> delays;
  for (int i = 0; i < 8; ++i) {
    // The delay is read after each failure: the first failure leaves it at the base of 1000, later
    // ones double it, and 16000 goes to the cap of 30000 instead of 32000.
    warned.push_back(log.failed());
    delays.push_back(log.delay().count());
  }
  EXPECT_EQ(warned, (std::vector<bool>{true, false, false, false, false, false, false, false}));
  EXPECT_EQ(delays, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_TRUE(log.succeeded());
  EXPECT_EQ(log.delay().count(), 1000);
  // The next outage is warned about again.
  EXPECT_TRUE(log.failed());
}

TEST(SyncSignals, ScanWakeStopsTheTokensTakenBeforeIt) {
  ks::ScanWake wake;
  const std::stop_token before = wake.token();
  std::stop_source task;
  const ks::EitherStop either(task.get_token(), before);
  EXPECT_FALSE(either.token().stop_requested());
  wake.raise();
  EXPECT_TRUE(before.stop_requested());
  EXPECT_TRUE(either.token().stop_requested());
  // The link runs one way: raising the wake stops the combined token but leaves the task's own
  // source untouched, so a woken scan can be told from a task that must end.
  EXPECT_FALSE(task.stop_requested());
  // A token taken afterwards waits for the next raise; the task's own stop reaches it too.
  const std::stop_token after = wake.token();
  EXPECT_FALSE(after.stop_requested());
  const ks::EitherStop later(task.get_token(), after);
  task.request_stop();
  EXPECT_TRUE(later.token().stop_requested());
  EXPECT_FALSE(after.stop_requested());
}

TEST(SyncRanges, TruncationAndSelection) {
  // The range end is exclusive, so a limit equal to the start leaves no block to scan.
  EXPECT_TRUE(ks::truncate_height_range(10, 20, 10).empty);
  EXPECT_TRUE(ks::truncate_height_range(10, 20, 5).empty);
  auto inside = ks::truncate_height_range(10, 20, 15);
  EXPECT_FALSE(inside.empty);
  EXPECT_TRUE(inside.cut);
  EXPECT_EQ(inside.end, 15u);
  EXPECT_FALSE(ks::truncate_height_range(10, 20, 25).cut);
  EXPECT_FALSE(ks::truncate_height_range(10, 20, std::nullopt).cut);

  const std::vector<ScanRange> queue = {ScanRange(1300, 2000, ScanPriority::ChainTip),
                                        ScanRange(900, 1500, ScanPriority::Historic),
                                        ScanRange(0, 900, ScanPriority::Historic)};
  // A range wholly at or above the boundary is passed over; the next one is cut.
  EXPECT_EQ(ks::select_recovery_range(queue, 1200), ScanRange(900, 1200, ScanPriority::Historic));
  // No height lies below a boundary of 0, so even the range starting at 0 is passed over.
  EXPECT_EQ(ks::select_recovery_range(queue, 0), std::nullopt);
  EXPECT_EQ(ks::select_recovery_range({}, 1200), std::nullopt);
}

TEST(SyncRanges, RecentRangeLiesBetweenTheBoundaryAndTheWalletTip) {
  struct Case {
    const char* name;
    std::vector<ScanRange> queue;
    std::uint32_t floor, end;
    std::optional<ScanRange> expected;
  };
  // The end is exclusive, so 201 stands for a wallet tip of 200, and ranges that merely touch a
  // bound, such as 10 to 100 against floor 100, have nothing to offer. In the store order row the
  // Verify range starts past the end, so the next range in the queue is taken.
  const std::vector<Case> cases = {
      {"a new account's block at the tip", {ScanRange(200, 201, ScanPriority::Historic)}, 100, 201,
       ScanRange(200, 201, ScanPriority::Historic)},
      {"cut at the boundary: below it is history recovery's", {ScanRange(50, 150, ScanPriority::Historic)}, 100, 201,
       ScanRange(100, 150, ScanPriority::Historic)},
      {"cut at the wallet tip: above it come new blocks", {ScanRange(150, 300, ScanPriority::ChainTip)}, 100, 201,
       ScanRange(150, 201, ScanPriority::ChainTip)},
      {"wholly below the boundary", {ScanRange(10, 100, ScanPriority::FoundNote)}, 100, 201, std::nullopt},
      {"wholly above the tip", {ScanRange(201, 210, ScanPriority::ChainTip)}, 100, 201, std::nullopt},
      {"store order decides", {ScanRange(300, 310, ScanPriority::Verify), ScanRange(120, 130, ScanPriority::FoundNote),
                               ScanRange(140, 150, ScanPriority::Historic)},
       100, 201, ScanRange(120, 130, ScanPriority::FoundNote)},
      {"empty queue", {}, 0, 201, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::select_recent_range(c.queue, c.floor, c.end), c.expected) << c.name;
}

TEST(SyncRanges, Batches) {
  struct Case {
    ScanRange r;
    std::uint32_t size;
    std::vector<ScanRange> want;
  };
  const auto H = ScanPriority::Historic;
  // A size equal to or above the length must give one batch and no empty remainder. In the last
  // row start plus size wraps around 32 bits, to 89, so the end must be limited without relying on
  // that sum.
  const Case cases[] = {
      {ScanRange(900, 1200, H), 100, {ScanRange(900, 1000, H), ScanRange(1000, 1100, H), ScanRange(1100, 1200, H)}},
      {ScanRange(0, 1000, H), 1000, {ScanRange(0, 1000, H)}},
      {ScanRange(0, 1000, H), 1001, {ScanRange(0, 1000, H)}},
      {ScanRange(UINT32_MAX - 10, UINT32_MAX, H), 100, {ScanRange(UINT32_MAX - 10, UINT32_MAX, H)}},
  };
  for (const auto& c : cases) {
    std::vector<ScanRange> got;
    std::optional<ScanRange> rest = c.r;
    while (rest) {
      // The second value is the unscanned remainder, empty once the batch reaches the range's end,
      // which is what ends the loop.
      auto [b, r] = ks::next_batch(*rest, c.size);
      got.push_back(b);
      rest = r;
    }
    EXPECT_EQ(got, c.want) << c.r.text();
  }
  // Only priority counts, not height, and it must be strictly higher: another Historic range does
  // not interrupt Historic work.
  EXPECT_TRUE(ks::more_urgent_queued({ScanRange(5000, 6000, ScanPriority::FoundNote)}, H));
  EXPECT_FALSE(ks::more_urgent_queued({ScanRange(5000, 6000, H)}, H));
}
