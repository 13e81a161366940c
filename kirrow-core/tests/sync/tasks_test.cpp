// The steady-state and history-recovery tasks over a scripted chain and store: the chain is a list of block
// hashes the test edits (new blocks, reorganisations, failures); the store keeps the blocks the tasks
// stored. Time is a manual clock whose waits return at once and are recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "kirrow_core/sync/tasks.hpp"
#include "platform/test_support/log_capture.hpp"

namespace tasks_test {
namespace {

namespace ks = kirrow_core::sync;
using ks::BlockRef;
using ks::ChainError;
using ks::ScanPriority;
using ks::ScanRange;
using ks::SyncError;

ks::Hash32 hash_of(std::uint32_t height, std::uint8_t fork) {
  ks::Hash32 h{};
  h[0] = static_cast<std::uint8_t>(height);
  h[1] = static_cast<std::uint8_t>(height >> 8);
  h[2] = fork;
  h[31] = 1;
  return h;
}

struct World {
  std::mutex mu;
  std::vector<ks::Hash32> chain;            // the node's best chain, by height
  std::map<std::uint32_t, ks::Hash32> wallet;  // the wallet's stored blocks
  std::uint32_t birthday = 0;
  std::vector<ScanRange> queue;
  std::deque<ChainError> pin_failures;      // the next pins fail with these
  std::deque<SyncError> scan_failures;      // the next scans fail with these
  std::vector<std::uint32_t> truncations;
  std::vector<ScanRange> scanned_ranges;
  std::vector<ks::MempoolTx> mempool;
  std::vector<ks::Hash32> stored_mempool;
  std::function<void()> on_scan;            // runs before each scan (for a test to move the chain)
  bool brelm = false;                       // start-up reconciles the wallet tip
  std::optional<ChainError> catch_up_failure;
  int caught_up_pins = 0;
  std::array<std::size_t, 3> subtrees{};  // completed subtrees per pool: Velmont, Tesmara, Harvenel
  std::deque<std::pair<ks::ShieldedProtocol, ChainError>> subtree_failures;  // the next reads of a pool fail
  std::vector<std::string> subtree_events;  // "read <pool>" and "put <pool> <count>", in order
  std::vector<std::uint32_t> batch_sizes;   // of each range scan
  // The mempool feed waits for its stop once its transactions are out, as the node's does while the tip
  // stays; `feed_waits` counts the waits begun.
  bool feed_blocks = false;
  int feed_waits = 0;
  std::optional<std::uint32_t> view_height;  // the read state's tip while it trails the node
  std::optional<ChainError> node_silent;     // the node's own JSON-RPC fails with this
  bool view_signals_moves = true;            // false: the chain gives no signal of the view's next tip
  int node_tip_feeds = 0;                    // mempool feeds that follow the node's own tip
  bool headers_missing = false;              // the view serves no block headers
  std::optional<ChainError> header_failure;  // reading a header fails with this
  std::condition_variable_any changed;  // notified on each feed wait and each scanned range

  BlockRef tip() const { return {chain.back(), static_cast<std::uint32_t>(chain.size() - 1)}; }
  void extend(std::uint32_t n, std::uint8_t fork = 0) {
    for (std::uint32_t i = 0; i < n; ++i) chain.push_back(hash_of(static_cast<std::uint32_t>(chain.size()), fork));
  }
  void reorg_from(std::uint32_t height, std::uint32_t new_len, std::uint8_t fork) {
    chain.resize(height);
    while (chain.size() < new_len) chain.push_back(hash_of(static_cast<std::uint32_t>(chain.size()), fork));
  }
};

class FakeView final : public ks::SyncView {
 public:
  FakeView(World& w, std::vector<ks::Hash32> chain) : w_(w), chain_(std::move(chain)) {}
  BlockRef tip() const override { return {chain_.back(), static_cast<std::uint32_t>(chain_.size() - 1)}; }
  ks::ChainRes<std::optional<ks::Hash32>> block_hash_at(std::uint32_t h) override {
    if (h >= chain_.size()) return std::optional<ks::Hash32>();
    return std::optional<ks::Hash32>(chain_[h]);
  }
  ks::ChainRes<bool> has_block_header_at(std::uint32_t h) override {
    std::lock_guard lk(w_.mu);
    if (w_.header_failure) return platform::err(*w_.header_failure);
    return h < chain_.size() && !w_.headers_missing;
  }
  ks::SyncResult<BlockRef> find_fork_point(const BlockRef& t) override {
    std::lock_guard lk(w_.mu);
    for (std::int64_t h = t.height; h >= 0; --h) {
      auto it = w_.wallet.find(static_cast<std::uint32_t>(h));
      if (it != w_.wallet.end() && static_cast<std::size_t>(h) < chain_.size() && chain_[h] == it->second)
        return BlockRef{it->second, static_cast<std::uint32_t>(h)};
    }
    return platform::err(SyncError::diverged_below_birthday(0));
  }
  ks::SyncResult<std::pair<ks::StepOutcome, BlockRef>> scan_block_at(std::uint32_t h,
                                                                   std::optional<std::uint32_t> limit) override {
    if (limit && h >= *limit) return std::pair{ks::StepOutcome::reached(h), BlockRef{}};
    if (auto e = next_failure()) return platform::err(*e);
    std::lock_guard lk(w_.mu);
    if (w_.wallet.count(h) && w_.wallet[h] != chain_[h])
      return platform::err(SyncError::of_store({ks::StoreError::Kind::BlockConflict, "conflict", h}));
    w_.wallet[h] = chain_[h];
    return std::pair{ks::StepOutcome::scanned(), BlockRef{chain_[h], h}};
  }
  ks::SyncResult<ks::StepOutcome> scan_range(const ScanRange& r, std::optional<std::uint32_t> limit,
                                             std::uint32_t batch_size) override {
    if (w_.on_scan) w_.on_scan();
    {
      std::lock_guard lk(w_.mu);
      w_.batch_sizes.push_back(batch_size);
    }
    if (auto e = next_failure()) return platform::err(*e);
    std::lock_guard lk(w_.mu);
    auto t = ks::truncate_height_range(r.start(), r.end(), limit);
    if (t.empty) return ks::StepOutcome::reached(t.end);
    if (r.start() > 0 && r.start() - 1 >= chain_.size()) return ks::StepOutcome::beyond_view_tip();
    w_.scanned_ranges.push_back(ScanRange(r.start(), t.end, r.priority()));
    w_.changed.notify_all();
    for (std::uint32_t h = r.start(); h < t.end; ++h) w_.wallet[h] = chain_[h];
    // The store marks what it scanned as such.
    std::vector<ScanRange> q;
    for (const auto& x : w_.queue) {
      if (x.end() <= r.start() || x.start() >= t.end) {
        q.push_back(x);
        continue;
      }
      if (x.start() < r.start()) q.push_back(ScanRange(x.start(), r.start(), x.priority()));
      if (x.end() > t.end) q.push_back(ScanRange(t.end, x.end(), x.priority()));
    }
    w_.queue = q;
    return t.cut ? ks::StepOutcome::reached(t.end) : ks::StepOutcome::scanned();
  }

 private:
  std::optional<SyncError> next_failure() {
    std::lock_guard lk(w_.mu);
    if (w_.scan_failures.empty()) return std::nullopt;
    auto e = w_.scan_failures.front();
    w_.scan_failures.pop_front();
    return e;
  }
  World& w_;
  std::vector<ks::Hash32> chain_;
};

class FakeFeed final : public ks::MempoolFeed {
 public:
  FakeFeed(World& w, std::vector<ks::MempoolTx> txs) : w_(w), txs_(std::move(txs)) {}
  ks::ChainRes<std::optional<ks::MempoolTx>> next(const std::stop_token& stop) override {
    if (i_ < txs_.size()) return std::optional<ks::MempoolTx>(txs_[i_++]);
    std::unique_lock lk(w_.mu);
    if (w_.feed_blocks) {
      ++w_.feed_waits;
      w_.changed.notify_all();
      w_.changed.wait(lk, stop, [] { return false; });
    }
    return std::optional<ks::MempoolTx>();  // the tip moved on, or the wait was cut short
  }

 private:
  World& w_;
  std::vector<ks::MempoolTx> txs_;
  std::size_t i_ = 0;
};

class FakeChain final : public ks::SyncChain {
 public:
  explicit FakeChain(World& w) : w_(w) {}
  ks::ChainRes<std::unique_ptr<ks::SyncView>> pin() override {
    std::lock_guard lk(w_.mu);
    ++pins;
    if (!w_.pin_failures.empty()) {
      auto e = w_.pin_failures.front();
      w_.pin_failures.pop_front();
      return platform::err(e);
    }
    auto seen = w_.chain;
    if (w_.view_height && *w_.view_height + 1 < seen.size()) seen.resize(*w_.view_height + 1);
    return std::unique_ptr<ks::SyncView>(std::make_unique<FakeView>(w_, std::move(seen)));
  }
  bool reconciles_wallet_tip() const override { return w_.brelm; }
  ks::ChainRes<std::unique_ptr<ks::SyncView>> pin_caught_up(const std::stop_token&) override {
    std::lock_guard lk(w_.mu);
    ++w_.caught_up_pins;
    if (w_.catch_up_failure) return platform::err(*w_.catch_up_failure);
    return std::unique_ptr<ks::SyncView>(std::make_unique<FakeView>(w_, w_.chain));
  }
  ks::ChainRes<ks::SubtreeRootList> subtree_roots(ks::ShieldedProtocol pool) override {
    std::lock_guard lk(w_.mu);
    w_.subtree_events.push_back(std::string("read ") + dravo_client_backend::shielded_protocol_name(pool));
    if (!w_.subtree_failures.empty() && w_.subtree_failures.front().first == pool) {
      auto e = w_.subtree_failures.front().second;
      w_.subtree_failures.pop_front();
      return platform::err(e);
    }
    ks::SubtreeRootList out;
    out.pool = pool;
    out.count = w_.subtrees[static_cast<std::size_t>(pool)];
    return out;
  }
  // As the node's read state answers it: the tip that a view pinned now would show.
  ks::ChainRes<std::optional<BlockRef>> node_tip() override {
    std::lock_guard lk(w_.mu);
    if (w_.view_height && *w_.view_height + 1 < w_.chain.size())
      return std::optional<BlockRef>(BlockRef{w_.chain[*w_.view_height], *w_.view_height});
    return std::optional<BlockRef>(w_.tip());
  }
  ks::ChainRes<std::optional<ks::Hash32>> node_block_hash_at(std::uint32_t h) override {
    std::lock_guard lk(w_.mu);
    if (w_.node_silent) return platform::err(*w_.node_silent);
    if (h >= w_.chain.size()) return std::optional<ks::Hash32>();
    return std::optional<ks::Hash32>(w_.chain[h]);
  }
  std::unique_ptr<ks::MempoolFeed> mempool(const BlockRef&) override {
    std::lock_guard lk(w_.mu);
    auto txs = std::move(w_.mempool);
    w_.mempool.clear();
    return std::make_unique<FakeFeed>(w_, std::move(txs));
  }
  std::unique_ptr<ks::MempoolFeed> mempool_at_node_tip(const BlockRef& tip) override {
    {
      std::lock_guard lk(w_.mu);
      ++w_.node_tip_feeds;
    }
    return mempool(tip);
  }
  std::stop_token view_tip_moves() const override {
    std::lock_guard lk(w_.mu);
    if (!w_.view_signals_moves) return {};
    return moves.get_token();
  }
  // The view moves once: the tokens handed out so far fire, later passes wait for the next move.
  void move_view() {
    std::lock_guard lk(w_.mu);
    moves.request_stop();
    moves = std::stop_source();
  }
  int pins = 0;
  std::stop_source moves;  // stopped: the local view has moved since the pass began

 private:
  World& w_;
};

class FakeStore final : public ks::SyncStore {
 public:
  explicit FakeStore(World& w) : w_(w) {}
  ks::SyncResult<BlockRef> require_wallet_block_at(std::uint32_t h) override {
    std::lock_guard lk(w_.mu);
    w_.truncations.push_back(h);
    w_.wallet.erase(w_.wallet.upper_bound(h), w_.wallet.end());
    auto it = w_.wallet.find(h);
    if (it == w_.wallet.end())
      return platform::err(SyncError::of_chain(ChainError::backend("no block at " + std::to_string(h))));
    return BlockRef{it->second, h};
  }
  ks::StoreRes<std::optional<BlockRef>> latest_block() override {
    std::lock_guard lk(w_.mu);
    if (w_.wallet.empty()) return std::optional<BlockRef>();
    return std::optional<BlockRef>(BlockRef{w_.wallet.rbegin()->second, w_.wallet.rbegin()->first});
  }
  ks::StoreRes<platform::Unit> put_subtree_roots(const ks::SubtreeRootList& roots) override {
    std::lock_guard lk(w_.mu);
    w_.subtree_events.push_back(std::string("put ") + dravo_client_backend::shielded_protocol_name(roots.pool) + " " +
                                std::to_string(roots.count));
    return platform::Unit{};
  }
  ks::StoreRes<std::optional<ks::Hash32>> read_block_hash(std::uint32_t h) override {
    std::lock_guard lk(w_.mu);
    auto it = w_.wallet.find(h);
    if (it == w_.wallet.end()) return std::optional<ks::Hash32>();
    return std::optional<ks::Hash32>(it->second);
  }
  ks::StoreRes<platform::Unit> write_chain_tip(std::uint32_t) override { return platform::Unit{}; }
  ks::StoreRes<std::optional<std::uint32_t>> fully_scanned_height() override {
    std::lock_guard lk(w_.mu);
    if (w_.wallet.empty()) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(w_.wallet.rbegin()->first);
  }
  ks::StoreRes<std::optional<std::uint32_t>> wallet_birthday() override {
    return std::optional<std::uint32_t>(w_.birthday);
  }
  ks::StoreRes<std::vector<ScanRange>> scan_queue() override {
    std::lock_guard lk(w_.mu);
    return w_.queue;
  }
  ks::StoreRes<platform::Unit> store_mempool_transaction(const ks::MempoolTx& tx) override {
    std::lock_guard lk(w_.mu);
    w_.stored_mempool.push_back(tx.txid);
    return platform::Unit{};
  }

 private:
  World& w_;
};

struct Harness {
  World world;
  FakeChain chain{world};
  FakeStore store{world};
  ks::SyncShared shared;
  std::shared_ptr<platform::ManualClock> clock = platform::ManualClock::jumping();
  std::stop_source stop;
  ks::TaskOptions options;
  Harness() { options.clock = clock; }

  // Stores blocks 0..h of the current chain in the wallet.
  BlockRef wallet_at(std::uint32_t h) {
    for (std::uint32_t i = 0; i <= h; ++i) world.wallet[i] = world.chain[i];
    return {world.chain[h], h};
  }
  // Runs the steady-state task; `after_pass` is called with each pass's tip and the pass count.
  ks::SyncResult<ks::TaskEnd> steady(BlockRef tip, std::optional<std::uint32_t> divergence,
                                     std::function<void(const BlockRef&, int)> after_pass) {
    int passes = 0;
    options.on_pass = [&](const BlockRef& t) { after_pass(t, ++passes); };
    return ks::steady_state(chain, store, shared, tip, divergence, stop.get_token(), options);
  }
};

std::vector<long> sleeps_ms(const platform::ManualClock& c) {
  std::vector<long> out;
  for (auto d : c.sleeps()) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  return out;
}

TEST(SteadyState, FollowsNewBlocksAndRewindsOverAReorg) {
  Harness h;
  h.world.extend(11);  // heights 0..10
  const BlockRef tip = h.wallet_at(5);
  std::vector<BlockRef> tips;
  auto r = h.steady(tip, std::nullopt, [&](const BlockRef& t, int pass) {
    tips.push_back(t);
    if (pass == 1) {
      // The node mines two blocks.
      h.world.extend(2);
    } else if (pass == 2) {
      // The top three blocks are replaced by a longer competing branch.
      h.world.reorg_from(10, 15, 7);
    } else {
      h.stop.request_stop();
    }
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, ks::TaskEnd::Kind::Stopped);
  ASSERT_EQ(tips.size(), 3u);
  EXPECT_EQ(tips[0].height, 10u);
  EXPECT_EQ(tips[1].height, 12u);
  EXPECT_EQ(tips[2], h.world.tip());
  EXPECT_EQ(h.world.truncations, (std::vector<std::uint32_t>{9}));
  for (std::uint32_t i = 0; i <= 14; ++i) EXPECT_EQ(h.world.wallet[i], h.world.chain[i]) << i;
  const auto st = h.shared.status.read();
  EXPECT_EQ(st.tip_height, 14u);
  EXPECT_TRUE(st.caught_up);
  EXPECT_FALSE(st.rolled_back_to);  // cleared once the rewound wallet reached the tip
  EXPECT_EQ(st.fully_synced_height, 14u);
  EXPECT_EQ(h.shared.recovery_boundary.load(), 0u);
}

TEST(SteadyState, TransientChainFailuresRePinEvery200MsAndOnlyInvalidDataEnds) {
  Harness h;
  h.world.extend(3);
  const BlockRef tip = h.wallet_at(2);
  for (int i = 0; i < 7; ++i) h.world.pin_failures.push_back(ChainError::source_unavailable("the chain state has no tip yet"));
  h.world.pin_failures.push_back(ChainError::backend("connection refused"));
  h.world.scan_failures.push_back(SyncError::of_chain(ChainError::view_expired("reorged")));
  h.world.extend(1);
  auto r = h.steady(tip, std::nullopt, [&](const BlockRef&, int) { h.stop.request_stop(); });
  ASSERT_TRUE(r) << r.error().message();
  // Eight failed pins and one expired view: 200 ms before each new pin, however long the outage; the pass
  // then reaches the tip.
  EXPECT_EQ(sleeps_ms(*h.clock), std::vector<long>(9, 200));
  EXPECT_EQ(h.world.wallet.size(), 4u);

  Harness bad;
  bad.world.extend(3);
  bad.world.pin_failures.push_back(ChainError::invalid_data("bad header"));
  auto end = bad.steady(bad.wallet_at(2), std::nullopt, [&](const BlockRef&, int) { bad.stop.request_stop(); });
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is_chain(ChainError::Kind::InvalidData));
}

TEST(SteadyState, StopsAtTheConsensusDivergenceHeightAfterStoringTheBlocksBelow) {
  Harness h;
  h.world.extend(20);
  auto r = h.steady(h.wallet_at(5), 12u, [&](const BlockRef&, int) { h.stop.request_stop(); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ks::TaskEnd{ks::TaskEnd::Kind::ConsensusDivergence, 12}));
  EXPECT_EQ(h.world.wallet.rbegin()->first, 11u);
  EXPECT_NE(ks::consensus_divergence_warning(12).find("height 12, where"), std::string::npos);

  // A wallet already at or above it scans nothing.
  Harness at;
  at.world.extend(20);
  auto r2 = at.steady(at.wallet_at(19), 12u, [&](const BlockRef&, int) { at.stop.request_stop(); });
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->height, 12u);
}

// The store decides what of a mempool transaction is the wallet's: the task hands it each one, in order.
TEST(SteadyState, HandsEveryMempoolTransactionToTheStore) {
  Harness h;
  h.world.extend(4);
  ks::MempoolTx first{hash_of(900, 1), nullptr}, second{hash_of(901, 1), nullptr};
  h.world.mempool = {first, second};
  auto r = h.steady(h.wallet_at(3), std::nullopt, [&](const BlockRef&, int) { h.stop.request_stop(); });
  ASSERT_TRUE(r);
  EXPECT_EQ(h.world.stored_mempool, (std::vector<ks::Hash32>{first.txid, second.txid}));
}

// A restarted wallet whose read of the node's state still trails its own tip: at the node's tip it streams
// the mempool at once and shows itself caught up, rescanning and rewinding nothing; a node one block further
// waits for the read state, since that block can only be scanned from it.
TEST(SteadyState, AWalletAtTheNodesTipStreamsTheMempoolWhileTheReadStateTrails) {
  struct Case {
    const char* name;
    std::uint32_t node_tip;
    bool streams;
  };
  for (const Case& c : {Case{"at the node's tip", 10, true}, Case{"one block behind the node", 11, false}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world.extend(c.node_tip + 1);
    const BlockRef tip = h.wallet_at(10);
    h.world.view_height = 4;
    ks::MempoolTx mine{hash_of(900, 1), nullptr};
    h.world.mempool = {mine};
    auto r = h.steady(tip, std::nullopt, [&](const BlockRef&, int) { h.stop.request_stop(); });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(h.world.stored_mempool, c.streams ? std::vector<ks::Hash32>{mine.txid} : std::vector<ks::Hash32>{});
    EXPECT_EQ(h.world.node_tip_feeds, c.streams ? 1 : 0);
    EXPECT_TRUE(h.world.truncations.empty());
    EXPECT_TRUE(h.world.scanned_ranges.empty());
    EXPECT_EQ(h.world.wallet.size(), 11u);
    const auto st = h.shared.status.read();
    EXPECT_EQ(st.caught_up, c.streams);
    if (c.streams) {
      EXPECT_EQ(st.tip_height, 10u);
      EXPECT_EQ(st.fully_synced_height, 10u);
    }
  }
}

// A wallet at its view's tip while the read state still shows the tip it stopped at, and the node holds
// blocks above it: the wallet waits for the view to take them in rather than stream the mempool as if it
// were at the node's tip, again after each move of the view (its pins may lag its moves), but a view tip
// that stayed one whole idle delay is not waited at again: a view that does not move (one that holds only
// finalized blocks never reaches the node's tip) or cannot signal a move leaves the mempool streamed as
// before. Only a tip the node itself confirms is announced to the proving-cache warm-up; a node
// that does not answer leaves the read state's word for the mempool, not for the announcement.
TEST(SteadyState, OnlyTheNodesOwnTipStartsTheMempoolStreamAndIsAnnounced) {
  struct Case {
    const char* name;
    std::uint32_t node_ahead;  // blocks the node holds above the read state's tip
    bool node_answers;
    bool view_signals_moves;
    bool view_moves_in_wait;  // during its first wait only, without a new tip
    bool streams_in_first_pass;
    bool announced;
    std::vector<long> sleeps;  // over two passes
  };
  for (const Case& c : {Case{"at the node's tip", 0, true, true, false, true, true, {}},
                        Case{"the node ahead, the view still", 5, true, true, false, true, false, {500}},
                        Case{"the node ahead, the view moving once", 5, true, true, true, false, false, {500, 500}},
                        Case{"the node ahead, no signal of the view's moves", 5, true, false, false, true, false, {}},
                        Case{"the node not answering", 0, false, true, false, true, false, {}}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world.extend(11 + c.node_ahead);
    const BlockRef tip = h.wallet_at(10);
    h.world.view_height = 10;
    h.world.view_signals_moves = c.view_signals_moves;
    if (!c.node_answers) h.world.node_silent = ChainError::source_unavailable("connection refused");
    if (c.view_moves_in_wait)
      h.clock->on_sleep = [&](auto) {
        if (h.clock->sleeps().size() == 1) h.chain.move_view();
      };
    ks::MempoolTx mine{hash_of(900, 1), nullptr};
    h.world.mempool = {mine};
    const std::uint64_t before = h.shared.reached_node_tip->generation();
    bool streamed_first = false;
    auto r = h.steady(tip, std::nullopt, [&](const BlockRef&, int passes) {
      if (passes == 1) streamed_first = h.world.stored_mempool == std::vector<ks::Hash32>{mine.txid};
      if (passes == 2) h.stop.request_stop();
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(streamed_first, c.streams_in_first_pass);
    EXPECT_EQ(h.world.stored_mempool, std::vector<ks::Hash32>{mine.txid});
    EXPECT_EQ(h.shared.reached_node_tip->generation() != before, c.announced);
    EXPECT_EQ(h.world.node_tip_feeds, 0);
    EXPECT_EQ(sleeps_ms(*h.clock), c.sleeps);
  }
}

// The idle wait of a wallet at its view's tip while the node is ahead ends when the view moves: the wait
// ends, not the task, and the next pass scans the blocks the view took in.
TEST(SteadyState, AViewThatMovesDuringTheIdleWaitEndsTheWaitNotTheTask) {
  Harness h;
  h.world.extend(11);
  const BlockRef tip = h.wallet_at(4);
  h.world.view_height = 4;
  h.chain.moves.request_stop();
  auto r = h.steady(tip, std::nullopt, [&](const BlockRef& t, int passes) {
    std::lock_guard lk(h.world.mu);
    h.world.view_height.reset();
    if (t.height == 10 || passes > 3) h.stop.request_stop();
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(h.world.wallet.size(), 11u);
  EXPECT_TRUE(h.world.truncations.empty());
}

// An account added with its birthday at the wallet's tip queues blocks that no new block revisits and that
// lie above the recovery boundary: the steady-state task scans them itself, before watching the mempool.
TEST(SteadyState, ScansRangesQueuedBetweenTheBoundaryAndItsTipWithoutANewBlock) {
  Harness h;
  h.world.extend(201);  // heights 0..200
  const BlockRef tip = h.wallet_at(200);
  h.shared.recovery_boundary.raise(100);
  h.world.queue = {ScanRange(200, 201, ScanPriority::Historic), ScanRange(20, 40, ScanPriority::Historic)};
  auto r = h.steady(tip, std::nullopt, [&](const BlockRef&, int) { h.stop.request_stop(); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(h.world.scanned_ranges, (std::vector<ScanRange>{ScanRange(200, 201, ScanPriority::Historic)}));
  // Below the boundary the range is left to history recovery.
  EXPECT_EQ(h.world.queue, (std::vector<ScanRange>{ScanRange(20, 40, ScanPriority::Historic)}));
  EXPECT_EQ(h.shared.status.read().fully_synced_height, 200u);
}

// The steady-state task on its own thread from `tip`, watching a mempool feed that waits until its stream
// is cut short.
class SteadyOnItsThread {
 public:
  SteadyOnItsThread(Harness& h, const BlockRef& tip) : h_(h) {
    h_.world.feed_blocks = true;
    task_ = std::jthread([this, tip] { end_ = h_.steady(tip, std::nullopt, [](const BlockRef&, int) {}); });
  }
  // A test that ends early still stops the task before the thread is joined.
  ~SteadyOnItsThread() { h_.stop.request_stop(); }
  // With the world's lock held in `lk`: waits until the task has begun its n-th wait on the feed.
  bool feed_waits_reach(std::unique_lock<std::mutex>& lk, int n) {
    return h_.world.changed.wait_for(lk, std::chrono::seconds(60), [&] { return h_.world.feed_waits == n; });
  }
  // Stops the task, which must end as stopped.
  void finish() {
    h_.stop.request_stop();
    task_.join();
    ASSERT_TRUE(end_ && *end_) << (end_ ? end_->error().message() : "no end");
    EXPECT_EQ((*end_)->kind, ks::TaskEnd::Kind::Stopped);
  }

 private:
  Harness& h_;
  std::optional<ks::SyncResult<ks::TaskEnd>> end_;
  std::jthread task_;
};

// A range queued while the task watches the mempool at an unchanged tip ends that wait: the wake-up is what
// an account added while the wallet runs raises.
TEST(SteadyState, AWakeUpEndsTheMempoolWaitAndTheQueuedRangeIsScanned) {
  Harness h;
  h.world.extend(201);
  h.shared.recovery_boundary.raise(100);
  SteadyOnItsThread task(h, h.wallet_at(200));
  {
    std::unique_lock lk(h.world.mu);
    ASSERT_TRUE(task.feed_waits_reach(lk, 1));
    h.world.queue = {ScanRange(190, 201, ScanPriority::Historic)};
  }
  h.shared.scan_wake.raise();
  {
    std::unique_lock lk(h.world.mu);
    EXPECT_TRUE(task.feed_waits_reach(lk, 2));
    EXPECT_EQ(h.world.scanned_ranges, (std::vector<ScanRange>{ScanRange(190, 201, ScanPriority::Historic)}));
  }
  task.finish();
}

// Blocks the view takes in while the task streams the mempool at the node's tip end the stream, and the
// next pass scans them: they are not left waiting for the feed's next look at the node.
TEST(SteadyState, AViewThatMovesWhileTheMempoolStreamsEndsTheStreamAndItsBlocksAreScanned) {
  Harness h;
  h.world.extend(201);
  SteadyOnItsThread task(h, h.wallet_at(200));
  {
    std::unique_lock lk(h.world.mu);
    ASSERT_TRUE(task.feed_waits_reach(lk, 1));
    h.world.extend(10);  // heights 201..210
  }
  h.chain.move_view();
  {
    std::unique_lock lk(h.world.mu);
    EXPECT_TRUE(task.feed_waits_reach(lk, 2));
    EXPECT_EQ(h.world.wallet.size(), 211u);
  }
  task.finish();
}

TEST(SteadyState, ConflictRecoveryAndDivergedHistoryNameTheBirthday) {
  Harness h;
  h.world.extend(10);
  const BlockRef tip = h.wallet_at(9);
  h.world.birthday = 3;
  // The wallet holds blocks 0..9, but 7 conflicts: the fork point below it is found and the wallet resumes.
  h.world.scan_failures.push_back(SyncError::of_store({ks::StoreError::Kind::BlockConflict, "conflict", 7}));
  h.world.extend(1);
  auto r = h.steady(tip, std::nullopt, [&](const BlockRef&, int) { h.stop.request_stop(); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(h.world.truncations, (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(h.world.wallet.rbegin()->first, 10u);

  // No wallet block below the conflict: the error names the wallet's birthday, not the lower height.
  Harness g;
  g.world.extend(10);
  g.world.birthday = 4;
  for (std::uint32_t i = 4; i <= 8; ++i) g.world.wallet[i] = g.world.chain[i];
  g.world.scan_failures.push_back(SyncError::of_store({ks::StoreError::Kind::BlockConflict, "conflict", 3}));
  g.world.extend(1);
  auto end = g.steady({g.world.chain[8], 8}, std::nullopt, [&](const BlockRef&, int) { g.stop.request_stop(); });
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, SyncError::Kind::WalletDivergedBelowBirthday);
  EXPECT_EQ(end.error().birthday, 4u);
}

TEST(SteadyState, TreeDivergenceRollsBackDeeperUntilItGivesUp) {
  Harness h;
  h.world.extend(2000);
  h.world.birthday = 1500;
  const BlockRef tip = h.wallet_at(1999);
  h.world.extend(1);
  for (int i = 0; i < 7; ++i)
    h.world.scan_failures.push_back(SyncError::of_store({ks::StoreError::Kind::PutBlocksCommitmentTree, "tree", 0}));
  auto end = h.steady(tip, std::nullopt, [&](const BlockRef&, int) {});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, SyncError::Kind::WalletTreeDiverged);
  // 1, 100, 288 below the current tip, then the birthday stops it.
  EXPECT_EQ(h.world.truncations, (std::vector<std::uint32_t>{1998, 1898, 1610, 1500}));
  EXPECT_EQ(end.error().observed_at, 1999u);
  EXPECT_EQ(end.error().rolled_back_to, 1500u);
  EXPECT_EQ(end.error().birthday, 1500u);
}

// A tip handed over by start-up that the view no longer holds: the task rewinds to the fork point and scans
// the blocks above it again; the next pass, at the tip, rewinds nothing more.
TEST(SteadyState, AHandedOverTipTheViewDoesNotHoldIsReplacedByTheForkPoint) {
  Harness h;
  h.world.extend(10);
  const BlockRef stale = h.wallet_at(9);
  h.world.reorg_from(8, 10, 3);
  auto r = h.steady(stale, std::nullopt, [&](const BlockRef&, int pass) {
    if (pass == 2) h.stop.request_stop();
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(h.world.truncations, (std::vector<std::uint32_t>{7}));
  for (std::uint32_t i = 0; i <= 9; ++i) EXPECT_EQ(h.world.wallet[i], h.world.chain[i]) << i;
  EXPECT_FALSE(h.shared.status.read().rolled_back_to);
}

TEST(HistoryRecovery, BatchesBelowTheCutAndTakesAnUrgentRangeAfterOneBatch) {
  Harness h;
  h.world.extend(3001);
  h.shared.recovery_boundary.raise(2900);
  h.world.queue = {ScanRange(2900, 3001, ScanPriority::ChainTip), ScanRange(1, 2900, ScanPriority::Historic)};
  h.options.batch_size = 1000;
  int scans = 0;
  h.world.on_scan = [&] {
    if (++scans == 2) h.world.queue.insert(h.world.queue.begin(), ScanRange(2500, 2600, ScanPriority::FoundNote));
  };
  h.clock->on_sleep = [&](auto) { h.stop.request_stop(); };  // idle once everything below the cut is done
  auto r = ks::recover_history(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
  ASSERT_TRUE(r) << r.error().message();
  const auto F = ScanPriority::FoundNote, H = ScanPriority::Historic;
  EXPECT_EQ(h.world.scanned_ranges,
            (std::vector<ScanRange>{ScanRange(1, 1001, H), ScanRange(1001, 2001, H), ScanRange(2500, 2600, F),
                                    ScanRange(2001, 2500, H), ScanRange(2600, 2900, H)}));
  EXPECT_EQ(h.shared.status.read().fully_synced_height, 2899u);
  EXPECT_EQ(sleeps_ms(*h.clock), (std::vector<long>{30000}));
}

// A chain of 100 blocks, the boundary at 50 and one Historic range below it, [30, 50).
void queue_one_range_below_the_boundary(Harness& h) {
  h.world.extend(100);
  h.shared.recovery_boundary.raise(50);
  h.world.queue = {ScanRange(30, 50, ScanPriority::Historic)};
}

TEST(HistoryRecovery, RetriesStaleViewsAndDivergencesAndEndsOnOthers) {
  const auto expired = SyncError::of_chain(ChainError::view_expired("gone"));
  const auto tree = SyncError::of_tree("tree");
  struct Case {
    const char* name;
    std::deque<ChainError> pin_failures;
    std::deque<SyncError> scan_failures;
    std::optional<std::uint32_t> view_height;  // the view's tip, below the batch
    std::vector<long> sleeps;
    std::optional<ChainError::Kind> ends_with_chain;  // else it idles after the batch (30 s)
  };
  const Case cases[] = {
      {"stale views are re-pinned every 200 ms, without a bound",
       {}, std::deque<SyncError>(8, expired), std::nullopt, std::vector<long>(8, 200), std::nullopt},
      {"an unreachable source is re-pinned too",
       {}, {SyncError::of_chain(ChainError::source_unavailable("down"))}, std::nullopt, {200}, std::nullopt},
      {"divergences wait for the steady-state repair",
       {}, {SyncError::of_store({ks::StoreError::Kind::CommitmentTree, "tree", 0}), tree, tree}, std::nullopt,
       {1000, 2000, 5000}, std::nullopt},
      {"a view below the batch is re-pinned", {}, {}, 20u, {200}, std::nullopt},
      {"a failed pin ends the task", {ChainError::backend("refused")}, {}, std::nullopt, {}, ChainError::Kind::Backend},
      {"whatever its kind", {ChainError::source_unavailable("restarting")}, {}, std::nullopt, {},
       ChainError::Kind::SourceUnavailable},
      {"invalid data from the step ends it", {}, {SyncError::of_chain(ChainError::invalid_data("bad"))}, std::nullopt,
       {}, ChainError::Kind::InvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    queue_one_range_below_the_boundary(h);
    h.world.pin_failures = c.pin_failures;
    h.world.scan_failures = c.scan_failures;
    h.world.view_height = c.view_height;
    h.clock->on_sleep = [&](auto d) {
      if (d == std::chrono::seconds(30)) h.stop.request_stop();
      if (d == std::chrono::milliseconds(200)) h.world.view_height.reset();  // the view catches up
    };
    auto r = ks::recover_history(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
    if (c.ends_with_chain) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is_chain(*c.ends_with_chain)) << r.error().message();
      EXPECT_EQ(sleeps_ms(*h.clock), c.sleeps);
      EXPECT_TRUE(h.world.scanned_ranges.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    // The retries' waits count against the idle timer's next tick, 30 s after the start; then a full period.
    auto want = c.sleeps;
    want.push_back(30000 - std::accumulate(c.sleeps.begin(), c.sleeps.end(), 0L));
    want.push_back(30000);
    EXPECT_EQ(sleeps_ms(*h.clock), want);
    EXPECT_EQ(h.world.scanned_ranges, (std::vector<ScanRange>{ScanRange(30, 50, ScanPriority::Historic)}));
  }

  // The sixth divergence of one batch ends the task, after 1 + 2 + 5 + 15 + 30 s of waiting.
  Harness e;
  e.world.extend(100);
  e.shared.recovery_boundary.raise(50);
  e.world.queue = {ScanRange(0, 50, ScanPriority::Historic)};
  e.world.scan_failures = std::deque<SyncError>(6, tree);
  auto end = ks::recover_history(e.chain, e.store, e.shared, std::nullopt, e.stop.get_token(), e.options);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is_tree_divergence());
  EXPECT_EQ(sleeps_ms(*e.clock), (std::vector<long>{1000, 2000, 5000, 15000, 30000}));
}

// The idle timer ticks every 30 s from the task's start: a scan's time counts against the next tick, and
// a tick that fell due while scanning fires at once, the next one a full period later (no burst).
TEST(HistoryRecovery, IdleWaitsFollowATimerFromTheStart) {
  struct Case {
    long scan_seconds;
    std::vector<long> sleeps;
  };
  const Case cases[] = {{0, {30000, 30000}}, {20, {10000, 30000}}, {30, {30000, 30000}}, {45, {30000, 30000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scan_seconds);
    Harness h;
    queue_one_range_below_the_boundary(h);
    h.world.on_scan = [&] { h.clock->advance(std::chrono::seconds(c.scan_seconds)); };
    int idle = 0;
    h.clock->on_sleep = [&](auto) {
      if (++idle == 2) h.stop.request_stop();
    };
    auto r = ks::recover_history(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(sleeps_ms(*h.clock), c.sleeps);
  }
}

TEST(HistoryRecovery, StopsAtTheDivergenceHeightAndPassesAgainAtOnce) {
  Harness h;
  h.world.extend(1000);
  h.shared.recovery_boundary.raise(900);
  h.world.queue = {ScanRange(600, 900, ScanPriority::Historic)};
  int scans = 0;
  h.world.on_scan = [&] {
    if (++scans == 3) h.stop.request_stop();
  };
  auto r = ks::recover_history(h.chain, h.store, h.shared, 650u, h.stop.get_token(), h.options);
  ASSERT_TRUE(r);
  // The part at or above the divergence height stays queued; the passes after the cut go on without a wait.
  EXPECT_EQ(h.world.scanned_ranges, (std::vector<ScanRange>{ScanRange(600, 650, ScanPriority::Historic)}));
  EXPECT_EQ(h.world.queue, (std::vector<ScanRange>{ScanRange(650, 900, ScanPriority::Historic)}));
  EXPECT_TRUE(sleeps_ms(*h.clock).empty());
}

TEST(InitializeSync, InitialRangeSelection) {
  const auto V = ScanPriority::Verify, H = ScanPriority::Historic, S = ScanPriority::Scanned, C = ScanPriority::ChainTip;
  struct Case {
    std::vector<ScanRange> queue;
    std::optional<ScanRange> want;
  };
  const Case cases[] = {
      {{ScanRange(1000, 1100, C)}, std::nullopt},                       // wholly above the tip 500
      {{ScanRange(100, 600, V)}, ScanRange(100, 501, V)},               // Verify: whole below the tip
      {{ScanRange(100, 600, H)}, ScanRange(400, 501, H)},               // others: only the recent window
      {{ScanRange(0, 300, H), ScanRange(300, 501, S)}, std::nullopt},   // nothing in the window to scan
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::select_initial_scan_range(c.queue, 500, 400), c.want);
}

TEST(InitializeSync, ScansTheWindowOrTheTipAndHandsOver) {
  Harness h;
  h.world.extend(501);
  h.world.queue = {ScanRange(0, 501, ScanPriority::Historic)};
  h.options.batch_size = 1000;
  // A stale view is re-pinned every 200 ms however often it recurs; the delay does not grow.
  h.world.scan_failures = {SyncError::of_chain(ChainError::view_expired("reorged")),
                           SyncError::of_chain(ChainError::source_unavailable("down")),
                           SyncError::of_chain(ChainError::view_expired("reorged"))};
  auto r = ks::initialize_sync(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tip, h.world.tip());
  EXPECT_EQ(r->boundary, 400u);
  EXPECT_EQ(h.world.scanned_ranges, (std::vector<ScanRange>{ScanRange(400, 501, ScanPriority::Historic)}));
  EXPECT_EQ(sleeps_ms(*h.clock), (std::vector<long>{200, 200, 200}));
  EXPECT_EQ(h.shared.recovery_boundary.load(), 400u);
  EXPECT_EQ(h.shared.status.read().tip_height, 500u);
  EXPECT_EQ(h.shared.status.read().fully_synced_height, 500u);

  // Nothing queued: only the tip block is scanned, and a wallet already holding it scans nothing.
  Harness t;
  t.world.extend(50);
  auto r2 = ks::initialize_sync(t.chain, t.store, t.shared, std::nullopt, t.stop.get_token(), t.options);
  ASSERT_TRUE(r2);
  EXPECT_EQ(t.world.wallet.size(), 1u);
  EXPECT_EQ(t.world.wallet.count(49), 1u);
  EXPECT_EQ(r2->boundary, 0u);
}

// The tip scan of a start-up with nothing queued: a view that lacks its own tip block is a broken backend
// and ends the start-up; a view that goes stale while the header is read is left to the steady state.
TEST(InitializeSync, TheTipScanEndsOnAMissingTipBlockAndSkipsOnAStaleView) {
  struct Case {
    const char* name;
    bool headers_missing;
    std::optional<ChainError> header_failure;
    std::string error;  // empty: the start-up hands over without the tip block
  };
  const Case cases[] = {
      {"the view lacks its tip block", true, std::nullopt,
       "Backend(\"chain view did not return its own tip block at height 49\")"},
      {"the view expires", false, ChainError::view_expired("reorged"), ""},
      {"the source is unavailable", false, ChainError::source_unavailable("down"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world.extend(50);
    h.world.headers_missing = c.headers_missing;
    h.world.header_failure = c.header_failure;
    auto r = ks::initialize_sync(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
    EXPECT_TRUE(h.world.wallet.empty());
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->tip, h.world.tip());
  }
}

TEST(InitializeSync, ReconcilesTheWalletTipOnTheBrelmChainOnly) {
  struct Case {
    const char* name;
    bool brelm;
    bool wallet_blocks;
    bool reorg;
    std::optional<std::uint32_t> rolled_back_to;
    int caught_up_pins;
  };
  const Case cases[] = {
      {"other network, reorganised: not compared here", false, true, true, std::nullopt, 0},
      {"Brelm, empty wallet: no wait", true, false, false, std::nullopt, 0},
      {"Brelm, tip on the best chain", true, true, false, std::nullopt, 1},
      {"Brelm, top blocks reorganised away", true, true, true, 30u, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world.brelm = c.brelm;
    h.world.extend(41);
    if (c.wallet_blocks) h.wallet_at(35);
    if (c.reorg) h.world.reorg_from(31, 41, 7);
    auto r = ks::reconcile_wallet_tip(h.chain, h.store, h.shared, h.stop.get_token());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(h.world.caught_up_pins, c.caught_up_pins);
    EXPECT_EQ(*r != nullptr, c.caught_up_pins == 1);  // the view it pinned, handed on
    EXPECT_EQ(h.shared.status.read().rolled_back_to, c.rolled_back_to);
    if (c.rolled_back_to) {
      EXPECT_EQ(h.world.truncations, (std::vector<std::uint32_t>{30}));
      EXPECT_EQ(h.world.wallet.rbegin()->first, 30u);
    } else {
      EXPECT_TRUE(h.world.truncations.empty());
    }
  }

  // Start-up's first round scans with the reconciliation's view; without one it pins its own.
  for (const bool brelm : {true, false}) {
    SCOPED_TRACE(brelm ? "Brelm" : "other network");
    Harness h;
    h.world.brelm = brelm;
    h.world.extend(41);
    h.wallet_at(35);
    auto started = ks::initialize_sync(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(h.chain.pins, brelm ? 0 : 1);
    EXPECT_EQ(h.world.caught_up_pins, brelm ? 1 : 0);
  }

  // A read state that never catches up ends start-up before anything is written.
  Harness behind;
  behind.world.brelm = true;
  behind.world.extend(20);
  behind.wallet_at(10);
  behind.world.catch_up_failure = ChainError::source_unavailable(ks::READ_STATE_BEHIND);
  auto r = ks::initialize_sync(behind.chain, behind.store, behind.shared, std::nullopt, behind.stop.get_token(),
                               behind.options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "SourceUnavailable(\"local Norla read state did not catch up to the validator tip\")");
  EXPECT_TRUE(behind.world.subtree_events.empty());
  EXPECT_TRUE(behind.world.truncations.empty());
}

// Each pool's roots are read and stored before the next pool's are read; a failed read is retried for
// that pool alone, and a failure that ends start-up keeps the pools already stored.
TEST(InitializeSync, StoresTheSubtreeRootsPoolByPool) {
  using P = ks::ShieldedProtocol;
  struct Case {
    const char* name;
    std::deque<std::pair<P, ChainError>> failures;
    std::vector<std::string> events;
    std::vector<long> sleeps;
    bool fails;
  };
  const Case cases[] = {
      {"every read answers",
       {},
       {"read Velmont", "put Velmont 2", "read Tesmara", "put Tesmara 0", "read Harvenel", "put Harvenel 1"},
       {},
       false},
      {"the node is not up yet for the Tesmara roots",
       {{P::Tesmara, ChainError::source_unavailable("no tip yet")}},
       {"read Velmont", "put Velmont 2", "read Tesmara", "read Tesmara", "put Tesmara 0", "read Harvenel",
        "put Harvenel 1"},
       {200},
       false},
      {"a non-canonical Tesmara root",
       {{P::Tesmara, ChainError::invalid_data("non-canonical tesmara subtree root")}},
       {"read Velmont", "put Velmont 2", "read Tesmara"},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world.extend(20);
    h.world.subtrees = {2, 0, 1};
    h.world.subtree_failures = c.failures;
    auto logs = platform::test_support::LogCapture::install();
    auto r = ks::initialize_sync(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
    EXPECT_EQ(h.world.subtree_events, c.events);
    EXPECT_EQ(sleeps_ms(*h.clock), c.sleeps);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is_chain(ChainError::Kind::InvalidData));
      EXPECT_FALSE(logs->find("Tesmara tree has 0 subtrees"));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    for (const char* line : {"Velmont tree has 2 subtrees", "Tesmara tree has 0 subtrees", "Harvenel tree has 1 subtrees"}) {
      const auto event = logs->find(line);
      ASSERT_TRUE(event) << line;
      EXPECT_EQ(event->target, "kirrow_core::components::sync::steps");
      EXPECT_EQ(event->level, platform::log::Level::Info);
    }
  }
}

// A Verify range is scanned whole, in one batch, whatever the recovery batch size; so is the window.
TEST(InitializeSync, ScansTheChosenRangeInOneBatch) {
  struct Case {
    const char* name;
    ScanRange queued;
    ScanRange scanned;
  };
  const Case cases[] = {
      {"a Verify range below the window", ScanRange(100, 130, ScanPriority::Verify),
       ScanRange(100, 130, ScanPriority::Verify)},
      {"the recent window", ScanRange(0, 501, ScanPriority::Historic), ScanRange(400, 501, ScanPriority::Historic)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.world.extend(501);
    h.world.queue = {c.queued};
    h.options.batch_size = 10;
    auto r = ks::initialize_sync(h.chain, h.store, h.shared, std::nullopt, h.stop.get_token(), h.options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(h.world.scanned_ranges, (std::vector<ScanRange>{c.scanned}));
    EXPECT_EQ(h.world.batch_sizes, (std::vector<std::uint32_t>{c.scanned.len()}));
  }
}

}  // namespace
}  // namespace tasks_test
