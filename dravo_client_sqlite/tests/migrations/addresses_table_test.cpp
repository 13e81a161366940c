// Default addresses move from accounts into the addresses table after being checked against the UFVK.
#include <gtest/gtest.h>

#include "early_chain_support.hpp"

namespace dravo_client_sqlite::testing {
namespace addresses_table_test {

using namespace early;

// Every test starts from a database migrated only as far as ids::ufvk_support, so rows can be
// written in the old four-column accounts layout before the addresses_table migration rewrites
// them. Both key sets come from the same seed and differ only in the account number, which makes
// a1 a source of well-formed addresses that do not belong to a0.
class AddressesTable : public ::testing::Test {
 protected:
  void SetUp() override {
    db.migrate_ok({ids::ufvk_support});
    a0 = account_keys(test_network(), seed_of(1), 0);
    a1 = account_keys(test_network(), seed_of(1), 1);
  }
  // The INSERT names no columns, so the four values must follow the table's own order: account,
  // key, address, transparent address. A std::nullopt is bound as SQL NULL. A failed ASSERT leaves
  // only this helper, so the calling test runs on with the failure recorded.
  static void add(TempWalletDb& d, std::int64_t account, const std::string& ufvk, const std::string& address,
                  std::optional<std::string> transparent) {
    auto r = d.conn().execute("INSERT INTO accounts VALUES (:a, :ufvk, :addr, :t)",
                              {{":a", account}, {":ufvk", ufvk}, {":addr", address}, {":t", transparent}});
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  TempWalletDb db;
  AccountKeys a0, a1;
};

TEST_F(AddressesTable, MovesEachDefaultAddress) {
  add(db, 0, a0.ufvk_text, a0.ua_text, a0.transparent_default);
  add(db, 1, a1.ufvk_text, a1.ua_text, std::nullopt);  // a NULL transparent address is not checked
  db.migrate_ok({ids::addresses_table});
  auto& c = db.conn();
  // Entries read name|type|notnull|pk. The address and transparent address columns must be gone
  // from accounts, leaving the account number as primary key and the required key text.
  EXPECT_EQ(columns(c, "accounts"), (std::vector<std::string>{"account|INTEGER|0|1", "ufvk|TEXT|1|0"}));
  EXPECT_EQ(columns(c, "addresses"),
            (std::vector<std::string>{"account|INTEGER|1|0", "diversifier_index_be|BLOB|1|0", "address|TEXT|1|0",
                                      "cached_transparent_receiver_address|TEXT|0|0"}));
  EXPECT_EQ(dump_rows(c, "SELECT account, ufvk FROM accounts ORDER BY account"),
            (std::vector<std::string>{"0|" + a0.ufvk_text, "1|" + a1.ufvk_text}));
  // The last column is the transparent receiver of the unified address, not a copy of the old
  // column: account 1 was inserted with NULL there and still gets a cached receiver.
  EXPECT_EQ(dump_rows(c, "SELECT * FROM addresses ORDER BY account"),
            (std::vector<std::string>{"0|" + index_be_text(a0.ua_index) + "|" + a0.ua_text + "|" + a0.ua_transparent,
                                      "1|" + index_be_text(a1.ua_index) + "|" + a1.ua_text + "|" + a1.ua_transparent}));
  // One address per account and index.
  EXPECT_FALSE(try_exec(c, "INSERT INTO addresses (account, diversifier_index_be, address) "
                               "SELECT account, diversifier_index_be, 'x' FROM addresses WHERE account = 0").ok());
}

TEST_F(AddressesTable, StoresTheCanonicalKeyEncoding) {
  // The same key under the later unified revision reads back to the same UFVK and is stored anew.
  const auto r2 = dravo_keys::encode_ufvk_for_network(a0.ufvk, test_network(), dravo_address::Revision::R2);
  ASSERT_TRUE(r2.ok());
  // Guards the premise of the test. If both revisions gave the same text, the comparison at the
  // end would pass without any re-encoding.
  ASSERT_NE(r2.value(), a0.ufvk_text);
  add(db, 0, r2.value(), a0.ua_text, std::nullopt);
  db.migrate_ok({ids::addresses_table});
  EXPECT_EQ(dump_rows(db.conn(), "SELECT ufvk FROM accounts"), (std::vector<std::string>{a0.ufvk_text}));
}

TEST_F(AddressesTable, EmptyAccounts) {
  db.migrate_ok({ids::addresses_table});
  EXPECT_TRUE(dump_rows(db.conn(), "SELECT * FROM addresses").empty());
  // Two columns, account and ufvk, show that accounts is rebuilt even when it holds no rows to
  // move.
  EXPECT_EQ(columns(db.conn(), "accounts").size(), 2u);
}

TEST_F(AddressesTable, RefusesRowsThatDoNotMatchTheKey) {
  using R = dravo_keys::ReceiverRequirement;
  // Requiring the Tesmara receiver, which default_request omits, gives a well-formed address of
  // the same key that still differs from the default one the migration derives.
  auto with_tesmara = dravo_keys::find_unified_address(dravo_keys::ufvk_to_uivk(a0.ufvk), {},
                                                       dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Require));
  ASSERT_TRUE(with_tesmara.ok());
  const std::string tesmara_ua = dravo_keys::encode_address_string(with_tesmara.value().first, test_network());
  std::string index = "DiversifierIndex([";
  // The error text lists the 11 index bytes in their stored order, not reversed as index_be_text
  // does for the blob. An index whose first byte is 3 and the rest 0 starts as
  // "DiversifierIndex([3, 0, 0".
  for (std::size_t i = 0; i < 11; ++i) index += (i ? ", " : "") + std::to_string(a0.ua_index.bytes[i]);
  index += "])";

  struct Case {
    const char* name;
    std::int64_t account;
    std::string ufvk, address;
    std::optional<std::string> transparent;
    std::string text;
  };
  // Each case departs from the valid row (account 0, a0's key, a0's address, NULL) in one field,
  // so only the check for that field can refuse it. The first account number is 2^31, one past the
  // largest value that fits in 31 bits.
  const Case cases[] = {
      {"hardened account", 2147483648, a0.ufvk_text, a0.ua_text, std::nullopt, "Invalid DRP-32 account index."},
      {"Velmont address", 0, a0.ufvk_text, a0.velmont_default, std::nullopt,
       "Address in accounts table was not a Unified Address."},
      {"undecodable address", 0, a0.ufvk_text, "nope", std::nullopt, "Could not decode nope as a valid Dravo address."},
      {"UA with a Tesmara receiver", 0, a0.ufvk_text, tesmara_ua, std::nullopt,
       "Decoded UA " + tesmara_ua + " does not match the UFVK's default address " + a0.ua_text + " at " + index + "."},
      {"another account's UA", 0, a0.ufvk_text, a1.ua_text, std::nullopt,
       "Decoded UA " + a1.ua_text + " does not match the UFVK's default address " + a0.ua_text + " at " + index + "."},
      {"Velmont in the transparent column", 0, a0.ufvk_text, a0.ua_text, a0.velmont_default,
       "Address in transparent_address column of accounts table was not a transparent address."},
      {"undecodable transparent", 0, a0.ufvk_text, a0.ua_text, std::string("t?"),
       "Could not decode t? as a valid Dravo address."},
      {"another account's transparent address", 0, a0.ufvk_text, a0.ua_text, a1.transparent_default,
       "Decoded transparent address " + a1.transparent_default + " is not the default transparent address."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new database per case keeps a refused row from reaching the next one; account 0 could not
    // be inserted twice anyway, as it is the primary key.
    TempWalletDb fresh;
    fresh.migrate_ok({ids::ufvk_support});
    add(fresh, k.account, k.ufvk, k.address, k.transparent);
    expect_corrupted(fresh.migrate({ids::addresses_table}), k.text);
    // A refused row must leave the old schema in place, without a half-finished addresses table.
    EXPECT_FALSE(has_object(fresh.conn(), "addresses"));
  }
}

TEST_F(AddressesTable, UndecodableKeyCarriesTheDecoderText) {
  add(db, 0, "uview-not-a-key", a0.ua_text, std::nullopt);
  // The expected message is taken from the decoder itself, so the test does not depend on its
  // wording.
  const auto expected = dravo_keys::parse_ufvk_for_network(test_network(), "uview-not-a-key");
  ASSERT_FALSE(expected.ok());
  // The runner's own key check reads the same column first.
  auto r = db.migrate({ids::addresses_table});
  ASSERT_FALSE(r.ok());
  // Only a substring is looked for, in the description of the whole run error. expect_corrupted
  // would not fit here, since it demands an error raised by a migration step.
  EXPECT_NE(describe(r.error()).find(expected.error().message()), std::string::npos) << describe(r.error());
}

}  // namespace addresses_table_test
}  // namespace dravo_client_sqlite::testing
