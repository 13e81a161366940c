// The standalone key import: the account and the key-store row in one transaction; a stored account
// that already receives the key's funds is left as it is.
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/accounts/key_import.hpp"

namespace dravo_client_sqlite::testing {
namespace key_import_test {

using wallet::AccountBirthday;
using KeyStoreResult = platform::Result<platform::Unit, std::string>;

class KeyImport : public ::testing::Test {
 protected:
  void SetUp() override {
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

  platform::Result<platform::Unit, std::variant<WalletStoreError, std::string>> import(
      const std::optional<AccountBirthday>& birthday, std::string_view label, std::uint8_t key, bool fail = false) {
    return wallet::import_standalone_velmont_key<std::string>(f.db().db(), birthday, keys.ufvk, label,
                                                             key_store(key, fail), recording_steps(f.log()));
  }

  AccountStoreFixture f;
  TestKeys keys = derive_keys(f.network(), test_seed(20), 0);
};

TEST_F(KeyImport, NewAccountAndKeyCommitTogether) {
  auto r = import(AccountBirthday{100, 0, 0, std::nullopt}, "zvelmontregtest1abcdefghijklmnopqrstuv", 7);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(f.conn().in_transaction());
  EXPECT_EQ(f.rows("SELECT name, account_kind, hd_seed_fingerprint, key_source, has_spend_key, birthday_height "
                   "FROM accounts"),
            std::vector<std::string>{"Imported Velmont key zvelmontregtest1|1|NULL|NULL|1|101"});
  EXPECT_EQ(f.rows("SELECT hex(encrypted_velmont_extsk) FROM ext_kirrow_keystore_standalone_velmont_keys"),
            std::vector<std::string>{"07"});

  // The same key again: no second account, the stored key replaced.
  ASSERT_TRUE(import(AccountBirthday{500, 0, 0, std::nullopt}, "other label", 9).ok());
  EXPECT_EQ(f.rows("SELECT COUNT(*), MIN(birthday_height) FROM accounts"), std::vector<std::string>{"1|101"});
  EXPECT_EQ(f.rows("SELECT hex(encrypted_velmont_extsk) FROM ext_kirrow_keystore_standalone_velmont_keys"),
            std::vector<std::string>{"09"});
}

TEST_F(KeyImport, NameTakesTheLabelsFirstSixteenCharacters) {
  ASSERT_TRUE(import(AccountBirthday{100, 0, 0, std::nullopt}, "0123456789abcdefGHIJKL", 7).ok());
  EXPECT_EQ(f.rows("SELECT name FROM accounts"), std::vector<std::string>{"Imported Velmont key 0123456789abcdef"});
}

TEST_F(KeyImport, WithoutBirthdayOnlyTheKeyIsStored) {
  ASSERT_TRUE(import(std::nullopt, "label", 3).ok());
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM accounts"), std::vector<std::string>{"0"});
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM ext_kirrow_keystore_standalone_velmont_keys"), std::vector<std::string>{"1"});
}

TEST_F(KeyImport, KeyStoreFailureLeavesNoAccount) {
  auto r = import(AccountBirthday{100, 0, 0, std::nullopt}, "label", 3, /*fail=*/true);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().index(), 1u);
  EXPECT_EQ(std::get<1>(r.error()), "key store is locked");
  EXPECT_EQ(f.rows("SELECT (SELECT COUNT(*) FROM accounts), (SELECT COUNT(*) FROM addresses)"),
            std::vector<std::string>{"0|0"});
  EXPECT_FALSE(f.conn().in_transaction());
}

TEST_F(KeyImport, AccountStoredByTheIncomingKeyIsLeftUnchanged) {
  // With and without a birthday the matching view-only account stays as it was; the key is stored.
  for (bool with_birthday : {true, false}) {
    SCOPED_TRACE(with_birthday);
    AccountStoreFixture g;
    ASSERT_TRUE(g.conn().execute_batch("CREATE TABLE ext_kirrow_keystore_standalone_velmont_keys "
                                       "(dfvk BLOB PRIMARY KEY, encrypted_velmont_extsk BLOB NOT NULL)").ok());
    auto viewer = g.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, keys.uivk,
                            AccountBirthday{40, 0, 0, std::nullopt}, "watch");
    ASSERT_TRUE(viewer.ok()) << viewer.error().text();
    const auto before = g.rows("SELECT * FROM accounts");
    const auto birthday = with_birthday ? std::optional(AccountBirthday{900, 0, 0, std::nullopt}) : std::nullopt;
    auto r = wallet::import_standalone_velmont_key<std::string>(g.db().db(), birthday, keys.ufvk, "label", key_store(1),
                                                               recording_steps(g.log()));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(g.rows("SELECT * FROM accounts"), before);
    EXPECT_EQ(g.rows("SELECT COUNT(*) FROM ext_kirrow_keystore_standalone_velmont_keys"),
              std::vector<std::string>{"1"});
    EXPECT_FALSE(g.conn().in_transaction());
  }
}

TEST_F(KeyImport, AnotherAccountSharingAComponentIsLeftUnchanged) {
  const TestKeys other = derive_keys(f.network(), test_seed(21), 0);
  wallet::UnifiedIncomingViewingKey mixed = other.uivk;
  mixed.velmont = keys.uivk.velmont;  // shares the Velmont component only
  auto stored = f.try_add(wallet::ImportedAccount{wallet::ImportedViewOnly{}, std::nullopt}, mixed,
                          AccountBirthday{40, 0, 0, std::nullopt});
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  const auto before = f.rows("SELECT * FROM accounts");
  ASSERT_TRUE(import(AccountBirthday{100, 0, 0, std::nullopt}, "label", 3).ok());
  EXPECT_EQ(f.rows("SELECT * FROM accounts"), before);
}

}  // namespace key_import_test
}  // namespace dravo_client_sqlite::testing
