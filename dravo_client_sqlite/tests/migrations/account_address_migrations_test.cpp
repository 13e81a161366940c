// Ephemeral addresses per account and the default address with a Tesmara receiver.
#include <gtest/gtest.h>

#include "m3_chain_support.hpp"
#include "wallet/init/migrations/all.hpp"

namespace dravo_client_sqlite::testing {
namespace account_address_migrations_test {

using namespace m3t;
namespace mig = wallet::init::migrations;
using dravo_transparent::TransparentKeyScope;
using R = dravo_keys::ReceiverRequirement;

// Four accounts cover the key combinations: 1 and 4 have full viewing keys with a transparent
// part, 2 has one without it, and 3 has just an incoming viewing key. Rows are due for 1 and 4
// alone.
TEST(EphemeralAddresses, TenPerAccountWithATransparentKey) {
  const auto n = test_network();
  const Keys a = keys_of(n, 1, 0), b = keys_of(n, 1, 1);
  const Keys shielded = shielded_only(n, keys_of(n, 2, 0));
  const Keys viewing = keys_of(n, 3, 0);
  TempWalletDb db;
  // Stops at the earlier schema so that the accounts already exist when the ephemeral address step
  // runs; the step has to fill the table from them.
  db.migrate_ok({ids::transparent_outputs_as_notes});
  auto& c = db.conn();
  add_account(c, 1, a.ufvk_text, a.uivk_text);
  add_account(c, 2, shielded.ufvk_text, shielded.uivk_text);
  add_account(c, 3, std::nullopt, viewing.uivk_text);  // no full viewing key
  add_account(c, 4, b.ufvk_text, b.uivk_text);
  db.migrate_ok({ids::ephemeral_addresses});

  Rows expected;
  // Builds 20 rows, indexes 0 to 9 for account 1 and then for account 4, in the order the query
  // sorts by. The two trailing NULLs are the columns for use and sighting, empty for new
  // addresses.
  for (auto [id, k] : {std::pair{1, &a}, std::pair{4, &b}}) {
    for (std::uint32_t i = 0; i < 10; ++i) {
      expected.push_back(std::to_string(id) + "|" + std::to_string(i) + "|" + k->transparent(n, TransparentKeyScope::EPHEMERAL, i) +
                         "|NULL|NULL");
    }
  }
  EXPECT_EQ(dump_rows(c, "SELECT * FROM ephemeral_addresses ORDER BY account_id, address_index"), expected);
  // Ephemeral addresses are not the external ones.
  EXPECT_NE(expected[0].find(a.transparent(n, TransparentKeyScope::EPHEMERAL, 0)), std::string::npos);
  // Both addresses come from the same key at index 0, so a difference can only come from the
  // scope. Using the external scope by mistake would hand out addresses already in normal use.
  EXPECT_NE(a.transparent(n, TransparentKeyScope::EPHEMERAL, 0), a.external(n, 0));
}

// Tries the table constraints at their edges. An index up to 0x7FFFFFFF may have an address but
// not lack one; the next 20 indexes, up to 0x7FFFFFFF + 20, must lack one; beyond that and below
// zero nothing is accepted.
TEST(EphemeralAddresses, IndexRangeAndAddressNullity) {
  TempWalletDb db;
  db.migrate_ok({ids::ephemeral_addresses});
  auto& c = db.conn();
  batch(c, "PRAGMA foreign_keys = OFF");  // only the table's own constraints are looked at here
  struct Case {
    std::int64_t index;
    bool with_address;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {0, true, true},           {0x7FFFFFFF, true, true},        {0x7FFFFFFF, false, false},
      {0x80000000, true, false}, {0x80000000, false, true},       {0x7FFFFFFFLL + 20, false, true},
      {0x7FFFFFFFLL + 21, false, false}, {-1, true, false},
  };
  std::int64_t account = 0;
  for (const auto& k : cases) {
    // A new account per case keeps uniqueness rules out of the result: index 0x7FFFFFFF and
    // 0x80000000 each occur twice, and the address text is built from the account number, "1t" for
    // the first.
    ++account;
    auto r = c.execute("INSERT INTO ephemeral_addresses (account_id, address_index, address) VALUES (:a, :i, :addr)",
                       {{":a", account}, {":i", k.index},
                        {":addr", k.with_address ? std::optional<std::string>(std::to_string(account) + "t") : std::nullopt}});
    EXPECT_EQ(r.ok(), k.accepted) << k.index << " with address " << k.with_address << ": "
                                  << (r.ok() ? std::string("ok") : r.error().text());
  }
  // A used address must have been seen; one address belongs to one row.
  EXPECT_FALSE(c.execute("INSERT INTO ephemeral_addresses VALUES (100, 1, 'u1', 5, NULL)").ok());
  // Reuses account 100 and index 1 because the insert before it was refused and left no row. The
  // next insert then changes the account and repeats only 'u1', so the address alone causes its
  // refusal.
  EXPECT_TRUE(c.execute("INSERT INTO ephemeral_addresses VALUES (100, 1, 'u1', 5, 5)").ok());
  EXPECT_FALSE(c.execute("INSERT INTO ephemeral_addresses VALUES (101, 1, 'u1', NULL, NULL)").ok());
}

TEST(EphemeralAddresses, AnUndecodableKeyIsCorruptedData) {
  TempWalletDb db;
  db.migrate_ok({ids::transparent_outputs_as_notes});
  const Keys a = keys_of(test_network(), 1, 0);
  add_account(db.conn(), 1, std::string("not a key"), a.uivk_text);
  // Takes the expected text from the key parser itself, so the test demands that the step passes
  // the parser's message on, without fixing its wording here.
  const auto expected = dravo_keys::parse_ufvk_for_network(test_network(), "not a key").error().message();
  expect_step_error(run_up(db, mig::make_ephemeral_addresses), MigrationError::Kind::CorruptedData, expected);
}

// Starts each test just before the step that rewrites default addresses, so rows with made-up
// address text can be put in first and compared afterwards.
class EnsureTesmaraUaReceiver : public ::testing::Test {
 protected:
  void SetUp() override { db.migrate_ok({ids::add_tesmara_received_notes}); }
  // The address is stored as given, without a check that it decodes. That allows markers such as
  // "old-default", which make it plain whether a row was rewritten.
  void add_address(std::int64_t account, const sql::Blob& index_be, const std::string& address) {
    exec(db.conn(), "INSERT INTO addresses (account_id, diversifier_index_be, address) VALUES (:a, :j, :addr)",
         {{":a", account}, {":j", index_be}, {":addr", address}});
  }
  TempWalletDb db;
};

TEST_F(EnsureTesmaraUaReceiver, RewritesTheDefaultAddressRow) {
  const auto n = test_network();
  const Keys a = keys_of(n, 1, 0), b = keys_of(n, 1, 1), v = keys_of(n, 2, 0);
  auto& c = db.conn();
  // All three receivers are required, so the search may pass over diversifier indexes that cannot
  // supply each of them. The default is therefore not assumed to be index 0.
  const auto all = dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Require);
  // The result is a pair: the address first, then the diversifier index it was found at. That
  // index picks out the row the migration has to rewrite.
  const auto default_a = dravo_keys::find_unified_address(a.uivk, {}, all).value();
  const auto default_v = dravo_keys::find_unified_address(v.uivk, {}, all).value();
  add_account(c, 1, a.ufvk_text, a.uivk_text);
  add_account(c, 2, b.ufvk_text, b.uivk_text);
  add_account(c, 3, std::nullopt, v.uivk_text);  // only an incoming viewing key
  add_address(1, index_be(default_a.second), "old-default");
  add_address(1, index_be(1000), "other");
  add_address(2, index_be(1000), "elsewhere");  // its default index has no row: nothing changes
  add_address(3, index_be(default_v.second), "old-viewing");
  db.migrate_ok({ids::ensure_tesmara_ua_receiver});

  // Only rows at an account's default index may change. Accounts 1 and 3 get the newly encoded
  // address there, while both rows at index 1000 keep their text, and no row is added for account
  // 2.
  EXPECT_EQ(dump_rows(c, "SELECT account_id, lower(hex(diversifier_index_be)), address FROM addresses ORDER BY account_id, "
                         "diversifier_index_be"),
            (Rows{"1|" + hex(index_be(default_a.second)) + "|" + dravo_keys::encode_address_string(default_a.first, n),
                  "1|" + hex(index_be(1000)) + "|other", "2|" + hex(index_be(1000)) + "|elsewhere",
                  "3|" + hex(index_be(default_v.second)) + "|" + dravo_keys::encode_address_string(default_v.first, n)}));
  EXPECT_TRUE(default_a.first.tesmara.has_value());
}

// Covers a full viewing key that does not decode, an incoming one that does not decode when no
// full key is stored, and a key that decodes but cannot produce the required address. The first
// two are corrupted data, the last an address generation error.
TEST_F(EnsureTesmaraUaReceiver, KeyFailures) {
  const auto n = test_network();
  const Keys a = keys_of(n, 1, 0);
  const Keys shielded = shielded_only(n, keys_of(n, 2, 0));
  {
    // A database of its own for each bad key, so that a broken account from one case cannot be the
    // cause of the error in the next.
    TempWalletDb bad;
    bad.migrate_ok({ids::add_tesmara_received_notes});
    add_account(bad.conn(), 1, std::string("not a key"), a.uivk_text);
    expect_step_error(run_up(bad, mig::make_ensure_tesmara_ua_receiver), MigrationError::Kind::CorruptedData,
                      "Unable to decode UFVK");
  }
  {
    TempWalletDb bad;
    bad.migrate_ok({ids::add_tesmara_received_notes});
    add_account(bad.conn(), 1, std::nullopt, "not a key either");
    expect_step_error(run_up(bad, mig::make_ensure_tesmara_ua_receiver), MigrationError::Kind::CorruptedData,
                      "Unable to decode UIVK");
  }
  // A viewing key without a transparent part cannot give an address that requires one.
  add_account(db.conn(), 1, std::nullopt, shielded.uivk_text);
  auto r = db.migrate({ids::ensure_tesmara_ua_receiver});
  expect_error(r, MigrationError::Kind::AddressGeneration);
  // A step that failed must not be recorded as applied, or a later run would skip it and leave the
  // addresses unconverted.
  EXPECT_EQ(dump_rows(db.conn(), "SELECT count(*) FROM dadozir_migrations WHERE id = x'604349c75ce54768bea612d106ccda93'"),
            (Rows{"0"}));
}

}  // namespace account_address_migrations_test
}  // namespace dravo_client_sqlite::testing
