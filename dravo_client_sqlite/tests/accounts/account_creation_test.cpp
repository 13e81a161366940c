// Account creation: the rewind target and the scan ranges it asks for, the stored row, the look-up of
// the key among stored accounts with its upgrades and collisions, the addresses it records, and the
// item-by-item comparison of viewing keys behind that look-up.
#include <gtest/gtest.h>

#include <map>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"

namespace dravo_client_sqlite::testing {
namespace account_creation_test {

using wallet::AccountBirthday;

// Takes the seed fingerprint from the keys but leaves the index to the caller, so a test can pair
// these coordinates with a viewing key that does not belong to them.
wallet::DerivedAccount derived_source(const TestKeys& keys, std::uint32_t index = 0) {
  return wallet::DerivedAccount{wallet::Drp32Derivation{drp32::SeedFingerprint{keys.fingerprint}, index}, std::nullopt};
}

// A birthday with empty trees and no recovery height. The account's birthday is one above the
// height given here: at(10) means 11.
AccountBirthday at(std::uint32_t prior_height) { return AccountBirthday{prior_height, 0, 0, std::nullopt}; }

// Adding an account whose birthday lies below stored blocks must rewind the chain state. The
// recorded truncations show which height was chosen and that it happened once.
TEST(AccountCreation, RewindTargetFollowsLatestBlockAndLowestCheckpoint) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> latest_block;
    std::uint32_t prior_height;
    std::map<std::string, std::vector<std::uint32_t>> checkpoints;
    std::optional<std::uint32_t> target;  // none: no truncation
  };
  // With latest block 1000 the pruning floor is 1000 - 99 = 901. The target is the lowest
  // checkpoint of any pool at or above both that floor and the prior height: for prior height 950,
  // 920 is passed over and 980 taken. If none qualifies the target is 901, even though that is
  // below the prior height. Latest block 50 would give a negative floor, so it becomes 0.
  const std::vector<Case> cases = {
      {"no stored blocks", std::nullopt, 950, {}, std::nullopt},
      {"prior height at the latest block", 1000, 1000, {{"velmont", {990}}}, std::nullopt},
      {"prior height above the latest block", 1000, 1200, {}, std::nullopt},
      {"checkpoint above the prior height", 1000, 950, {{"velmont", {920, 980}}}, 980},
      {"no checkpoint at or above the floor", 1000, 950, {{"velmont", {920}}, {"tesmara", {940}}}, 901},
      {"pruning floor above the prior height", 1000, 500, {{"velmont", {950}}, {"tesmara", {920}}}, 920},
      {"the lowest pool wins, Harvenel included", 1000, 500,
       {{"velmont", {950}}, {"tesmara", {920}}, {"harvenel", {905}}}, 905},
      {"checkpoint below the pruning floor is passed over", 1000, 500, {{"velmont", {850, 990}}}, 990},
      {"latest block below 99", 50, 10, {}, 0},
      {"checkpoint exactly at the floor", 1000, 950, {{"tesmara", {950}}}, 950},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStoreFixture f;
    // Each case gets its own store, because the blocks, checkpoints and account of one case would
    // change the target of the next.
    if (c.latest_block) f.add_block(*c.latest_block);
    for (const auto& [pool, ids] : c.checkpoints)
      for (auto id : ids) f.add_checkpoint(pool.c_str(), id);
    f.add_derived(1, c.prior_height);
    if (c.target) {
      // The size is asserted, not merely expected, since the next lines index element 0.
      ASSERT_EQ(f.log().truncations.size(), 1u);
      EXPECT_EQ(f.log().truncations[0].first, *c.target);
      EXPECT_EQ(f.log().truncations[0].second, c.prior_height);  // the notes height
    } else {
      // Nothing is truncated when no block is stored or when the prior height is at or above the
      // latest block.
      EXPECT_TRUE(f.log().truncations.empty());
    }
  }
}

// The account's birthday splits the chain in two: blocks from the birthday to the tip are asked
// for as historic, blocks from Velmont activation up to the birthday as ignored. The log holds the
// ranges as requested, before any scan queue merges them.
TEST(AccountCreation, HistoricRescanFromBirthdayToTipAndIgnoredRangeBelow) {
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto regtest_velmont_at = [](std::optional<std::uint32_t> h) {
    dravo_protocol::WalletNetwork::RegtestHeights heights{};
    // Only the Velmont entry is set; the rest keep their value-initialised state. Passing nullopt
    // gives a network on which Velmont never activates.
    heights[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Velmont)] = h;
    return dravo_protocol::WalletNetwork::regtest(heights);
  };
  struct Case {
    const char* name;
    dravo_protocol::WalletNetwork network;
    std::optional<std::uint32_t> queue_end;  // a Scanned range [1, end)
    std::uint32_t prior_height;
    Ranges historic;
    Ranges ignored;
  };
  // Range ends are exclusive, so a queue end of 2001 means tip 2000. Prior height 1499 gives
  // birthday 1500, hence historic [1500, 2001) and ignored [1, 1500). A range that would be empty
  // is not requested: activation 100 with birthday 100 logs nothing. Without an activation height
  // the ignored range starts at 0. The largest prior height has no successor, so the birthday
  // saturates at 4294967295.
  const std::vector<Case> cases = {
      {"empty scan queue", test_network(), std::nullopt, 1499, {}, {{1, 1500}}},
      {"tip above the prior height", test_network(), 2001, 1499, {{1500, 2001}}, {{1, 1500}}},
      {"tip at the prior height", test_network(), 1500, 1499, {}, {{1, 1500}}},
      {"tip below the prior height", test_network(), 1000, 1499, {}, {{1, 1500}}},
      {"activation below the birthday", regtest_velmont_at(100), std::nullopt, 499, {}, {{100, 500}}},
      {"activation above the birthday", regtest_velmont_at(100), std::nullopt, 79, {}, {}},
      {"activation at the birthday", regtest_velmont_at(100), std::nullopt, 99, {}, {}},
      {"no activation height", regtest_velmont_at(std::nullopt), std::nullopt, 499, {}, {{0, 500}}},
      {"largest prior height", test_network(), 4000, 4294967295u, {}, {{1, 4294967295u}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStoreFixture f(c.network);
    // The queue alone sets the tip here; without this range the tip is unknown and no historic
    // range can be formed.
    if (c.queue_end) f.queue_range(1, *c.queue_end, 10);
    f.add_derived(2, c.prior_height);
    EXPECT_EQ(f.log().historic, c.historic);
    EXPECT_EQ(f.log().ignored, c.ignored);
  }
}

// Checks three views of one account against each other: the returned object, the raw columns and a
// fresh read through get_account.
TEST(AccountCreation, StoresTheRowAsTheSourceAndBirthdaySay) {
  AccountStoreFixture f;
  // The keys are derived once and shared by the cases. That works because each case writes to its
  // own store g; in a single store the second insert would collide.
  const TestKeys keys = derive_keys(f.network(), test_seed(3), 7);
  struct Case {
    const char* name;
    wallet::AccountOrigin source;
    AccountBirthday birthday;
    std::string expected;  // kind|fingerprint present|index|key_source|has_spend_key|birthday|sizes|recover
  };
  // A derived account has kind 0 with fingerprint and index, an imported one kind 1 with both
  // NULL. The birthday column holds prior height + 1, so 99 is stored as 100, while 4294967295
  // stays as it is instead of wrapping to 0. The view-only case also passes the full viewing key,
  // so has_spend_key follows the declared source and not the kind of key.
  const std::vector<Case> cases = {
      {"derived", wallet::DerivedAccount{wallet::Drp32Derivation{drp32::SeedFingerprint{keys.fingerprint}, 7}, "zip32"},
       AccountBirthday{99, 0, 0, std::nullopt}, "0|1|7|zip32|1|100|0|0|NULL"},
      {"imported for spending", wallet::ImportedAccount{wallet::ImportedSpending{}, std::nullopt},
       AccountBirthday{4294967295u, 12, 34, 500u}, "1|0|NULL|NULL|1|4294967295|12|34|500"},
      {"imported view-only", wallet::ImportedAccount{wallet::ImportedViewOnly{}, "ledger"},
       AccountBirthday{10, 5, 0, std::nullopt}, "1|0|NULL|ledger|0|11|5|0|NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStoreFixture g;
    auto a = g.try_add(c.source, keys.ufvk, c.birthday, "my account");
    // ASSERT leaves the test on failure, so the lines below never dereference a result that holds
    // an error.
    ASSERT_TRUE(a.ok()) << a.error().text();
    EXPECT_EQ(a->birthday, c.birthday.height());
    EXPECT_EQ(a->name, std::optional<std::string>("my account"));
    EXPECT_EQ(a->kind, c.source);
    EXPECT_EQ(g.rows("SELECT account_kind, hd_seed_fingerprint IS NOT NULL, hd_account_index, key_source, "
                     "has_spend_key, birthday_height, birthday_velmont_tree_size, birthday_tesmara_tree_size, "
                     "recover_until_height FROM accounts"),
              std::vector<std::string>{c.expected});
    // These columns are the same for all three sources: each case passes a full viewing key, and
    // no legacy index is given, which is stored as -1.
    EXPECT_EQ(g.rows("SELECT dravod_legacy_address_index, ufvk IS NOT NULL, name FROM accounts"),
              std::vector<std::string>{"-1|1|my account"});
    // A random version-4 UUID.
    EXPECT_EQ(a->uuid[6] >> 4, 4);
    EXPECT_EQ(a->uuid[8] >> 6, 2);
    auto back = wallet::get_account(g.conn(), g.network(), a->uuid);
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ((*back)->id, a->id);
  }
}

// Three keys that overlap a stored full-key account must each be refused: the identical key, its
// own incoming key, and a mix of two seeds.
TEST(AccountCreation, KeyLookupCollidesOrUpgrades) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(4), 0);
  const TestKeys other = derive_keys(f.network(), test_seed(5), 0);

  // The same full key twice.
  auto first = f.try_add(derived_source(keys), keys.ufvk, at(10));
  ASSERT_TRUE(first.ok()) << first.error().text();
  // The different birthday makes no difference: the key alone decides the match, and the error
  // names the account already stored.
  auto again = f.try_add(derived_source(keys), keys.ufvk, at(20));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), WalletStoreError::Kind::AccountCollision);
  EXPECT_EQ(again.error().account_uuid(), first->uuid);
  // The same incoming key of a stored full-key account.
  auto incoming = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, keys.uivk, at(20));
  ASSERT_FALSE(incoming.ok());
  EXPECT_EQ(incoming.error().kind(), WalletStoreError::Kind::AccountCollision);

  // A key sharing one component but contradicting another.
  wallet::UnifiedIncomingViewingKey mixed = keys.uivk;
  // Velmont and transparent items still match the stored account while the Tesmara item belongs to
  // another seed. One shared item is enough for a collision, otherwise two accounts would claim
  // the same notes.
  mixed.tesmara = other.uivk.tesmara;
  auto contradicting = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, mixed, at(20));
  ASSERT_FALSE(contradicting.ok());
  EXPECT_EQ(contradicting.error().kind(), WalletStoreError::Kind::AccountCollision);
  EXPECT_EQ(contradicting.error().account_uuid(), first->uuid);
  // None of the three refused attempts may leave a row behind.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM accounts"), std::vector<std::string>{"1"});
}

// Guards the other side of the collision rule: a constraint failure may be reported as
// AccountCollision only if a stored account really shares the key.
TEST(AccountCreation, ConstraintFailureWithoutACollidingKeyIsADatabaseError) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(12), 0);
  const TestKeys other = derive_keys(f.network(), test_seed(13), 0);
  ASSERT_TRUE(f.try_add(derived_source(keys), keys.ufvk, at(10)).ok());
  // Another key claiming the same seed coordinates violates the derivation's unique index; no stored
  // account has its key, so the failure is the insert's own.
  auto r = f.try_add(derived_source(keys), other.ufvk, at(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::DbError);
  // Asserted because the next line reads through this pointer.
  ASSERT_NE(r.error().db_error(), nullptr);
  EXPECT_EQ(r.error().db_error()->code, 19);  // SQLITE_CONSTRAINT
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM accounts"), std::vector<std::string>{"1"});
}

// The full key derives exactly the incoming key already stored, so it belongs to the same account.
// The row keeps its id and UUID and only gains the full key.
TEST(AccountCreation, FullKeyUpgradesAnIncomingOnlyAccountInPlace) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(6), 0);
  auto viewer = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, keys.uivk, at(100));
  ASSERT_TRUE(viewer.ok()) << viewer.error().text();
  const auto before = f.rows("SELECT * FROM addresses ORDER BY id");
  // Copied by value, since the fixture's log may grow with the next call and a reference would
  // then compare equal to itself.
  const StepLog log_before = f.log();

  // The birthday passed here, 6, lies below the stored 101. If the upgrade applied it, there would
  // be a new rescan range or truncation in the log.
  auto upgraded = f.try_add(wallet::ImportedAccount{wallet::ImportedSpending{}, std::nullopt}, keys.ufvk, at(5));
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().text();
  EXPECT_EQ(upgraded->id, viewer->id);
  EXPECT_EQ(upgraded->uuid, viewer->uuid);
  EXPECT_TRUE(std::holds_alternative<wallet::UnifiedFullViewingKey>(upgraded->viewing_key));
  EXPECT_EQ(f.rows("SELECT ufvk FROM accounts"), std::vector<std::string>{keys.ufvk_text});
  // Name, source, birthday, addresses and the scan queue stay as they were.
  EXPECT_EQ(f.rows("SELECT birthday_height, has_spend_key FROM accounts"), std::vector<std::string>{"101|0"});
  EXPECT_EQ(f.rows("SELECT * FROM addresses ORDER BY id"), before);
  EXPECT_EQ(f.log().truncations, log_before.truncations);
  EXPECT_EQ(f.log().historic, log_before.historic);
  EXPECT_EQ(f.log().ignored, log_before.ignored);

  // A second import of the now stored full key collides.
  auto twice = f.try_add(wallet::ImportedAccount{wallet::ImportedSpending{}, std::nullopt}, keys.ufvk, at(5));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().kind(), WalletStoreError::Kind::AccountCollision);
}

// Upgrading to a full key requires that its derived incoming key equal the stored one; covering it
// is not enough. Here the derived key adds Tesmara and transparent items, so the import is
// refused.
TEST(AccountCreation, FullKeyWithMoreComponentsThanAStoredIncomingKeyCollides) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(14), 0);
  wallet::UnifiedIncomingViewingKey velmont_only = keys.uivk;
  // Clearing both items leaves Velmont as the only component the stored account can be matched by.
  velmont_only.tesmara.reset();
  velmont_only.transparent = std::monostate{};
  auto viewer = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, velmont_only, at(100));
  ASSERT_TRUE(viewer.ok()) << viewer.error().text();
  const auto before = f.rows("SELECT id, uuid, ufvk IS NULL, uivk FROM accounts");

  // The full key shares the stored Velmont item but derives a wider incoming key: not the same account.
  auto wider = f.try_add(wallet::ImportedAccount{wallet::ImportedSpending{}, std::nullopt}, keys.ufvk, at(5));
  ASSERT_FALSE(wider.ok());
  EXPECT_EQ(wider.error().kind(), WalletStoreError::Kind::AccountCollision);
  EXPECT_EQ(wider.error().account_uuid(), viewer->uuid);
  // The row must be untouched by the refusal: still the narrow incoming key, with no full key.
  EXPECT_EQ(f.rows("SELECT id, uuid, ufvk IS NULL, uivk FROM accounts"), before);
}

// An incoming key that contains the stored one and adds items replaces it in place. This differs
// from the full-key case above, where wider items lead to a collision.
TEST(AccountCreation, IncomingKeyWithMoreComponentsUpgradesTheStoredIncomingKey) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(7), 0);
  wallet::UnifiedIncomingViewingKey velmont_only = keys.uivk;
  velmont_only.tesmara.reset();
  velmont_only.transparent = std::monostate{};
  const wallet::ImportedAccount viewer{wallet::ImportedViewOnly{}, std::nullopt};
  auto stored = f.try_add(viewer, velmont_only, at(100));
  ASSERT_TRUE(stored.ok()) << stored.error().text();

  // Fewer components than stored, or the same ones: collision.
  auto same = f.try_add(viewer, velmont_only, at(100));
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().kind(), WalletStoreError::Kind::AccountCollision);

  // keys.uivk holds the stored Velmont item and adds Tesmara and transparent ones, so it extends
  // the account without contradicting it.
  auto upgraded = f.try_add(viewer, keys.uivk, at(100));
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().text();
  EXPECT_EQ(upgraded->id, stored->id);
  // The per-item cache columns must be filled along with the new key text, for a later look-up by
  // a single Tesmara or transparent item to find the account. ufvk remains NULL, as no full key
  // was given.
  EXPECT_EQ(f.rows("SELECT uivk, ufvk IS NULL, tesmara_ivk_item_cache IS NOT NULL, p2pkh_ivk_item_cache IS NOT NULL "
                   "FROM accounts"),
            std::vector<std::string>{keys.uivk_text + "|1|1|1"});

  // After the upgrade the narrow key has fewer items than the stored one. It must collide, or a
  // repeated import would strip the account of its new items.
  auto smaller = f.try_add(viewer, velmont_only, at(100));
  ASSERT_FALSE(smaller.ok());
  EXPECT_EQ(smaller.error().kind(), WalletStoreError::Kind::AccountCollision);
}

// Prior height 41 gives birthday 42, the height at which the one exposed address must be recorded.
TEST(AccountCreation, RecordsDefaultAddressAndGapWindows) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(8, 41);
  // The default address is exposed at the birthday; every scope's window is filled and unexposed.
  EXPECT_EQ(f.rows("SELECT key_scope, COUNT(*), MIN(transparent_child_index), MAX(transparent_child_index), "
                   "COUNT(exposed_at_height) FROM addresses GROUP BY key_scope ORDER BY key_scope"),
            (std::vector<std::string>{"0|10|0|9|1", "1|5|0|4|0", "2|10|0|9|0"}));
  EXPECT_EQ(f.rows("SELECT exposed_at_height, receiver_flags FROM addresses WHERE exposed_at_height IS NOT NULL"),
            std::vector<std::string>{"42|13"});
  // Internal and ephemeral rows are plain P2PKH addresses.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM addresses WHERE key_scope IN (1, 2) "
                   "AND (address != cached_transparent_receiver_address OR receiver_flags != 1)"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(a.birthday, 42u);
}

// Compares the address rows of an incoming-only account with those of a full-key account from the
// same seed.
TEST(AccountCreation, IncomingOnlyAccountGetsNoTransparentRange) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(9), 0);
  // Prior height 1 makes the birthday 2, so in the expected row 0|2|2 the first 2 is the child
  // index and the second the exposure height.
  auto a = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, keys.uivk, at(1));
  ASSERT_TRUE(a.ok()) << a.error().text();
  // This key's first valid Velmont diversifier is at index 2; without a full key the transparent
  // addresses below it and the gap windows cannot be derived.
  EXPECT_EQ(f.rows("SELECT key_scope, transparent_child_index, exposed_at_height FROM addresses"),
            std::vector<std::string>{"0|2|2"});

  // The full key of the same seed stores children 0 and 1 below its default address (no Velmont
  // receiver at 0, 1 or 3).
  AccountStoreFixture g;
  // Seed 9 and prior height 1 again, so the default address falls on the same index 2 and only the
  // kind of key differs.
  g.add_derived(9, 1);
  // The limit of 4 shows the rows on both sides of the default address. Flags 13 and 9 differ by
  // 4, the Velmont receiver that indices 0, 1 and 3 lack; only index 2 is exposed.
  EXPECT_EQ(g.rows("SELECT transparent_child_index, exposed_at_height, receiver_flags FROM addresses "
                   "WHERE key_scope = 0 AND transparent_child_index < 4 ORDER BY transparent_child_index"),
            (std::vector<std::string>{"0|NULL|9", "1|NULL|9", "2|2|13", "3|NULL|9"}));
}

// A rewind may move an account's birthday down but never up, and the two tree sizes change only
// together with it.
TEST(AccountCreation, BirthdayResetOnlyLowersAndNamesUnknownAccounts) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(10, 99);  // birthday 100
  // These steps write to the fixture's log in place of a real scan queue, so the test sees just
  // the changes to the accounts row.
  wallet::ChainStateSteps steps = recording_steps(f.log());
  struct Case {
    std::uint32_t prior_height;
    const char* expected;
  };
  // The cases run in order on the same account. 199 means height 200, above 100, so birthday and
  // sizes stay. 49 lowers it to 50 and stores sizes 7 and 8. 79 means 80, which is below the first
  // birthday but above the current 50, so nothing changes.
  for (const Case& c : {Case{199, "100|0|0"}, Case{49, "50|7|8"}, Case{79, "50|7|8"}}) {
    SCOPED_TRACE(c.prior_height);
    auto r = wallet::rewind_to_chain_state(f.conn(), f.network(), AccountBirthday{c.prior_height, 7, 8, std::nullopt},
                                           wallet::AccountUuidSet{a.uuid}, steps);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(f.rows("SELECT birthday_height, birthday_velmont_tree_size, birthday_tesmara_tree_size FROM accounts"),
              std::vector<std::string>{c.expected});
  }
  // A UUID that matches no account must fail the call, not be passed over, or a caller would
  // believe its birthday had been reset.
  auto unknown = wallet::rewind_to_chain_state(f.conn(), f.network(), at(10), wallet::AccountUuidSet{test_uuid(0xEE)},
                                               steps);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(),
            "Data DB is corrupted: Account UUIDs provided for birthday reset do not exist in the wallet database.");
}

}  // namespace account_creation_test
}  // namespace dravo_client_sqlite::testing

namespace dravo_client_sqlite::testing {
namespace account_creation_test {

// Runs add_account with the real store steps in place of the recording ones, to see how the
// requested ranges merge with what the queue already holds.
TEST(AccountCreation, StoreStepsWriteTheRangesIntoTheScanQueue) {
  struct Case {
    const char* name;
    std::vector<std::array<std::uint32_t, 3>> queue;  // start, end, priority code
    std::uint32_t prior_height;
    std::vector<std::string> expected;
  };
  // Priority 0 is Ignored, 10 Scanned and 20 the historic rescan. In the first case birthday 1500
  // splits [1, 2001): the upper part rises from 10 to 20, the lower part stays 10. In the second
  // the ignored range is [1, 1500), but [1, 1000) is already scanned, so only [1000, 1500) is
  // added. In the third, prior height 9 gives [1, 10).
  const std::vector<Case> cases = {
      // The Ignored range never overrides what was scanned.
      {"scanned history is rescanned from the birthday", {{1, 2001, 10}}, 1499,
       {"1|1500|10", "1500|2001|20"}},
      {"a birthday above the tip ignores only the unqueued part below it", {{1, 1000, 10}}, 1499,
       {"1|1000|10", "1000|1500|0"}},
      {"an empty queue gets the ignored range alone", {}, 9, {"1|10|0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStoreFixture f;
    for (const auto& r : c.queue) f.queue_range(r[0], r[1], r[2]);
    const TestKeys keys = derive_keys(f.network(), test_seed(11), 0);
    // Empty steps are enough: the cases queue ranges but store no blocks, and without stored
    // blocks no truncation is requested.
    const wallet::TruncationSteps no_trees{};
    auto a = wallet::add_account(f.conn(), f.network(), TransparentGapLimits{}, "a",
                                 wallet::DerivedAccount{wallet::Drp32Derivation{drp32::SeedFingerprint{keys.fingerprint}, 0},
                                                        std::nullopt},
                                 keys.ufvk, wallet::AccountBirthday{c.prior_height, 0, 0, std::nullopt},
                                 wallet::store_chain_state_steps(f.network(), no_trees));
    ASSERT_TRUE(a.ok()) << a.error().text();
    // Ordered by start height, so the result shows the splits and gaps in the queue and does not
    // depend on insertion order.
    EXPECT_EQ(f.rows("SELECT block_range_start, block_range_end, priority FROM scan_queue ORDER BY block_range_start"),
              c.expected);
  }
}

}  // namespace account_creation_test
}  // namespace dravo_client_sqlite::testing

// Item-by-item containment of unified incoming viewing keys, the equality built from it and the
// cover check of a full viewing key, which account creation uses to match a new key to stored ones.
namespace dravo_client_sqlite::wallet {
namespace uivk_containment_test {

using testing::derive_keys;
using testing::test_seed;

// Two unrelated key sets from different seeds, and variants of the first that each differ from it
// in a single respect, so a failing case points to one kind of item.
struct Keys {
  testing::TestKeys full = derive_keys(testing::test_network(), test_seed(0x21), 0);
  testing::TestKeys other = derive_keys(testing::test_network(), test_seed(0x22), 0);

  // Both optional parts are removed: Tesmara by an empty optional, transparent by the monostate
  // alternative of its variant.
  UnifiedIncomingViewingKey velmont_only() const {
    UnifiedIncomingViewingKey k = full.uivk;
    k.tesmara.reset();
    k.transparent = std::monostate{};
    return k;
  }
  // Replaces the unknown items as a whole, in the order given, which lets a case pass the same
  // items in two orders.
  UnifiedIncomingViewingKey with_unknown(const dravo_keys::Items& items) const {
    UnifiedIncomingViewingKey k = full.uivk;
    k.unknown_data = items;
    return k;
  }
  // The same transparent key, but in the pay-to-script-hash form.
  UnifiedIncomingViewingKey p2sh_form() const {
    UnifiedIncomingViewingKey k = full.uivk;
    // std::get throws if the transparent item is not the single-key form, so the derived key must
    // have one.
    const auto& t = std::get<dravo_transparent::TransparentIncomingViewingKey>(full.uivk.transparent);
    dravo_transparent::MultisigIncomingViewingKey m;
    // One member with threshold 1: the same key material as the external form, yet the script form
    // must still count as a different item.
    m.threshold = 1;
    m.keys = decltype(m.keys)::from_vector({t});
    k.transparent = m;
    return k;
  }
};

// uivk_contains(a, b) asks whether a holds each item of b with the same content, and equality
// means containment both ways. That is why a wider a contains b without being equal to it.
TEST(UivkContainment, ItemByItem) {
  const Keys k;
  UnifiedIncomingViewingKey velmont_tesmara = k.velmont_only();
  velmont_tesmara.tesmara = k.full.uivk.tesmara;
  UnifiedIncomingViewingKey foreign_velmont = k.full.uivk;
  foreign_velmont.velmont = k.other.uivk.velmont;
  UnifiedIncomingViewingKey foreign_transparent = k.full.uivk;
  foreign_transparent.transparent = k.other.uivk.transparent;
  // x_longer keeps the type code of x but adds a byte, and x_other_code keeps the bytes under
  // another code. Both must fail to match x, so the comparison has to look at code, length and
  // content.
  const dravo_keys::Items x{{0xfff0, {1, 2, 3}}}, y{{0xfff1, {4}}};
  const dravo_keys::Items x_longer{{0xfff0, {1, 2, 3, 4}}}, x_other_code{{0xfff1, {1, 2, 3}}};
  struct Case {
    const char* name;
    UnifiedIncomingViewingKey a, b;
    bool contains, equal;
  };
  // In each row a is the key that should contain b, so the order matters: velmont_tesmara contains
  // the Velmont-only key, while the swapped row expects false.
  const Case cases[] = {
      {"same key", k.full.uivk, k.full.uivk, true, true},
      {"fewer items are contained in more", velmont_tesmara, k.velmont_only(), true, false},
      {"more items are not contained in fewer", k.velmont_only(), velmont_tesmara, false, false},
      {"different Velmont key", k.full.uivk, foreign_velmont, false, false},
      {"different transparent key", k.full.uivk, foreign_transparent, false, false},
      {"external form never matches the P2SH form", k.full.uivk, k.p2sh_form(), false, false},
      {"P2SH forms compare member by member", k.p2sh_form(), k.p2sh_form(), true, true},
      {"unknown items in any order", k.with_unknown({x[0], y[0]}), k.with_unknown({y[0], x[0]}), true, true},
      {"an unknown item that a lacks", k.full.uivk, k.with_unknown(x), false, false},
      {"an unknown item only a has", k.with_unknown(x), k.full.uivk, true, false},
      {"unknown item of another length", k.with_unknown(x), k.with_unknown(x_longer), false, false},
      {"unknown item of another type code", k.with_unknown(x), k.with_unknown(x_other_code), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uivk_contains(c.a, c.b), c.contains) << c.name;
    EXPECT_EQ(uivk_eq(c.a, c.b), c.equal) << c.name;
    // Equality is checked both ways round, since one built on a single containment test would pass
    // for a wider a and fail when swapped.
    EXPECT_EQ(uivk_eq(c.b, c.a), c.equal) << c.name;
  }
}

// A full viewing key covers an incoming key if the incoming key it derives contains that key.
TEST(UivkContainment, FullKeyCoversItsDerivedKeyOnly) {
  const Keys k;
  EXPECT_TRUE(ufvk_covers_uivk(k.full.ufvk, dravo_keys::ufvk_to_uivk(k.full.ufvk)));
  // A subset of the derived items is covered as well. An account upgrade demands more than this,
  // namely equality with the stored key.
  EXPECT_TRUE(ufvk_covers_uivk(k.full.ufvk, k.velmont_only()));
  // The known items all match here; the single unknown item, which the full key does not derive,
  // is enough to refuse.
  EXPECT_FALSE(ufvk_covers_uivk(k.full.ufvk, k.with_unknown({{0xfff0, {9}}})));
  EXPECT_FALSE(ufvk_covers_uivk(k.full.ufvk, k.other.uivk));
}

}  // namespace uivk_containment_test
}  // namespace dravo_client_sqlite::wallet
