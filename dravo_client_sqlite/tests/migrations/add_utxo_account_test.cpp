// Every stored transparent output is attributed to the account whose receiver it was paid to.
#include <gtest/gtest.h>

#include "early_chain_support.hpp"

namespace dravo_client_sqlite::testing {
namespace add_utxo_account_test {

using namespace early;

// Brings the database to the state before utxos gets its account column and derives two accounts
// from one seed. Helpers take the database as a parameter because some tests use fresh ones beside
// the fixture's.
class AddUtxoAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    db.migrate_ok({ids::receive_transparent_utxos, ids::addresses_table});
    a0 = account_keys(test_network(), seed_of(1), 0);
    a1 = account_keys(test_network(), seed_of(1), 1);
  }
  // Leaving out the address row matters: then the account's viewing key is the one remaining way
  // to match an output to it.
  static void account(TempWalletDb& d, std::int64_t n, const AccountKeys& k, bool with_address = true) {
    auto r = d.conn().execute("INSERT INTO accounts VALUES (:a, :ufvk)", {{":a", n}, {":ufvk", k.ufvk_text}});
    ASSERT_TRUE(r.ok()) << r.error().text();
    if (with_address) address(d, n, index_be_text(k.ua_index), k.ua_text);
  }
  // The index is pasted into the statement as an SQL literal, so a test can store blobs of a wrong
  // length or value that a typed helper would not produce.
  static void address(TempWalletDb& d, std::int64_t n, const std::string& index_literal, const std::string& text) {
    exec(d.conn(), "INSERT INTO addresses (account, diversifier_index_be, address) VALUES (" + std::to_string(n) + ", " +
                       index_literal + ", '" + text + "')");
  }
  // The previous txid is the same for each output, so idx is what keeps them apart.
  static void utxo(TempWalletDb& d, int idx, const std::string& address) {
    exec(d.conn(), "INSERT INTO utxos (address, prevout_txid, prevout_idx, script, value_drib, height) VALUES ('" +
                       address + "', x'11', " + std::to_string(idx) + ", x'76', 100, 3)");
  }
  TempWalletDb db;
  AccountKeys a0, a1;
};

// Matches outputs by two paths: account 0 through the transparent receiver of its stored unified
// address and through its default address, account 1 through the viewing key alone.
TEST_F(AddUtxoAccount, MarksOutputsByReceiver) {
  account(db, 0, a0);
  account(db, 1, a1, /*with_address=*/false);  // found only through its UFVK
  utxo(db, 0, a0.ua_transparent);
  utxo(db, 1, a0.transparent_default);
  utxo(db, 2, a1.transparent_default);
  db.migrate_ok({ids::add_utxo_account});
  auto& c = db.conn();
  // Each entry reads name, type, NOT NULL flag and primary key flag. The new received_by_account
  // is NOT NULL, so the rebuild has to find an account for every output.
  EXPECT_EQ(columns(c, "utxos"),
            (std::vector<std::string>{"id_utxo|INTEGER|0|1", "received_by_account|INTEGER|1|0", "address|TEXT|1|0",
                                      "prevout_txid|BLOB|1|0", "prevout_idx|INTEGER|1|0", "script|BLOB|1|0",
                                      "value_drib|INTEGER|1|0", "height|INTEGER|1|0", "spent_in_tx|INTEGER|0|0"}));
  EXPECT_EQ(dump_rows(c, "SELECT id_utxo, received_by_account, address, prevout_idx FROM utxos ORDER BY id_utxo"),
            (std::vector<std::string>{"1|0|" + a0.ua_transparent + "|0", "2|0|" + a0.transparent_default + "|1",
                                      "3|1|" + a1.transparent_default + "|2"}));
}

TEST_F(AddUtxoAccount, EmptyUtxos) {
  account(db, 0, a0);
  db.migrate_ok({ids::add_utxo_account});
  EXPECT_TRUE(dump_rows(db.conn(), "SELECT * FROM utxos").empty());
  EXPECT_EQ(columns(db.conn(), "utxos").size(), 9u);
}

// The output pays account 1, which is not in the table. The step fails as a database error, and
// eight columns instead of nine show that the old table is still in place.
TEST_F(AddUtxoAccount, AnOutputOfNoAccountStopsTheRebuild) {
  account(db, 0, a0);
  utxo(db, 0, a1.transparent_default);
  expect_kind(db.migrate({ids::add_utxo_account}), MigrationError::Kind::DbError);
  EXPECT_EQ(columns(db.conn(), "utxos").size(), 8u);
}

TEST_F(AddUtxoAccount, RefusesBadAddressRows) {
  struct Case {
    const char* name;
    std::string index_literal;
    std::string address;
    std::string text;
  };
  const std::string ua = a0.ua_text;
  // Index literals are 11 bytes, big endian. The fourth case is 2^32, one more than 32 bits can
  // hold; the fifth is 2^31, which fits but is the first hardened index.
  const Case cases[] = {
      {"short index", "x'0000'", ua, "Diversifier index is not an 11-byte value"},
      {"Velmont address", "x'0000000000000000000000'", a0.velmont_default,
       "Addresses table contains " + a0.velmont_default + " which is not a unified address"},
      {"undecodable address", "x'0000000000000000000000'", "zzz", "Not a valid Dravo recipient address"},
      {"index above 32 bits", "x'0000000000000100000000'", ua, "Unable to get diversifier for transparent address."},
      {"hardened index", "x'0000000000000080000000'", ua, "Unexpected hardened index for transparent address."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each bad row gets a new database without the account's regular address, so the row under
    // test is the only one in the addresses table.
    TempWalletDb fresh;
    fresh.migrate_ok({ids::receive_transparent_utxos, ids::addresses_table});
    account(fresh, 0, a0, /*with_address=*/false);
    address(fresh, 0, k.index_literal, k.address);
    expect_corrupted(fresh.migrate({ids::add_utxo_account}), k.text);
  }
  // A hardened index on an address without a transparent receiver is never looked at.
  TempWalletDb shielded;
  // Uses the same hardened index as the last case above, but on an address stripped of its
  // transparent receiver. The migration must succeed, so the index is examined only when there is
  // a receiver to derive for.
  shielded.migrate_ok({ids::receive_transparent_utxos, ids::addresses_table});
  account(shielded, 0, a0, /*with_address=*/false);
  dravo_keys::UnifiedAddress no_t = a0.ua;
  no_t.transparent.reset();
  address(shielded, 0, "x'0000000000000080000000'", dravo_keys::encode_address_string(no_t, test_network()));
  shielded.migrate_ok({ids::add_utxo_account});
}

TEST_F(AddUtxoAccount, RefusesAHardenedAccount) {
  // 2147483648 is 2^31, just past the largest account index of 2^31 - 1. The step must refuse it
  // before it rebuilds utxos.
  exec(db.conn(), "INSERT INTO accounts VALUES (2147483648, '" + a0.ufvk_text + "')");
  expect_corrupted(db.migrate({ids::add_utxo_account}), "Unexpected DRP-32 account index.");
  EXPECT_EQ(columns(db.conn(), "utxos").size(), 8u);
}

}  // namespace add_utxo_account_test
}  // namespace dravo_client_sqlite::testing
