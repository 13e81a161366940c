/*
 * Checks how write_migration_plan stores a plan, both as a new row and as a replacement of an
 * existing one. Plans must read back equal, and the raw rows are compared as text so that the
 * stored form is fixed as well. A replacement keeps the row's id, account, UUID and committed
 * height and rewrites the rest. Writing a plan with a terminal status also releases the notes
 * reserved by its unsent transactions and logs one event. The refusal tests therefore compare
 * rows, note locks and log messages, since a refused write must leave all three untouched.
 */
#include <gtest/gtest.h>

#include "pool_migration_fixture.hpp"
#include "wallet/pool_migration/store.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace plan_store_test {

using testing::bytes32;
using testing::dribs;
using testing::dump_rows;
using testing::transaction;

// The greatest amount that still reads back; one drib more is refused as out of range.
constexpr std::uint64_t kCap = 2'100'000'000'000'000ull;

// Builds the hex text of a 32-byte value whose bytes are all the same: "05" taken 32 times gives
// 64 digits. A count of 0 or less gives an empty string.
std::string repeated(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class PlanStore : public testing::PoolMigrationDb {};

TEST_F(PlanStore, PlansReadBackExactlyAsWritten) {
  const PoolMigrationPlan rich = testing::rich_plan();
  const std::int64_t a = insert_plan(account_, rich);
  EXPECT_EQ(read_ok(a), rich);

  // No denominations, grid, funding or transactions is a valid record too.
  PoolMigrationPlan empty;
  empty.status = MigrationStatus::Failed;  // terminal: a second row for the account is allowed
  empty.replan_threshold = 0;
  // The smallest interval a read accepts, so this plan is as bare as a valid record can be.
  empty.anchor_bucket_interval = 1;
  const std::int64_t b = insert_plan(account_, empty);
  EXPECT_EQ(read_ok(b), empty);

  // Extremes of each column type.
  PoolMigrationPlan wide;
  wide.status = MigrationStatus::Cancelled;
  wide.anchor_bucket_interval = 4'294'967'295u;
  // Amounts stand at both ends of the allowed range, 0 and the cap, and both ends must survive the
  // round trip.
  wide.note_split = NoteSplit{{dribs(0)}, dribs(0), dribs(kCap), dribs(kCap), dribs(kCap), dribs(kCap)};
  PreparationTransaction t;
  // INT64_MAX is the last index that can be bound to an SQLite integer. The first one beyond it is
  // tried in DatabaseRefusalsAreErrorsNotCrashes.
  t.inputs = {WalletInput{static_cast<std::uint64_t>(INT64_MAX), dribs(kCap)},
              PriorInput{static_cast<std::uint64_t>(INT64_MAX), 0, static_cast<std::uint64_t>(INT64_MAX), dribs(0)}};
  wide.grid.layers = {{t}};
  // 4,294,967,295 is the greatest 32-bit unsigned value. It has to come back unchanged as a
  // transfer id and as a height, so neither may pass through a signed 32-bit type.
  auto tx = transaction(4'294'967'295u, TransferKind{static_cast<std::uint64_t>(INT64_MAX)},
                        MigrationTransactionState::mined(4'294'967'295u));
  // The order is descending on purpose for the comparison: sorting the dependencies on writing or
  // reading would break equality. The 0 names no transaction of this plan and is stored all the
  // same.
  tx.depends_on = {4'294'967'295u, 0};
  tx.scheduled_height = 4'294'967'295u;
  wide.transactions = {tx};
  const std::int64_t c = insert_plan(account_, wide);
  EXPECT_EQ(read_ok(c), wide);
}

TEST_F(PlanStore, StoredFormsOfTheRowsAndTheirTexts) {
  // The end of the scan queue is exclusive, so an end of 120 makes 119 the committed height
  // expected in the first dump.
  set_scan_queue_end(120);
  const std::int64_t id = insert_plan(account_, testing::rich_plan());
  // The UUID is random, so only its form is checked: 16 bytes, with a seventh byte whose high hex
  // digit is 4, the mark of a version 4 UUID.
  EXPECT_EQ(dump_rows(conn(),
                      "SELECT account_id, status, note_split_fee_buffer, note_split_change, note_split_prep_fees, "
                      "note_split_total_input, note_split_total_migratable, anchor_bucket_interval, replan_threshold, "
                      "length(uuid), hex(substr(uuid, 7, 1)) LIKE '4%', committed_height FROM tesmara_harvenel_migrations"),
            std::vector<std::string>{"1|in_progress|10000|777|3000|400000|150000|288|100|16|1|119"});
  EXPECT_EQ(dump_rows(conn(), "SELECT ordinal, value FROM tesmara_harvenel_migration_crossing_values ORDER BY ordinal"),
            (std::vector<std::string>{"0|100000", "1|50000"}));
  // Each source fills its own columns and leaves the others NULL: a wallet input has only
  // wallet_index, a prior input only the three prior columns. The ordinal restarts at 0 for each
  // transaction.
  EXPECT_EQ(dump_rows(conn(),
                      "SELECT layer, tx_index, ordinal, source, wallet_index, prior_layer, prior_transaction, "
                      "prior_output, value FROM tesmara_harvenel_migration_prep_inputs ORDER BY 1, 2, 3"),
            (std::vector<std::string>{"0|0|0|wallet|7|NULL|NULL|NULL|200000", "0|0|1|wallet|8|NULL|NULL|NULL|200000",
                                      "1|0|0|prior|NULL|0|0|0|260000", "1|1|0|prior|NULL|0|1|0|1"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT layer, tx_index, ordinal, role, value FROM tesmara_harvenel_migration_prep_outputs "
                              "WHERE layer = 0 ORDER BY 1, 2, 3"),
            (std::vector<std::string>{"0|0|0|intermediate|260000", "0|0|1|funding|110000", "0|0|2|change|27000",
                                      "0|1|0|funding|1"}));
  // These texts are the stored names of kinds, states and reasons, and existing databases depend
  // on them, so renaming one needs more than a change here. Only the mined transaction has a
  // mined_height. The heights 0 and 4294967295 are kept as ordinary values, so 0 does not stand
  // for a missing height.
  EXPECT_EQ(dump_rows(conn(), "SELECT transfer_id, kind, kind_layer, kind_index, kind_crossing, state, length(txid), "
                              "mined_height, lock_owner IS NULL, unsatisfiable_at, unsatisfiable_kind, anchor_boundary, "
                              "broadcast_failure_at FROM tesmara_harvenel_migration_transactions ORDER BY transfer_id"),
            (std::vector<std::string>{
                "0|preparation|0|0|NULL|mined|32|90|0|NULL|NULL|NULL|NULL",
                "1|preparation|1|0|NULL|broadcast|32|NULL|1|NULL|NULL|NULL|95",
                "2|transfer|NULL|NULL|0|proved|32|NULL|0|96|anchor_invalidated|88|NULL",
                "5|transfer|NULL|NULL|1|signed|32|NULL|1|97|inherited|NULL|NULL",
                "9|transfer|NULL|NULL|1|awaiting_signature|32|NULL|1|0|inputs_spent|NULL|NULL",
                "10|preparation|0|1|NULL|awaiting_signature|32|NULL|1|4294967295|inputs_invalidated|NULL|NULL"}));
  // Transaction 2 depends on 1 and then on 0; the ordinal column is what preserves that order.
  EXPECT_EQ(dump_rows(conn(), "SELECT transfer_id, ordinal, depends_on_transfer_id FROM "
                              "tesmara_harvenel_migration_transaction_deps ORDER BY 1, 2"),
            (std::vector<std::string>{"1|0|0", "2|0|1", "2|1|0"}));

  // With an empty scan queue the committed height is NULL; every new row draws its own UUID.
  ASSERT_TRUE(conn().execute("DELETE FROM scan_queue"));
  PoolMigrationPlan other;
  // A terminal status lets this second row stand beside the live plan of the same account.
  other.status = MigrationStatus::Superseded;
  const std::int64_t second = insert_plan(account_, other);
  EXPECT_EQ(dump_rows(conn(), "SELECT committed_height FROM tesmara_harvenel_migrations WHERE id = " +
                                  std::to_string(second)),
            std::vector<std::string>{"NULL"});
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(DISTINCT uuid) FROM tesmara_harvenel_migrations"),
            std::vector<std::string>{"2"});
  (void)id;
}

TEST_F(PlanStore, ReplacingRewritesEverythingButTheRowIdentity) {
  // This makes the committed height 49. If a replace read the queue again after the change below,
  // the height would become 69 and the identity comparison would fail.
  set_scan_queue_end(50);
  const std::int64_t id = insert_plan(account_, testing::rich_plan());
  const auto identity = dump_rows(conn(), "SELECT id, account_id, uuid, committed_height FROM tesmara_harvenel_migrations");
  set_scan_queue_end(70);  // a replace does not re-read the tip

  PoolMigrationPlan smaller = testing::rich_plan();
  // Only transaction 0 stays. It has no dependencies, so a dependency row found after the replace
  // could only be left over from a dropped transaction.
  smaller.transactions.resize(1);  // the dropped ones had dependencies and nullifiers
  smaller.transactions[0].spend_nullifiers = {bytes32(0x05)};
  smaller.grid.layers.pop_back();
  smaller.direct_funding.clear();
  smaller.note_split.denominations = {dribs(1)};
  smaller.status = MigrationStatus::Committed;
  ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, 999 /* not used */, true, id, smaller));
  // Equality alone would not reveal leftover rows that a read passes over, so the child tables are
  // also queried directly below.
  EXPECT_EQ(read_ok(id), smaller);
  EXPECT_EQ(dump_rows(conn(), "SELECT id, account_id, uuid, committed_height FROM tesmara_harvenel_migrations"), identity);
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tesmara_harvenel_migration_transaction_deps"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(dump_rows(conn(), "SELECT transfer_id, ordinal, hex(nullifier) FROM tesmara_harvenel_migration_spend_nullifiers"),
            std::vector<std::string>{"0|0|" + repeated("05", 32)});
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tesmara_harvenel_migration_transactions"), std::vector<std::string>{"1"});
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tesmara_harvenel_migration_prep_inputs WHERE layer = 1"),
            std::vector<std::string>{"0"});
}

// The lookup of the row has to fail before locks are released or the event is logged. The plan
// inserted first gives the comparison real rows to protect.
TEST_F(PlanStore, ReplacingAnUnknownMigrationWritesNothing) {
  const Bytes32 owner = bytes32(0x22);
  // The owner matches a reservation in the rich plan, so this note would lose its lock if the
  // release ran too early.
  add_locked_note(owner);
  insert_plan(account_, testing::rich_plan());
  const auto rows = all_migration_rows();
  const auto locks = note_locks();

  PoolMigrationPlan finished = testing::rich_plan();
  finished.status = MigrationStatus::Complete;  // would release the note locked by owner 0x22
  testing::LogCapture log("pool_migration::store");
  auto r = write_migration_plan(conn(), kMigrationTables, account_, true, 4242, finished);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "pool-migration store: corrupt stored value for read_migration_row: no such migration");
  EXPECT_EQ(all_migration_rows(), rows);
  EXPECT_EQ(note_locks(), locks);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(PlanStore, UnstorableGridsAreRefusedBeforeAnyWrite) {
  add_locked_note(bytes32(0x22));
  const auto locks = note_locks();
  struct Case {
    const char* name;
    void (*shape)(PreparationGrid&);
    const char* text;
  };
  // The grid is stored only through its input and output rows, so an empty layer or a bare
  // transaction has nothing to represent it. An empty first layer would leave rows that start at
  // layer 1 and read as a hole, while an empty last layer would vanish without notice. Both are
  // refused up front for that reason.
  const std::vector<Case> cases = {
      {"empty layer first", [](PreparationGrid& g) { g.layers.insert(g.layers.begin(), std::vector<PreparationTransaction>{}); }, "empty preparation layer"},
      {"empty layer last", [](PreparationGrid& g) { g.layers.emplace_back(); }, "empty preparation layer"},
      {"bare transaction", [](PreparationGrid& g) { g.layers[1].emplace_back(); },
       "preparation transaction with no inputs or outputs"},
      // The first offence in grid order decides.
      {"bare before empty",
       [](PreparationGrid& g) {
         // The bare transaction ends up in layer 0 and the empty layer comes last, so the
         // transaction is met first and gives the error text.
         g.layers[0].emplace_back();
         g.layers.emplace_back();
       },
       "preparation transaction with no inputs or outputs"},
  };
  for (const auto& c : cases) {
    PoolMigrationPlan plan = testing::rich_plan();
    // With a terminal status a write that got past the grid check would also release the lock and
    // log, so the checks below would notice it.
    plan.status = MigrationStatus::Complete;
    c.shape(plan.grid);
    testing::LogCapture log("pool_migration::store");
    auto r = write_migration_plan(conn(), kMigrationTables, account_, false, 0, plan);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::CannotRepresent) << c.name;
    EXPECT_EQ(r.error().detail(), c.text) << c.name;
    EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tesmara_harvenel_migrations"), std::vector<std::string>{"0"});
    EXPECT_EQ(note_locks(), locks) << c.name;
    EXPECT_TRUE(log.messages().empty()) << c.name;
  }
}

TEST_F(PlanStore, AFinishedPlanGivesBackTheReservationsOfItsUnsentTransactions) {
  // Owners: 1 awaiting signature, 2 signed, 3 proved, 4 broadcast, 5 mined; 1 is shared by two
  // transactions; 9 belongs to nobody in the plan.
  PoolMigrationPlan plan;
  plan.transactions = {transaction(0, TransferKind{0}, MigrationTransactionState::awaiting_signature()),
                       transaction(1, TransferKind{0}, MigrationTransactionState::signed_()),
                       transaction(2, TransferKind{0}, MigrationTransactionState::proved()),
                       transaction(3, TransferKind{0}, MigrationTransactionState::broadcast()),
                       transaction(4, TransferKind{0}, MigrationTransactionState::mined(5)),
                       transaction(5, TransferKind{0}, MigrationTransactionState::proved()),
                       transaction(6, TransferKind{0}, MigrationTransactionState::signed_())};
  const std::uint8_t owners[] = {1, 2, 3, 4, 5, 1};
  // Transaction 6 is left without an owner although it is signed, so it must not be counted among
  // the holders.
  for (std::size_t i = 0; i < 6; ++i) plan.transactions[i].lock_owner = bytes32(owners[i]);
  // Notes get ids in this order: 1 and 2 go to owner 1, 3 to owner 2, 4 to owner 3, 5 to owner 4,
  // 6 to owner 5 and 7 to owner 9. The unlocked note added next is 8.
  for (std::uint8_t o : {1, 1, 2, 3, 4, 5, 9}) add_locked_note(bytes32(o));
  const std::int64_t free_note = add_locked_note(std::nullopt);
  (void)free_note;

  {
    // Not finished: nothing released, no event.
    plan.status = MigrationStatus::InProgress;
    testing::LogCapture log("pool_migration::store");
    const auto before = note_locks();
    const std::int64_t id = insert_plan(account_, plan);
    EXPECT_EQ(note_locks(), before);
    EXPECT_TRUE(log.messages().empty());

    plan.status = MigrationStatus::Complete;
    // Saving the same plan with a terminal status is what triggers the release; the transactions
    // themselves have not changed.
    ASSERT_TRUE(write_migration_plan(conn(), kMigrationTables, account_, true, id, plan));
    // Owner 1 (two notes), 2 and 3 lose their locks; 4 and 5 (sent) and 9 keep theirs. Owner 1 is
    // collected twice: the second pass changes nothing.
    const std::string o4 = "x'" + repeated("04", 32) + "'";
    const auto locks = note_locks();
    ASSERT_EQ(locks.size(), 8u);
    EXPECT_EQ(locks[0], "1|NULL|NULL");
    EXPECT_EQ(locks[1], "2|NULL|NULL");
    EXPECT_EQ(locks[2], "3|NULL|NULL");
    EXPECT_EQ(locks[3], "4|NULL|NULL");
    EXPECT_EQ(locks[4], "5|1000|" + o4);
    EXPECT_NE(locks[5].find("|1000|x'0505"), std::string::npos);
    EXPECT_NE(locks[6].find("|1000|x'0909"), std::string::npos);
    EXPECT_EQ(locks[7], "8|NULL|NULL");
    // Both counts are 4 by different routes. The notes are 1, 2, 3 and 4; the transactions are 0,
    // 1, 2 and 5, which are unsent and have an owner. Transaction 5 counts although its owner's
    // notes were already freed through transaction 0.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "released 4 note reservation(s) held by 4 transaction(s) of the migration now persisted as terminal"});
  }
  {
    // The event is emitted even when there was nothing to release.
    PoolMigrationPlan done;
    done.status = MigrationStatus::Cancelled;
    testing::LogCapture log("pool_migration::store");
    // Here the plan is terminal from its first insert, so the event does not depend on a replace
    // or on a change of status.
    insert_plan(account_, done);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "released 0 note reservation(s) held by 0 transaction(s) of the migration now persisted as terminal"});
  }
}

TEST_F(PlanStore, DatabaseRefusalsAreErrorsNotCrashes) {
  // An index above SQLite's signed range cannot be bound.
  PoolMigrationPlan huge = testing::rich_plan();
  std::get<WalletInput>(huge.grid.layers[0][0].inputs[0]).wallet_index = static_cast<std::uint64_t>(INT64_MAX) + 1;
  auto r = write_migration_plan(conn(), kMigrationTables, account_, false, 0, huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Database);

  PoolMigrationPlan kinds = testing::rich_plan();
  // The greatest 64-bit value is also beyond what can be bound, this time through the index of a
  // transaction kind instead of a grid input.
  kinds.transactions[0].kind = PreparationKind{0, ~0ull};
  r = write_migration_plan(conn(), kMigrationTables, account_, false, 0, kinds);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Database);

  // One live migration per account; an unknown account; a repeated transfer id.
  ASSERT_TRUE(conn().execute("DELETE FROM tesmara_harvenel_migrations"));
  // The delete above clears any row of this account, so this insert must succeed and becomes its
  // one live plan. The next write then fails on the unique constraint alone.
  insert_plan(account_, testing::rich_plan());
  r = write_migration_plan(conn(), kMigrationTables, account_, false, 0, testing::rich_plan());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("pool-migration store database error: UNIQUE constraint failed"), std::string::npos);
  // No account has the id 777, so the refusal comes from the database and is passed on as an
  // error.
  r = write_migration_plan(conn(), kMigrationTables, 777, false, 0, testing::rich_plan());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Database);
  PoolMigrationPlan twice = testing::rich_plan();
  twice.transactions[1].transfer_id = twice.transactions[0].transfer_id;
  // A new account has no live migration yet, which leaves the repeated transfer id as the only
  // reason for the failure.
  r = write_migration_plan(conn(), kMigrationTables, add_account(), false, 0, twice);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Database);
}

}  // namespace plan_store_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
