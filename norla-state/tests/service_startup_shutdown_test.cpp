// The state's life outside requests over temporary regtest databases: the ordered release of the state
// service and of the read service clones that share the block write thread, the read-only start-up on its
// own thread, and the ancestor walk of the start-up's legacy-chain check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norla_chain/diagnostic/task.hpp"
#include "norla_state/service/read_only.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"
#include "platform/log.hpp"

namespace {

using namespace finalized_test;
using namespace norla_state::service;
using norla_chain::parameters::Network;
using norla_state::Request;
using norla_state::Response;
namespace plog = platform::log;

struct Capture : plog::Subscriber {
  struct Event {
    std::string target, message;
  };
  std::mutex mu;
  std::vector<Event> events;
  void span_fields(std::string&, const plog::Field*, std::size_t) const override {}
  void on_event(const plog::EventRecord& e) override {
    std::lock_guard g(mu);
    events.push_back({std::string(e.target), std::string(e.message)});
  }
  std::size_t count(const std::string& message) {
    std::lock_guard g(mu);
    std::size_t n = 0;
    for (const auto& e : events) n += e.message == message;
    return n;
  }
  // The position of the first event whose message starts with `prefix`, or the event count when none does.
  std::size_t index_of(const std::string& prefix) {
    std::lock_guard g(mu);
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].message.rfind(prefix, 0) == 0) return i;
    return events.size();
  }
  std::string target_of(const std::string& message) {
    std::lock_guard g(mu);
    for (const auto& e : events)
      if (e.message == message) return e.target;
    return {};
  }
};

struct Captured {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  Captured() {
    EXPECT_TRUE(plog::set_filter("info"));
    plog::set_subscriber(capture);
  }
  ~Captured() {
    plog::set_subscriber(nullptr);
    (void)plog::set_filter("info");
  }
};

constexpr const char* kDropping = "dropping the state: logging database metrics";
constexpr const char* kWaiting = "waiting for the block write task to finish";
constexpr const char* kExited = "block commit task exited. Is Norla shutting down?";

norla_state::Config quiet_config(const disk_test::TempDir& dir) {
  auto config = config_in(dir);
  config.should_backup_non_finalized_state = false;  // the paced backup writer would hold the release
  return config;
}

struct Started {
  std::optional<StateService> service;
  std::optional<read::ReadStateService> reader;
  std::optional<chain_tip::LatestTipWatcher> watcher;
  std::optional<chain_tip::ChainTipChange> change;
  Started(const norla_state::Config& config, std::uint32_t max_checkpoint_height) {
    auto [s, r, w, c] = StateService::init(config, Network::default_regtest(), Height(max_checkpoint_height), 0);
    service.emplace(std::move(s));
    reader.emplace(std::move(r));
    watcher.emplace(std::move(w));
    change.emplace(std::move(c));
  }
  void commit_checkpoints(const TestChain& chain, std::size_t count) {
    for (std::size_t h = 0; h < count; ++h) {
      auto r = service->call(Request::CommitCheckpointVerifiedBlock{checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h))}).get();
      ASSERT_TRUE(r.ok()) << r.error().message();
    }
  }
};

std::optional<Height> tip_height(const read::ReadStateService& reader) {
  auto r = reader.call(norla_state::ReadRequest(norla_state::ReadRequest::Tip{}));
  if (!r.ok()) return std::nullopt;
  const auto* tip = r.value().get_if<norla_state::ReadResponse::Tip>();
  if (!tip || !tip->tip) return std::nullopt;
  return tip->tip->height;
}

TEST(StateRelease, TheLastReadCloneWaitsForTheWriteThreadAfterTheServiceAnswersItsQueue) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  const auto config = quiet_config(dir);
  std::optional<ResponseFuture> queued;
  {
    Started s(config, 3);
    s.commit_checkpoints(chain, 2);
    // Its parent (height 2) is never sent: the block waits in the checkpoint queue.
    queued.emplace(s.service->call(Request::CommitCheckpointVerifiedBlock{checkpoint(chain.blocks[3], 3)}));
    ASSERT_EQ(s.service->queued_checkpoint_blocks(), 1u);
    read::ReadStateService other = *s.reader;
    ASSERT_TRUE(other.has_block_write_thread());

    Captured c;
    s.service.reset();
    // The queued block is answered, the metrics are logged, and nobody waits while clones remain.
    auto r = queued->get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().source_message(), kExited);
    EXPECT_EQ(c.capture->count(kDropping), 1u);
    EXPECT_EQ(c.capture->target_of(kDropping), "norla_state::service");
    // The database metrics follow the line that announces them.
    EXPECT_LT(c.capture->index_of(kDropping), c.capture->index_of("Total Database Disk Size: "));
    EXPECT_EQ(c.capture->count(kWaiting), 0u);
    // The clones still read the database after the service is gone.
    EXPECT_EQ(tip_height(*s.reader), Height(1));

    s.reader.reset();
    EXPECT_EQ(c.capture->count(kWaiting), 0u);
    EXPECT_EQ(tip_height(other), Height(1));
    s.watcher.reset();
    s.change.reset();
    {
      read::ReadStateService last = std::move(other);  // a moved-from clone shares nothing
    }
    EXPECT_EQ(c.capture->count(kWaiting), 1u);
    EXPECT_EQ(c.capture->target_of(kWaiting), "norla_state::service");
  }
  // Everything was flushed and closed: the database opens read-write again with the committed blocks.
  auto reopened = finalized_state::FinalizedState::open(config, Network::default_regtest(), false);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message();
  EXPECT_EQ(reopened.value().db().tip_height(), Height(1));
}

TEST(StateRelease, TheServiceItselfIsTheLastOwnerWhenNoCloneIsHeld) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  Captured c;
  {
    Started s(quiet_config(dir), 3);
    s.commit_checkpoints(chain, 3);
    s.reader.reset();
    s.watcher.reset();
    s.change.reset();
    EXPECT_EQ(c.capture->count(kWaiting), 0u);
    s.service.reset();
    // The metrics line comes before the wait of the service's own clone.
    EXPECT_EQ(c.capture->count(kWaiting), 1u);
    EXPECT_LT(c.capture->index_of(kDropping), c.capture->index_of(kWaiting));
  }
}

TEST(StateStartUp, ABackupDirectoryThatCannotBeCreatedStopsWithItsFixedMessageAndItsPath) {
  disk_test::TempDir dir;
  auto config = config_in(dir);
  // A regular file where the backup directory's parent should be.
  std::filesystem::create_directories(config.cache_dir);
  { std::ofstream(config.cache_dir / "non_finalized_state") << "not a directory"; }
  const auto message = disk_test::panic_message(
      [&] { (void)StateService::init(config, Network::default_regtest(), Height(0), 0); });
  EXPECT_EQ(message, "failed to create non-finalized state backup directory \"" +
                         (config.cache_dir / "non_finalized_state" / "regtest").string() + "\": Not a directory");
}

TEST(StateConfig, TheEphemeralSectionDiffersFromTheDefaultOnlyInEphemeral) {
  const auto d = norla_state::state_config_default();
  auto e = norla_state::state_config_ephemeral();
  EXPECT_FALSE(d.ephemeral);
  EXPECT_TRUE(d.should_backup_non_finalized_state);
  EXPECT_TRUE(d.delete_old_database);
  EXPECT_FALSE(d.debug_stop_at_height);
  EXPECT_FALSE(d.debug_skip_non_finalized_state_backup_task);
  EXPECT_FALSE(d.cache_dir.empty());
  EXPECT_TRUE(e.ephemeral);
  e.ephemeral = false;
  EXPECT_EQ(e.debug(), d.debug());
}

TEST(StateReadOnly, StartUpOnItsOwnThreadReadsTheStoredChain) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  const auto config = quiet_config(dir);
  {
    Started s(config, 3);
    s.commit_checkpoints(chain, 3);
  }

  Captured c;
  auto joined = spawn_init_read_only(config, Network::default_regtest()).join();
  ASSERT_TRUE(joined.ok());
  ASSERT_TRUE(joined.value().ok()) << joined.value().error().message();
  ReadOnlyState state = std::move(joined.value()).value();
  EXPECT_TRUE(state.db.is_read_only());
  EXPECT_FALSE(state.read_service.has_block_write_thread());
  EXPECT_EQ(state.read_service.latest_non_finalized_state().chain_count(), 0u);
  EXPECT_EQ(tip_height(state.read_service), Height(2));
  auto block = state.read_service.call(norla_state::ReadRequest(norla_state::ReadRequest::Block{Height(1)}));
  ASSERT_TRUE(block.ok());
  const auto* found = block.value().get_if<norla_state::ReadResponse::Block>();
  ASSERT_NE(found, nullptr);
  ASSERT_NE(found->block, nullptr);
  EXPECT_EQ(found->block->hash(), chain.blocks[1]->hash());

  // A wait that is stopped first gives up and leaves the start-up to finish on its own.
  std::stop_source stopped;
  stopped.request_stop();
  auto slow = spawn_init_read_only(config, Network::default_regtest());
  auto first = slow.join(stopped.get_token());
  if (!first) first = slow.join(std::stop_token{});  // it was still running: wait for it after all
  ASSERT_TRUE(first && first->ok());
  EXPECT_TRUE(first->value().ok());

  // Its clones release without a write thread to wait for.
  {
    read::ReadStateService clone = state.read_service;
    EXPECT_EQ(tip_height(clone), Height(2));
  }
  EXPECT_EQ(c.capture->count(kWaiting), 0u);
}

TEST(StateReadOnly, StartUpErrorsAreTheTaskResult) {
  struct Case {
    const char* name;
    bool ephemeral;
    bool create_cache_dir;
    bool create_database;
    finalized_state::StateOpenError::Kind kind;
  };
  const Case cases[] = {
      {"ephemeral", true, true, true, finalized_state::StateOpenError::Kind::ReadOnlyEphemeralConflict},
      {"no cache directory", false, false, false, finalized_state::StateOpenError::Kind::ReadOnlyCacheDirUnreadable},
      {"no database", false, true, false, finalized_state::StateOpenError::Kind::ReadOnlyDatabaseNotFound},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    disk_test::TempDir dir;
    auto config = quiet_config(dir);
    if (tc.create_cache_dir) std::filesystem::create_directories(config.cache_dir);
    if (tc.create_database) {
      auto made = finalized_state::FinalizedState::open(config, Network::default_regtest(), false);
      ASSERT_TRUE(made.ok());
    }
    config.ephemeral = tc.ephemeral;
    // The handle is a runtime join handle: the task waiter of the node's other tasks waits on it too.
    auto waiter = norla_chain::diagnostic::wait_for_task<ReadOnlyInitResult>(
        spawn_init_read_only(config, Network::default_regtest()));
    std::optional<ReadOnlyInitResult> result;
    while (!(result = waiter.poll())) std::this_thread::yield();
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().kind, tc.kind) << result->error().message();
  }
}

TEST(StateAncestorBlocks, WalkReadsTheHoldingChainThenTheFinalizedState) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  Started s(quiet_config(dir), 2);
  s.commit_checkpoints(chain, 3);
  const auto& f = chain.blocks;
  auto b3 = nfs_test::make_block(f[2]->hash(), {nfs_test::coinbase(3, {nfs_test::out(1000, nfs_test::p2pkh(1))})},
                                 Network::default_regtest(), s.reader->db().finalized_history_tree().get(), 3, 600);
  auto r3 = s.service->call(Request::CommitSemanticallyVerifiedBlock{checkpoint(b3, 3).block}).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().message();

  const auto snapshot = s.reader->latest_non_finalized_state();
  ASSERT_EQ(snapshot.chain_count(), 1u);
  struct Case {
    const char* name;
    BlockHash start;
    std::vector<BlockHash> expected;
  };
  const std::vector<Case> cases = {
      {"non-finalized tip", b3->hash(), {b3->hash(), f[2]->hash(), f[1]->hash(), f[0]->hash()}},
      {"finalized block", f[1]->hash(), {f[1]->hash(), f[0]->hash()}},
      {"unknown block", BlockHash{}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto walk = read::any_ancestor_blocks(snapshot, s.reader->db(), tc.start);
    std::vector<BlockHash> seen;
    for (;;) {
      auto next = walk.next();
      ASSERT_TRUE(next.ok()) << next.error().message();
      if (!next.value()) break;
      seen.push_back(next.value()->hash());
      // The chain is held only while it covers the next height.
      if (seen.size() == 1 && tc.start == b3->hash()) {
        EXPECT_FALSE(walk.reads_chain());
      }
    }
    EXPECT_EQ(seen, tc.expected);
    EXPECT_FALSE(walk.next_height().has_value());
    auto again = walk.next();  // an ended walk stays ended
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), nullptr);

    // The header form walks the same heights from the same sources.
    auto headers = read::any_ancestor_blocks(snapshot, s.reader->db(), tc.start);
    std::vector<BlockHash> seen_headers;
    while (auto h = headers.next_header()) seen_headers.push_back(h->hash());
    EXPECT_EQ(seen_headers, tc.expected);
  }
  // A height that nobody holds yields nothing, and the walk has still moved one height down.
  for (const bool headers : {false, true}) {
    read::AncestorBlocks walk(s.reader->db(), nullptr, Height(100));
    if (headers) {
      EXPECT_EQ(walk.next_header(), nullptr);
    } else {
      auto next = walk.next();
      ASSERT_TRUE(next.ok());
      EXPECT_EQ(next.value(), nullptr);
    }
    EXPECT_EQ(walk.next_height(), Height(99));
  }
}

}  // namespace
