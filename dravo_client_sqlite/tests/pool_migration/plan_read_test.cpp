/*
 * Damages the stored rows of a sound migration with raw SQL and checks what read_migration makes
 * of them. Each case starts from a new copy of the same plan, so cases do not build on one
 * another. Three outcomes are told apart: a value that converts but breaks a rule is a
 * CorruptStoredValue error naming the column or part, a value of the wrong type or width is a
 * Database error, and odd rows that break no rule still give a plan. Cases with two faults also
 * pin the order of the checks.
 */
#include <gtest/gtest.h>

#include "pool_migration_fixture.hpp"
#include "wallet/pool_migration/store.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace plan_read_test {

using testing::dump_rows;

class PlanRead : public testing::PoolMigrationDb {
 protected:
  // Runs the statements (":id" is the migration) on a fresh copy of the rich plan and reads it back.
  PmResult<PoolMigrationPlan> read_after(const std::vector<std::string>& statements) {
    // The case statements carry no migration filter, so the tables must hold just this one plan.
    // Clearing first also makes room for it, since an account may have only one live migration.
    EXPECT_TRUE(conn().execute("DELETE FROM tesmara_harvenel_migrations"));
    const std::int64_t id = insert_plan(account_, testing::rich_plan());
    for (const auto& s : statements) {
      auto r = s.find(":id") == std::string::npos ? conn().execute(s) : conn().execute(s, {{":id", id}});
      // EXPECT is used because gtest's fatal ASSERT macros need a function returning void. A
      // refused statement is therefore reported while the read still runs.
      EXPECT_TRUE(r) << s << ": " << (r ? "" : r.error().text());
    }
    return read_migration(conn(), kMigrationTables, id);
  }
};

constexpr const char* kMigrations = "UPDATE tesmara_harvenel_migrations SET ";
constexpr const char* kTxs = "UPDATE tesmara_harvenel_migration_transactions SET ";
constexpr const char* kInputs = "UPDATE tesmara_harvenel_migration_prep_inputs SET ";
constexpr const char* kOutputs = "UPDATE tesmara_harvenel_migration_prep_outputs SET ";

// Joins the two parts without a separator, so the prefixes above end in a space. Without a WHERE
// in the rest, the update hits each row of the table.
std::string sql(const char* update, const std::string& rest) { return std::string(update) + rest; }

// The grid cases follow from how a grid is stored: only input and output rows carry the
// coordinates. Moving the single input of (1,1) to layer 2 leaves (0,0), (0,1), (1,0), (2,1),
// where layer 2 starts at index 1, and that is refused as non-contiguous.
TEST_F(PlanRead, EveryCorruptStoredValueIsNamed) {
  // The statements run in order on one copy of the plan; the text is what must follow the fixed
  // prefix of the error message.
  struct Case {
    std::vector<std::string> statements;
    const char* corrupt;
  };
  // One drib above the cap of 2,100,000,000,000,000, so the smallest amount that is out of range.
  const std::string over = "2100000000000001";
  // A read reports one fault only, so a case with two faults shows which check comes first. A bad
  // kind with a NULL txid reports the kind, and a NULL txid with a bad state reports the txid,
  // which gives the order kind, txid, state within a transaction. Moving a check in the reader can
  // therefore fail cases here even if each fault is still found.
  const std::vector<Case> cases = {
      {{sql(kMigrations, "anchor_bucket_interval = 0")}, "anchor_bucket_interval"},
      {{sql(kMigrations, "replan_threshold = 101")}, "replan_threshold"},
      {{"UPDATE tesmara_harvenel_migration_crossing_values SET value = " + over + " WHERE ordinal = 1"},
       "amount out of range"},
      {{sql(kMigrations, "note_split_fee_buffer = " + over)}, "amount out of range"},
      {{sql(kMigrations, "note_split_change = " + over)}, "amount out of range"},
      {{sql(kMigrations, "note_split_prep_fees = " + over)}, "amount out of range"},
      {{sql(kMigrations, "note_split_total_input = " + over)}, "amount out of range"},
      {{sql(kMigrations, "note_split_total_migratable = " + over)}, "amount out of range"},
      // 2,099,999,999,990,001 + the fee buffer of 10,000 is one drib above the cap.
      {{"UPDATE tesmara_harvenel_migration_crossing_values SET value = 2099999999990001 WHERE ordinal = 0"},
       "denominations"},
      {{sql(kInputs, "value = " + over + " WHERE layer = 1")}, "amount out of range"},
      {{sql(kOutputs, "value = " + over + " WHERE layer = 0 AND tx_index = 1")}, "amount out of range"},
      {{"UPDATE tesmara_harvenel_migration_prep_direct_funding SET value = " + over}, "amount out of range"},
      // Grid holes: no (0,0); a transaction moved to a later layer; a skipped index; a skipped layer.
      {{"DELETE FROM tesmara_harvenel_migration_prep_inputs WHERE layer = 0 AND tx_index = 0",
        "DELETE FROM tesmara_harvenel_migration_prep_outputs WHERE layer = 0 AND tx_index = 0"},
       "preparation grid: non-contiguous coordinates"},
      {{sql(kInputs, "layer = 2 WHERE layer = 1 AND tx_index = 1")}, "preparation grid: non-contiguous coordinates"},
      {{sql(kOutputs, "tx_index = 2 WHERE layer = 0 AND tx_index = 1")}, "preparation grid: non-contiguous coordinates"},
      {{sql(kInputs, "layer = 3 WHERE layer = 1"), sql(kOutputs, "layer = 3 WHERE layer = 1")},
       "preparation grid: non-contiguous coordinates"},
      {{sql(kInputs, "source = 'Wallet' WHERE layer = 0 AND ordinal = 1")}, "prep_input.source"},
      {{sql(kInputs, "wallet_index = NULL WHERE layer = 0 AND ordinal = 0")}, "prep_input.wallet_index"},
      {{sql(kInputs, "prior_layer = NULL, prior_output = NULL WHERE layer = 1 AND tx_index = 0")}, "prep_input.prior_layer"},
      {{sql(kInputs, "prior_transaction = NULL WHERE layer = 1 AND tx_index = 0")}, "prep_input.prior_transaction"},
      {{sql(kInputs, "prior_output = NULL WHERE layer = 1 AND tx_index = 0")}, "prep_input.prior_output"},
      // A wallet input needs only its index; the value is checked before the source.
      {{sql(kInputs, "source = 'other', value = " + over + " WHERE layer = 0 AND ordinal = 0")}, "amount out of range"},
      {{sql(kOutputs, "role = 'spare' WHERE layer = 1 AND ordinal = 1")}, "prep_output.role"},
      {{sql(kTxs, "kind_crossing = NULL, kind_layer = 0, kind_index = 0 WHERE transfer_id = 2")}, "kind"},
      {{sql(kTxs, "kind_index = NULL WHERE transfer_id = 0")}, "kind"},
      {{sql(kTxs, "kind = 'Transfer' WHERE transfer_id = 5")}, "kind"},
      // The txid check runs before the state is read.
      {{sql(kTxs, "txid = NULL WHERE transfer_id = 1")}, "txid"},
      {{sql(kTxs, "txid = NULL, state = 'gone' WHERE transfer_id = 1")}, "txid"},
      {{sql(kTxs, "kind = 'x', txid = NULL WHERE transfer_id = 1")}, "kind"},
      {{sql(kTxs, "state = 'sent' WHERE transfer_id = 9")}, "state"},
      {{sql(kTxs, "mined_height = NULL WHERE transfer_id = 0")}, "state"},
      {{sql(kTxs, "unsatisfiable_kind = NULL WHERE transfer_id = 2")}, "unsatisfiable_at / unsatisfiable_kind disagree"},
      {{sql(kTxs, "unsatisfiable_at = NULL WHERE transfer_id = 5")}, "unsatisfiable_at / unsatisfiable_kind disagree"},
      {{sql(kTxs, "unsatisfiable_at = NULL, unsatisfiable_kind = 'expired' WHERE transfer_id = 5")},
       "unsatisfiable_kind"},
      {{sql(kTxs, "unsatisfiable_kind = 'expired' WHERE transfer_id = 5")}, "unsatisfiable_kind"},
      {{sql(kMigrations, "status = 'done'")}, "status"},
      // The status is judged only after every other part was found sound; the interval before any
      // child table is read.
      {{sql(kMigrations, "status = 'done'"), sql(kOutputs, "role = 'spare' WHERE layer = 1")}, "prep_output.role"},
      {{sql(kMigrations, "status = 'done'"), sql(kTxs, "state = 'x' WHERE transfer_id = 10")}, "state"},
      {{sql(kMigrations, "anchor_bucket_interval = 0, replan_threshold = 200"),
        "UPDATE tesmara_harvenel_migration_crossing_values SET value = " + over},
       "anchor_bucket_interval"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = read_after(cases[i].statements);
    // This must stop the test when a damaged plan reads back, because the lines below need an
    // error to look into.
    ASSERT_FALSE(r) << "case " << i << ": " << cases[i].statements[0];
    EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::CorruptStoredValue)
        << "case " << i << ": " << r.error().text();
    EXPECT_EQ(r.error().text(), std::string("pool-migration store: corrupt stored value for ") + cases[i].corrupt)
        << "case " << i << ": " << cases[i].statements[0];
  }

  // The row of the last case is still in the table, so this shows that an unknown id fails even
  // when another migration exists. It comes back in the same message form as a corrupt value.
  auto missing = read_migration(conn(), kMigrationTables, 123456);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "pool-migration store: corrupt stored value for read_migration_row: no such migration");
}

// These values fail while a column is being converted, before the rules on its content apply. That
// is why the kind is Database here and not CorruptStoredValue.
TEST_F(PlanRead, ColumnsOfTheWrongTypeAreConversionErrors) {
  // Several values sit just past a width: 31 and 33 bytes where 32 are needed, 4294967296 for a
  // 32-bit field, 256 for an 8-bit one. A threshold of 101 still fits in 8 bits, so it is a
  // corrupt value in the test above, while 256 is a conversion error. The nullifier has the right
  // length of 32 but is text instead of a blob.
  const std::vector<std::string> cases = {
      sql(kTxs, "txid = zeroblob(31) WHERE transfer_id = 1"),
      sql(kTxs, "lock_owner = zeroblob(33) WHERE transfer_id = 0"),
      sql(kTxs, "pcdt = 'text' WHERE transfer_id = 0"),
      sql(kTxs, "mined_height = -1 WHERE transfer_id = 0"),
      sql(kTxs, "scheduled_height = 4294967296 WHERE transfer_id = 0"),
      sql(kInputs, "wallet_index = -1 WHERE layer = 0 AND ordinal = 0"),
      sql(kInputs, "value = -5 WHERE layer = 0 AND ordinal = 0"),
      sql(kMigrations, "replan_threshold = 256"),
      sql(kMigrations, "anchor_bucket_interval = 4294967296"),
      sql(kMigrations, "status = x'00'"),
      "UPDATE tesmara_harvenel_migration_spend_nullifiers SET nullifier = '0123456789abcdef0123456789abcdef' WHERE ordinal = 0",
  };
  for (const auto& s : cases) {
    auto r = read_after({s});
    ASSERT_FALSE(r) << s;
    // Only the kind is compared; the message is printed to help with a failure but is not fixed by
    // this test.
    EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Database) << s << ": " << r.error().text();
  }
}

TEST_F(PlanRead, ShapesTheTablesAllowReadBackAsTheyAre) {
  // Columns a kind or state does not use are ignored; transfer ids need not be contiguous, and no check
  // ties transactions to the grid or the denominations.
  auto r = read_after({sql(kTxs, "kind_layer = 7, kind_index = 8 WHERE transfer_id = 2"),
                       sql(kTxs, "mined_height = 12 WHERE transfer_id = 1"),
                       sql(kInputs, "prior_layer = 3 WHERE layer = 0 AND ordinal = 0"),
                       sql(kTxs, "kind_crossing = 99 WHERE transfer_id = 5")});
  ASSERT_TRUE(r) << r.error().text();
  PoolMigrationPlan expected = testing::rich_plan();
  // The stored ids are 0, 1, 2, 5, 9, 10, so transfer id 5 is at index 3. Of the four updates only
  // this one reaches the plan, and 99 is accepted although the plan has just two denominations.
  std::get<TransferKind>(expected.transactions[3].kind).crossing = 99;
  EXPECT_EQ(*r, expected);

  // Grid rows at (0,0), (0,1), (1,0) are two layers of two and one transactions; no grid rows at all are
  // an empty grid.
  r = read_after({"DELETE FROM tesmara_harvenel_migration_prep_inputs WHERE layer = 1 AND tx_index = 1"});
  ASSERT_TRUE(r);
  // The transaction at (1,1) had no output rows, so deleting its input removes it altogether. It
  // was the last of its layer and leaves no hole, unlike the removal of (0,0) among the corrupt
  // cases.
  ASSERT_EQ(r->grid.layers.size(), 2u);
  EXPECT_EQ(r->grid.layers[0].size(), 2u);
  EXPECT_EQ(r->grid.layers[1].size(), 1u);
  // With their rows gone, the lists must come back empty and not as corruption, since a plan
  // without any of these parts is a valid record.
  r = read_after({"DELETE FROM tesmara_harvenel_migration_prep_inputs", "DELETE FROM tesmara_harvenel_migration_prep_outputs",
                  "DELETE FROM tesmara_harvenel_migration_transactions",
                  "DELETE FROM tesmara_harvenel_migration_crossing_values",
                  "DELETE FROM tesmara_harvenel_migration_prep_direct_funding"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->grid.layers.empty());
  EXPECT_TRUE(r->transactions.empty() && r->direct_funding.empty() && r->note_split.denominations.empty());
  // Reading changes nothing.
  const auto before = all_migration_rows();
  (void)read_migration(conn(), kMigrationTables, 1);
  EXPECT_EQ(all_migration_rows(), before);
}

}  // namespace plan_read_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
