// The write operations over a real wallet file: each commits as one transaction or leaves nothing.
#include <gtest/gtest.h>

#include "wallet_ops_fixture.hpp"

namespace kirrow_core::database {
namespace write_ops_test {

using dravo_client_sqlite::WalletStoreError;
using Kind = WalletStoreError::Kind;
using testing::seed_of;
using Fixture = testing::WalletOpsFixture;

// Indexes are counted per seed, starting at 0. A new account takes one more than the highest index
// its seed holds, so seed 1 runs 0, 1, then 8 after a recovery at 7; the gap from 2 to 6 is not
// filled.
TEST_F(Fixture, AccountCreationTakesTheNextIndexOfTheSeedAndRefusesBadSeedsAndIndexes) {
  const auto first = create(1, 5);
  ASSERT_TRUE(first.account.derivation());
  EXPECT_EQ(first.account.derivation()->account_index, 0u);
  EXPECT_EQ(create(1).account.derivation()->account_index, 1u);
  EXPECT_EQ(create(2).account.derivation()->account_index, 0u);  // another seed starts again
  auto recovered = write_wallet_recover_account(c, std::nullopt, seed_of(1), 7, {0, 0, 0, {}}, "mnemonic");
  ASSERT_TRUE(recovered.ok()) << recovered.error().text();
  EXPECT_EQ(recovered->account.derivation()->account_index, 7u);
  EXPECT_EQ(create(1).account.derivation()->account_index, 8u);

  // One table drives both entry points: with recover_at set the row goes through recovery at that
  // index, otherwise through plain creation, where the wallet picks the index.
  struct Bad {
    std::size_t seed_len;
    std::optional<std::uint32_t> recover_at;
    Kind kind;
  };
  // The lengths 31 and 253 sit one byte outside the accepted 32 to 252. The third row has a valid
  // 32-byte seed, so its index, one past the 31-bit maximum 0x7FFFFFFF, is the sole cause of its
  // failure.
  for (const Bad& b : {Bad{31, std::nullopt, Kind::BadAccountData}, Bad{253, std::nullopt, Kind::BadAccountData},
                       Bad{32, 0x80000000u, Kind::KeyDerivationError}}) {
    const auto seed = seed_of(3, b.seed_len);
    auto r = b.recover_at ? write_wallet_recover_account(c, std::nullopt, seed, *b.recover_at, {}, std::nullopt)
                          : write_wallet_create_account(c, std::nullopt, seed, {}, std::nullopt);
    ASSERT_FALSE(r.ok()) << b.seed_len;
    EXPECT_EQ(r.error().kind(), b.kind) << r.error().text();
  }
  // 0x80000000 is 2147483648 and has to be printed unsigned. The loop above already showed that
  // this call fails, so error() is read here without checking ok() first.
  auto past_range = write_wallet_recover_account(c, std::nullopt, seed_of(3), 0x80000000u, {}, std::nullopt);
  EXPECT_EQ(past_range.error().text(), "Key derivation failed for DRP 32 account index 2147483648");
  auto short_seed = write_wallet_create_account(c, std::nullopt, seed_of(3, 31), {}, std::nullopt);
  EXPECT_TRUE(short_seed.error().text().ends_with("Seed must be between 32 and 252 bytes in length."))
      << short_seed.error().text();
  // The last index a seed can hold is taken; the next creation is refused and leaves nothing.
  ASSERT_TRUE(write_wallet_recover_account(c, std::nullopt, seed_of(4), 0x7FFFFFFFu, {}, std::nullopt).ok());
  // Counted after the recovery at 0x7FFFFFFF has succeeded, so that account is in the figure and
  // any difference below could come only from the refused creation.
  const auto before = rows("SELECT count(*) FROM accounts");
  auto full = write_wallet_create_account(c, std::nullopt, seed_of(4), {}, std::nullopt);
  ASSERT_FALSE(full.ok());
  // The next index would be 0x80000000. When the wallet itself runs out of indexes the kind is
  // Drp32AccountIndexOutOfRange, whereas a caller naming that same index gets KeyDerivationError.
  EXPECT_EQ(full.error().kind(), Kind::Drp32AccountIndexOutOfRange);
  EXPECT_EQ(rows("SELECT count(*) FROM accounts"), before);

  // What the reads make of the accounts.
  EXPECT_EQ(get_account_ids(c).value().size(), 6u);
  // The wallet's birthday is the earliest among its accounts. Here it is 1, the block after the
  // height 0 state that the recovery at index 7 was given.
  EXPECT_EQ(wallet_birthday(c).value(), std::optional<std::uint32_t>(1));
  auto found = derived_account(c, first.account.derivation()->seed_fingerprint, 0, std::nullopt).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uuid, first.account.uuid);
  const auto& ufvk = std::get<store::UnifiedFullViewingKey>(first.account.viewing_key);
  auto by_key = account_for_viewing_key(c, ufvk).value();
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->uuid, first.account.uuid);
  EXPECT_EQ(unified_full_viewing_keys(c).value().size(), 6u);
  // Index 3 lies in the gap between 1 and 7. A lookup that finds no account succeeds with an empty
  // optional; it is not an error, so value() can be called on it.
  EXPECT_FALSE(derived_account(c, first.account.derivation()->seed_fingerprint, 3, std::nullopt).value());
}

TEST_F(Fixture, ImportedViewingKeyBecomesAnAccountWithoutDerivation) {
  const auto source = create(9);
  const auto& ufvk = std::get<store::UnifiedFullViewingKey>(source.account.viewing_key);
  // The same key again collides with the account that holds it.
  auto again = write_wallet_import_ufvk(c, "again", ufvk, {}, store::ImportedViewOnly{}, std::nullopt);
  // The collision is decided by the key, not by how the account came about: the holder was derived
  // from a seed and the newcomer is view-only, yet the import is refused.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), Kind::AccountCollision);
  // Another wallet's key imports.
  testing::TempDir other_dir;
  // The second wallet lives in its own directory. other_dir is declared before the database and
  // the connection, so it is destroyed after both of them.
  auto other = open_wallet_database(testing::settings_for(testing::Profile::Regtest, other_dir.path()));
  ASSERT_TRUE(other.ok());
  auto oc = get_connection(*other);
  ASSERT_TRUE(oc.ok());
  auto foreign = write_wallet_create_account(**oc, std::nullopt, seed_of(10), {}, std::nullopt);
  ASSERT_TRUE(foreign.ok());
  auto imported = write_wallet_import_ufvk(c, "watch", std::get<store::UnifiedFullViewingKey>(foreign->account.viewing_key),
                                           {0, 0, 0, {}}, store::ImportedViewOnly{}, std::nullopt);
  ASSERT_TRUE(imported.ok()) << imported.error().text();
  // An imported key comes with no seed, so derivation() is null. Code that handles accounts has to
  // test the pointer before reading an index or fingerprint from it.
  EXPECT_EQ(imported->derivation(), nullptr);
  EXPECT_TRUE(get_account(c, imported->uuid).value());
}

TEST_F(Fixture, ChainTipAndTheTipDependentWrites) {
  const auto acct = create(1, 10);
  const auto uuid = acct.account.uuid;
  // Emptying the queue puts the wallet in the state without a known tip that the next checks
  // depend on; with the queued blocks left in place, ChainHeightUnknown would not be reached.
  exec("DELETE FROM scan_queue");  // account creation queued the blocks from the birthday on
  // No tip: reservations fail, the witness check finds nothing to do, the data requests are none.
  auto no_tip = write_wallet_reserve_internal(c, uuid, 1);
  ASSERT_FALSE(no_tip.ok());
  EXPECT_EQ(no_tip.error().kind(), Kind::ChainHeightUnknown);
  EXPECT_TRUE(write_wallet_unwitnessed_ranges(c).value().empty());
  EXPECT_TRUE(transaction_data_requests(c).value().empty());
  // An address at an index is exposed at the birthday without a tip.
  auto at = write_wallet_address_at_index(c, uuid, store::DiversifierIndex{}, store::all_available_request());
  ASSERT_TRUE(at.ok()) << at.error().text();
  ASSERT_TRUE(*at);
  // The 22 hex zeros are the 11 bytes of diversifier index 0. The account was created on a state
  // at height 10, so its birthday, and with it the exposure height, is 11.
  EXPECT_EQ(rows("SELECT exposed_at_height FROM addresses WHERE key_scope = 0 AND diversifier_index_be = x'" +
                 std::string(22, '0') + "'"),
            std::vector<std::string>{"11"});
  auto unknown = write_wallet_address_at_index(c, store::AccountUuid{}, store::DiversifierIndex{},
                                               store::all_available_request());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), Kind::AccountUnknown);

  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  EXPECT_EQ(chain_height(c).value(), std::optional<std::uint32_t>(100));
  auto unwitnessed = write_wallet_unwitnessed_ranges(c);  // no note needs a witness
  ASSERT_TRUE(unwitnessed.ok()) << unwitnessed.error().text();
  EXPECT_TRUE(unwitnessed->empty());
  EXPECT_FALSE(suggest_scan_ranges(c).value().empty());

  // Reservations stay within the gap; a refusal exposes nothing.
  const auto exposed = [&](int scope) {
    // Scopes are stored as numbers: 0 is external and 2 ephemeral. A row can exist before its
    // address is handed out, so a non-null exposed_at_height is what counts as exposed.
    return rows("SELECT count(*) FROM addresses WHERE key_scope = " + std::to_string(scope) +
                " AND exposed_at_height IS NOT NULL")[0];
  };
  // The ephemeral gap is 10. Asking for 11 is refused whole rather than cut down to 10, and
  // because nothing was exposed, the request for exactly 10 below still fits.
  auto too_many = write_wallet_reserve_ephemeral(c, uuid, 11);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind(), Kind::ReachedGapLimit);
  EXPECT_EQ(exposed(2), "0");
  auto eph = write_wallet_reserve_ephemeral(c, uuid, 10);
  ASSERT_TRUE(eph.ok()) << eph.error().text();
  EXPECT_EQ(eph->size(), 10u);
  EXPECT_EQ(exposed(2), "10");
  // The reservation refused earlier for want of a tip used up nothing, so the full internal gap of
  // 5 is available here.
  auto internal = write_wallet_reserve_internal(c, uuid, 2);
  ASSERT_TRUE(internal.ok()) << internal.error().text();
  ASSERT_EQ(internal->size(), 2u);
  EXPECT_FALSE(write_wallet_reserve_internal(c, uuid, 4).ok());  // 3 left of the internal gap of 5
  const auto& change = internal->front().first;
  auto meta = get_transparent_address_metadata(c, uuid, change).value();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->scope, store::TransparentKeyScope::INTERNAL);
  // The flag decides whether internal addresses are listed. The reserved address has internal
  // scope, so it appears with true and is absent with false.
  EXPECT_TRUE(get_transparent_receivers(c, uuid, true).value().contains(change));
  EXPECT_FALSE(get_transparent_receivers(c, uuid, false).value().contains(change));

  // The next address is exposed and belongs to the account.
  auto next = write_wallet_next_address(c, uuid, store::all_available_request());
  ASSERT_TRUE(next.ok()) << next.error().text();
  ASSERT_TRUE(*next);
  auto owner = find_account_for_address(c, store::WalletAddress((*next)->first)).value();
  EXPECT_EQ(owner.kind, store::AddressOwner::Kind::Account);
  EXPECT_EQ(owner.account, uuid);
  // A lower bound: the address at index 0 exposed earlier and the one just handed out.
  EXPECT_GE(account_addresses(c, uuid).value().size(), 2u);
  // For an unknown account this call succeeds with an empty optional, unlike
  // write_wallet_address_at_index above, which fails with AccountUnknown.
  EXPECT_TRUE(write_wallet_next_address(c, store::AccountUuid{}, store::all_available_request()).value() == std::nullopt);
}

TEST_F(Fixture, RescansCoverTheGivenRangesAndTruncationNeedsACommonCheckpoint) {
  create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  // The ranges overlap and are out of order on purpose. Ends are exclusive, so [10, 20) and [5,
  // 12) together cover blocks 5 to 19.
  const std::vector<store::BlockRange> ranges{{10, 20}, {5, 12}};
  ASSERT_TRUE(write_wallet_queue_rescans(c, ranges, store::ScanPriority::FoundNote).ok());
  // FoundNote is code 40: the covering range [5, 20) is queued at that priority.
  const auto found = rows("SELECT block_range_start || '-' || block_range_end FROM scan_queue WHERE priority = 40 "
                          "ORDER BY block_range_start");
  ASSERT_FALSE(found.empty());
  // The dash is part of the comparison, so a row starting at 50 would not pass for 5. The two ends
  // are checked separately because the queue may hold the range in more than one row.
  EXPECT_EQ(found.front().substr(0, 2), "5-");
  EXPECT_EQ(rows("SELECT max(block_range_end) FROM scan_queue WHERE priority = 40")[0], "20");

  // No checkpoint: the rewind is refused and the queue is untouched.
  const auto queue = rows("SELECT * FROM scan_queue ORDER BY block_range_start");
  auto refused = write_wallet_truncate(c, 60);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Kind::RequestedRewindInvalid);
  EXPECT_EQ(rows("SELECT * FROM scan_queue ORDER BY block_range_start"), queue);
  // A block that is a checkpoint of every tree with checkpoints is where the wallet goes back to.
  exec("INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (50, x'" + std::string(64, '1') +
       "', 0, x'00'), (70, x'" + std::string(64, '2') + "', 0, x'00');"
       "INSERT INTO velmont_tree_checkpoints VALUES (50, NULL), (70, NULL);"
       "INSERT INTO tesmara_tree_checkpoints VALUES (50, NULL);");
  auto truncated = write_wallet_truncate(c, 60);
  ASSERT_TRUE(truncated.ok()) << truncated.error().text();
  // The result is the height actually reached, not the one requested. Of the checkpoints, 70 is
  // above 60 and missing from the Tesmara tree, while 50 is in both trees. The Harvenel tree has
  // no checkpoints, so it does not block the rewind.
  EXPECT_EQ(*truncated, 50u);
  EXPECT_EQ(rows("SELECT height FROM blocks"), std::vector<std::string>{"50"});
  // The known tip moves back too, from 100 to 50, along with the removal of block 70.
  EXPECT_EQ(chain_height(c).value(), std::optional<std::uint32_t>(50));
}

TEST_F(Fixture, LockingIsAllOrNothing) {
  create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  // Two outputs the wallet holds, the third does not exist.
  exec("INSERT INTO transactions (txid, mined_height, min_observed_height) VALUES (x'" + std::string(64, 'a') +
       "', 90, 90);"
       "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address_id, address, "
       "script, value_drib, max_observed_unspent_height) SELECT 1, i, a.account_id, a.id, "
       "a.cached_transparent_receiver_address, x'76', 1000, 90 FROM (SELECT 0 AS i UNION SELECT 1) JOIN "
       "(SELECT * FROM addresses WHERE cached_transparent_receiver_address IS NOT NULL LIMIT 1) a;");
  std::array<std::uint8_t, 32> txid{};
  // 32 bytes of 0xaa match the 64 hex digits 'a' inserted above; the output references find their
  // rows through this value.
  txid.fill(0xaa);
  std::array<std::uint8_t, 32> owner_a{}, owner_b{};
  owner_a.fill(1);
  owner_b.fill(2);
  using store::OutputRef;
  const auto T = dravo_protocol::PoolType::Transparent;
  const std::vector<OutputRef> two{{txid, 0, T}, {txid, 1, T}};
  auto first = write_wallet_lock_notes(c, std::span(two).first(1), owner_b, 200);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(std::holds_alternative<std::size_t>(*first));
  // Owner A locks 1 then meets 0 held by B: nothing of A's call remains.
  const std::vector<OutputRef> reversed{{txid, 1, T}, {txid, 0, T}};
  // The order matters: A must get output 1 before failing on output 0. With 0 first, the call
  // would stop before taking anything and the rollback would go untested.
  auto refused = write_wallet_lock_notes(c, reversed, owner_a, 200);
  // A lock held by someone else is an ordinary outcome, not an error. The call succeeds and its
  // variant holds either the number of outputs locked or the output that stood in the way.
  ASSERT_TRUE(refused.ok()) << refused.error().text();
  ASSERT_TRUE(std::holds_alternative<OutputRef>(*refused));
  EXPECT_EQ(std::get<OutputRef>(*refused).index, 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM transparent_received_outputs WHERE lock_owner IS NOT NULL"),
            std::vector<std::string>{"1"});
  // B, who holds the lock, takes both.
  auto both = write_wallet_lock_notes(c, two, owner_b, 200);
  ASSERT_TRUE(both.ok()) << both.error().text();
  ASSERT_TRUE(std::holds_alternative<std::size_t>(*both));
  // Output 0 was already B's and is counted again, so the figure is the number of outputs
  // requested and held, not the number newly locked.
  EXPECT_EQ(std::get<std::size_t>(*both), 2u);
}

TEST_F(Fixture, SubtreeRootsGoToTheirPoolsTablesAndStatusesNeedATip) {
  namespace tree = store::commitment_tree;
  using incrementalmerkletree::Level;
  // Two different hashes stand in for consecutive subtree roots, each paired with the height of
  // the block that completes it.
  const std::vector<tree::ShardRoot<tree::MerkleHashTesmara>> roots{
      {tree::MerkleHashTesmara::empty_root(Level(16)), 60},
      {tree::MerkleHashTesmara::combine(Level(16), tree::MerkleHashTesmara::empty_root(Level(16)),
                                        tree::MerkleHashTesmara::empty_root(Level(16))),
       80}};
  // The start index applies to the first root and the rest follow on, giving shards 3 and 4.
  // Harvenel and Tesmara share one hash type, so the compiler cannot catch a mix-up of their
  // tables; the empty Tesmara table is checked for that reason.
  ASSERT_TRUE(write_wallet_harvenel_subtree_roots(c, 3, roots).ok());
  EXPECT_EQ(rows("SELECT shard_index || ':' || subtree_end_height FROM harvenel_tree_shards ORDER BY shard_index"),
            (std::vector<std::string>{"3:60", "4:80"}));
  EXPECT_EQ(rows("SELECT count(*) FROM tesmara_tree_shards"), std::vector<std::string>{"0"});
  const std::vector<tree::ShardRoot<tree::VelmontNodeHash>> velmont{{tree::VelmontNodeHash::empty_root(Level(16)), 70}};
  ASSERT_TRUE(write_wallet_velmont_subtree_roots(c, 0, velmont).ok());
  EXPECT_EQ(rows("SELECT subtree_end_height FROM velmont_tree_shards"), std::vector<std::string>{"70"});
  // Past the cap's last position nothing is written.
  EXPECT_FALSE(write_wallet_tesmara_subtree_roots(c, std::uint64_t{1} << 16, roots).ok());
  EXPECT_EQ(rows("SELECT count(*) FROM tesmara_tree_shards"), std::vector<std::string>{"0"});

  // A transaction status before any tip is refused; afterwards an unrecognised one is recorded unmined.
  exec("INSERT INTO transactions (txid, min_observed_height, expiry_height) VALUES (x'" + std::string(64, 'f') +
       "', 90, 200);");
  std::array<std::uint8_t, 32> txid{};
  txid.fill(0xff);
  auto early = write_wallet_tx_status(c, txid, store::TransactionStatus{});
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind(), Kind::ChainHeightUnknown);
  ASSERT_TRUE(write_wallet_chain_tip(c, 100).ok());
  ASSERT_TRUE(write_wallet_tx_status(c, txid, store::TransactionStatus{}).ok());
  // The recorded height is the tip when the status arrived, 100, rather than the transaction's
  // first observed height of 90 or its expiry of 200.
  EXPECT_EQ(rows("SELECT confirmed_unmined_at_height FROM transactions"), std::vector<std::string>{"100"});
}

// Codes expected below: 0 for a migration step, 1 for a crossing of a denomination, 2 for anything
// else, 3 when the Harvenel output could not be decrypted.
TEST(Drp318Kind, FollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    TransactionShape shape;
    std::uint8_t code;
  };
  // Builds a shape that gets code 1 when the value is a denomination and the expiry fits. The
  // variants below each alter one field of it, so a changed code points to that field.
  const auto crossing = [](std::uint64_t value, bool expiry = true) {
    TransactionShape s;
    s.tesmara_actions = 2;
    s.harvenel_actions = 1;
    s.single_harvenel_output = true;
    s.harvenel_output_value = value;
    s.migration_expiry = expiry;
    return s;
  };
  TransactionShape step;
  step.tesmara_actions = 16;
  step.all_tesmara_outputs_internal = true;
  step.migration_expiry = true;
  // Copied once step is complete, so the two differ in a single flag: sixteen actions count as a
  // step only while all their outputs stay internal.
  TransactionShape step_external = step;
  step_external.all_tesmara_outputs_internal = false;
  TransactionShape transparent = crossing(5'000'000);
  transparent.transparent_or_velmont = true;
  // The value field still holds the denomination 5,000,000, yet code 3 is expected: the value must
  // not be relied on when the single output was not decrypted.
  TransactionShape undecrypted = crossing(5'000'000);
  undecrypted.single_harvenel_output = false;
  TransactionShape three_tesmara = crossing(5'000'000);
  three_tesmara.tesmara_actions = 3;
  TransactionShape two_harvenel = crossing(5'000'000);
  two_harvenel.harvenel_actions = 2;
  const Case cases[] = {
      {"crossing of a denomination", crossing(5'000'000), 1},
      {"crossing of another value", crossing(3'000'000), 2},
      {"crossing with a wrong expiry", crossing(5'000'000, false), 2},
      {"largest denomination", crossing(1'000'000'000'000), 1},
      {"above the denominations", crossing(2'000'000'000'000), 2},
      {"below the denominations", crossing(500'000), 2},
      {"migration step", step, 0},
      {"sixteen actions paying out", step_external, 2},
      {"transparent parts", transparent, 2},
      {"Harvenel output not decrypted", undecrypted, 3},
      {"three Tesmara actions", three_tesmara, 2},
      {"two Harvenel actions", two_harvenel, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(drp318_kind_code(c.shape), c.code) << c.name;
}

}  // namespace write_ops_test
}  // namespace kirrow_core::database
