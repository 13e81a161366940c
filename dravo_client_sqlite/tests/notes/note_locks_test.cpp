/*
 * Exercises the release of note locks, once by owner on a single table and once by spending
 * transaction across pools, and the conversion of epoch seconds to clock times. The lock tests
 * insert notes with the lock columns set, run the release and dump the rows, which shows both what
 * was cleared and what had to stay. The time test needs no database and runs two converters side
 * by side over the limits of the clock.
 */
#include <gtest/gtest.h>

#include <limits>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/notes/locks.hpp"
#include "wallet/transparent/locks.hpp"

namespace dravo_client_sqlite::wallet {
namespace note_locks_test {

using testing::dump_rows;

// Transparent outputs carry the same lock columns as the note tables; a bare table of that shape is
// enough to show which rows the release touches.
class NoteLocks : public ::testing::Test {
 protected:
  NoteLocks() {
    db_.migrate_ok({});
    // Distinct fills, so that no owner's release can match another's rows.
    a_.fill(0xA1);
    b_.fill(0xB2);
    c_.fill(0xC3);
    // No id is given; as the first row of the table the account gets 1, the account_id that the
    // notes below refer to.
    EXPECT_TRUE(conn().execute_batch(
        "INSERT INTO accounts (uuid, account_kind, uivk, birthday_height, has_spend_key) "
        "VALUES (x'00000000000000000000000000000001', 1, 'uivk', 1, 0);").ok());
  }
  sql::Connection& conn() { return db_.conn(); }
  testing::TempWalletDb db_;
  LockOwner a_{}, b_{}, c_{};
};

TEST_F(NoteLocks, ReleaseByOwnerCountsRowsOnce) {
  ASSERT_TRUE(conn().execute_batch("INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (1, x'01', 1);").ok());
  // Rows 1-2 locked by a (row 2 lapsed long ago), 3 by b, 4 by c, 5 unlocked.
  const struct {
    int id;
    std::optional<std::int64_t> expiry;
    // Null stores a row without an owner. Row 5 pairs it with an absent expiry, so both lock
    // columns are NULL from the start.
    const LockOwner* owner;
  } rows[] = {{1, 500, &a_}, {2, 3, &a_}, {3, 500, &b_}, {4, 500, &c_}, {5, std::nullopt, nullptr}};
  for (const auto& r : rows) {
    auto ins = conn().execute(
        "INSERT INTO tesmara_received_notes (id, transaction_id, action_index, account_id, diversifier, value, rho, "
        "rseed, is_change, lock_expiry_height, lock_owner) VALUES (:id, 1, :id, 1, x'00', 1, x'00', x'00', 0, :e, :o)",
        {{":id", std::int64_t{r.id}}, {":e", r.expiry},
         {":o", r.owner ? sql::value_of(*r.owner) : sql::Value(sql::Null{})}});
    ASSERT_TRUE(ins.ok()) << ins.error().text();
  }
  const std::vector<LockOwner> owners = {a_, b_, a_};
  // The release takes no height, so row 2 is cleared with row 1 although its lock ended at height
  // 3. The count is 2 for a, 1 for b and 0 for the repeated a.
  auto n = release_note_locks_for_owners(conn(), "tesmara_received_notes", owners);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(*n, 3u);  // a twice: the second pass adds nothing
  // Row 4 keeps both columns because c is not among the owners. Row 5 looks released but was NULL
  // before, and so is not part of the count.
  EXPECT_EQ(dump_rows(conn(), "SELECT id, lock_expiry_height IS NULL, lock_owner IS NULL FROM tesmara_received_notes "
                              "ORDER BY id"),
            (std::vector<std::string>{"1|1|1", "2|1|1", "3|1|1", "4|0|0", "5|1|1"}));
  // No owners: still prepared, nothing changed; so a table that does not exist still fails.
  EXPECT_EQ(release_note_locks_for_owners(conn(), "velmont_received_notes", {}).value(), 0u);
  auto missing = release_note_locks_for_owners(conn(), "no_such_table", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("no such table: no_such_table"), std::string::npos) << missing.error().text();
}

TEST_F(NoteLocks, SpendingTransactionReleasesItsInputsInEveryPool) {
  // The spend rows are positional: the note first, then the transaction spending it. Transaction 2
  // spends Velmont note 1 and Harvenel note 1, and transaction 3 spends that Harvenel note as
  // well. Velmont note 2 has no spender, though it has the same owner and expiry as note 1.
  const auto setup = conn().execute_batch(
      "INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (1, x'01', 1), (2, x'02', 1), (3, x'03', 1);"
      "INSERT INTO velmont_received_notes (id, transaction_id, output_index, account_id, diversifier, value, rcm, "
      "  is_change, lock_expiry_height, lock_owner) VALUES (1, 1, 0, 1, x'00', 1, x'00', 0, 90, x'aa'),"
      "  (2, 1, 1, 1, x'00', 1, x'00', 0, 90, x'aa');"
      "INSERT INTO velmont_received_note_spends VALUES (1, 2);"
      "INSERT INTO harvenel_received_notes (id, transaction_id, action_index, account_id, diversifier, value, rho, "
      "  rseed, is_change, note_version, lock_expiry_height, lock_owner) VALUES (1, 1, 0, 1, x'00', 1, x'00', x'00', 0, 2, 90, x'aa');"
      "INSERT INTO harvenel_received_note_spends VALUES (1, 2);"
      "INSERT INTO harvenel_received_note_spends VALUES (1, 3);");
  ASSERT_TRUE(setup.ok()) << setup.error().text();
  // The argument is the id_tx of the spending transaction, not its txid.
  ASSERT_TRUE(release_spent_input_locks(conn(), 2).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT id, lock_owner IS NULL FROM velmont_received_notes ORDER BY id"),
            (std::vector<std::string>{"1|1", "2|0"}));
  // The second spender does not hold the lock back: one spend by transaction 2 is enough to clear
  // it.
  EXPECT_EQ(dump_rows(conn(), "SELECT lock_expiry_height IS NULL FROM harvenel_received_notes"),
            (std::vector<std::string>{"1"}));
}

TEST(ReceiverCheckTime, EpochSeconds) {
  using Clock = std::chrono::system_clock;
  // The last whole second the clock can hold, with the fraction cut off. With nanosecond ticks
  // this is 9223372036, so 9223372037 is the first value refused and 10'000'000'000 lies past it
  // too.
  const std::int64_t last = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  struct Case {
    std::int64_t seconds;
    const char* refusal;  // none: the epoch plus the seconds
  };
  const Case cases[] = {
      {0, nullptr},
      {1700000000, nullptr},
      {last, nullptr},
      {-1, "number too small to fit in target type"},
      {std::numeric_limits<std::int64_t>::min(), "number too small to fit in target type"},
      // Past the clock's ticks a conversion would wrap to a time in the past.
      {last + 1, "number too large to fit in target type"},
      {10'000'000'000, "number too large to fit in target type"},
      {std::numeric_limits<std::int64_t>::max(), "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto t = epoch_seconds_to_time(c.seconds);
    // Both converters must accept and refuse the same inputs. They differ in the error: one wraps
    // the reason in a SchedulingError, the other carries the bare message.
    const auto shared = system_time_from_seconds(c.seconds);
    if (!c.refusal) {
      ASSERT_TRUE(t.ok());
      // Going back to seconds shows that the conversion neither wrapped nor lost anything, even at
      // the last second that fits.
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t.value().time_since_epoch()).count(), c.seconds);
      EXPECT_EQ(shared.value(), t.value());
    } else {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error(), (SchedulingError{SchedulingError::Kind::OutOfRange, c.refusal}));
      EXPECT_EQ(t.error().text(), std::string("Not a valid timestamp or duration: ") + c.refusal);
      EXPECT_EQ(shared.error().message(), c.refusal);
    }
  }
  // The kind picks the prefix of the text. OutOfRange is covered by the cases above, so the other
  // two are checked directly.
  EXPECT_EQ((SchedulingError{SchedulingError::Kind::Time, "x"}.text()), "Invalid system time: x");
  EXPECT_EQ((SchedulingError{SchedulingError::Kind::Distribution, "y"}.text()), "Failure in sampling scheduling time: y");
}

}  // namespace note_locks_test
}  // namespace dravo_client_sqlite::wallet
