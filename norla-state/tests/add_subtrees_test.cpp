// The subtree upgrade step: rebuilding the records a commit writes, resuming after a cancel, dropping
// stale records, and the validation of stored records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "norla_state_test_support/subtree_chain_support.hpp"

namespace {

using namespace subtree_test;
namespace up = fs::disk_format::upgrade;
using fs::FinalizedState;
using norla_chain::parameters::Network;
using platform::SemVer;

// Column family names, passed both to the raw record helpers and to expect_column_family.
constexpr const char* kVelmont = "velmont_note_commitment_subtree";
constexpr const char* kTesmara = "tesmara_note_commitment_subtree";
using Records = decltype(records(std::declval<const fs::FinalizedDatabase&>(), ""));

// Throws instead of using ASSERT, because GoogleTest's fatal assertions need a function that
// returns void. In a test body the exception is reported as a failure.
FinalizedState open_subtrees_state(const norla_state::Config& config) {
  auto s = FinalizedState::open(config, Network::default_regtest(), false);
  if (!s.ok()) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// Opening a database starts its format change in the background. Tests wait for it so that it
// cannot write records while they delete or compare them. A panic in the task is raised again
// here, so a failed upgrade does not pass unnoticed.
void wait_for_task(const fs::FinalizedDatabase& db) {
  ASSERT_NE(db.format_change_task(), nullptr);
  while (!db.format_change_task()->is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  db.format_change_task()->propagate_task_panic();
}

// A cancel poll that lets the work run to its end.
bool never() { return false; }

// Each test gets its own database with the subtree chain committed. The records written by those
// commits are saved as raw bytes and serve as the expected result whenever the upgrade step
// rebuilds them.
class AddSubtreesTest : public testing::Test {
 protected:
  void SetUp() override {
    state_.emplace(open_subtrees_state(config_in(dir_)));
    wait_for_task(db());
    commit_subtree_chain(*state_);
    // Saved before a test can touch the records, so the comparison is with what the commits wrote
    // and not with output of the step under test.
    velmont_ = records(db(), kVelmont);
    tesmara_ = records(db(), kTesmara);
  }
  // The closing check of this instance's commits must see the records the commits wrote.
  void TearDown() override {
    // Clearing first matters: a test may leave records that the snapshot does not contain, and
    // writing the saved rows alone would not remove them.
    remove_records(db());
    fs::StateWriteBatch batch;
    for (const auto& [family, rs] : {std::pair{kVelmont, &velmont_}, std::pair{kTesmara, &tesmara_}})
      for (const auto& [k, v] : *rs) batch.put_raw(fs::expect_column_family(db().db(), family), k, v);
    ASSERT_TRUE(db().db().apply_batch(std::move(batch)).ok());
  }
  const fs::FinalizedDatabase& db() const { return state_->db(); }
  // An empty optional means that no record is stored under this index.
  std::optional<fs::NoteCommitmentSubtreeData<fs::VelmontNode>> velmont_record(std::uint16_t i) const {
    return db().db().get<std::uint16_t, fs::NoteCommitmentSubtreeData<fs::VelmontNode>>(
        fs::expect_column_family(db().db(), kVelmont), i);
  }
  void expect_records_as_committed() const {
    EXPECT_EQ(records(db(), kVelmont), velmont_);
    EXPECT_EQ(records(db(), kTesmara), tesmara_);
  }

  // Members are destroyed in reverse order, so the state closes before the directory it lives in
  // is removed.
  disk_test::TempDir dir_;
  std::optional<FinalizedState> state_;
  Records velmont_, tesmara_;
};

TEST_F(AddSubtreesTest, CommitsWriteTheTwoCompletedSubtreesOfEachPool) {
  // The fixture's own premise: subtree 0 ends inside block 1, subtree 1 with block 2's last note, and
  // subtree 2 is still partial at the tip.
  for (const auto* r : {&velmont_, &tesmara_}) {
    ASSERT_EQ(r->size(), 2u);
    // The key is the subtree index in two bytes, most significant first, so the stored order is
    // also the numeric order.
    EXPECT_EQ((*r)[0].first, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ((*r)[1].first, (std::vector<std::uint8_t>{0, 1}));
    // A value begins with the end height in three bytes, most significant first: {0, 0, 1} is
    // block 1 and {0, 0, 2} is block 2.
    EXPECT_EQ(std::vector<std::uint8_t>((*r)[0].second.begin(), (*r)[0].second.begin() + 3),
              (std::vector<std::uint8_t>{0, 0, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>((*r)[1].second.begin(), (*r)[1].second.begin() + 3),
              (std::vector<std::uint8_t>{0, 0, 2}));
  }
  // Index 2 and an incomplete tree at the tip explain why exactly two records are expected, not
  // three.
  EXPECT_EQ(*db().velmont_tip_tree()->subtree_index(), 2);
  EXPECT_FALSE(db().velmont_tip_tree()->is_complete_subtree());
  // The result has two layers. The outer one fails when the check was cancelled; the inner
  // optional holds text only when something is wrong, so an empty optional is the good outcome.
  auto v = up::add_subtrees::validate(db(), never);
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(*v) << v->value_or("");
}

TEST_F(AddSubtreesTest, RunRebuildsExactlyTheCommittedRecords) {
  remove_records(db());
  ASSERT_TRUE(records(db(), kVelmont).empty());
  // Validation has to fail on the emptied database first. Otherwise the success after the run
  // would not show that the run repaired anything.
  auto v = up::add_subtrees::validate(db(), never);
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(*v);
  EXPECT_THAT(**v, testing::HasSubstr("velmont: Err(\"missing subtree\")"));
  EXPECT_THAT(**v, testing::HasSubstr("tesmara: Err(\"missing subtree\")"));

  ASSERT_TRUE(up::add_subtrees::run(Height(4), db(), never).ok());
  expect_records_as_committed();
  v = up::add_subtrees::validate(db(), never);
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(*v) << v->value_or("");

  // Records above the initial tip are the later blocks' own: a run from tip 1 computes subtree 0 only.
  remove_records(db());
  // Subtree 0 ends in block 1, which the tip covers; subtree 1 ends in block 2, above it, and must
  // stay absent.
  ASSERT_TRUE(up::add_subtrees::run(Height(1), db(), never).ok());
  EXPECT_EQ(records(db(), kVelmont), Records(velmont_.begin(), velmont_.begin() + 1));
  EXPECT_EQ(records(db(), kTesmara), Records(tesmara_.begin(), tesmara_.begin() + 1));
}

// Subtrees are rebuilt from the highest index down, Velmont before Tesmara. A cancelled run
// therefore leaves a gap at the low end, and the next run has to fill it without disturbing what
// is already there.
TEST_F(AddSubtreesTest, ACancelledRunKeepsTheHigherRecordsAndTheNextRunCompletesThem) {
  remove_records(db());
  int polls = 0;
  // Stop at the second completing pair: Velmont subtree 1 is written, subtree 0 is not.
  ASSERT_FALSE(up::add_subtrees::run(Height(4), db(), [&] { return ++polls == 2; }).ok());
  // Subtree 1 alone is present, and Tesmara was not reached.
  EXPECT_EQ(records(db(), kVelmont), Records(velmont_.begin() + 1, velmont_.end()));
  EXPECT_TRUE(records(db(), kTesmara).empty());
  // The records are not cleared in between, so this run starts from the partial result.
  ASSERT_TRUE(up::add_subtrees::run(Height(4), db(), never).ok());
  expect_records_as_committed();

  // A cancel already requested stops before anything is written, in every entry point.
  remove_records(db());
  auto [sender, receiver] = up::CancelChannel::create();
  sender.send();
  // front() picks the step by position, so the description is asserted next: if another step came
  // first, the test would stop here instead of testing the wrong one.
  auto step = up::format_upgrade_steps(SemVer(25, 2, 1)).front();
  ASSERT_EQ(step->description(), "add subtrees upgrade");
  EXPECT_FALSE(step->run(Height(4), db(), receiver).ok());
  EXPECT_FALSE(step->validate(db(), receiver).ok());
  EXPECT_FALSE(step->before_run(Height(4), db(), receiver, SemVer(25, 2, 1)).ok());
  EXPECT_TRUE(records(db(), kVelmont).empty());
}

// The disk version decides: 25.1.1 keeps its records, while 25.2.0 and 25.2.1 have them dropped
// before the rebuild.
TEST_F(AddSubtreesTest, BeforeRunDropsRecordsOnlyFromDatabasesThatCouldHoldThem) {
  const auto step = up::format_upgrade_steps(SemVer(25, 2, 1)).front();
  const auto stale = fs::NoteCommitmentSubtreeData<fs::VelmontNode>{Height(9), fs::VelmontNode{}};
  const struct {
    const char* disk;
    bool dropped;
  } cases[] = {{"25.1.1", false}, {"25.2.0", true}, {"25.2.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    fs::StateWriteBatch batch;
    // Index 65535 is the largest 16-bit key. The record is planted there to show where the deleted
    // range stops.
    batch.put(fs::expect_column_family(db().db(), kVelmont), std::uint16_t{65535}, stale);
    ASSERT_TRUE(db().db().apply_batch(std::move(batch)).ok());
    auto [sender, receiver] = up::CancelChannel::create();
    ASSERT_TRUE(step->before_run(Height(4), db(), receiver, SemVer::parse(c.disk).value()).ok());
    // Velmont starts with two committed records and the planted one. A drop leaves just the
    // planted one, so 1 instead of 3; Tesmara has none planted and goes from 2 to 0.
    EXPECT_EQ(records(db(), kVelmont).size(), c.dropped ? 1u : 3u);
    EXPECT_EQ(records(db(), kTesmara).size(), c.dropped ? 0u : 2u);
    EXPECT_EQ(velmont_record(65535), stale) << "the end of the range is excluded";
    // The run restores the two real records, which also gives the next case a full set to start
    // from.
    ASSERT_TRUE(step->run(Height(4), db(), receiver).ok());
    EXPECT_EQ(records(db(), kTesmara), tesmara_);
    const auto after = records(db(), kVelmont);
    ASSERT_EQ(after.size(), 3u);
    // Rows come back in key order, so the planted record is last and the first two must be the
    // committed ones.
    EXPECT_EQ(Records(after.begin(), after.begin() + 2), velmont_);
  }
}

// Calls the calculation for one block at a time, with the trees before and after it, and compares
// the result with the stored record.
TEST_F(AddSubtreesTest, NamedOperationsRebuildEachCommittedSubtreeAndCheckOnePool) {
  // Subtree 0 ends inside block 1 (its root needs the block's notes), subtree 1 with block 2's last note.
  for (std::uint16_t h : {1, 2}) {
    SCOPED_TRACE(h);
    // For h = 1 this is the step from height 0 to 1, which completes subtree 0; h = 2 completes
    // subtree 1. So the index is h - 1 and the end height is h.
    const Height prev_height(h - 1u), height(h);
    const auto v = up::add_subtrees::calculate_velmont_subtree(db(), prev_height, *db().velmont_tree_at_height(prev_height),
                                                               height, *db().velmont_tree_at_height(height));
    EXPECT_EQ(v.index, h - 1);
    EXPECT_EQ(v.end_height, height);
    EXPECT_EQ(db().velmont_subtree_by_index(static_cast<std::uint16_t>(h - 1)), v);
    const auto t = up::add_subtrees::calculate_tesmara_subtree(db(), prev_height, *db().tesmara_tree_at_height(prev_height),
                                                               height, *db().tesmara_tree_at_height(height));
    EXPECT_EQ(t.index, h - 1);
    EXPECT_EQ(t.end_height, height);
    EXPECT_EQ(db().tesmara_subtree_by_index(static_cast<std::uint16_t>(h - 1)), t);
  }
  using Pool = up::add_subtrees::SubtreePool;
  for (Pool pool : {Pool::Velmont, Pool::Tesmara}) {
    auto good = up::add_subtrees::pool_subtrees_check(db(), pool, never);
    ASSERT_TRUE(good.ok());
    EXPECT_FALSE(*good);
  }
  // Only the pool whose records are gone is reported.
  fs::StateWriteBatch batch;
  // Only Tesmara's subtree 1 goes; its subtree 0 stays, so one gap is enough for a finding.
  batch.delete_key(fs::expect_column_family(db().db(), kTesmara), std::uint16_t{1});
  ASSERT_TRUE(db().db().apply_batch(std::move(batch)).ok());
  auto velmont = up::add_subtrees::pool_subtrees_check(db(), Pool::Velmont, never);
  auto tesmara = up::add_subtrees::pool_subtrees_check(db(), Pool::Tesmara, never);
  ASSERT_TRUE(velmont.ok() && tesmara.ok());
  EXPECT_FALSE(*velmont);
  ASSERT_TRUE(*tesmara);
  // The check for a single pool returns the bare finding. The `tesmara: Err(...)` wrapping seen
  // elsewhere is added by validate.
  EXPECT_EQ(**tesmara, "missing subtree");
  // A cancelled check is an error, not a finding, even though this pool does have a missing
  // record.
  EXPECT_FALSE(up::add_subtrees::pool_subtrees_check(db(), Pool::Tesmara, [] { return true; }).ok());
}

// Each case damages one Velmont record, so the report must name that pool and still show the
// others as Ok.
TEST_F(AddSubtreesTest, ValidationReportsAWrongStoredRecord) {
  // Copies taken before any damage. They supply the correct half of each wrong record and later
  // repair the database.
  const auto good0 = *velmont_record(0), good1 = *velmont_record(1);
  const struct {
    const char* name;
    std::uint16_t index;
    // An empty record tells the loop to delete the row instead of overwriting it.
    std::optional<fs::NoteCommitmentSubtreeData<fs::VelmontNode>> record;
    const char* finding;
  } cases[] = {
      {"root of a subtree ending with its block", 1, fs::NoteCommitmentSubtreeData<fs::VelmontNode>{good1.end_height, good0.root},
       "completed subtree roots should match"},
      {"end height one block too late", 0, fs::NoteCommitmentSubtreeData<fs::VelmontNode>{Height(2), good0.root},
       "bad velmont subtree end height"},
      {"end height at genesis", 0, fs::NoteCommitmentSubtreeData<fs::VelmontNode>{Height(0), good0.root},
       "bad velmont subtree end height"},
      {"missing record", 1, std::nullopt, "missing subtree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::StateWriteBatch batch;
    const auto cf = fs::expect_column_family(db().db(), kVelmont);
    if (c.record)
      batch.put(cf, c.index, *c.record);
    else
      batch.delete_key(cf, c.index);
    ASSERT_TRUE(db().db().apply_batch(std::move(batch)).ok());
    auto v = up::add_subtrees::validate(db(), never);
    ASSERT_TRUE(v.ok());
    ASSERT_TRUE(*v);
    EXPECT_THAT(**v, testing::StartsWith("missing or invalid subtree(s): quick: Ok(()), velmont: Err(\""));
    EXPECT_THAT(**v, testing::HasSubstr(c.finding));
    EXPECT_THAT(**v, testing::EndsWith("tesmara: Ok(())"));
    // The detailed check set carries the step's finding.
    auto [sender, receiver] = up::CancelChannel::create();
    // This set also runs checks besides this step's, so the finding is looked for anywhere in the
    // text.
    auto detailed = up::format_validity_checks_detailed(db(), receiver);
    ASSERT_TRUE(detailed.ok());
    ASSERT_TRUE(*detailed);
    EXPECT_THAT(**detailed, testing::HasSubstr(c.finding));
    // Repair for the next case.
    fs::StateWriteBatch fix;
    // Both records are written back whichever one was damaged, so a case cannot affect the next
    // one.
    fix.put(cf, std::uint16_t{0}, good0);
    fix.put(cf, std::uint16_t{1}, good1);
    ASSERT_TRUE(db().db().apply_batch(std::move(fix)).ok());
  }
}

// A missing transaction must stop the rebuild with a panic, because a root computed from an
// incomplete block would be wrong.
TEST_F(AddSubtreesTest, ASubtreeEndingInsideAnUnreadableBlockIsFatal) {
  // Subtree 0 ends inside block 1, so its root needs the block's commitments; subtree 1 does not.
  const auto cf = fs::expect_column_family(db().db(), "tx_by_loc");
  const fs::TransactionLocation loc{Height(1), fs::TransactionIndex(1)};
  // The raw bytes are kept so that the same transaction can be put back at the end. The assertion
  // after it also proves that block 1 has a transaction at index 1.
  const auto saved = db().db().get<fs::TransactionLocation, fs::Bytes>(cf, loc);
  ASSERT_TRUE(saved);
  fs::StateWriteBatch damage;
  damage.delete_key(cf, loc);
  ASSERT_TRUE(db().db().apply_batch(std::move(damage)).ok());
  remove_records(db());
  EXPECT_PANIC_WITH(up::add_subtrees::run(Height(4), db(), never),
                    "subtree reconstruction requires complete stored block bodies: ");
  // Work goes from the highest index down, so subtree 1 was already written when subtree 0 reached
  // the damaged block.
  EXPECT_EQ(records(db(), kVelmont), Records(velmont_.begin() + 1, velmont_.end()));
  // Without the repair, block 1 would still be incomplete when the fixture restores its records
  // and closes the state.
  fs::StateWriteBatch repair;
  repair.put(cf, loc, *saved);
  ASSERT_TRUE(db().db().apply_batch(std::move(repair)).ok());
}

// Covers the whole path through a normal open, without calling the step directly. Both passes use
// one directory: the first commits the chain and saves the records, the second finds the chain
// already there.
TEST(AddSubtreesUpgradeTest, AnOldFormatDatabaseGainsTheCommittedRecordsOnOpen) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  Records velmont, tesmara;
  for (const char* disk : {"25.1.1", "25.2.1"}) {
    SCOPED_TRACE(disk);
    {
      // The inner scope closes this state before the same directory is opened again below.
      auto state = open_subtrees_state(config);
      wait_for_task(state.db());
      if (!state.db().tip_height()) commit_subtree_chain(state);
      if (velmont.empty()) {
        velmont = records(state.db(), kVelmont);
        tesmara = records(state.db(), kTesmara);
      }
      remove_records(state.db());
      if (std::string(disk) == "25.2.1") {
        // A record a broken earlier release left behind is dropped and recomputed.
        fs::StateWriteBatch batch;
        // Index 5 lies above the two real subtrees, so the rebuild does not overwrite it. The
        // final comparison can hold only if the record was dropped first.
        batch.put(fs::expect_column_family(state.db().db(), kTesmara), std::uint16_t{5},
                  fs::NoteCommitmentSubtreeData<fs::TesmaraNode>{Height(3), *fs::TesmaraNode::from_bytes({})});
        ASSERT_TRUE(state.db().db().apply_batch(std::move(batch)).ok());
      }
      // Marking the database with an older version is what makes the next open run the upgrade.
      ASSERT_TRUE(fs::write_database_format_version(state.db().db(), SemVer::parse(disk).value()).ok());
    }
    auto state = open_subtrees_state(config);
    wait_for_task(state.db());
    EXPECT_EQ(records(state.db(), kVelmont), velmont);
    EXPECT_EQ(records(state.db(), kTesmara), tesmara);
    auto v = fs::read_database_format_version(state.db().db());
    ASSERT_TRUE(v.ok() && *v);
    // The open must also move the stored version on, not just rebuild the records.
    EXPECT_EQ((*v)->to_string(), "29.0.0+indexer");
  }
  // Guards against a hollow pass: if the commits had written nothing, comparing empty sets would
  // succeed too.
  ASSERT_EQ(velmont.size(), 2u);
}

}  // namespace

namespace {

// Only the built-in main network has known first subtrees; this chain's subtree 0 is not that one, and
// the configured networks never compare.
TEST(AddSubtreesFirstSubtreeTest, OnlyTheBuiltInMainNetworkComparesTheFirstSubtrees) {
  const struct {
    const char* name;
    Network network;
    bool valid;
  } cases[] = {{"main", Network::mainnet(), false}, {"brelm", Network::brelm(), true}, {"regtest", Network::default_regtest(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk_test::TempDir dir;
    auto s = FinalizedState::open(config_in(dir), c.network, false);
    ASSERT_TRUE(s.ok());
    wait_for_task(s->db());
    // Checked before the chain is committed, so even the main network has nothing to compare yet.
    EXPECT_FALSE(up::add_subtrees::first_subtree_check(s->db())) << "empty trees have no first subtree";
    commit_subtree_chain(*s);
    const auto r = up::add_subtrees::first_subtree_check(s->db());
    // The check returns a finding or nothing, so an empty result must coincide with `valid`.
    EXPECT_EQ(!r, c.valid);
    if (r) {
      EXPECT_EQ(*r,
                "missing or bad first subtree: velmont: Err(\"first subtree did not match expected test vector\"), "
                "tesmara: Err(\"first subtree did not match expected test vector\")");
    }
    // The closing check of the main network database sees the mismatch too: skip it.
    if (!c.valid) {
      ASSERT_TRUE(fs::write_database_format_version(s->db().db(), SemVer(25, 2, 1)).ok());
    }
  }
}

}  // namespace
