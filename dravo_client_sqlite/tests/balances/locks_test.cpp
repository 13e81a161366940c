// Releasing the locks on a stored transaction's inputs: every pool and transparent outputs, whoever
// holds the lock, and nothing else.
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "wallet/transparent/locks.hpp"

namespace dravo_client_sqlite::testing {
namespace locks_test {

// Locks one input per pool plus a transparent output for the spender, and a second Velmont note
// and output for an unrelated transaction. Releasing by the spender's row id must clear the first
// group and leave the second as it was.
TEST(ReleaseSpentInputLocks, ClearsOnlyTheTransactionsInputs) {
  StoreFixture f;
  const auto a = f.account(1);
  std::array<std::uint8_t, 32> mine{}, other{};
  mine.fill(1);
  other.fill(2);
  const auto rx = f.tx(1, {.mined = 50});
  const auto spender = f.tx(2, {.expiry = 200, .observed = 60});
  const auto unrelated = f.tx(3, {.expiry = 200, .observed = 60});
  // The notes share the receiving transaction, value and lock expiry, so only the pool, the owner
  // and the later spend tell them apart.
  const auto lock = [&](std::array<std::uint8_t, 32> owner) { return NoteFields{.tx = rx, .account = a, .value = 5000, .lock_expiry = 150, .lock_owner = owner}; };
  const auto v = f.note(ShieldedPool::Velmont, lock(mine));
  const auto t = f.note(ShieldedPool::Tesmara, lock(other));  // another owner's lock goes all the same
  const auto h = f.note(ShieldedPool::Harvenel, lock(mine));
  // Same pool and owner as v, so a release that matched on either instead of on the spend would
  // wrongly clear this one too.
  const auto v_kept = f.note(ShieldedPool::Velmont, lock(mine));
  const auto addr = f.address(a, 1);
  const auto u = f.utxo({.tx = rx, .index = 0, .address = addr, .value = 5000, .lock_expiry = 150, .lock_owner = mine});
  // Differs from u only in its output index, so matching on the receiving transaction alone would
  // clear it as well.
  const auto u_kept = f.utxo({.tx = rx, .index = 1, .address = addr, .value = 5000, .lock_expiry = 150, .lock_owner = mine});
  f.note_spend(ShieldedPool::Velmont, v, spender);
  f.note_spend(ShieldedPool::Tesmara, t, spender);
  f.note_spend(ShieldedPool::Harvenel, h, spender);
  f.utxo_spend(u, spender);
  // The kept inputs are spent as well, by another transaction: being spent is not enough to lose
  // the lock.
  f.note_spend(ShieldedPool::Velmont, v_kept, unrelated);
  f.utxo_spend(u_kept, unrelated);

  // The call takes the spending transaction's id and no owner, which is why the lock held by other
  // goes too.
  auto r = wallet::release_spent_input_locks(f.conn(), spender);
  ASSERT_TRUE(r) << r.error().text();
  // The flags read 1 where the column is NULL: v shows 1|1 with expiry and owner both cleared,
  // v_kept 0|0 with both still set.
  EXPECT_EQ(dump_rows(f.conn(), "SELECT id, lock_expiry_height IS NULL, lock_owner IS NULL FROM velmont_received_notes ORDER BY id"),
            (std::vector<std::string>{std::to_string(v) + "|1|1", std::to_string(v_kept) + "|0|0"}));
  // This pool holds a single note, so the one row needs no id or ordering.
  EXPECT_EQ(dump_rows(f.conn(), "SELECT lock_expiry_height, lock_owner FROM tesmara_received_notes"),
            (std::vector<std::string>{"NULL|NULL"}));
  EXPECT_EQ(dump_rows(f.conn(), "SELECT lock_expiry_height, lock_owner FROM harvenel_received_notes"),
            (std::vector<std::string>{"NULL|NULL"}));
  EXPECT_EQ(dump_rows(f.conn(), "SELECT id, lock_expiry_height FROM transparent_received_outputs ORDER BY id"),
            (std::vector<std::string>{std::to_string(u) + "|NULL", std::to_string(u_kept) + "|150"}));
  // A transaction that spends nothing of the wallet changes nothing.
  ASSERT_TRUE(wallet::release_spent_input_locks(f.conn(), f.tx(4, {.mined = 70})));
  // The one remaining lock is u_kept's, since u lost its own in the first release.
  EXPECT_EQ(dump_rows(f.conn(), "SELECT COUNT(*) FROM transparent_received_outputs WHERE lock_expiry_height = 150"),
            (std::vector<std::string>{"1"}));
  // A failing statement is the database error.
  f.exec("DROP VIEW v_received_output_spends; DROP TABLE harvenel_received_note_spends");
  // The same spender was released without error above, so the failure comes from the dropped view
  // and table.
  auto broken = wallet::release_spent_input_locks(f.conn(), spender);
  // Must stop the test here, as error() is read on the next line and only a failed result holds
  // one.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), WalletStoreError::Kind::DbError);
}

// Without owners no parameter is added; with them exactly one is, under the name the SQL has to
// use.
TEST(BindOverridableOwners, OnlyWithOwners) {
  std::vector<sql::NamedParam> params;
  wallet::bind_overridable_owners(params, std::nullopt);
  EXPECT_TRUE(params.empty());
  // Reuses the vector left empty by the first call, so a size of 1 counts this call's parameter
  // alone.
  wallet::bind_overridable_owners(params, sql::blob_array({sql::Blob(32, 7)}));
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].name, ":overridable_owners");
}

}  // namespace locks_test
}  // namespace dravo_client_sqlite::testing
