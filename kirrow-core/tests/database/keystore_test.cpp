// The key store's statements over a real wallet file.
#include <gtest/gtest.h>

#include "kirrow_core/database/keystore.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace database_keystore_test {

// Exercises the key store's queries against a freshly opened regtest wallet file, through one
// pooled connection taken from the opened database. The members depend on their order: the
// directory must exist before the database is opened in it, and the database before a connection
// is taken, while destruction runs the other way round. Tests write through the store's own
// functions, or plant malformed rows through a second, raw connection and then read them back
// through the pooled one.
struct KeystoreFixture : ::testing::Test {
  testing::TempDir dir;
  Database db = [this] {
    auto r = open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()));
    // A member initialiser cannot use the fatal assertions, so a failed opening is thrown and
    // fails the test before its body runs.
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
  }();
  PooledConnection conn = [this] {
    auto c = get_connection(db);
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }();
  static SeedFingerprint fp(std::uint8_t b) {
    SeedFingerprint f{};
    f.fill(b);
    return f;
  }
};

TEST_F(KeystoreFixture, MnemonicUpsertOnlyEverGainsTheConfirmation) {
  // Imported (confirmed) first, then the same fingerprint as freshly generated: the row keeps both the
  // confirmation and its first ciphertext.
  ASSERT_TRUE(store_keystore_mnemonic(*conn, fp(1), {1, 2, 3}, false).ok());
  // The last argument is the inverse of the flag read back: false stores a confirmed row, true an
  // unconfirmed one. A plain overwrite here would lose the confirmation and replace 1, 2, 3 with
  // 9, 9.
  ASSERT_TRUE(store_keystore_mnemonic(*conn, fp(1), {9, 9}, true).ok());
  EXPECT_EQ(query_backup_confirmed(*conn, fp(1)).value(), true);
  EXPECT_EQ(query_encrypted_mnemonic(*conn, fp(1)).value(), (Bytes{1, 2, 3}));

  // Generated, then confirmed once.
  ASSERT_TRUE(store_keystore_mnemonic(*conn, fp(2), {4}, true).ok());
  EXPECT_EQ(query_backup_confirmed(*conn, fp(2)).value(), false);
  // The value returned counts the rows found to confirm: 1 here, 0 below for a fingerprint that
  // has no row.
  EXPECT_EQ(confirm_keystore_mnemonic_backup(*conn, fp(2)).value(), 1u);
  EXPECT_EQ(query_backup_confirmed(*conn, fp(2)).value(), true);

  // A fingerprint without a row: not confirmed, nothing to confirm, no secret.
  EXPECT_EQ(query_backup_confirmed(*conn, fp(3)).value(), false);
  EXPECT_EQ(confirm_keystore_mnemonic_backup(*conn, fp(3)).value(), 0u);
  auto missing = query_encrypted_mnemonic(*conn, fp(3));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Generic);
  EXPECT_EQ(missing.error().text(), "Error: Query returned no rows");
  EXPECT_FALSE(query_encrypted_legacy_seed(*conn, fp(3)).ok());

  // Asking about or confirming fingerprint 3 must not have created a row for it, so the set holds
  // just the two stored ones.
  EXPECT_EQ(query_mnemonic_fingerprints(*conn).value(), (std::set<SeedFingerprint>{fp(1), fp(2)}));
}

TEST_F(KeystoreFixture, RecipientsAreInitialisedOnceWithOneTimestamp) {
  const auto when = std::chrono::system_clock::time_point{std::chrono::seconds{1741046400}};
  // The empty call must not count as the initialisation either, or the next one with two
  // recipients would be refused.
  ASSERT_TRUE(init_keystore_age_recipients(*conn, {}, when).ok());  // an empty list commits, writes nothing
  EXPECT_TRUE(query_age_recipients(*conn).value().empty());
  ASSERT_TRUE(init_keystore_age_recipients(*conn, {"age1a", "age1b"}, when).ok());
  EXPECT_EQ(query_age_recipients(*conn).value(), (std::vector<std::string>{"age1a", "age1b"}));
  // DISTINCT folds the two recipients' rows into one result only if both carry the same timestamp
  // text.
  EXPECT_EQ(testing::rows(db.path(), "SELECT DISTINCT added FROM ext_kirrow_keystore_age_recipients"),
            std::vector<std::string>{"2025-03-04 00:00:00.0+00:00"});
  // A recipient not yet in the table is refused as well: what counts is that the table already has
  // rows, not whether the new one is a duplicate.
  auto again = init_keystore_age_recipients(*conn, {"age1c"}, when);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Keystore age recipients already initialized");
  EXPECT_EQ(query_age_recipients(*conn).value().size(), 2u);
}

TEST_F(KeystoreFixture, StoredValuesOfTheWrongFormAreDecodingErrors) {
  {
    auto c = testing::raw_connection(db.path());
    ASSERT_TRUE(c.execute_batch("INSERT INTO ext_kirrow_keystore_legacy_seeds VALUES (x'0102', x'00');"
                                "INSERT INTO ext_kirrow_keystore_standalone_velmont_keys VALUES (x'aa', x'bb');"
                                "INSERT INTO ext_kirrow_keystore_standalone_velmont_keys VALUES (x'cc', 'text');")
                    .ok());
  }
  auto fps = query_legacy_seed_fingerprints(*conn);  // a 2-byte fingerprint
  ASSERT_FALSE(fps.ok());
  EXPECT_EQ(fps.error().kind(), ErrorKind::Generic);
  ASSERT_TRUE(fps.error().source());
  // One bad row fails the whole read; the valid pair aa/bb is not returned as a partial result.
  auto keys = query_standalone_velmont_keys(*conn);  // the second row's key is text
  ASSERT_FALSE(keys.ok());
  {
    auto c = testing::raw_connection(db.path());
    ASSERT_TRUE(c.execute_batch("DELETE FROM ext_kirrow_keystore_standalone_velmont_keys WHERE dfvk = x'cc';").ok());
  }
  EXPECT_EQ(query_standalone_velmont_keys(*conn).value(),
            (std::vector<std::pair<Bytes, Bytes>>{{Bytes{0xaa}, Bytes{0xbb}}}));
}

// The flag reads as true for any non-zero integer; a recipient that is not text fails the whole read.
TEST_F(KeystoreFixture, StoredFlagsAndRecipientsAreReadByTheirColumnType) {
  {
    // 64 hex zeros make the 32 zero bytes of fp(0), and the stored flag is 2, so a comparison with
    // exactly 1 would read it as unconfirmed.
    auto c = testing::raw_connection(db.path());
    ASSERT_TRUE(c.execute_batch("INSERT INTO ext_kirrow_keystore_mnemonics VALUES (x'" + std::string(64, '0') +
                                "', x'00', 2);")
                    .ok());
  }
  EXPECT_EQ(query_backup_confirmed(*conn, fp(0)).value(), true);

  struct Case {
    std::string name;
    std::string value;
  };
  for (const Case& c : {Case{"integer", "7"}, Case{"blob", "x'61'"}}) {
    SCOPED_TRACE(c.name);
    {
      auto raw = testing::raw_connection(db.path());
      // Clearing the table first keeps the previous case's bad row from causing this case's
      // failure. The valid 'age1a' goes in ahead of the bad value, so the error has to come from a
      // later row.
      ASSERT_TRUE(raw.execute_batch("DELETE FROM ext_kirrow_keystore_age_recipients;"
                                    "INSERT INTO ext_kirrow_keystore_age_recipients VALUES ('age1a', 'now');"
                                    "INSERT INTO ext_kirrow_keystore_age_recipients VALUES (" +
                                    c.value + ", 'now');")
                      .ok());
    }
    auto r = query_age_recipients(*conn);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Generic);
    EXPECT_TRUE(r.error().source());
  }
}

}  // namespace database_keystore_test
}  // namespace kirrow_core::database
