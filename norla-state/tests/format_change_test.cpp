// Format changes and the format change task: new, current, older and newer databases, the spending index
// pass, the validity checks and cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/state_service.hpp"
#include "platform/hex.hpp"
#include "platform/test_support/log_capture.hpp"

namespace {

using namespace finalized_test;
namespace up = fs::disk_format::upgrade;
using fs::FinalizedState;
using norla_chain::parameters::Network;
using platform::SemVer;

// Both commit paths here, commit_chain and the hand-made block 4, pass this same source text to
// commit_finalized_block.
constexpr const char* kFormatCommitSource = "commit checkpoint-verified request";

// Throws on failure because gtest's ASSERT macros need a function returning void, while this one
// has to hand the state back. Opening also starts the format change task on its own thread, so
// callers that read or rewrite the version file call wait_for_task first.
FinalizedState open_format_state(const norla_state::Config& config) {
  auto s = FinalizedState::open(config, Network::default_regtest(), false);
  if (!s.ok()) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// Waits for the task's thread to end on its own (never a timing assertion: a hang fails by the suite's
// time-out, not here).
void wait_for_task(const fs::FinalizedDatabase& db) {
  // A fatal assertion returns from this helper alone, and the calling test goes on. The loop ends
  // for a task that panicked as well as for one that succeeded, so callers that need success also
  // call propagate_task_panic. With a periodic check interval set, the task keeps running until it
  // is cancelled and this loop would not return.
  ASSERT_NE(db.format_change_task(), nullptr);
  while (!db.format_change_task()->is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Gives "none" both for a missing version and for a failed read; the failed read is also recorded
// as a test failure, so the two can be told apart in the output.
std::string disk_version(const fs::FinalizedDatabase& db) {
  auto v = fs::read_database_format_version(db.db());
  EXPECT_TRUE(v.ok());
  return v.ok() && *v ? (*v)->to_string() : "none";
}

// Rewrites just the recorded version and leaves the data as it is. The next open compares this
// version with the running one and picks the change from it, which is how the tests below imitate
// databases of other releases. The current task has to be finished first, or it could write its
// own version over this one.
void set_disk_version(const fs::FinalizedDatabase& db, const char* text) {
  ASSERT_TRUE(fs::write_database_format_version(db.db(), SemVer::parse(text).value()).ok());
}

// Commits the blocks in order, with the index in the chain as the height. The note commitment
// trees returned by one commit are handed to the next; the genesis commit has none to pass and
// gets nullopt. The first failed commit ends the helper, since later blocks build on it.
void commit_chain(FinalizedState& state, const TestChain& chain) {
  std::optional<fs::NoteCommitmentTrees> trees;
  for (std::size_t h = 0; h < chain.blocks.size(); ++h) {
    auto r = state.commit_finalized_block(checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h)), trees, kFormatCommitSource);
    ASSERT_TRUE(r.ok()) << r.error().message;
    trees = r->second;
  }
}

// A state holding the whole test chain, with its format change task finished.
FinalizedState open_committed_state(const norla_state::Config& config) {
  // The wait comes after the commits, so the task may still be running while blocks are written.
  // Once this returns, tests can damage the database without racing the task.
  auto state = open_format_state(config);
  commit_chain(state, TestChain::build());
  wait_for_task(state.db());
  return state;
}

// Checks the decision alone, with no database: open_format_change takes the running version and
// the optional version on disk.
TEST(FormatChangeTest, DecidesTheChange) {
  using K = up::FormatChange::Kind;
  // The cases follow semantic version precedence. Build tags don't count, so "29.0.0+other" is
  // current; a pre-release sorts below its release, so "29.0.0-rc.1" still needs an upgrade;
  // 29.0.1 is higher than the running 29.0.0, so it is a downgrade.
  const SemVer running = SemVer::parse("29.0.0+indexer").value();
  const struct {
    std::optional<const char*> disk;
    K kind;
  } cases[] = {{std::nullopt, K::NewDatabase}, {"28.0.0", K::Upgrade},   {"29.0.0", K::OpenCurrent},
               {"29.0.0+other", K::OpenCurrent}, {"29.0.1", K::Downgrade}, {"29.0.0-rc.1", K::Upgrade}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk.value_or("none"));
    std::optional<SemVer> disk;
    if (c.disk) disk = SemVer::parse(*c.disk).value();
    EXPECT_EQ(up::open_format_change(running, disk).kind, c.kind);
  }
  // Steps above a bound, in table order; the major steps name the restorable majors.
  std::vector<std::string> above_26;
  // The bound is exclusive: the 26.0.0 step exists, as the list of majors below shows, but is not
  // returned for a bound of 26.0.0.
  for (const auto& s : up::format_upgrade_steps(SemVer(26, 0, 0))) above_26.push_back(s->version().to_string());
  EXPECT_EQ(above_26, (std::vector<std::string>{"27.0.0", "28.0.0", "29.0.0"}));
  std::vector<std::uint64_t> majors;
  for (const auto& s : up::format_upgrade_steps())
    if (s->is_major_version_step()) majors.push_back(s->version().major);
  EXPECT_EQ(majors, (std::vector<std::uint64_t>{26, 27, 28, 29}));
}

// Reopens one directory four times, starting from no version, 25.0.0, 28.0.0 and 29.1.0 in turn,
// and expects the running version each time. Each block scope closes its state before the next
// open, so the version set at the end of one scope is what the next one finds.
TEST(FormatChangeTest, NewDatabaseIsStampedAndOldVersionsMoveForward) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  const TestChain chain = TestChain::build();
  {
    auto state = open_format_state(config);
    wait_for_task(state.db());
    EXPECT_EQ(disk_version(state.db()), "29.0.0+indexer");
    // An older empty database is marked upgraded at once.
    set_disk_version(state.db(), "25.0.0");
  }
  {
    auto state = open_format_state(config);
    wait_for_task(state.db());
    EXPECT_EQ(disk_version(state.db()), "29.0.0+indexer");
    // Commits depend on this flag: until it is set, balance changes are written as merge operands,
    // which AFailedDataMigrationStopsTheTaskAndCommitsMergeBalances exercises.
    EXPECT_TRUE(state.db().db().format_upgrades_finished());
    commit_chain(state, chain);
    // With a chain, 28.0.0 needs only the step that changes no data, then the index pass adds the build tag.
    set_disk_version(state.db(), "28.0.0");
  }
  {
    auto state = open_format_state(config);
    wait_for_task(state.db());
    EXPECT_EQ(disk_version(state.db()), "29.0.0+indexer");
    // A newer database is marked with the running (older) version.
    set_disk_version(state.db(), "29.1.0");
  }
  {
    auto state = open_format_state(config);
    wait_for_task(state.db());
    EXPECT_EQ(disk_version(state.db()), "29.0.0+indexer");
    // Marking the database with the older version leaves its blocks in place: four were committed,
    // at heights 0 to 3.
    EXPECT_EQ(state.db().tip_height(), Height(3));
  }
}

// Empties the spending index of a finished database, reopens it and expects the task to rebuild
// the entries from the stored blocks.
TEST(FormatChangeTest, SpendingIndexIsRefilledOnOpen) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  const TestChain chain = TestChain::build();
  // The first output of the coinbase in block 1. The test chain spends it in transaction 1 of
  // block 2, and the second output of the same coinbase in transaction 1 of block 3.
  const fs::OutputLocation spent{{Height(1), fs::TransactionIndex(0)}, 0};
  const auto cb1 = chain.blocks[1]->transactions[0]->hash();
  {
    auto state = open_format_state(config);
    commit_chain(state, chain);
    wait_for_task(state.db());
    // Blocks of an older release carried no spending index.
    fs::StateWriteBatch batch;
    // The range starts at the empty key, which sorts before every other key, and ends at nine 0xFF
    // bytes, which sort above the entries of this short chain. The lookup after the batch confirms
    // that the entry is gone.
    batch.delete_range_raw(fs::expect_column_family(state.db().db(), "tx_loc_by_spent_out_loc"), std::vector<std::uint8_t>{},
                           std::vector<std::uint8_t>(9, 0xFF));
    ASSERT_TRUE(state.db().db().apply_batch(std::move(batch)).ok());
    EXPECT_FALSE(state.db().spending_tx_location(spent));
    // Without the build tag the version still counts as current, so no upgrade step is due on the
    // next open. The refill therefore has to come from the index pass, which also puts the
    // "+indexer" tag back.
    set_disk_version(state.db(), "29.0.0");
  }
  auto state = open_format_state(config);
  wait_for_task(state.db());
  EXPECT_EQ(state.db().spending_tx_location(spent), (fs::TransactionLocation{Height(2), fs::TransactionIndex(1)}));
  EXPECT_EQ(state.db().spending_tx_location(fs::OutputLocation{{Height(1), fs::TransactionIndex(0)}, 1}),
            (fs::TransactionLocation{Height(3), fs::TransactionIndex(1)}));
  EXPECT_EQ(disk_version(state.db()), "29.0.0+indexer");
  // A second pass finds every height done and writes nothing new.
  auto [sender, receiver] = up::CancelChannel::create();
  // The sender has to stay in scope during this loop: once it is destroyed, the receiver reports a
  // stop request, and a height still to be indexed would then fail.
  for (std::uint32_t h = 0; h <= 3; ++h)
    EXPECT_TRUE(up::track_tx_locs_by_spends::index_spending_locations_at(state.db(), receiver, Height(h)).ok());
  (void)cb1;
}

// The whole test chain at format 25.0.0, with a damaged Velmont tree at height 3 that claims a completed
// subtree its block cannot have finished: the upgrade's subtree pass panics on it.
void damage_velmont_tree_for_upgrade(const norla_state::Config& config) {
  // The state is local, so the database is closed when the helper returns. The panic does not
  // happen here but in the task of the caller's next open, which starts from 25.0.0.
  auto state = open_format_state(config);
  commit_chain(state, TestChain::build());
  wait_for_task(state.db());
  set_disk_version(state.db(), "25.0.0");
  // Positions count from zero, so 0 to 65535 fill the first 2^16 leaves and 65540 is the fifth
  // leaf after them. The frontier needs one ommer per set bit of the position: 65540 is 2^16 +
  // 2^2, so two. A different number would make from_parts fail.
  const incrementalmerkletree::Position pos(65536 + 4);
  std::vector<fs::VelmontNode> ommers(pos.past_ommer_count(), fs::VelmontNode::empty_leaf());
  fs::VelmontTree tree(fs::VelmontTree::Frontier::from_parts(pos, fs::VelmontNode::empty_leaf(), ommers).value());
  (void)tree.root();
  fs::StateWriteBatch batch;
  batch.put(fs::expect_column_family(state.db().db(), "velmont_note_commitment_tree"), Height(3), tree);
  ASSERT_TRUE(state.db().db().apply_batch(std::move(batch)).ok());
}

TEST(FormatChangeTest, TheStateServiceReadinessRaisesTheTaskPanic) {
  disk_test::TempDir dir;
  auto config = config_in(dir);
  config.should_backup_non_finalized_state = false;
  damage_velmont_tree_for_upgrade(config);
  // init succeeds although the database cannot be upgraded, because the upgrade runs in the task's
  // thread and its panic is kept there until somebody asks for it.
  auto [service, read, watcher, change] =
      norla_state::service::StateService::init(config, Network::default_regtest(), Height(3), 0);
  wait_for_task(service.read_service().db());
  // Before any request reaches the service, not only at the next read.
  const char* const panic =
      "previous block must have a partial subtree:\nprevious subtree:\nheight: 0\ncurrent subtree:\nheight: 3";
  // Raising the panic here does not use it up: propagate_task_panic below still finds the same
  // text. The heights in the text are those of stored trees, and the tree is stored only where it
  // changes, so height 3 is compared with height 0.
  EXPECT_PANIC_WITH(service.poll_ready(), panic);
  // Shutdown takes the panic out of the task, as the node's does.
  EXPECT_PANIC_WITH(service.read_service().db().format_change_task()->propagate_task_panic(), panic);
}

TEST(FormatChangeTest, AFailedDataMigrationStopsTheTaskAndCommitsMergeBalances) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  damage_velmont_tree_for_upgrade(config);
  // Opening does not report the failed upgrade; the state stays usable for reads and commits, and
  // the second half of the test relies on that.
  auto state = open_format_state(config);
  wait_for_task(state.db());
  {
    // The read service's next request raises the task's panic, long before the database is shut down,
    // and so does every later one: a caller that answers it as an error does not hide it.
    auto [publish, receiver] = norla_state::service::watch_channel(
        norla_state::service::non_finalized_state::NonFinalizedState(Network::default_regtest()));
    const norla_state::service::read::ReadStateService read(state.db(), std::move(receiver));
    // Two rounds show that a request raises the panic without taking it out of the task. Were it
    // taken, the second round would pass quietly and the check after this block would fail as
    // well.
    for (int i = 0; i < 2; ++i)
      EXPECT_PANIC_WITH((void)read.call(norla_state::ReadRequest::Tip{}),
                        "previous block must have a partial subtree:\nprevious subtree:\nheight: 0\ncurrent subtree:\nheight: 3");
  }
  EXPECT_PANIC_WITH(state.db().format_change_task()->propagate_task_panic(),
                    "previous block must have a partial subtree:\nprevious subtree:\nheight: 0\ncurrent subtree:\nheight: 3");
  EXPECT_EQ(disk_version(state.db()), "25.1.1") << "the deduplication ran and was recorded; the next step was not";

  // Until the upgrades finish, commits write balance changes as merge operands over the stored records.
  ASSERT_FALSE(state.db().db().format_upgrades_finished());
  const TestChain chain = TestChain::build();
  // Output 0 of this transaction is the first one ever paid to address 4, and block 4 spends it.
  const auto v5 = chain.blocks[3]->transactions[1]->hash();
  // Block 4 spends that output and pays 15'000 back to address 4 and 20'000 to address 1. The
  // coinbase output has value 0 and a one-byte script, so it changes neither of the two balances
  // checked.
  auto b4 = make_block(chain.blocks[3]->hash(), {coinbase(4, {out(0, {0x51})}),
                                                 transfer({spend(v5, 0)}, {out(15'000, p2pkh(4)), out(20'000, p2pkh(1))})},
                       chain.histories[3].get());
  auto r = state.commit_finalized_block(checkpoint(b4, 4), std::nullopt, kFormatCommitSource);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // A spend lowers the balance but not the received total. Address 4 had received 40'000 before,
  // so 15'000 more gives 55'000, while the spend leaves only the new 15'000 as balance. Address 1
  // gains 20'000 on both sides: 39'000 to 59'000, and 139'000 to 159'000.
  const struct {
    std::uint8_t tag;
    std::int64_t balance;
    std::uint64_t received;
  } expected[] = {{4, 15'000, 55'000}, {1, 59'000, 159'000}};
  for (const auto& e : expected) {
    auto rec = state.db().address_balance_record(address(e.tag));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->balance.value(), e.balance);
    EXPECT_EQ(rec->received, e.received);
  }
  // This location names the very output that block 4 has just spent, so merging must keep the
  // stored location even when a newer output arrives in the same block.
  EXPECT_EQ(state.db().address_balance_record(address(4))->location,
            (fs::OutputLocation{{Height(3), fs::TransactionIndex(1)}, 0}))
      << "the first location never changes";
}

// Saves the correct block infos and balance records, strips the database down to an older layout,
// and expects the upgrade on reopening to rebuild the same values from the blocks.
TEST(FormatChangeTest, UpgradeStepsRebuildOlderData) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  const TestChain chain = TestChain::build();
  std::vector<fs::BlockInfo> infos;
  std::vector<fs::AddressBalanceRecord> records;
  {
    auto state = open_format_state(config);
    commit_chain(state, chain);
    wait_for_task(state.db());
    const auto& db = state.db();
    for (std::uint32_t h = 0; h < chain.blocks.size(); ++h) infos.push_back(*db.block_info_at(Height(h)));
    // A database of format 26: no block info, no received totals, no Harvenel state; and a Velmont tree
    // stored again at a height whose block did not change it.
    fs::StateWriteBatch batch;
    const auto& sdb = db.db();
    // Heights are stored as 3-byte keys, so four 0xFF bytes sort above any of them and the range
    // covers the whole family.
    batch.delete_range_raw(fs::expect_column_family(sdb, "block_info"), std::vector<std::uint8_t>{},
                           std::vector<std::uint8_t>(4, 0xFF));
    // The intact record is saved before its received total is cleared. The saved order is the tag
    // order, and the comparison at the end walks the tags in the same order.
    for (std::uint8_t tag : {1, 2, 3, 4}) {
      auto r = *db.address_balance_record(address(tag));
      records.push_back(r);
      r.received = 0;
      batch.put(fs::expect_column_family(sdb, fs::kBalanceByTransparentAddr), address(tag), r);
    }
    // One bound serves both families: 33 bytes of 0xFF sort above 3-byte height keys and 32-byte
    // keys alike.
    for (const char* family : {"harvenel_note_commitment_tree", "harvenel_anchors"})
      batch.delete_range_raw(fs::expect_column_family(sdb, family), std::vector<std::uint8_t>{},
                             std::vector<std::uint8_t>(33, 0xFF));
    // A tree is stored only at heights where it changed, and a read at another height returns the
    // nearest one below. Reading height 1 thus yields the tree of height 0, and storing it at 2
    // makes the duplicate reported below as "height: 2, previous height: 0".
    batch.put(fs::expect_column_family(sdb, "velmont_note_commitment_tree"), Height(2), *db.velmont_tree_at_height(Height(1)));
    ASSERT_TRUE(sdb.apply_batch(std::move(batch)).ok());
    // Both validations see the damage.
    EXPECT_EQ(up::add_harvenel_tree_step()->validate(db, up::CancelChannel::create().second).value(),
              "missing Harvenel note commitment tree for the genesis height");
    EXPECT_THAT(up::deduplicate_trees_step()->validate(db, up::CancelChannel::create().second).value().value_or(""),
                testing::StartsWith("found duplicate velmont trees after running de-duplicate tree upgrade:height: 2, previous height: 0"));
    // Start after the format 25 steps, which have their own suites.
    set_disk_version(db, "26.0.0");
    // The deduplication itself, run directly.
    auto [s, r] = up::CancelChannel::create();
    // The deduplication is recorded as 25.1.1, so a database marked 26.0.0 skips it when reopened.
    // The test has to run it here, or the duplicate would remain.
    ASSERT_TRUE(up::deduplicate_trees_step()->run(Height(3), db, r).ok());
    EXPECT_FALSE(up::deduplicate_trees_step()->validate(db, r).value());
    // With the entry at height 2 deleted, the read falls back to the tree stored at height 0,
    // which is still empty.
    EXPECT_EQ(db.velmont_tree_at_height(Height(2))->size(), 0u);
  }
  auto state = open_format_state(config);
  wait_for_task(state.db());
  // Raises a failed upgrade with its own message before the comparisons below, which would
  // otherwise fail with less telling differences.
  state.db().format_change_task()->propagate_task_panic();
  const auto& db = state.db();
  EXPECT_EQ(disk_version(db), "29.0.0+indexer");
  for (std::uint32_t h = 0; h < chain.blocks.size(); ++h) EXPECT_EQ(*db.block_info_at(Height(h)), infos[h]) << h;
  std::size_t i = 0;
  for (std::uint8_t tag : {1, 2, 3, 4}) EXPECT_EQ(*db.address_balance_record(address(tag)), records[i++]) << int(tag);
  EXPECT_TRUE(up::harvenel_tree_stored(db));
  EXPECT_TRUE(db.harvenel_tree_at_height(Height(0))->cached_root()) << "the backfilled tree is stored with its root";
  EXPECT_TRUE(db.harvenel_anchor_exists(db.harvenel_tip_tree()->root().b));
}

// The validation goes through both pools and logs each finding, but returns a single text, so the
// log is the place where an earlier finding can still be seen.
TEST(FormatChangeTest, DuplicateTreesOfBothPoolsAreLoggedAndTheLastIsReported) {
  disk_test::TempDir dir;
  auto state = open_committed_state(config_in(dir));
  const auto& db = state.db();
  const auto& sdb = db.db();
  // Each pool's tree stored again at height 2 although the block did not change it.
  fs::StateWriteBatch batch;
  batch.put(fs::expect_column_family(sdb, "velmont_note_commitment_tree"), Height(2), *db.velmont_tree_at_height(Height(1)));
  batch.put(fs::expect_column_family(sdb, "tesmara_note_commitment_tree"), Height(2), *db.tesmara_tree_at_height(Height(1)));
  ASSERT_TRUE(sdb.apply_batch(std::move(batch)).ok());

  // Installed after the database is ready. Other events may still arrive, which is why the loop
  // below filters by level and target.
  const auto capture = platform::test_support::LogCapture::install();
  auto [sender, receiver] = up::CancelChannel::create();
  const auto found = up::deduplicate_trees_step()->validate(db, receiver);
  ASSERT_TRUE(found.ok());
  EXPECT_THAT(found->value_or(""),
              testing::StartsWith("found duplicate tesmara trees after running de-duplicate tree upgrade:height: 2"))
      << "the Tesmara finding, made last, replaces the Velmont one";
  std::vector<std::string> logged;
  for (const auto& e : capture->events())
    if (e.level == platform::log::Level::Error &&
        e.target == "norla_state::service::finalized_state::disk_format::upgrade::prune_trees") {
      ASSERT_EQ(e.fields.size(), 1u);
      EXPECT_EQ(e.fields[0].first, "result");
      logged.push_back(e.fields[0].second);
    }
  ASSERT_EQ(logged.size(), 2u) << "one event per duplicate";
  EXPECT_THAT(logged[0], testing::StartsWith("Err(\"found duplicate velmont trees"));
  // found is unwrapped twice: first the result, which fails on cancellation, then the optional
  // finding. The log holds the same text inside Err("...").
  EXPECT_EQ(logged[1], "Err(\"" + **found + "\")");
  platform::log::set_subscriber(nullptr);

  // Removes both duplicates, so the database is valid again when the state closes and its checks
  // run.
  ASSERT_TRUE(up::deduplicate_trees_step()->run(Height(3), db, receiver).ok());
  EXPECT_FALSE(up::deduplicate_trees_step()->validate(db, receiver).value());
}

// Moves the two single trees back to the older height keys, then expects the upgrade to bring them
// to the empty key with unchanged roots.
TEST(FormatChangeTest, TreeKeysMoveToTheEmptyKey) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  std::optional<std::array<std::uint8_t, 32>> history_root;
  std::array<std::uint8_t, 32> mulvec_root{};
  {
    auto state = open_format_state(config);
    commit_chain(state, TestChain::build());
    wait_for_task(state.db());
    const auto& db = state.db();
    const auto& sdb = db.db();
    // These checks return an optional text: an empty one means that nothing was found, so
    // EXPECT_FALSE stands for a passing check.
    EXPECT_FALSE(up::genesis_roots_quick_check(db));
    // The roots are kept as the measure of success: the keys change during the upgrade, but the
    // trees under them must not.
    history_root = db.finalized_history_tree()->root();
    ASSERT_TRUE(history_root) << "the regtest chain has a history tree from height 1";
    mulvec_root = db.mulvec_tip_tree()->root();
    // The older layout: both single trees under the 3-byte key of the tip height.
    auto mulvec = sdb.get<platform::Unit, fs::Bytes>(fs::expect_column_family(sdb, "mulvec_note_commitment_tree"), platform::Unit{});
    // Unit stands for the empty key. Reading the value as plain bytes lets the entry be moved to
    // another key exactly as stored, without decoding it.
    auto history = sdb.get<platform::Unit, fs::Bytes>(fs::expect_column_family(sdb, "history_tree"), platform::Unit{});
    ASSERT_TRUE(mulvec);
    fs::StateWriteBatch batch;
    batch.delete_raw(fs::expect_column_family(sdb, "mulvec_note_commitment_tree"), std::vector<std::uint8_t>{});
    batch.put(fs::expect_column_family(sdb, "mulvec_note_commitment_tree"), Height(3), *mulvec);
    // The history tree is put under two heights, 2 and 3, so the upgrade has to leave one entry
    // where it finds several; any leftover would be reported as a duplicate by the quick checks.
    if (history) {
      batch.delete_raw(fs::expect_column_family(sdb, "history_tree"), std::vector<std::uint8_t>{});
      batch.put(fs::expect_column_family(sdb, "history_tree"), Height(2), *history);
      batch.put(fs::expect_column_family(sdb, "history_tree"), Height(3), *history);
    }
    ASSERT_TRUE(sdb.apply_batch(std::move(batch)).ok());
    EXPECT_TRUE(up::format_validity_checks_quick(db)) << "the old layout is not the current format";
    EXPECT_EQ(db.mulvec_tip_tree()->root(), mulvec_root) << "reads fall back to the height-keyed entry";
    // Low enough that the tree keys step is still due on the next open, and above 25.1.1, so the
    // deduplication is not repeated.
    set_disk_version(db, "25.2.2");
  }
  auto state = open_format_state(config);
  wait_for_task(state.db());
  state.db().format_change_task()->propagate_task_panic();
  const auto& db = state.db();
  EXPECT_EQ(disk_version(db), "29.0.0+indexer");
  EXPECT_FALSE(up::format_validity_checks_quick(db));
  EXPECT_FALSE(up::genesis_roots_quick_check(db));
  EXPECT_EQ(db.mulvec_tip_tree()->root(), mulvec_root);
  EXPECT_EQ(db.finalized_history_tree()->root(), history_root);
}

// A step may be recorded only if it is newer than the version on disk and not newer than the
// running one. Each refused call must leave the version file alone, since the next call starts
// from it.
TEST(FormatChangeTest, RecordingChecksTheOrderOfVersions) {
  disk_test::TempDir dir;
  auto state = open_format_state(config_in(dir));
  wait_for_task(state.db());
  const auto& db = state.db();
  set_disk_version(db, "27.0.0");
  EXPECT_PANIC_WITH(up::record_format_upgrade(db, SemVer(27, 0, 0)),
                    "can't upgrade a database that has already been upgraded, or is newer:\ndisk: 27.0.0\nupgrade: 27.0.0");
  EXPECT_PANIC_WITH(up::record_format_upgrade(db, SemVer(30, 0, 0)),
                    "can't upgrade to a newer version than the running Norla version:");
  // The valid case: 28.0.0 lies above the 27.0.0 on disk and below the running 29.0.0, so it is
  // written.
  up::record_format_upgrade(db, SemVer(28, 0, 0));
  EXPECT_EQ(disk_version(db), "28.0.0");
  set_disk_version(db, "29.0.0+indexer");
  // The step is no newer than the disk version here either, as in the first case, but the
  // comparison of disk and running version is reported first, hence the different text.
  EXPECT_PANIC_WITH(up::record_format_upgrade(db, SemVer(29, 0, 0)),
                    "can't upgrade a database that is being opened by an older or the same Norla version:");
}

// Follows one planted finding through the nested checks: the key format check, the quick list, the
// step's own validation and the detailed list. Each list quotes the texts of the level below.
TEST(FormatChangeTest, QuickChecksReportEveryResult) {
  disk_test::TempDir dir;
  auto state = open_committed_state(config_in(dir));
  const auto& db = state.db();
  const auto& sdb = db.db();
  EXPECT_FALSE(up::format_validity_checks_quick(db));
  EXPECT_FALSE(up::tree_key_format_check(db));
  // A height-keyed copy of the history tree left by an older release.
  const auto history_cf = fs::expect_column_family(sdb, "history_tree");
  auto history = sdb.get<platform::Unit, fs::Bytes>(history_cf, platform::Unit{});
  ASSERT_TRUE(history);
  fs::StateWriteBatch batch;
  // The three bytes are height 1, high byte first. The value is a copy of the current entry, so
  // both trees in the message have the same root.
  batch.put_raw(history_cf, std::vector<std::uint8_t>{0, 0, 1}, *history);
  ASSERT_TRUE(sdb.apply_batch(std::move(batch)).ok());

  // Both findings are made; the duplicate, found last, is the result.
  const auto root = db.finalized_history_tree()->root();
  ASSERT_TRUE(root);
  const std::string tree = "Some(" + norla_chain::history_tree::chain_history_root_debug(*root) + ")";
  // Entries are visited in key order. The empty key sorts first and becomes the previous one,
  // printed as nothing after "prev key: ", while 000001 is the entry reported.
  const std::string duplicate = "found duplicate history trees after running key format upgrade\nkey: 000001, tree: " +
                                tree + "\nprev key: , prev_tree: " + tree + "\n";
  EXPECT_EQ(up::tree_key_format_check(db), std::optional<std::string>(duplicate));
  // In the result lists the text shows in its debug form: quotes and line breaks escaped, once per level.
  const std::string hex = platform::hex_encode_reversed(*root);
  // The C++ literal \\\" yields a backslash and a quote in the text, which is how a quote looks
  // after one round of escaping.
  const std::string tree_debug = "Some(ChainHistoryMmrRootHash(\\\"" + hex + "\\\"))";
  const std::string duplicate_debug = "found duplicate history trees after running key format upgrade\\nkey: 000001, tree: " +
                                      tree_debug + "\\nprev key: , prev_tree: " + tree_debug + "\\n";
  auto r = up::format_validity_checks_quick(db);
  ASSERT_TRUE(r);
  // The key format check is the last of the four quick checks; the other three pass, as the copied
  // tree is intact apart from its key.
  EXPECT_EQ(*r, "invalid quick check: [Ok(()), Ok(()), Ok(()), Err(\"" + duplicate_debug + "\")]");
  auto [sender, receiver] = up::CancelChannel::create();
  auto step = up::tree_keys_and_caches_step()->validate(db, receiver);
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(*step, std::optional<std::string>("[Ok(()), Err(\"" + duplicate_debug + "\")]"));
  auto detailed = up::format_validity_checks_detailed(db, receiver);
  ASSERT_TRUE(detailed.ok());
  ASSERT_TRUE(*detailed);
  EXPECT_THAT(**detailed, testing::StartsWith("invalid detailed check: [Err(\"invalid quick check"));
  // Each level escapes the text again, so the line break turns into \n in the quick list and \\n
  // in the detailed one, and no real line break is left.
  EXPECT_EQ((**detailed).find('\n'), std::string::npos) << **detailed;
  // The tree keys step's own validation shows its two results, escaped once more inside the set's list.
  EXPECT_THAT(**detailed, testing::HasSubstr("Err(\"[Ok(()), Err(\\\"found duplicate history trees after running key "
                                             "format upgrade\\\\nkey: 000001"));
  // Repaired, so that the check at shutdown passes.
  fs::StateWriteBatch repair;
  repair.delete_raw(history_cf, std::vector<std::uint8_t>{0, 0, 1});
  ASSERT_TRUE(sdb.apply_batch(std::move(repair)).ok());
  EXPECT_FALSE(up::format_validity_checks_quick(db));
}

// Shows the difference in reach: the quick check looks at the genesis trees, while the detailed
// one reads the trees above genesis too.
TEST(FormatChangeTest, DetailedCheckFindsTreesWithoutCachedRoots) {
  disk_test::TempDir dir;
  auto state = open_committed_state(config_in(dir));
  const auto& db = state.db();
  const auto& sdb = db.db();
  auto [sender, receiver] = up::CancelChannel::create();
  auto clean = up::genesis_roots_detailed_check(db, receiver);
  ASSERT_TRUE(clean.ok());
  EXPECT_FALSE(*clean);

  // The newest Velmont tree, stored without its cached root (the last 33 bytes: present tag and root).
  const auto velmont_cf = fs::expect_column_family(sdb, "velmont_note_commitment_tree");
  std::optional<std::pair<Height, fs::Bytes>> last;
  // Iteration follows the keys, so the last assignment leaves the entry with the greatest height.
  for (auto&& kv : sdb.iterate_range<Height, fs::Bytes>(velmont_cf, fs::KeyRange::all())) last = std::move(kv);
  ASSERT_TRUE(last);
  ASSERT_GT(last->first.value, 0u) << "the chain adds a Velmont note above genesis";
  const fs::Bytes original = last->second;
  ASSERT_GT(original.size(), 33u);
  // The tag must be 1, meaning that a root is present; otherwise cutting the end off would remove
  // tree data instead of a cached root.
  ASSERT_EQ(original[original.size() - 33], 1u);
  // Cuts off the tag and the 32-byte root and appends a single 0 tag for "no root", so the entry
  // stays readable and is 32 bytes shorter.
  fs::Bytes stripped(original.begin(), original.end() - 33);
  stripped.push_back(0);
  fs::StateWriteBatch batch;
  batch.put(velmont_cf, last->first, stripped);
  ASSERT_TRUE(sdb.apply_batch(std::move(batch)).ok());

  EXPECT_FALSE(up::genesis_roots_quick_check(db)) << "the genesis trees still carry their roots";
  auto found = up::genesis_roots_detailed_check(db, receiver);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::optional<std::string>("found un-cached velmont tree root after running genesis tree root fix " +
                                               last->first.debug()));
  // Puts the saved bytes back, so the checks made when the state closes find the root again.
  fs::StateWriteBatch repair;
  repair.put(velmont_cf, last->first, original);
  ASSERT_TRUE(sdb.apply_batch(std::move(repair)).ok());
}

// An exception that leaves a destructor during unwinding ends the program through std::terminate.
// The closing checks must therefore log their panic here and let the first error reach its
// handler.
TEST(FormatChangeTest, APanicOfTheClosingChecksWhileAnErrorUnwindsIsLoggedAndTheErrorGoesOn) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  const auto capture = platform::test_support::LogCapture::install();
  // Declared outside the try block because the state is already destroyed when the logged path is
  // compared.
  std::string path;
  try {
    auto state = open_format_state(config);
    wait_for_task(state.db());
    path = state.db().db().path().string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // read on the next line already sees the broken text.
    std::ofstream(state.db().db().path() / fs::kVersionFileName, std::ios::trunc) << "not a version";
    ASSERT_FALSE(fs::read_database_format_version(state.db().db()).ok());
    // The last clone goes while this error unwinds; its closing checks find the broken version file.
    throw std::runtime_error("start-up refused");
  } catch (const std::runtime_error& e) {
    // The original error arrives unchanged; a panic from the closing checks would have replaced it
    // or ended the program.
    EXPECT_STREQ(e.what(), "start-up refused");
  }
  std::vector<platform::test_support::LogCapture::Event> logged;
  for (const auto& e : capture->events())
    if (e.level == platform::log::Level::Error && e.target == std::string(fs::kFinalizedStateTarget) &&
        e.message.starts_with("unexpected invalid or unreadable database version file"))
      logged.push_back(e);
  platform::log::set_subscriber(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_EQ(logged[0].fields.size(), 1u);
  EXPECT_EQ(logged[0].fields[0], (std::pair<std::string, std::string>("path", path)));
}

// Covers the channel by itself, then a whole format change under a stop request, then the indexing
// of a single height with and without one.
TEST(FormatChangeTest, Cancellation) {
  // The channel: nothing yet, a time-out passes, then a dropped sender is a stop request.
  {
    auto [sender, receiver] = up::CancelChannel::create();
    EXPECT_FALSE(receiver.stop_requested());
    // A time-out returns false, so a caller can use the wait as an interruptible pause between
    // rounds of work.
    EXPECT_FALSE(receiver.wait_for_stop(std::chrono::milliseconds(1)));
    { auto gone = std::move(sender); }
    EXPECT_TRUE(receiver.stop_requested());
    // Returns at once because the stop request is already there; the hour is just an upper limit.
    EXPECT_TRUE(receiver.wait_for_stop(std::chrono::hours(1)));
  }
  disk_test::TempDir dir;
  auto config = config_in(dir);
  auto state = open_format_state(config);
  commit_chain(state, TestChain::build());
  wait_for_task(state.db());
  auto [sender, receiver] = up::CancelChannel::create();
  sender.send();
  // A cancelled change stops at its first cancellation point, before the index pass writes anything.
  auto r = up::perform_format_change(up::FormatChange{up::FormatChange::Kind::OpenCurrent,
                                                      state.db().db().code_format_version(), std::nullopt},
                                     state.db(), Height(3), receiver);
  // Cancellation is reported as an error result and not as a panic.
  EXPECT_FALSE(r.ok());
  // A height that lacks its index is left without any of its entries.
  fs::StateWriteBatch batch;
  batch.delete_range_raw(fs::expect_column_family(state.db().db(), "tx_loc_by_spent_out_loc"), std::vector<std::uint8_t>{},
                         std::vector<std::uint8_t>(9, 0xFF));
  ASSERT_TRUE(state.db().db().apply_batch(std::move(batch)).ok());
  // Block 2 holds the spend of the first output of block 1's coinbase, so this height has an entry
  // to write. The receiver still carries the stop request sent above, and the missing entry
  // afterwards shows that nothing was written in part.
  auto at = up::track_tx_locs_by_spends::index_spending_locations_at(state.db(), receiver, Height(2));
  EXPECT_FALSE(at.ok());
  EXPECT_FALSE(state.db().spending_tx_location(fs::OutputLocation{{Height(1), fs::TransactionIndex(0)}, 0}));
  // Without a stop request the same height is filled.
  auto [sender2, receiver2] = up::CancelChannel::create();
  // A new channel is needed, since the stop request on the first one stays in force.
  ASSERT_TRUE(up::track_tx_locs_by_spends::index_spending_locations_at(state.db(), receiver2, Height(2)).ok());
  EXPECT_TRUE(state.db().spending_tx_location(fs::OutputLocation{{Height(1), fs::TransactionIndex(0)}, 0}));
}

// With an interval set, the task goes on to repeat the validity checks after the format change.
// They run on its thread while the blocks are being committed, so they must also hold for a
// database that is still growing.
TEST(FormatChangeTest, PeriodicCheckRunsUntilCancelled) {
  disk_test::TempDir dir;
  auto config = config_in(dir);
  config.debug_validity_check_interval = std::chrono::milliseconds(1);
  auto state = open_format_state(config);
  commit_chain(state, TestChain::build());
  // wait_for_task is left out on purpose: this task ends only when cancelled.
  const auto& task = state.db().format_change_task();
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(task->is_finished()) << "the periodic check keeps the task alive";
  // Waits for the thread to end, so is_finished can be tested straight away without polling.
  task->cancel_and_join();
  EXPECT_TRUE(task->is_finished());
  // Raises a panic from any of the rounds run so far; returning normally means that none of them
  // failed.
  task->propagate_task_panic();
}

}  // namespace
