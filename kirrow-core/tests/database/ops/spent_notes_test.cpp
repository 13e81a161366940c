// The transaction view's spend lookups over a real regtest wallet file.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/balances.hpp"
#include "components/database/ops/spent_notes.hpp"

namespace kirrow_core::database::ops {
namespace spent_notes_test {

using Spends = testing::WalletOpsFixture;

// Stores received notes with raw SQL and looks them up by the nullifiers a transaction reveals,
// then checks the separate helper for spent transparent outputs. A nullifier the wallet does not
// know yields no entry but keeps its place in the numbering, so each entry carries the position of
// its spend in the transaction. Unknown items are ordinary results, while failed reads become RPC
// errors with code -20.
TEST_F(Spends, WalletNotesAreFoundByNullifierAndForeignSpendsStillCount) {
  const auto acct = create(1);
  // Writes an SQL blob literal of n zero bytes, hence two digits for each byte.
  const auto zeros = [](int n) { return "x'" + std::string(2 * n, '0') + "'"; };
  // A Tesmara note at action 4 with its address row, a Harvenel note at action 2 without one.
  exec("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (x'01" + std::string(60, '0') +
       "ab', 50, 50);"
       "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
       "nf, is_change, commitment_tree_position, recipient_key_scope, address_id) VALUES (1, 4, 1, " +
       zeros(11) + ", 150000000, " + zeros(32) + ", " + zeros(32) + ", x'" + std::string(64, '2') +
       "', 0, 0, 0, (SELECT MIN(id) FROM addresses));"
       "INSERT INTO harvenel_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
       "nf, is_change, commitment_tree_position, recipient_key_scope, note_version) VALUES (1, 2, 1, " +
       zeros(11) + ", 7, " + zeros(32) + ", " + zeros(32) + ", x'" + std::string(64, '3') + "', 0, 0, 0, 3);");
  // The fills match the inserted nf blobs: 64 digits of '2' are 32 bytes of 0x22, and likewise
  // 0x33 for '3'.
  Nullifier foreign{}, tesmara_nf, harvenel_nf;
  foreign.fill(0x99);
  tesmara_nf.fill(0x22);
  harvenel_nf.fill(0x33);

  const std::vector<Nullifier> tesmara_spends{foreign, tesmara_nf};
  auto entries = pool_spend_entries(c, 1, "tesmara", tesmara_spends);
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  // Two spends go in and one entry comes out, as the foreign one is skipped without an error.
  ASSERT_EQ(entries->size(), 1u);
  const auto& e = (*entries)[0];
  EXPECT_EQ(e.pool, "tesmara");
  EXPECT_EQ(e.spend, 1u);  // the foreign spend before it counts
  // The blob was stored as 01...ab and is shown reversed, as ab...01.
  EXPECT_EQ(e.txid_prev, "ab" + std::string(60, '0') + "01");
  EXPECT_EQ(e.index_prev, 4u);
  EXPECT_EQ(e.account_uuid, uuid_text(acct.account.uuid));
  // The note was inserted with the smallest address id, so the expected text is read from that
  // same row.
  EXPECT_EQ(e.address, std::optional<std::string>(rows("SELECT address FROM addresses ORDER BY id LIMIT 1")[0]));
  EXPECT_EQ(e.value_dribs, 150000000u);
  EXPECT_EQ(e.value, "1.50000000");

  // The nullifier is looked up in the named pool only; a missing address row leaves the address out.
  EXPECT_TRUE(pool_spend_entries(c, 0, "velmont", tesmara_spends).value().empty());
  const std::vector<Nullifier> harvenel_spends{harvenel_nf};
  auto harvenel = pool_spend_entries(c, 2, "harvenel", harvenel_spends);
  ASSERT_TRUE(harvenel.ok()) << harvenel.error().message;
  ASSERT_EQ(harvenel->size(), 1u);
  // The Harvenel insert sets no address_id, so there is no address row to join.
  EXPECT_EQ((*harvenel)[0].address, std::nullopt);
  EXPECT_EQ((*harvenel)[0].spend, 0u);
  EXPECT_TRUE(pool_spend_entries(c, 2, "harvenel", std::span<const Nullifier>{}).value().empty());

  // Renaming the table makes the next lookup fail inside the store, which tests the error path
  // without a damaged file.
  exec("ALTER TABLE tesmara_received_notes RENAME TO trn_gone;");
  auto failed = pool_spend_entries(c, 1, "tesmara", tesmara_spends);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, -20);
  EXPECT_EQ(failed.error().message.rfind("Failed to fetch spent note: ", 0), 0u) << failed.error().message;
}

// The first argument pairs an optional read error with the optional outputs of the previous
// transaction. An error is reported as -20. No error and no outputs means the transaction is
// unknown, which is a success with an empty result.
TEST(SpentTransparentOutput, FailedUnknownAndOutOfRangeReads) {
  const std::vector<dravo_transparent::TxOut> outputs{{5, {}}, {6, {}}};
  EXPECT_EQ(spent_transparent_output({std::string("disk I/O error"), std::nullopt}, 0).error(),
            (RpcError{-20, "Failed to fetch a spent output: disk I/O error"}));
  EXPECT_EQ(spent_transparent_output({std::nullopt, std::nullopt}, 0).value(), std::nullopt);
  EXPECT_EQ(spent_transparent_output({std::nullopt, outputs}, 1).value()->value, 6u);
  // Two outputs have indexes 0 and 1, so index 2 is just past the end and gives an empty result,
  // not an error.
  EXPECT_EQ(spent_transparent_output({std::nullopt, outputs}, 2).value(), std::nullopt);
}

}  // namespace spent_notes_test
}  // namespace kirrow_core::database::ops
