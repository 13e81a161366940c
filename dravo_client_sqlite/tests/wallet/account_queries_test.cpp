/*
 * Tests the account queries against rows that the account fixture writes straight into the
 * accounts table. Lookups go by UUID, row id or viewing key, and further queries give the highest
 * derivation index, the recovery height and the kinds of keys held. The results have two layers,
 * an error or a success whose optional may be empty, and the tests check which of these a missing
 * account, an undecodable row or an ambiguous key produces. Because the rows bypass the store's
 * own account creation, states can be set up that should come back as errors.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

namespace dravo_client_sqlite::wallet {
namespace account_queries_test {

using testing::derive_keys;
using testing::test_seed;
using testing::test_uuid;
using K = WalletStoreError::Kind;

// Three key sets share one seed at indexes 0, 1 and 3, and so one fingerprint; other_ comes from a
// second seed and stands for an unrelated wallet.
class AccountQueries : public ::testing::Test {
 protected:
  AccountQueries() { testing::create_accounts_table(db_); }
  sql::Connection& conn() { return db_.conn(); }

  testing::TempWalletDb db_;
  // Members are initialised in the order they are declared, so the network and the seed must stay
  // above the keys derived from them.
  const WalletNetwork network_ = testing::test_network();
  const std::vector<std::uint8_t> seed_ = test_seed(0x51);
  const testing::TestKeys k0_ = derive_keys(network_, seed_, 0);
  const testing::TestKeys k1_ = derive_keys(network_, seed_, 1);
  const testing::TestKeys k3_ = derive_keys(network_, seed_, 3);
  const testing::TestKeys other_ = derive_keys(network_, test_seed(0x52), 0);
};

TEST_F(AccountQueries, LookUpsByUuidAndId) {
  EXPECT_TRUE(get_account_ids(conn()).value().empty());
  auto row = testing::derived_row(k0_, 0, 1);
  row.name = "main";
  row.key_source = "mnemonic";
  const std::int64_t id0 = testing::insert_account(conn(), row);
  const std::int64_t id1 = testing::insert_account(conn(), testing::imported_uivk_row(other_, 2));

  auto a = get_account(conn(), network_, test_uuid(1));
  // The first test is for success of the query, the second for an account having been found; both
  // must hold before the double dereference below.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->id, id0);
  EXPECT_EQ((*a)->name, "main");
  EXPECT_EQ(std::get<DerivedAccount>((*a)->kind).key_source, "mnemonic");
  auto b = get_account_by_id(conn(), network_, id1);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->uuid, test_uuid(2));
  // The imported row was made with has_spend_key false, its default, and that flag is what makes
  // the account view-only.
  EXPECT_TRUE(std::holds_alternative<ImportedViewOnly>(std::get<ImportedAccount>((*b)->kind).purpose));
  // Repeated reads reuse the cached statement and see the same row.
  EXPECT_EQ(get_account(conn(), network_, test_uuid(1)).value()->id, id0);

  EXPECT_EQ(account_id_for_uuid(conn(), test_uuid(2)).value(), id1);
  EXPECT_EQ(get_account_ids(conn()).value(), (std::vector<AccountUuid>{test_uuid(1), test_uuid(2)}));

  // Unknown accounts: none from the look-ups, AccountUnknown where an id is required.
  EXPECT_FALSE(get_account(conn(), network_, test_uuid(9)).value());
  // Calling value() here also asserts success: an unknown id is an empty optional and not an
  // error.
  EXPECT_FALSE(get_account_by_id(conn(), network_, 777).value());
  EXPECT_EQ(account_id_for_uuid(conn(), test_uuid(9)).error().kind(), K::AccountUnknown);
  EXPECT_EQ(get_account_key_kinds(conn(), network_, test_uuid(9)).error().kind(), K::AccountUnknown);
}

TEST_F(AccountQueries, AStoredRowThatDoesNotDecodeIsAnError) {
  // A key of another network, written behind the store's back.
  auto row = testing::imported_uivk_row(derive_keys(WalletNetwork::test(), test_seed(0x51), 0), 4);
  testing::insert_account(conn(), row);
  // The stored text was encoded for a network other than network_, so decoding fails. The caller
  // gets an error, not an empty result that would pass for a missing account.
  auto a = get_account(conn(), network_, test_uuid(4));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), K::CorruptedData);
  // A malformed UUID blob is a column-conversion failure.
  ASSERT_TRUE(conn().execute("UPDATE accounts SET uuid = x'0102'"));
  // The blob has 2 bytes where a UUID needs 16. The failure arises while the column is read, hence
  // DbError and not CorruptedData.
  EXPECT_EQ(get_account_ids(conn()).error().kind(), K::DbError);
}

// One shared component is enough to find an account, but all matches have to point to the same
// one.
TEST_F(AccountQueries, FindByViewingKeyMatchesAnySharedComponent) {
  testing::insert_account(conn(), testing::derived_row(k0_, 0, 1));
  testing::insert_account(conn(), testing::derived_row(k1_, 1, 2));

  UnifiedFullViewingKey velmont_of_k0;  // shares only its Velmont key with account 1
  velmont_of_k0.velmont = k0_.ufvk.velmont;
  UnifiedFullViewingKey mixed;  // Tesmara of account 1, Velmont of account 2
  mixed.tesmara = k0_.ufvk.tesmara;
  mixed.velmont = k1_.ufvk.velmont;
  UnifiedFullViewingKey transparent_of_k1;
  transparent_of_k1.transparent = k1_.ufvk.transparent;
  UnifiedFullViewingKey p2sh_only;  // neither shielded component nor a P2PKH part
  // Wraps the transparent key of account 1 in a multisig key. The lookup still finds nothing, so
  // sharing a key inside a P2SH part does not count as a match.
  p2sh_only.transparent = dravo_transparent::MultisigFullViewingKey{
      1, {std::get<dravo_transparent::TransparentAccountPubKey>(k0_.ufvk.transparent), {}}};

  struct Case {
    const char* name;
    UnifiedFullViewingKey key;
    std::optional<AccountUuid> want;
    bool corrupted = false;
  };
  // The mixed key matches accounts 1 and 2 at once and must be an error, because returning either
  // would be arbitrary. The empty key has no component to compare, so it finds nothing.
  const Case cases[] = {
      {"the whole key", k1_.ufvk, test_uuid(2)},
      {"Velmont only", velmont_of_k0, test_uuid(1)},
      {"transparent only", transparent_of_k1, test_uuid(2)},
      {"components of two accounts", mixed, std::nullopt, true},
      {"P2SH only", p2sh_only, std::nullopt},
      {"another seed", other_.ufvk, std::nullopt},
      {"empty key", UnifiedFullViewingKey{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = find_account_by_ufvk(conn(), network_, c.key);
    if (c.corrupted) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "Data DB is corrupted: Multiple account records matched the provided UIVK");
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    // Presence is asserted first, so the dereference below is reached only when an account was
    // found.
    ASSERT_EQ(r->has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ((*r)->uuid, *c.want);
    }
  }
  // By incoming key, the same.
  EXPECT_EQ(find_account_by_uivk(conn(), network_, k0_.uivk).value()->uuid, test_uuid(1));
}

// With no accounts both maxima are empty and not 0, which keeps "no account yet" distinct from
// "account 0 exists".
TEST_F(AccountQueries, HighestDerivationIndexAndRecoverUntilHeight) {
  EXPECT_FALSE(max_recover_until_height(conn()).value());
  EXPECT_FALSE(max_drp32_account_index(conn(), k0_.fingerprint).value());

  auto r0 = testing::derived_row(k0_, 0, 1);
  testing::insert_account(conn(), r0);
  auto r3 = testing::derived_row(k3_, 3, 2);
  r3.recover_until = 1000;
  testing::insert_account(conn(), r3);
  // Same table, other seed: index 7 must not raise the maximum of the first seed, which stays at
  // 3.
  testing::insert_account(conn(), testing::derived_row(other_, 7, 3));

  EXPECT_EQ(max_drp32_account_index(conn(), k0_.fingerprint).value(), 3u);
  EXPECT_EQ(max_drp32_account_index(conn(), other_.fingerprint).value(), 7u);
  std::array<std::uint8_t, 32> unknown{};
  EXPECT_FALSE(max_drp32_account_index(conn(), unknown).value());
  // Only one row has a recovery height; those without one do not affect the maximum.
  EXPECT_EQ(max_recover_until_height(conn()).value(), 1000u);

  // The maximum spans every row of the seed, whatever its legacy address index.
  ASSERT_TRUE(conn().execute("UPDATE accounts SET dravod_legacy_address_index = 4 WHERE hd_account_index = 7"));
  auto legacy = testing::derived_row(derive_keys(network_, test_seed(0x52), 9), 9, 4);
  legacy.fingerprint = other_.fingerprint;
  testing::insert_account(conn(), legacy);
  EXPECT_EQ(max_drp32_account_index(conn(), other_.fingerprint).value(), 9u);

  // An index the derivation could never produce.
  ASSERT_TRUE(conn().execute("UPDATE accounts SET hd_account_index = 2147483648 WHERE hd_account_index = 9"));
  // The value 2147483648 is 2^31, one above the largest account index of 2^31 - 1. Index 7 is
  // still stored for this seed, yet the query reports the bad maximum and does not fall back to
  // it.
  EXPECT_EQ(max_drp32_account_index(conn(), other_.fingerprint).error().kind(), K::Drp32AccountIndexOutOfRange);
}

// The three accounts differ in the parts of their incoming key. The expected triples show the
// order Velmont, Tesmara, transparent, where the last value is 0 for a P2PKH part, 1 for a P2SH
// part and 2 for none.
TEST_F(AccountQueries, KeyKindsOfTheAccountsIncomingKey) {
  UnifiedIncomingViewingKey velmont_only;
  velmont_only.velmont = k0_.uivk.velmont;
  auto velmont_text = encode_uivk_string(velmont_only, network_).value();
  UnifiedIncomingViewingKey p2sh = k1_.uivk;
  p2sh.transparent = dravo_transparent::MultisigIncomingViewingKey{
      1, {std::get<dravo_transparent::TransparentIncomingViewingKey>(k1_.uivk.transparent), {}}};
  // Without its Tesmara part the key holds just Velmont and P2SH, which gives the expected 1, 0,
  // 1.
  p2sh.tesmara.reset();
  auto p2sh_text = encode_uivk_string(p2sh, network_);
  ASSERT_TRUE(p2sh_text) << p2sh_text.error().message();

  testing::insert_account(conn(), testing::derived_row(k3_, 3, 1));
  auto v = testing::imported_uivk_row(k0_, 2);
  v.uivk = velmont_text;
  // Set together with the text, so that the item caches computed on insertion belong to the same
  // Velmont-only key.
  v.cache_key = velmont_only;
  testing::insert_account(conn(), v);
  auto s = testing::imported_uivk_row(k1_, 3);
  s.uivk = p2sh_text.value();
  s.cache_key = p2sh;
  testing::insert_account(conn(), s);

  EXPECT_EQ(get_account_key_kinds(conn(), network_, test_uuid(1)).value(), (AccountKeyKinds{1, 1, 0}));
  EXPECT_EQ(get_account_key_kinds(conn(), network_, test_uuid(2)).value(), (AccountKeyKinds{1, 0, 2}));
  EXPECT_EQ(get_account_key_kinds(conn(), network_, test_uuid(3)).value(), (AccountKeyKinds{1, 0, 1}));
}

}  // namespace account_queries_test
}  // namespace dravo_client_sqlite::wallet
