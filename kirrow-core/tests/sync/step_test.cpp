// The scan steps' outcome table, with every batch stored by the wallet store's put_blocks in a real SQLite
// wallet database; the chain, the decryptor's replies and the block scan are the test's.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

// The store's write layer first: its headers name the scanner's namespace unqualified.
#include "dravo_client_sqlite/wallet/sqlite_wallet_write.hpp"

#include "../database/support.hpp"
#include "../json_rpc/support.hpp"
#include "components/database/scan_writes.hpp"
#include "kirrow_core/sync/step.hpp"
#include "kirrow_core/sync/wallet_store.hpp"

namespace step_test {
namespace {

namespace ks = kirrow_core::sync;
namespace db = kirrow_core::database;
namespace scan = dravo_client_backend::scanning;
namespace ll = dravo_client_backend::data_api::ll::wallet;
using ks::ScanPriority;
using ks::ScanRange;
using ks::StepOutcome;

using Nf = std::uint32_t;

ks::Hash32 hash_of(std::uint32_t h) {
  ks::Hash32 x{};
  x[0] = static_cast<std::uint8_t>(h);
  x[1] = static_cast<std::uint8_t>(h >> 8);
  x[30] = 0x5a;
  return x;
}

struct TestBlock {
  std::uint32_t height = 0;
  ks::Hash32 hash{}, prev{};
  std::vector<Nf> receives, spends;
  bool unscannable = false;
};

// The steps' backend: a chain of test blocks; batches go to the wallet's put_blocks.
struct Backend {
  struct State {
    std::uint32_t height = 0;
    ks::Hash32 hash{};
    bool pre_genesis = false;
  };
  using Block = TestBlock;
  struct Pending {
    TestBlock block;
  };
  using Decrypted = TestBlock;
  using Sets = std::set<Nf>;
  struct Prior {
    std::optional<std::uint32_t> height;
    ks::Hash32 hash{};
  };
  struct Scanned {
    TestBlock block;
    std::vector<Nf> spent;  // the wallet's notes this block spends, as the scan recognised them
  };

  explicit Backend(db::DbConnection& c) : conn(c) {}
  db::DbConnection& conn;
  std::vector<TestBlock> chain;
  std::uint32_t view_tip = 0;
  std::optional<ks::ChainError> state_error, stream_error;
  bool closed_before_sends = false, closed_after_sends = false;
  std::set<Nf> wallet_unspent;
  std::vector<std::vector<std::uint32_t>> writes;  // heights of each put_blocks call
  std::vector<Nf> spends_found;
  int chain_reads = 0, sends = 0, block_reads = 0, failing_block_read = 0;  // 1 for the first
  std::vector<int> sends_when_flushed;  // the sends made at each sent_all
  std::vector<int> reads_when_flushed;  // the block reads made by then
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read_spans;  // first and last height of each block read
  std::vector<std::size_t> writes_when_flushed;  // the batches stored by then

  std::uint32_t view_tip_height() const { return view_tip; }
  ks::Hash32 block_hash(const TestBlock& b) const { return b.hash; }
  platform::Result<std::optional<State>, ks::ChainError> chain_state_at(std::uint32_t h) {
    ++chain_reads;
    if (state_error) return platform::err(*state_error);
    if (h > view_tip) return std::optional<State>();
    return std::optional<State>(State{h, chain[h].hash, false});
  }
  State pre_genesis_state() { return State{0, {}, true}; }
  platform::Result<std::vector<TestBlock>, ks::ChainError> blocks(std::uint32_t first, std::uint32_t last) {
    ++chain_reads;
    ++block_reads;
    read_spans.emplace_back(first, last);
    if (stream_error) return platform::err(*stream_error);
    if (block_reads == failing_block_read) return platform::err(ks::ChainError::view_expired("reorged"));
    return std::vector<TestBlock>(chain.begin() + first, chain.begin() + last + 1);
  }
  std::optional<Pending> send(TestBlock b) {
    if (closed_before_sends) return std::nullopt;
    ++sends;
    return Pending{std::move(b)};
  }
  void sent_all() {
    sends_when_flushed.push_back(sends);
    reads_when_flushed.push_back(block_reads);
    writes_when_flushed.push_back(writes.size());
  }
  std::optional<TestBlock> receive(Pending& p) {
    if (closed_after_sends) return std::nullopt;
    if (sends_when_flushed.empty() || sends_when_flushed.back() != sends) ADD_FAILURE() << "waited before the flush";
    return p.block;
  }
  platform::Result<Sets, ks::StoreError> read_sets() { return wallet_unspent; }
  Prior prior_of(const State& s) { return s.pre_genesis ? Prior{} : Prior{s.height, s.hash}; }
  Prior prior_of(const Scanned& s) { return Prior{s.block.height, s.block.hash}; }
  platform::Result<Scanned, ks::ScanError> scan(TestBlock b, const Sets& sets, const Prior& prior) {
    namespace se = ks::scan_error;
    const std::uint32_t want = prior.height ? *prior.height + 1 : 0;
    if (b.height != want || (prior.height && b.prev != prior.hash))
      return platform::err(ks::ScanError(se::BlockNotScanned{b.height, "not continuous"}));
    if (b.unscannable) return platform::err(ks::ScanError(se::BlockNotScanned{b.height, "the block's outputs do not parse"}));
    Scanned s{b, {}};
    for (Nf n : b.spends)
      if (sets.count(n)) s.spent.push_back(n);
    return s;
  }
  void merge(Sets& sets, const Scanned& s) {
    for (Nf n : s.spent) sets.erase(n);
    for (Nf n : s.block.receives) sets.insert(n);
  }
  platform::Result<platform::Unit, ks::StoreError> put_blocks(const State& prior, std::vector<Scanned> blocks) {
    std::vector<std::uint32_t> heights;
    std::vector<scan::ScannedBlock> out;
    for (auto& b : blocks) {
      heights.push_back(b.block.height);
      scan::ScannedBlock sb;
      sb.height = b.block.height;
      std::copy(b.block.hash.begin(), b.block.hash.end(), sb.hash.bytes.begin());
      sb.time = 1'700'000'000 + b.block.height;
      out.push_back(std::move(sb));
    }
    ll::PriorChainState p = prior.pre_genesis ? ll::PriorChainState::genesis_prior() : ll::PriorChainState{};
    p.height = prior.height;
    auto r = db::write_wallet_put_blocks(conn, p, std::move(out));
    if (!r) return platform::err(ks::StoreError{ks::StoreError::Kind::Other, r.error().text(), 0});
    writes.push_back(heights);
    for (auto& b : blocks) spends_found.insert(spends_found.end(), b.spent.begin(), b.spent.end());
    return platform::Unit{};
  }
};

// The same chain and store, with the next batch read beside the store work: every call under one lock (the
// checks of the plain backend's receive assume one thread), and the thread of each block read recorded.
struct AlongsideBackend : Backend {
  static constexpr bool kReadsAlongsideStore = true;
  using Backend::Backend;
  std::mutex mu;
  std::vector<std::thread::id> read_threads;

  platform::Result<std::optional<State>, ks::ChainError> chain_state_at(std::uint32_t h) {
    const std::lock_guard lk(mu);
    return Backend::chain_state_at(h);
  }
  platform::Result<std::vector<TestBlock>, ks::ChainError> blocks(std::uint32_t first, std::uint32_t last) {
    const std::lock_guard lk(mu);
    read_threads.push_back(std::this_thread::get_id());
    return Backend::blocks(first, last);
  }
  std::optional<Pending> send(TestBlock b) {
    const std::lock_guard lk(mu);
    return Backend::send(std::move(b));
  }
  void sent_all() {
    const std::lock_guard lk(mu);
    Backend::sent_all();
  }
  // A batch's replies are awaited while the next batch is still being sent.
  std::optional<TestBlock> receive(Pending& p) {
    const std::lock_guard lk(mu);
    if (closed_after_sends) return std::nullopt;
    return p.block;
  }
  platform::Result<Sets, ks::StoreError> read_sets() {
    const std::lock_guard lk(mu);
    return Backend::read_sets();
  }
  platform::Result<platform::Unit, ks::StoreError> put_blocks(const State& prior, std::vector<Scanned> blocks) {
    const std::lock_guard lk(mu);
    return Backend::put_blocks(prior, std::move(blocks));
  }
};

template <class Be>
struct BasicFixture {
  db::testing::TempDir dir;
  std::optional<db::Database> database;
  std::optional<db::PooledConnection> conn;
  std::optional<Be> backend;
  std::optional<ks::WalletSyncStore> store;

  explicit BasicFixture(std::uint32_t chain_len = 40, std::uint32_t view_tip = 39) {
    auto r = db::open_wallet_database(db::testing::settings_for(db::testing::Profile::Regtest, dir.path()));
    EXPECT_TRUE(r.ok());
    database.emplace(std::move(*r));
    auto c = db::get_connection(*database);
    EXPECT_TRUE(c.ok());
    conn.emplace(std::move(*c));
    backend.emplace(**conn);
    for (std::uint32_t h = 0; h < chain_len; ++h)
      backend->chain.push_back(TestBlock{h, hash_of(h), h ? hash_of(h - 1) : ks::Hash32{}, {}, {}, false});
    backend->view_tip = view_tip;
    store.emplace(**conn);
  }
  std::optional<ks::Hash32> stored(std::uint32_t h) {
    auto r = store->read_block_hash(h);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
};
using Fixture = BasicFixture<Backend>;

TEST(ScanSteps, RangeOutcomeAgainstTheLimit) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> limit;
    StepOutcome want;
    std::uint32_t last_stored;  // 0: nothing
  };
  const Case cases[] = {
      {"no limit", std::nullopt, StepOutcome::scanned(), 19},
      {"limit above the range", 30, StepOutcome::scanned(), 19},
      {"limit at the range end", 20, StepOutcome::scanned(), 19},
      {"limit inside", 15, StepOutcome::reached(15), 14},
      {"limit at the start", 10, StepOutcome::reached(10), 0},
      {"limit below", 5, StepOutcome::reached(5), 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = ks::scan_range_step(*f.backend, ScanRange(10, 20, ScanPriority::Historic), c.limit);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
    if (c.last_stored == 0) {
      EXPECT_EQ(f.backend->chain_reads, 0) << c.name;  // nothing asked of the view
      EXPECT_FALSE(f.stored(10)) << c.name;
    } else {
      EXPECT_EQ(f.stored(c.last_stored), hash_of(c.last_stored)) << c.name;
      EXPECT_FALSE(f.stored(c.last_stored + 1)) << c.name;
      auto full = f.store->fully_scanned_height();
      ASSERT_TRUE(full.ok());
    }
  }
}

TEST(ScanSteps, FailuresWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(Backend&)> arrange;
    ks::SyncError::Kind want;
  };
  const Case cases[] = {
      {"decryptor closed before the sends", [](Backend& b) { b.closed_before_sends = true; },
       ks::SyncError::Kind::BatchDecryptorUnavailable},
      {"decryptor closed after the sends", [](Backend& b) { b.closed_after_sends = true; },
       ks::SyncError::Kind::BatchDecryptorUnavailable},
      {"scan error on the last block", [](Backend& b) { b.chain[19].unscannable = true; }, ks::SyncError::Kind::Scan},
      {"a block that does not follow", [](Backend& b) { b.chain[12].prev = hash_of(99); }, ks::SyncError::Kind::Scan},
      {"stale view state", [](Backend& b) { b.state_error = ks::ChainError::view_expired("reorged"); },
       ks::SyncError::Kind::Chain},
      {"block stream fails", [](Backend& b) { b.stream_error = ks::ChainError::source_unavailable("down"); },
       ks::SyncError::Kind::Chain},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(*f.backend);
    auto r = ks::scan_range_step(*f.backend, ScanRange(10, 20, ScanPriority::Historic), std::nullopt);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.want) << c.name;
    EXPECT_TRUE(f.backend->writes.empty()) << c.name;
    for (std::uint32_t h = 10; h < 20; ++h) EXPECT_FALSE(f.stored(h)) << c.name << " " << h;
  }
}

// The events the steps logged, as "target: message".
std::vector<std::string> step_lines(const kirrow_core::json_rpc::testing::ScopedCapture& log) {
  std::vector<std::string> out;
  for (const auto& e : log->events("kirrow_core::components::sync")) out.push_back(e.target + ": " + e.message);
  return out;
}

TEST(ScanSteps, ViewTipBelowTheStartIsItsOwnOutcome) {
  const kirrow_core::json_rpc::testing::ScopedCapture log;
  Fixture f(40, 8);
  auto r = ks::scan_range_step(*f.backend, ScanRange(10, 20, ScanPriority::Historic), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, StepOutcome::beyond_view_tip());
  EXPECT_TRUE(f.backend->writes.empty());
  EXPECT_EQ(f.backend->sends, 0);
  EXPECT_EQ(step_lines(log), (std::vector<std::string>{
                                 "kirrow_core::components::sync::steps: 9 is greater than chain view's tip (8), skipping"}));
}

TEST(ScanSteps, NoteReceivedAndSpentInOneRangeIsSeenAsSpent) {
  Fixture f;
  f.backend->wallet_unspent = {7};
  f.backend->chain[11].receives = {42};
  f.backend->chain[15].spends = {42, 7, 99};  // 99 is not the wallet's
  auto r = ks::scan_range_step(*f.backend, ScanRange(10, 20, ScanPriority::Historic), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(f.backend->spends_found, (std::vector<Nf>{42, 7}));
}

TEST(ScanSteps, RangesAreStoredInBatchesOfTheConfiguredSize) {
  Fixture f;
  auto r = ks::scan_range_step(*f.backend, ScanRange(1, 26, ScanPriority::Historic), std::nullopt, 10);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(f.backend->writes.size(), 3u);
  EXPECT_EQ(f.backend->writes[0].front(), 1u);
  EXPECT_EQ(f.backend->writes[1].front(), 11u);
  EXPECT_EQ(f.backend->writes[2], (std::vector<std::uint32_t>{21, 22, 23, 24, 25}));
  EXPECT_EQ(f.stored(25), hash_of(25));
  // Each batch is flushed to the decryptor once all of it is sent, before the first wait for a reply, and
  // the next batch is sent before the current one is stored.
  EXPECT_EQ(f.backend->sends_when_flushed, (std::vector<int>{10, 20, 25}));
  EXPECT_EQ(f.backend->writes_when_flushed, (std::vector<std::size_t>{0, 0, 1}));

  // The next batch failing to arrive still stores the current one, then reports the failure.
  Fixture n;
  n.backend->failing_block_read = 2;
  auto cut = ks::scan_range_step(*n.backend, ScanRange(1, 26, ScanPriority::Historic), std::nullopt, 10);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(n.backend->writes.size(), 1u);
  EXPECT_EQ(n.stored(10), hash_of(10));
  EXPECT_FALSE(n.stored(11));

  // A failure in the last batch keeps the earlier, complete batches.
  Fixture g;
  g.backend->chain[24].unscannable = true;
  auto e = ks::scan_range_step(*g.backend, ScanRange(1, 26, ScanPriority::Historic), std::nullopt, 10);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(g.stored(20), hash_of(20));
  EXPECT_FALSE(g.stored(21));
}

TEST(ScanSteps, ABatchIsReadAndSentInGroupsEachFlushedBeforeTheNextIsRead) {
  constexpr std::uint32_t g = ks::SEND_GROUP_SIZE;
  constexpr std::uint32_t end = 1 + 2 * g + 10;  // one batch: two whole groups and part of a third
  const ScanRange range(1, end, ScanPriority::Historic);
  const std::vector<std::string> logged{"kirrow_core::components::sync::steps: Scanning blocks " + range.text()};
  {
    const kirrow_core::json_rpc::testing::ScopedCapture log;
    Fixture f(end + 5, end + 4);
    auto r = ks::scan_range_step(*f.backend, range, std::nullopt, 1000);
    ASSERT_TRUE(r.ok()) << r.error().message();
    using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(f.backend->read_spans, (Spans{{1, g}, {g + 1, 2 * g}, {2 * g + 1, end - 1}}));
    // Each group goes to the pool before the next one is read.
    EXPECT_EQ(f.backend->sends_when_flushed, (std::vector<int>{int{g}, int{2 * g}, int{2 * g + 10}}));
    EXPECT_EQ(f.backend->reads_when_flushed, (std::vector<int>{1, 2, 3}));
    // Still one write of the whole batch in height order, and one line for it.
    std::vector<std::uint32_t> heights;
    for (std::uint32_t h = 1; h < end; ++h) heights.push_back(h);
    EXPECT_EQ(f.backend->writes, (std::vector<std::vector<std::uint32_t>>{heights}));
    EXPECT_EQ(step_lines(log), logged);
  }
  // Failures come out as if the whole batch had been read before any block was sent: a read failure wins
  // over a gone decryptor, and the batch is logged only once all of it has been read.
  struct Case {
    const char* name;
    std::function<void(Backend&)> arrange;
    ks::SyncError::Kind want;
    int reads;
    bool logged;
  };
  const Case cases[] = {
      {"the second group does not read", [](Backend& b) { b.failing_block_read = 2; }, ks::SyncError::Kind::Chain, 2,
       false},
      {"the decryptor gone at the first send", [](Backend& b) { b.closed_before_sends = true; },
       ks::SyncError::Kind::BatchDecryptorUnavailable, 3, true},
      {"the decryptor gone, then the last group does not read",
       [](Backend& b) {
         b.closed_before_sends = true;
         b.failing_block_read = 3;
       },
       ks::SyncError::Kind::Chain, 3, false},
  };
  for (const auto& c : cases) {
    const kirrow_core::json_rpc::testing::ScopedCapture log;
    Fixture f(end + 5, end + 4);
    c.arrange(*f.backend);
    auto r = ks::scan_range_step(*f.backend, range, std::nullopt, 1000);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.want) << c.name;
    EXPECT_EQ(f.backend->block_reads, c.reads) << c.name;
    EXPECT_TRUE(f.backend->writes.empty()) << c.name;
    EXPECT_FALSE(f.stored(1)) << c.name;
    EXPECT_EQ(step_lines(log), c.logged ? logged : std::vector<std::string>{}) << c.name;
  }
}

TEST(ScanSteps, ReadingBesideTheStoreWorkStoresWhatReadingFirstDoes) {
  // A note received and spent in the second batch, and a stored one spent in the third.
  auto arrange = [](Backend& b) {
    b.wallet_unspent = {7};
    b.chain[11].receives = {42};
    b.chain[15].spends = {42};
    b.chain[25].spends = {7};
  };
  const ScanRange range(1, 38, ScanPriority::Historic);
  Fixture first;
  arrange(*first.backend);
  std::vector<std::string> first_lines;
  {
    const kirrow_core::json_rpc::testing::ScopedCapture log;
    auto r = ks::scan_range_step(*first.backend, range, std::nullopt, 10);
    ASSERT_TRUE(r.ok()) << r.error().message();
    first_lines = step_lines(log);
  }
  BasicFixture<AlongsideBackend> beside;
  arrange(*beside.backend);
  {
    const kirrow_core::json_rpc::testing::ScopedCapture log;
    auto r = ks::scan_range_step(*beside.backend, range, std::nullopt, 10);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, StepOutcome::scanned());
    EXPECT_EQ(step_lines(log), first_lines);
  }
  EXPECT_EQ(beside.backend->writes, first.backend->writes);
  EXPECT_EQ(beside.backend->spends_found, (std::vector<Nf>{42, 7}));
  EXPECT_EQ(beside.backend->spends_found, first.backend->spends_found);
  for (std::uint32_t h = 1; h < 39; ++h) EXPECT_EQ(beside.stored(h), first.stored(h)) << h;
  // The first batch is read by the caller, every later one beside the store work of the one before it.
  const auto& threads = beside.backend->read_threads;
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  for (std::size_t i = 1; i < threads.size(); ++i) EXPECT_NE(threads[i], std::this_thread::get_id()) << i;

  // A later batch that does not read: the batches before it are stored, then the failure is reported.
  BasicFixture<AlongsideBackend> cut;
  cut.backend->failing_block_read = 3;
  auto r = ks::scan_range_step(*cut.backend, range, std::nullopt, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ks::SyncError::Kind::Chain);
  EXPECT_EQ(cut.backend->writes.size(), 2u);
  EXPECT_EQ(cut.stored(20), hash_of(20));
  EXPECT_FALSE(cut.stored(21));
}

TEST(ScanSteps, HeightZeroStartsFromTheEmptyPreGenesisState) {
  Fixture f;
  auto r = ks::scan_range_step(*f.backend, ScanRange(0, 1, ScanPriority::Historic), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(f.backend->writes, (std::vector<std::vector<std::uint32_t>>{{0}}));
  EXPECT_EQ(f.backend->chain_reads, 1);  // the blocks only; no state is asked for below block 0
  EXPECT_EQ(f.stored(0), hash_of(0));
  // The next range follows the stored block 0 from the state after it.
  ASSERT_TRUE(ks::scan_range_step(*f.backend, ScanRange(1, 5, ScanPriority::Historic), std::nullopt).ok());
  EXPECT_EQ(f.stored(4), hash_of(4));

  Fixture b;
  auto one = ks::scan_block_step(*b.backend, b.backend->chain[0], 0, std::nullopt);
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(*one, StepOutcome::scanned());
  EXPECT_EQ(b.stored(0), hash_of(0));
}

TEST(ScanSteps, BlockStepOutcomes) {
  Fixture f(40, 20);
  EXPECT_EQ(*ks::scan_block_step(*f.backend, f.backend->chain[12], 12, 12u), StepOutcome::reached(12));
  EXPECT_EQ(f.backend->chain_reads, 0);
  // A block whose predecessor lies above the view's tip is a caller's mistake.
  auto ahead = ks::scan_block_step(*f.backend, f.backend->chain[25], 25, std::nullopt);
  ASSERT_FALSE(ahead.ok());
  EXPECT_EQ(ahead.error().message(), "Backend(\"Programming error: tried to scan block ahead of the chain view's tip\")");
  const kirrow_core::json_rpc::testing::ScopedCapture log;
  auto fine = ks::scan_block_step(*f.backend, f.backend->chain[11], 11, 12u);
  ASSERT_TRUE(fine.ok()) << fine.error().message();
  EXPECT_EQ(f.stored(11), hash_of(11));
  // The block's hash as the node shows it: byte-reversed.
  EXPECT_EQ(step_lines(log), (std::vector<std::string>{"kirrow_core::components::sync::steps: Scanning block 11 (005a" +
                                                       std::string(58, '0') + "0b)"}));
}

TEST(WalletSyncStore, RewindsAndReadsARealWallet) {
  Fixture f;
  ASSERT_TRUE(ks::scan_range_step(*f.backend, ScanRange(1, 30, ScanPriority::Historic), std::nullopt).ok());
  ASSERT_TRUE(f.store->write_chain_tip(39).ok());
  auto queue = f.store->scan_queue();
  ASSERT_TRUE(queue.ok());
  auto birthday = f.store->wallet_birthday();
  ASSERT_TRUE(birthday.ok());
  EXPECT_FALSE(*birthday);  // no accounts
  auto reached = f.store->require_wallet_block_at(20);
  ASSERT_TRUE(reached.ok()) << reached.error().message();
  EXPECT_EQ(reached->height, 20u);
  EXPECT_EQ(reached->hash, hash_of(20));
  EXPECT_FALSE(f.stored(21));
  const kirrow_chain::WalletChainHistory& history = *f.store;
  auto h = history.read_wallet_block_hash(20);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, hash_of(20));
}

}  // namespace
}  // namespace step_test
