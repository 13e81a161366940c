/*
 * Pins down the plan record and the store's errors without a database: the texts of the
 * enumerations, the limits on amounts, plan equality and the wording of each error. Most tests
 * walk a table of inputs with their expected results. The expected texts are written out as
 * literals, because a round trip alone would still pass if the writing and the reading side
 * changed together, and rows already stored would then become unreadable.
 */
#include <gtest/gtest.h>

#include "pool_migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/queries.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/store_error.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace record_and_errors_test {

using testing::dribs;

TEST(PoolMigrationRecord, EveryEnumerationRoundTripsThroughItsStoredText) {
  const std::vector<std::pair<MigrationStatus, const char*>> statuses = {
      {MigrationStatus::Planning, "planning"},     {MigrationStatus::Committed, "committed"},
      {MigrationStatus::InProgress, "in_progress"}, {MigrationStatus::Complete, "complete"},
      {MigrationStatus::Failed, "failed"},         {MigrationStatus::Superseded, "superseded"},
      {MigrationStatus::Cancelled, "cancelled"}};
  for (const auto& [s, text] : statuses) {
    EXPECT_EQ(to_text(s), text);
    auto back = migration_status_from_text(text);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, s);
  }
  const std::vector<std::pair<UnsatisfiableKind, const char*>> kinds = {
      {UnsatisfiableKind::InputsSpent, "inputs_spent"},
      {UnsatisfiableKind::InputsInvalidated, "inputs_invalidated"},
      {UnsatisfiableKind::AnchorInvalidated, "anchor_invalidated"},
      {UnsatisfiableKind::Inherited, "inherited"}};
  for (const auto& [k, text] : kinds) {
    EXPECT_EQ(to_text(k), text);
    EXPECT_EQ(unsatisfiable_kind_from_text(text).value(), k);
  }
  const std::vector<std::pair<PrepOutputRole, const char*>> roles = {
      {PrepOutputRole::Funding, "funding"}, {PrepOutputRole::Intermediate, "intermediate"}, {PrepOutputRole::Change, "change"}};
  for (const auto& [r, text] : roles) {
    EXPECT_EQ(to_text(r), text);
    EXPECT_EQ(prep_output_role_from_text(text).value(), r);
  }
  // States are only checked in the writing direction here. Reading one back also takes the mined
  // height, which the next test covers.
  EXPECT_EQ(to_text(MigrationTxStateKind::AwaitingSignature), "awaiting_signature");
  EXPECT_EQ(to_text(MigrationTxStateKind::Signed), "signed");
  EXPECT_EQ(to_text(MigrationTxStateKind::Proved), "proved");
  EXPECT_EQ(to_text(MigrationTxStateKind::Broadcast), "broadcast");
  EXPECT_EQ(to_text(MigrationTxStateKind::Mined), "mined");
}

TEST(PoolMigrationRecord, UnknownTextsNameTheirColumnAndComparisonIsExact) {
  // Lambdas without captures convert to the plain function pointer, so readers with different
  // result types fit in one table.
  struct Case {
    const char* text;
    std::string (*read)(const char*);
    const char* column;
  };
  // These lambdas take the error without testing for it, so the table may hold only texts that the
  // reader rejects.
  const auto status = [](const char* t) { return migration_status_from_text(t).error().detail(); };
  const auto unsat = [](const char* t) { return unsatisfiable_kind_from_text(t).error().detail(); };
  const auto role = [](const char* t) { return prep_output_role_from_text(t).error().detail(); };
  // Most entries are near misses of a valid text, with another case, a trailing blank or a missing
  // letter. A reader that trimmed, folded case or matched prefixes would accept them.
  const std::vector<Case> cases = {
      {"Complete", status, "status"},    {"complete ", status, "status"},  {"", status, "status"},
      {"done", status, "status"},        {"Inherited", unsat, "unsatisfiable_kind"},
      {"spent", unsat, "unsatisfiable_kind"}, {"CHANGE", role, "prep_output.role"},
      {"fundin", role, "prep_output.role"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.column) << c.text;

  // States: the text with the mined height; mined needs its height, the others ignore it.
  EXPECT_EQ(migration_tx_state_from_columns("mined", 7), MigrationTransactionState::mined(7));
  // A missing height and an unknown text both give nullopt, so the caller cannot tell them apart
  // and has to report the state as a whole.
  EXPECT_EQ(migration_tx_state_from_columns("mined", std::nullopt), std::nullopt);
  EXPECT_EQ(migration_tx_state_from_columns("Mined", 7), std::nullopt);
  EXPECT_EQ(migration_tx_state_from_columns("mined ", 7), std::nullopt);
  EXPECT_EQ(migration_tx_state_from_columns("signed", 7), MigrationTransactionState::signed_());
  EXPECT_EQ(migration_tx_state_from_columns("broadcast", std::nullopt), MigrationTransactionState::broadcast());
  EXPECT_EQ(migration_tx_state_from_columns("sent", std::nullopt), std::nullopt);
}

TEST(PoolMigrationRecord, StatusSetsAreChosenByCodeInCodeOrder) {
  // The names come quoted and separated by commas, ready to be placed between the parentheses of
  // an SQL IN.
  EXPECT_EQ(terminal_status_list(), "'failed', 'superseded', 'cancelled'");
  EXPECT_EQ(finished_status_list(), "'complete', 'failed', 'superseded', 'cancelled'");
  // Complete is the one status that is finished but not terminal: a rewind can reopen a completed
  // plan, while it leaves terminal plans alone. Code that picks the wrong set would either skip
  // such plans or read dead ones.
  EXPECT_TRUE(is_finished(MigrationStatus::Complete));
  EXPECT_FALSE(is_terminal(MigrationStatus::Complete));
  for (auto s : {MigrationStatus::Planning, MigrationStatus::Committed, MigrationStatus::InProgress})
    EXPECT_FALSE(is_finished(s));
  for (auto s : {MigrationStatus::Failed, MigrationStatus::Superseded, MigrationStatus::Cancelled})
    EXPECT_TRUE(is_terminal(s) && is_finished(s));
}

TEST(PoolMigrationRecord, AmountsAndNoteSplitStayWithinTheMoneyCap) {
  constexpr std::uint64_t cap = 2'100'000'000'000'000ull;
  EXPECT_TRUE(stored_amount(0));
  EXPECT_TRUE(stored_amount(cap));
  // One above the cap is the first amount refused; the cap itself passes.
  EXPECT_EQ(stored_amount(cap + 1).error().text(), "pool-migration store: corrupt stored value for amount out of range");

  // A crossing spends its denomination plus the fee buffer: the sum must itself be an amount.
  const Dribs buffer = dribs(10'000);
  // The sum is exactly the cap: (cap - 10,000) + 10,000.
  EXPECT_TRUE(NoteSplit::rebuild({dribs(cap - 10'000)}, buffer, std::nullopt, dribs(0), dribs(0), dribs(0)));
  // The first denomination is fine, so the error has to come from the second: (cap - 9,999) +
  // 10,000 = cap + 1. The check thus goes beyond the first entry.
  auto over = NoteSplit::rebuild({dribs(5), dribs(cap - 10'000 + 1)}, buffer, std::nullopt, dribs(0), dribs(0), dribs(0));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().detail(), "denominations");
  // No denominations at all is a valid split.
  EXPECT_TRUE(NoteSplit::rebuild({}, dribs(cap), dribs(cap), dribs(cap), dribs(cap), dribs(cap)));
}

// Each copy differs from the original in one place, so a field left out of the comparison makes
// exactly one index fail.
TEST(PoolMigrationRecord, PlansCompareFieldByFieldAndInOrder) {
  const PoolMigrationPlan a = testing::rich_plan();
  EXPECT_EQ(a, testing::rich_plan());
  std::vector<PoolMigrationPlan> changed(6, a);
  // Same transactions in another order, which must count as a different plan.
  std::swap(changed[0].transactions[0], changed[0].transactions[1]);
  // The original holds {1, 0}; the ids are the same and only their order differs.
  changed[1].transactions[2].depends_on = {0, 1};
  changed[2].grid.layers[0][0].inputs.pop_back();
  changed[3].note_split.change.reset();
  // Moves the mined height from 90 to 91 while the state's kind stays mined.
  changed[4].transactions[0].state = MigrationTransactionState::mined(91);
  changed[5].replan_threshold = 99;
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], a) << i;
  // A state's mined height only matters for mined.
  EXPECT_EQ((MigrationTransactionState{MigrationTxStateKind::Broadcast, 5}), MigrationTransactionState::broadcast());
}

TEST(PoolMigrationStoreErrors, EveryVariantDisplaysItsFixedText) {
  // Only the message appears in the display text below; the two numeric codes do not.
  sql::SqlError db = sql::SqlError::sqlite(19, 2067, "UNIQUE constraint failed: t.x");
  // Errors that wrap another one put their own prefix before the inner text, so a change in the
  // wording of an inner error breaks these cases too. What is passed to corrupt() is appended as
  // it is, whether a column name or a phrase. The id 4294967295 shows that ids are printed
  // unsigned.
  const std::vector<std::pair<PoolMigrationStoreError, std::string>> cases = {
      {PoolMigrationStoreError(db), "pool-migration store database error: UNIQUE constraint failed: t.x"},
      {PoolMigrationStoreError::no_such_account(), "pool-migration store: no such account in the wallet"},
      {PoolMigrationStoreError::corrupt("prep_input.source"),
       "pool-migration store: corrupt stored value for prep_input.source"},
      {PoolMigrationStoreError::corrupt("read_migration_row: no such migration"),
       "pool-migration store: corrupt stored value for read_migration_row: no such migration"},
      {PoolMigrationStoreError::no_fully_scanned_height(),
       "pool-migration store: the wallet has no fully-scanned height to observe from"},
      {PoolMigrationStoreError::cannot_represent("empty preparation layer"),
       "pool-migration store: cannot represent empty preparation layer"},
      {PoolMigrationStoreError::no_such_transaction(4294967295u),
       "pool-migration store: the migration state holds no transaction 4294967295"},
      {PoolMigrationStoreError::not_proved(3),
       "pool-migration store: transaction 3 is not proved, so it cannot be finalized"},
      {PoolMigrationStoreError::no_unified_full_viewing_key(),
       "pool-migration store: the account has no unified full viewing key to recover the finalized transaction's "
       "outputs with"},
      {PoolMigrationStoreError::finalize(FinalizeError::extract("Velmont(ConsensusRuleViolation)")),
       "pool-migration store: extracting the finalized transaction failed: Velmont(ConsensusRuleViolation)"},
      {PoolMigrationStoreError::finalize(
           FinalizeError::parse(pcdt::PcdtParseError{pcdt::PcdtParseError::Kind::UnknownVersion, {}, {}, 3})),
       "pool-migration store: parsing the stored proven PCDT failed: unknown PCDT version 3"},
      {PoolMigrationStoreError::finalize(FinalizeError::spend_finalization("missing signature")),
       "pool-migration store: finalizing the PCDT's spends failed: missing signature"},
      {PoolMigrationStoreError::finalize(FinalizeError::fee("overflow")),
       "pool-migration store: computing the transaction's fee failed: overflow"},
      {PoolMigrationStoreError::persist_finalized(WalletStoreError::corrupted_data("bad row")),
       "pool-migration store: persisting the finalized transaction failed: Data DB is corrupted: bad row"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
}

// The conversion has two outcomes: a database failure keeps its SQLite error, so callers can still
// inspect it, and the corrupt-value error becomes corrupted data that carries the display text.
TEST(PoolMigrationStoreErrors, WalletStoreViewKeepsSqliteFailuresAndTheDisplayText) {
  sql::SqlError db = sql::SqlError::sqlite(1, 1, "no such table: x");
  const WalletStoreError as_db = to_wallet_store_error(PoolMigrationStoreError(db));
  // The kind has to be right before db_error() is dereferenced on the next line.
  ASSERT_EQ(as_db.kind(), WalletStoreError::Kind::DbError);
  EXPECT_EQ(*as_db.db_error(), db);

  const WalletStoreError plain = to_wallet_store_error(PoolMigrationStoreError::corrupt("state"));
  EXPECT_EQ(plain.kind(), WalletStoreError::Kind::CorruptedData);
  // The wallet's prefix comes first and the store's full text follows unchanged.
  EXPECT_EQ(plain.text(), "Data DB is corrupted: pool-migration store: corrupt stored value for state");
}

}  // namespace record_and_errors_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
