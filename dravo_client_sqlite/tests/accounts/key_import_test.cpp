// The standalone key import: the account and the key-store row in one transaction; a new account for a
// key no account holds, the full key for an account that only received with it, and any other holder
// left as it is.
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/accounts/key_import.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::testing {
namespace key_import_test {

using wallet::AccountBirthday;
using KeyStoreResult = platform::Result<platform::Unit, std::string>;
using ImportResult = platform::Result<wallet::Account, std::variant<WalletStoreError, std::string>>;

void create_key_table(AccountStoreFixture& f) {
  ASSERT_TRUE(f.conn()
                  .execute_batch("CREATE TABLE ext_kirrow_keystore_standalone_velmont_keys "
                                 "(dfvk BLOB PRIMARY KEY, encrypted_velmont_extsk BLOB NOT NULL)")
                  .ok());
}

// Writes the key-store row, or fails with the key store's own error when `fail` is set.
std::function<KeyStoreResult(sql::Connection&)> key_store(std::uint8_t key, bool fail = false) {
  return [key, fail](sql::Connection& c) -> KeyStoreResult {
    if (fail) return platform::err(std::string("key store is locked"));
    auto r = c.execute(
        "INSERT INTO ext_kirrow_keystore_standalone_velmont_keys VALUES (:dfvk, :encrypted_velmont_extsk) "
        "ON CONFLICT (dfvk) DO UPDATE SET encrypted_velmont_extsk = :encrypted_velmont_extsk",
        {{":dfvk", sql::Blob{1}}, {":encrypted_velmont_extsk", sql::Blob{key}}});
    if (!r) return platform::err(r.error().text());
    return platform::Unit{};
  };
}

// What a Velmont spending key gives: its full viewing key as the only component.
wallet::UnifiedFullViewingKey velmont_only(const TestKeys& keys) {
  wallet::UnifiedFullViewingKey k;
  k.velmont = keys.ufvk.velmont;
  return k;
}

ImportResult import_into(AccountStoreFixture& f, const wallet::UnifiedFullViewingKey& ufvk,
                         const std::optional<AccountBirthday>& birthday, std::string_view label, std::uint8_t key,
                         bool fail = false) {
  return wallet::store_imported_account<std::string>(
      f.db().db(), wallet::ImportedKeyAccount{ufvk, birthday, std::string(label)}, recording_steps(f.log()),
      key_store(key, fail));
}

std::string text_of(const ImportResult& r) {
  if (r.ok()) return "ok";
  return r.error().index() == 0 ? std::get<0>(r.error()).text() : std::get<1>(r.error());
}

class KeyImport : public ::testing::Test {
 protected:
  void SetUp() override { create_key_table(f); }
  ImportResult import(const std::optional<AccountBirthday>& birthday, std::string_view label, std::uint8_t key,
                      bool fail = false) {
    return import_into(f, ufvk, birthday, label, key, fail);
  }
  std::vector<std::string> key_rows() {
    return f.rows("SELECT hex(encrypted_velmont_extsk) FROM ext_kirrow_keystore_standalone_velmont_keys");
  }

  AccountStoreFixture f;
  TestKeys keys = derive_keys(f.network(), test_seed(20), 0);
  wallet::UnifiedFullViewingKey ufvk = velmont_only(keys);
};

TEST_F(KeyImport, NewAccountAndKeyCommitTogether) {
  auto r = import(AccountBirthday{100, 0, 0, std::nullopt}, "zvelmontregtest1abcdefghijklmnopqrstuv", 7);
  ASSERT_TRUE(r.ok()) << text_of(r);
  EXPECT_FALSE(f.conn().in_transaction());
  EXPECT_EQ(r->name.value_or(""), "Imported Velmont key zvelmontregtest1");
  EXPECT_EQ(r->birthday, 101u);
  EXPECT_TRUE(std::holds_alternative<wallet::UnifiedFullViewingKey>(r->viewing_key));
  EXPECT_EQ(f.rows("SELECT name, account_kind, hd_seed_fingerprint, key_source, has_spend_key, birthday_height, "
                   "ufvk IS NOT NULL FROM accounts"),
            std::vector<std::string>{"Imported Velmont key zvelmontregtest1|1|NULL|NULL|1|101|1"});
  EXPECT_EQ(key_rows(), std::vector<std::string>{"07"});

  // The same key again: the same account, unchanged (a later birthday does not move it), the stored key
  // replaced.
  const auto before = f.rows("SELECT * FROM accounts");
  auto again = import(AccountBirthday{500, 0, 0, std::nullopt}, "other label", 9);
  ASSERT_TRUE(again.ok()) << text_of(again);
  EXPECT_EQ(again->uuid, r->uuid);
  EXPECT_EQ(f.rows("SELECT * FROM accounts"), before);
  EXPECT_EQ(key_rows(), std::vector<std::string>{"09"});
}

TEST_F(KeyImport, NameTakesTheLabelsFirstSixteenCharacters) {
  ASSERT_TRUE(import(AccountBirthday{100, 0, 0, std::nullopt}, "0123456789abcdefGHIJKL", 7).ok());
  EXPECT_EQ(f.rows("SELECT name FROM accounts"), std::vector<std::string>{"Imported Velmont key 0123456789abcdef"});
}

// Every failure, whether before or after the accounts row is written, leaves the store as it was.
TEST_F(KeyImport, FailuresWriteNothing) {
  struct Case {
    std::string name;
    std::optional<AccountBirthday> birthday;
    std::string trigger;  // installed for the case, dropped after it
    bool key_store_fails;
    std::size_t error_index;  // 0 the store's error, 1 the key store's
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no account and no birthday", std::nullopt, "", false, 0,
       "Failed to add account: the imported key's account has no birthday"},
      {"the key store's write fails", AccountBirthday{100, 0, 0, std::nullopt}, "", true, 1, "key store is locked"},
      // The accounts row is in when the first address row fails.
      {"a constraint fails after the accounts row", AccountBirthday{100, 0, 0, std::nullopt},
       "CREATE TRIGGER refuse BEFORE INSERT ON addresses BEGIN SELECT RAISE(ABORT, 'addresses refused'); END", false, 0,
       "addresses refused"},
      {"the key row fails after the account", AccountBirthday{100, 0, 0, std::nullopt},
       "CREATE TRIGGER refuse BEFORE INSERT ON ext_kirrow_keystore_standalone_velmont_keys BEGIN "
       "SELECT RAISE(ABORT, 'key row refused'); END",
       false, 1, "key row refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.trigger.empty()) {
      ASSERT_TRUE(f.conn().execute_batch(c.trigger).ok());
    }
    auto r = import(c.birthday, "label", 3, c.key_store_fails);
    if (!c.trigger.empty()) {
      ASSERT_TRUE(f.conn().execute_batch("DROP TRIGGER refuse").ok());
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().index(), c.error_index);
    EXPECT_NE(text_of(r).find(c.error), std::string::npos) << text_of(r);
    EXPECT_FALSE(f.conn().in_transaction());
    EXPECT_EQ(f.rows("SELECT (SELECT COUNT(*) FROM accounts), (SELECT COUNT(*) FROM addresses), "
                     "(SELECT COUNT(*) FROM ext_kirrow_keystore_standalone_velmont_keys)"),
              std::vector<std::string>{"0|0|0"});
  }
  // The store takes the import once nothing refuses it.
  EXPECT_TRUE(import(AccountBirthday{100, 0, 0, std::nullopt}, "label", 3).ok());
}

TEST_F(KeyImport, AnIncomingOnlyAccountGainsTheFullKey) {
  wallet::UnifiedIncomingViewingKey incoming;
  incoming.velmont = keys.uivk.velmont;
  auto viewer = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, incoming,
                          AccountBirthday{40, 0, 0, std::nullopt}, "watch");
  ASSERT_TRUE(viewer.ok()) << viewer.error().text();
  const auto before = f.rows("SELECT * FROM accounts");
  ASSERT_EQ(f.rows("SELECT ufvk IS NULL FROM accounts"), std::vector<std::string>{"1"});

  // A key-store failure after the keys were set takes them back.
  ASSERT_FALSE(import(std::nullopt, "label", 1, /*fail=*/true).ok());
  EXPECT_EQ(f.rows("SELECT * FROM accounts"), before);

  // With or without a birthday (a look-up that raced the account's creation brings one): the same account,
  // now with the key's full key, incoming key and item caches; its name, birthday and kind stay.
  for (bool with_birthday : {false, true}) {
    SCOPED_TRACE(with_birthday);
    const auto birthday = with_birthday ? std::optional(AccountBirthday{900, 0, 0, std::nullopt}) : std::nullopt;
    auto r = import(birthday, "label", 1);
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(r->uuid, viewer->uuid);
    const auto* full = std::get_if<wallet::UnifiedFullViewingKey>(&r->viewing_key);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(wallet::unified_viewing_key_eq(*full, ufvk));
    auto expected_ufvk = wallet::encode_ufvk_string(ufvk, f.network());
    auto expected_uivk = wallet::encode_uivk_string(dravo_keys::ufvk_to_uivk(ufvk), f.network());
    ASSERT_TRUE(expected_ufvk.ok() && expected_uivk.ok());
    EXPECT_EQ(f.rows("SELECT COUNT(*), name, birthday_height, has_spend_key, ufvk, uivk, "
                     "velmont_ivk_item_cache IS NOT NULL, tesmara_ivk_item_cache IS NULL, p2pkh_ivk_item_cache IS NULL "
                     "FROM accounts"),
              std::vector<std::string>{"1|watch|41|0|" + *expected_ufvk + "|" + *expected_uivk + "|1|1|1"});
    // Found again by the key's incoming key.
    auto found = wallet::find_account_by_ufvk(f.conn(), f.network(), ufvk);
    ASSERT_TRUE(found.ok() && *found);
    EXPECT_EQ((*found)->uuid, viewer->uuid);
    EXPECT_EQ(key_rows(), std::vector<std::string>{"01"});
  }
}

// Accounts that already see at least what the key sees keep their keys: replacing them would lose a
// stored full key or the items the key does not have. The key row is still stored.
TEST_F(KeyImport, HoldersOfMoreThanTheKeyKeepTheirKeys) {
  const TestKeys other = derive_keys(f.network(), test_seed(21), 0);
  wallet::UnifiedIncomingViewingKey mixed = other.uivk;
  mixed.velmont = keys.uivk.velmont;  // shares the Velmont component only
  struct Case {
    std::string name;
    wallet::AccountOrigin source;
    wallet::AccountViewingKey key;
  };
  const std::vector<Case> cases = {
      {"an incoming key with more components", wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, mixed},
      {"the seed's full key", wallet::DerivedAccount{wallet::Drp32Derivation{drp32::SeedFingerprint{keys.fingerprint}, 0}, std::nullopt},
       keys.ufvk},
      {"the same full key, view-only", wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, ufvk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStoreFixture g;
    create_key_table(g);
    auto stored = g.try_add(c.source, c.key, AccountBirthday{40, 0, 0, std::nullopt});
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    const auto before = g.rows("SELECT * FROM accounts");
    auto r = import_into(g, ufvk, AccountBirthday{100, 0, 0, std::nullopt}, "label", 3);
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(r->uuid, stored->uuid);
    EXPECT_EQ(g.rows("SELECT * FROM accounts"), before);
    EXPECT_EQ(g.rows("SELECT COUNT(*) FROM ext_kirrow_keystore_standalone_velmont_keys"), std::vector<std::string>{"1"});
  }
}

}  // namespace key_import_test
}  // namespace dravo_client_sqlite::testing
