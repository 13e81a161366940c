// Selection of real notes of a derived account, completed into the pools' notes from the same rows.
#include <gtest/gtest.h>

#include "../notes/note_fixture.hpp"
#include "store_fixture.hpp"
#include "wallet/common/note_selection_notes.hpp"

namespace dravo_client_sqlite::testing {
namespace selected_notes_test {

using wallet::KeyScope;
using wallet::ScannedNoteOutput;

// The four notes go in through the wallet's own put functions instead of the fixture's note(),
// whose rows hold filler bytes, so the selections have real note contents to rebuild and compare.
TEST(SelectedNotes, CompletedIntoThePoolsNotes) {
  StoreFixture f;
  const auto acct = store_account(f.conn(), f.network(), 0x52, 0, 3);
  // Each pool gets a shard 0 with no end height, which is stored as NULL.
  for (auto pool : wallet::kShieldedPools) f.shard(pool, 0, std::nullopt);
  f.scan_range(1, 1000, 10);
  // 98 is the 101 passed to the selections less the 3 that opens the policy below.
  f.checkpoint(ShieldedPool::Velmont, 98);
  const auto tx = f.tx(1, {.mined = 80});
  const auto ext = velmont_note(acct.keys, false, 7000, 1);
  const auto change = velmont_note(acct.keys, true, 9000, 2);
  const auto t = tesmara_note(acct.keys, false, 8000, 3);
  const auto h = tesmara_note(acct.keys, true, 6000, 4);
  wallet::Nullifier32 nf{};
  // The first byte goes up before the copy is returned, so the four notes carry the distinct
  // nullifiers 1 to 4.
  auto next_nf = [&] {
    ++nf[0];
    return nf;
  };
  ASSERT_TRUE(wallet::put_velmont_received_note(
      f.conn(), f.network(),
      ScannedNoteOutput<velmont_crypto::Note>{acct.uuid, ext, 0, next_nf(), false, 10, KeyScope::External}, tx, 80,
      std::nullopt));
  ASSERT_TRUE(wallet::put_velmont_received_note(
      f.conn(), f.network(),
      ScannedNoteOutput<velmont_crypto::Note>{acct.uuid, change, 1, next_nf(), true, 11, KeyScope::Internal}, tx, 80,
      std::nullopt));
  ASSERT_TRUE(wallet::put_received_tesmara_note(
      f.conn(), f.network(), ShieldedPool::Tesmara,
      ScannedNoteOutput<tesmara::Note>{acct.uuid, t, 0, next_nf(), false, 12, KeyScope::External}, tx, 80,
      std::nullopt));
  ASSERT_TRUE(wallet::put_received_tesmara_note(
      f.conn(), f.network(), ShieldedPool::Harvenel,
      ScannedNoteOutput<tesmara::Note>{acct.uuid, h, 1, next_nf(), true, 13, KeyScope::Internal}, tx, 80,
      std::nullopt));
  const wallet::ConfirmationsPolicy policy{3, 10, false};

  // The notes hold 7000 + 9000 = 16000, far below the minimum of 1,000,000, so the selection has
  // to return both; falling short of the minimum is not an error here.
  auto v = wallet::select_spendable_velmont_notes(f.conn(), f.network(), acct.uuid, wallet::MinimumValue{1'000'000},
                                                  101, policy, {}, std::nullopt);
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_EQ(v->size(), 2u);
  // Sorting by tree position makes the checks independent of the order returned: position 10 is
  // the external note, 11 the change.
  std::sort(v->begin(), v->end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  EXPECT_EQ(velmont_crypto::velmont_note_cmu((*v)[0].note), velmont_crypto::velmont_note_cmu(ext));
  EXPECT_EQ(velmont_crypto::velmont_note_cmu((*v)[1].note), velmont_crypto::velmont_note_cmu(change));
  EXPECT_EQ((*v)[1].spending_key_scope, KeyScope::Internal);
  EXPECT_EQ((*v)[0].id.pool, ShieldedPool::Velmont);

  // Each pool holds a single note of a different value, so a size of 1 and the matching value show
  // that the other pool's note was not mixed in.
  for (auto [pool, value] : {std::pair{ShieldedPool::Tesmara, 8000u}, std::pair{ShieldedPool::Harvenel, 6000u}}) {
    auto r = wallet::select_spendable_tesmara_notes(f.conn(), f.network(), acct.uuid, wallet::WholeBalance{}, 101,
                                                    policy, {}, pool, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u) << shielded_pool_name(pool);
    EXPECT_EQ(r->front().note.value.inner(), value);
    EXPECT_EQ(r->front().id.pool, pool);
  }
  // A row the completion cannot rebuild ends the selection with its error.
  f.exec("UPDATE velmont_received_notes SET rcm = x'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff'");
  // The update has no WHERE clause and spoils both rows, so the selection meets a bad one
  // whichever note it takes to reach the minimum of 1.
  auto bad = wallet::select_spendable_velmont_notes(f.conn(), f.network(), acct.uuid, wallet::MinimumValue{1}, 101,
                                                    policy, {}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), WalletStoreError::Kind::InvalidNote);
}

}  // namespace selected_notes_test
}  // namespace dravo_client_sqlite::testing
