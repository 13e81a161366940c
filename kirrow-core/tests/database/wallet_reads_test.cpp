// The composite reads and the store adapters over a real wallet file with an account in it.
#include <gtest/gtest.h>

#include "components/database/adapters.hpp"
#include "wallet_ops_fixture.hpp"

namespace kirrow_core::database {
namespace wallet_reads_test {

using dravo_client_sqlite::ShieldedPool;
using dravo_client_sqlite::WalletStoreError;
using store::ConfirmationsPolicy;
using Reads = testing::WalletOpsFixture;

// Having nothing to report is a success with an empty answer in each of these reads, never an
// error; the wallet has no account yet.
TEST_F(Reads, EmptyWalletAnswersNoneOrEmpty) {
  EXPECT_EQ(get_wallet_summary(c, {1, 1, false}).value(), std::nullopt);
  EXPECT_TRUE(transaction_data_requests(c).value().empty());
  EXPECT_TRUE(unified_full_viewing_keys(c).value().empty());
  EXPECT_TRUE(unspent_transparent_outpoints(c).value().empty());
  EXPECT_TRUE(cached_transparent_receivers(c).value().empty());
  EXPECT_TRUE(suggest_scan_ranges(c).value().empty());
  for (auto q : {store::NullifierQuery::Unspent, store::NullifierQuery::All}) {
    EXPECT_TRUE(velmont_received_nullifiers(c, q).value().empty());
    EXPECT_TRUE(tesmara_received_nullifiers(c, q).value().empty());
    EXPECT_TRUE(harvenel_received_nullifiers(c, q).value().empty());
  }
  store::NoteId note;
  note.txid.fill(7);
  EXPECT_EQ(get_memo(c, note).value(), std::nullopt);
  EXPECT_EQ(stored_transaction(c, note.txid).value(), std::nullopt);
  EXPECT_FALSE(tree_checkpoint_exists(c, ShieldedPool::Tesmara, 5).value());
  // Written through a separate connection, and committed by the time the pooled one reads again.
  // The NULL stands where a tree position would, as for a checkpoint of an empty tree.
  exec("INSERT INTO tesmara_tree_checkpoints VALUES (5, NULL);");
  EXPECT_TRUE(tree_checkpoint_exists(c, ShieldedPool::Tesmara, 5).value());
  // Checkpoints are kept per pool, so the Tesmara row must not answer for Velmont at the same
  // height.
  EXPECT_FALSE(tree_checkpoint_exists(c, ShieldedPool::Velmont, 5).value());
}

TEST_F(Reads, NoteSelectionWalksThePoolsAndAccountMetadataCountsNothingWithoutNotes) {
  const auto acct = create(1);
  const auto uuid = acct.account.uuid;
  const std::vector<ShieldedPool> none;
  // Tesmara is listed twice on purpose: a repeated pool must be accepted by the selections below,
  // just like the empty list.
  const std::vector<ShieldedPool> all{ShieldedPool::Tesmara, ShieldedPool::Velmont, ShieldedPool::Harvenel,
                                      ShieldedPool::Tesmara};
  EXPECT_TRUE(select_unspent_notes(c, uuid, none, 100, {}).value().empty());
  EXPECT_TRUE(select_unspent_notes(c, uuid, all, 100, {}).value().empty());
  EXPECT_TRUE(select_spendable_notes(c, uuid, 1000, all, 100, {1, 1, false}, {}).value().empty());
  EXPECT_TRUE(select_single_spendable_note(c, uuid, 1000, all, 100, {1, 1, false}, {}).value().empty());
  auto meta = account_metadata(c, uuid, store::NoteFilter::min_value(0), 100, {});
  ASSERT_TRUE(meta.ok()) << meta.error().text();
  EXPECT_EQ(meta->velmont, store::NoteCountAndSum{});
  EXPECT_EQ(meta->harvenel, store::NoteCountAndSum{});
  EXPECT_EQ(meta->key_indicators, (store::AccountKeyKinds{1, 1, 0}));  // both shielded keys and P2PKH
  // A default id matches no account here, and that is an error rather than a set of zero counts,
  // which would look like an account without notes.
  auto unknown = account_metadata(c, store::AccountUuid{}, store::NoteFilter::min_value(0), 100, {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), WalletStoreError::Kind::AccountUnknown);
  // The account's default transparent receiver is known, with its owner.
  const auto receivers = cached_transparent_receivers(c).value();
  // Nothing was received yet; creating the account is enough to make its receiver known.
  ASSERT_FALSE(receivers.empty());
  EXPECT_EQ(receivers.begin()->second.account, uuid);
}

// The wallet holds one Velmont note of 50000 and one Tesmara note of 60000. The targets are chosen
// around these values: 1000 fits either note, 55000 only the Tesmara one, and 70000 neither.
TEST_F(Reads, SingleNoteSelectionFollowsTheListsOrderWhileTheOthersWalkVelmontFirst) {
  const auto acct = create(1);
  const auto uuid = acct.account.uuid;
  // The selections below are asked for height 101, the block after this tip. The notes at 50 and
  // the checkpoints at 90 both lie under it.
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  // One stabilised note in each of Velmont and Tesmara, mined at 50; the anchor checkpoint at 90.
  const auto zeros = [](int n) { return "x'" + std::string(2 * n, '0') + "'"; };
  // The literal ids of 1 work because the file is fresh: the account from create() and this
  // transaction are the first rows of their tables. The nullifiers are 64 equal hex digits, '1'
  // for Velmont and '2' for Tesmara, so the checks below can tell them apart.
  exec("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) VALUES (50, x'" +
       std::string(64, '5') + "', 0, x'00', 0);"
       "INSERT INTO transactions (txid, block, mined_height, min_observed_height) VALUES (x'" + std::string(64, 'd') +
       "', 50, 50, 50);"
       "INSERT INTO velmont_tree_checkpoints VALUES (90, NULL); INSERT INTO tesmara_tree_checkpoints VALUES (90, NULL);"
       "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, nf, "
       "is_change, commitment_tree_position, recipient_key_scope, witness_stabilized) VALUES (1, 0, 1, " +
       zeros(11) + ", 50000, " + zeros(32) + ", x'" + std::string(64, '1') + "', 0, 0, 0, 1);"
       "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
       "nf, is_change, commitment_tree_position, recipient_key_scope, witness_stabilized) VALUES (1, 0, 1, " +
       zeros(11) + ", 60000, " + zeros(32) + ", " + zeros(32) + ", x'" + std::string(64, '2') + "', 0, 0, 0, 1);");
  const ConfirmationsPolicy policy{1, 1, false};
  const std::vector<ShieldedPool> tesmara_first{ShieldedPool::Tesmara, ShieldedPool::Velmont};
  const std::vector<ShieldedPool> velmont_first{ShieldedPool::Velmont, ShieldedPool::Tesmara};

  // The same target is asked for twice with the two lists reversed. Either note would do, so the
  // pool that answers shows that the list's order decides.
  auto single = select_single_spendable_note(c, uuid, 1000, tesmara_first, 101, policy, {});
  ASSERT_TRUE(single.ok()) << single.error().text();
  EXPECT_EQ(single->tesmara.size(), 1u);
  EXPECT_TRUE(single->velmont.empty());
  single = select_single_spendable_note(c, uuid, 1000, velmont_first, 101, policy, {});
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->velmont.size(), 1u);
  EXPECT_TRUE(single->tesmara.empty());
  // A Velmont note excluded, or too small for the target: the walk goes on to the next pool.
  const std::vector<store::NoteRowRef> no_velmont{{single->velmont[0].id, ShieldedPool::Velmont}};
  // The exclusion names the row id together with its pool, taken from the selection above.
  EXPECT_EQ(select_single_spendable_note(c, uuid, 1000, velmont_first, 101, policy, no_velmont).value().tesmara.size(), 1u);
  EXPECT_EQ(select_single_spendable_note(c, uuid, 55000, velmont_first, 101, policy, {}).value().tesmara.size(), 1u);
  // Together the notes hold 110000, but this read never adds notes up: one note must cover the
  // target alone.
  EXPECT_TRUE(select_single_spendable_note(c, uuid, 70000, velmont_first, 101, policy, {}).value().empty());

  // The multi-note reads fill every listed pool, in their fixed order.
  auto spendable = select_spendable_notes(c, uuid, 1000, tesmara_first, 101, policy, {});
  // A target of 1000 is met by either note, yet both listed pools return theirs. Harvenel is not
  // listed and stays empty.
  ASSERT_TRUE(spendable.ok()) << spendable.error().text();
  EXPECT_EQ(spendable->velmont.size(), 1u);
  EXPECT_EQ(spendable->tesmara.size(), 1u);
  EXPECT_TRUE(spendable->harvenel.empty());
  // With only Tesmara listed, the unspent Velmont note must not appear.
  auto unspent = select_unspent_notes(c, uuid, std::vector{ShieldedPool::Tesmara}, 101, {});
  ASSERT_TRUE(unspent.ok()) << unspent.error().text();
  EXPECT_TRUE(unspent->velmont.empty());
  ASSERT_EQ(unspent->tesmara.size(), 1u);
  EXPECT_EQ(unspent->tesmara[0].value, 60000u);

  // The per-pool summary counts the notes above the filter's threshold.
  auto meta = account_metadata(c, uuid, store::NoteFilter::min_value(55000), 101, {});
  ASSERT_TRUE(meta.ok()) << meta.error().text();
  // The 50000 note falls under the threshold of 55000, so Velmont shows the zero count and sum,
  // while Tesmara counts its one note of 60000.
  EXPECT_EQ(meta->velmont, store::NoteCountAndSum{});
  EXPECT_EQ(meta->tesmara, (store::NoteCountAndSum{1, 60000}));
  // Lowering the threshold to 0 brings the Velmont note back, so it was the filter that hid it.
  EXPECT_EQ(account_metadata(c, uuid, store::NoteFilter::min_value(0), 101, {}).value().velmont,
            (store::NoteCountAndSum{1, 50000}));

  // The notes' nullifiers and owners.
  auto velmont_nfs = velmont_received_nullifiers(c, store::NullifierQuery::All).value();
  ASSERT_EQ(velmont_nfs.size(), 1u);
  EXPECT_EQ(velmont_nfs[0].first, uuid);
  // The planted hex digits '1' read back as bytes of 0x11.
  EXPECT_EQ(velmont_nfs[0].second[0], 0x11);
  EXPECT_EQ(tesmara_received_nullifiers(c, store::NullifierQuery::Unspent).value().size(), 1u);
  EXPECT_TRUE(harvenel_received_nullifiers(c, store::NullifierQuery::All).value().empty());
  auto conn = testing::raw_connection(db.path());
  const std::vector<Nullifier> velmont_nf{velmont_nfs[0].second};
  // Each kind of input is optional, and nullopt leaves it out; the Velmont nullifier alone is
  // enough to find the account.
  EXPECT_EQ(detect_spending_accounts(conn, std::nullopt, velmont_nf, std::nullopt, std::nullopt).value(),
            std::set<store::AccountUuid>{uuid});

  // The scan's spend detection reads these sets: a stored nullifier that is no field element fails the
  // read (and so the scan step) instead of leaving its note looking unspent.
  exec("UPDATE tesmara_received_notes SET nf = x'" + std::string(64, 'f') + "'");
  auto corrupt = tesmara_received_nullifiers(c, store::NullifierQuery::Unspent);
  ASSERT_FALSE(corrupt.ok());
  // The kind sets damaged data apart from a database error, and the text checked next names the
  // pool whose nullifier could not be read.
  EXPECT_EQ(corrupt.error().kind(), WalletStoreError::Kind::CorruptedData);
  EXPECT_EQ(corrupt.error().text(), "Data DB is corrupted: unable to parse Tesmara nullifier");
}

TEST_F(Reads, TransparentOutputsAndTheAccountsThatSpendThem) {
  const auto acct = create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  // The output is built from an address row that create() made, so its account, address id and
  // address text agree. It starts as last seen unspent at 90, the height its transaction was mined
  // at.
  exec("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (x'" + std::string(64, 'b') +
       "', 90, 90);"
       "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, "
       "script, value_drib, max_observed_unspent_height) SELECT 1, 0, a.account_id, a.id, "
       "a.cached_transparent_receiver_address, x'76', 50000, 90 FROM addresses a "
       "WHERE a.cached_transparent_receiver_address IS NOT NULL LIMIT 1;");
  std::array<std::uint8_t, 32> txid{};
  // Equals the 64 hex digits 'b' planted above.
  txid.fill(0xbb);
  EXPECT_EQ(get_tx_height(c, txid).value(), std::optional<std::uint32_t>(90));
  // Mined at 150 while the tip is 100, to show that a recorded height is not reported until the
  // tip reaches it.
  exec("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (x'" + std::string(64, 'e') +
       "', 150, 150);");
  std::array<std::uint8_t, 32> future{};
  future.fill(0xee);
  EXPECT_EQ(get_tx_height(c, future).value(), std::nullopt);  // mined above the wallet's tip
  const auto outpoints = unspent_transparent_outpoints(c).value();
  // The result maps each outpoint to the account that owns it.
  ASSERT_EQ(outpoints.size(), 1u);
  EXPECT_EQ(outpoints.begin()->first.txid, txid);
  EXPECT_EQ(outpoints.begin()->second, acct.account.uuid);
  // The output checked unspent as of a height past the tip is recorded at the tip.
  const std::pair<std::array<std::uint8_t, 32>, std::uint32_t> checked[] = {{txid, 0}};
  // 500 is cut down to the tip, so the column moves from 90 to 100. Recording 500 would claim
  // knowledge of blocks the wallet has not seen.
  ASSERT_TRUE(write_wallet_outputs_checked(c, checked, 500).ok());
  EXPECT_EQ(rows("SELECT max_observed_unspent_height FROM transparent_received_outputs"),
            std::vector<std::string>{"100"});

  // The spending-account detection joins every input kind into one set.
  auto conn = testing::raw_connection(db.path());
  // No input of any kind is a valid question, answered with the empty set.
  EXPECT_TRUE(detect_spending_accounts(conn, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value().empty());
  // Output 9 does not exist in the wallet. An unknown outpoint is passed over and does not fail
  // the call or hide the match on output 0.
  const std::vector<dravo_transparent::OutPoint> spent{{txid, 0}, {txid, 9}};
  // The wallet holds no shielded notes, so nullifiers passed for the three pools match nothing and
  // the account comes from the outpoint alone.
  const std::vector<Nullifier> no_notes{Nullifier{}};
  auto found = detect_spending_accounts(conn, spent, no_notes, no_notes, no_notes);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(*found, std::set<store::AccountUuid>{acct.account.uuid});
}

TEST_F(Reads, MemoOfASentNoteIsFoundByTransactionPoolAndIndex) {
  // Supplies the account that the sent note refers to as id 1.
  create(1);
  // "hello" as stored: the memo bytes without their trailing zeros.
  exec("INSERT INTO transactions (txid, min_observed_height) VALUES (x'" + std::string(64, 'c') + "', 1);"
       "INSERT INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, to_address, value, memo) "
       "VALUES (1, 3, 2, 1, 'somewhere', 1000, x'68656c6c6f');");
  store::NoteId note;
  // Matches the 64 hex digits 'c' of the planted transaction.
  note.txid.fill(0xcc);
  // Tesmara is stored as pool code 3, the output_pool value in the row above.
  note.pool = ShieldedPool::Tesmara;
  note.output_index = 2;
  auto memo = get_memo(c, note);
  ASSERT_TRUE(memo.ok()) << memo.error().text();
  // The outer result says that the read worked, the inner optional that a memo was found; both are
  // checked before the double dereference below.
  ASSERT_TRUE(*memo);
  EXPECT_EQ(std::get<dravo_protocol::TextMemo>(**memo).text, "hello");
  // Each pair changes one part of the key and keeps the other, so a lookup that ignored the pool
  // or the index would wrongly find "hello".
  for (auto [pool, index] : {std::pair{ShieldedPool::Velmont, 2}, std::pair{ShieldedPool::Tesmara, 1}}) {
    note.pool = pool;
    note.output_index = static_cast<std::uint16_t>(index);
    EXPECT_EQ(get_memo(c, note).value(), std::nullopt);  // another pool or index: no sent or received note
  }
}

TEST_F(Reads, TreeRootsAtCheckpoints) {
  auto conn = testing::raw_connection(db.path());
  // Without a checkpoint at the height the answer is a success with no root.
  EXPECT_EQ(velmont_root_at_checkpoint(conn, 10).value(), std::nullopt);
  EXPECT_EQ(tesmara_root_at_checkpoint(conn, ShieldedPool::Harvenel, 10).value(), std::nullopt);
  // A checkpoint of the empty tree has the depth-32 empty root.
  ASSERT_TRUE(conn.execute_batch("INSERT INTO velmont_tree_checkpoints VALUES (10, NULL);"
                                 "INSERT INTO harvenel_tree_checkpoints VALUES (10, NULL);")
                  .ok());
  namespace tree = store::commitment_tree;
  using incrementalmerkletree::Level;
  EXPECT_EQ(velmont_root_at_checkpoint(conn, 10).value(), tree::VelmontNodeHash::empty_root(Level(32)));
  EXPECT_EQ(tesmara_root_at_checkpoint(conn, ShieldedPool::Harvenel, 10).value(),
            tree::MerkleHashTesmara::empty_root(Level(32)));
  // Harvenel and Tesmara share this function, and the pool argument picks the checkpoints.
  // Harvenel now has one at 10 but Tesmara does not, so a mix-up between them would return a root
  // here.
  EXPECT_EQ(tesmara_root_at_checkpoint(conn, ShieldedPool::Tesmara, 10).value(), std::nullopt);
}

// Adds the needed pieces one at a time and reads after each stage, so that each missing piece is
// seen to give no status instead of an error.
TEST_F(Reads, WalletStatusNeedsAScanRangeAndTheBlockAtTheChainHeight) {
  EXPECT_EQ(wallet_status_read(c).value().has_value(), false);  // no scan range
  create(1);
  // With an account present, the new tip gives the wallet something to scan, but it stores no
  // block.
  ASSERT_TRUE(write_wallet_chain_tip(c, 20).ok());
  EXPECT_EQ(wallet_status_read(c).value().has_value(), false);  // no block at height 20
  // The planted height equals the tip set above. The hash is 62 zeros and "01", that is 31 zero
  // bytes and a final 0x01.
  exec("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) VALUES (20, x'" +
       std::string(62, '0') + "01', 0, x'00', 0);");
  auto status = wallet_status_read(c);
  ASSERT_TRUE(status.ok()) << status.error().text();
  ASSERT_TRUE(*status);
  EXPECT_EQ((*status)->tip_block.height, 20u);
  // The status keeps the hash in its stored byte order, so the 0x01 is still the last byte.
  EXPECT_EQ((*status)->tip_block.hash[31], 0x01);
  EXPECT_FALSE((*status)->scan_ranges.empty());
}

TEST_F(Reads, OpeningCheckRunsOnThePooledConnection) {
  // The settings and path are the ones the fixture opened the file with, so the check must pass on
  // a connection that is already in use.
  auto r = run_database_check(c, testing::settings_for(testing::Profile::Regtest, dir.path()), db.path());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  // Only the profile changes: the same regtest file checked with Main settings must be refused.
  auto other = run_database_check(c, testing::settings_for(testing::Profile::Main, dir.path()), db.path());
  EXPECT_FALSE(other.ok());
}

}  // namespace wallet_reads_test
}  // namespace kirrow_core::database
