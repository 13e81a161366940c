// One addresses table for every handed-out address, linked notes and outputs, gap windows, and the
// default transparent address range.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "dravo_address/parse.hpp"
#include "m3_chain_support.hpp"
#include "velmont_crypto/address.hpp"
#include "wallet/init/migrations/all.hpp"

namespace dravo_client_sqlite::testing {
namespace transparent_gap_limit_test {

using namespace m3t;
namespace dt = dravo_transparent;
namespace mig = wallet::init::migrations;
using R = dravo_keys::ReceiverRequirement;

// Adds an account straight into the accounts table with a fixed kind of 1 and a random uuid.
// Passing no full viewing key stores NULL, which the range test uses for an account that has only
// an incoming viewing key. The default birthday of 3 is the height that migrated address rows are
// later expected to be exposed from.
void add_account_v4(sql::Connection& c, std::int64_t id, const std::optional<std::string>& ufvk,
                    const std::string& uivk, std::int64_t birthday = 3) {
  exec(c,
       "INSERT INTO accounts (id, uuid, account_kind, ufvk, uivk, birthday_height) "
       "VALUES (:id, randomblob(16), 1, :ufvk, :uivk, :birthday)",
       {{":id", id}, {":ufvk", ufvk}, {":uivk", uivk}, {":birthday", birthday}});
}
// Writes a row in the layout that has no key_scope column, so it only works before the gap-limit
// migration has run. The index is taken as a raw SQL value rather than a diversifier index, which
// lets a case store a blob of the wrong length.
void add_old_address(sql::Connection& c, std::int64_t account, const sql::Value& index_be, const std::string& address,
                     const std::optional<std::string>& cached = std::nullopt) {
  exec(c,
       "INSERT INTO addresses (account_id, diversifier_index_be, address, cached_transparent_receiver_address) "
       "VALUES (:a, :j, :addr, :t)",
       {{":a", account}, {":j", index_be}, {":addr", address}, {":t", cached}});
}
// The txid comes from the low byte of the id, so two ids that differ by a multiple of 256 would
// get the same txid. An empty mined height stores NULL and stands for an unmined transaction.
void add_tx(sql::Connection& c, std::int64_t id, std::optional<std::int64_t> mined, std::optional<std::int64_t> expiry) {
  exec(c, "INSERT INTO transactions (id_tx, txid, mined_height, expiry_height) VALUES (:id, :txid, :m, :e)",
       {{":id", id}, {":txid", txid_of(static_cast<std::uint8_t>(id))}, {":m", mined}, {":e", expiry}});
}
// Inserts one received note into the table of the chosen pool. The two tables name the output
// position differently and keep different secret columns, hence two statements. The position is
// fixed at 0, so two notes of one pool in one transaction would share the same position; callers
// use separate transactions.
void add_note(sql::Connection& c, bool tesmara, std::int64_t id, std::int64_t tx, std::int64_t account,
              const std::array<std::uint8_t, 11>& diversifier, std::int64_t scope) {
  if (tesmara) {
    exec(c,
         "INSERT INTO tesmara_received_notes (id, tx, action_index, account_id, diversifier, value, rho, rseed, "
         "is_change, recipient_key_scope) VALUES (:id, :tx, 0, :a, :d, 1, zeroblob(32), zeroblob(32), 0, :s)",
         {{":id", id}, {":tx", tx}, {":a", account}, {":d", diversifier}, {":s", scope}});
  } else {
    exec(c,
         "INSERT INTO velmont_received_notes (id, tx, output_index, account_id, diversifier, value, rcm, is_change, "
         "recipient_key_scope) VALUES (:id, :tx, 0, :a, :d, 1, zeroblob(32), 0, :s)",
         {{":id", id}, {":tx", tx}, {":a", account}, {":d", diversifier}, {":s", scope}});
  }
}
// The position is fixed at 0 and the script is a single byte, so the address text and the account
// are all the migration has to match the output to an address row.
void add_output(sql::Connection& c, std::int64_t id, std::int64_t tx, std::int64_t account, const std::string& address) {
  exec(c,
       "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
       "value_drib) VALUES (:id, :tx, 0, :a, :addr, x'76', 10)",
       {{":id", id}, {":tx", tx}, {":a", account}, {":addr", address}});
}

// Fills the low eight bytes in little-endian order and leaves the rest as constructed. For 1 <<
// 31, the shift by 24 yields 0x80, so bytes[3] is 0x80 and the other seven written bytes are 0.
drp32::DiversifierIndex index_of(std::uint64_t v) {
  drp32::DiversifierIndex j;
  for (int k = 0; k < 8; ++k) j.bytes[k] = static_cast<std::uint8_t>(v >> (8 * k));
  return j;
}

// Collects the child indices of one account and scope, dropping order and duplicates, so a
// comparison shows which indices exist but not how many rows hold each. Rows with a NULL index are
// filtered out in SQL because dump_rows prints them as the text NULL, on which std::stoll would
// throw.
std::set<std::int64_t> child_indices(sql::Connection& c, std::int64_t account, std::int64_t scope) {
  std::set<std::int64_t> out;
  for (const auto& r : dump_rows(c, "SELECT transparent_child_index FROM addresses WHERE account_id = " +
                                        std::to_string(account) + " AND key_scope = " + std::to_string(scope) +
                                        " AND transparent_child_index IS NOT NULL")) {
    out.insert(std::stoll(r));
  }
  return out;
}

// Each test starts from a database stopped at add_account_uuids, where the old addresses layout
// and the ephemeral_addresses table still exist, so that rows can be seeded before the gap-limit
// step is requested.
class TransparentGapLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    n = test_network();
    a = keys_of(n, 1, 0);
    db.migrate_ok({ids::add_account_uuids});
  }
  dravo_protocol::WalletNetwork n = test_network();
  TempWalletDb db;
  Keys a;
};

// Seeds one account with every kind of row the migration has to carry over, runs it once, then
// checks the new table, the links from notes and outputs, the views and the generated windows
// against that same data.
TEST_F(TransparentGapLimit, UnifiesAddressesAndLinksWhatWasReceived) {
  auto& c = db.conn();
  add_account_v4(c, 1, a.ufvk_text, a.uivk_text, 3);
  const auto all = dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Require);
  // The search starts at the default index and requires all three receivers, so j is the first
  // index where each of them exists. Taking value() for j0 also demands that this index fits the
  // transparent child range.
  const auto [ua, j] = dravo_keys::find_unified_address(a.uivk, {}, all).value();
  const std::uint32_t j0 = drp32::diversifier_index_to_child_index(j)->value();
  // The cached text is deliberately wrong: the migrated row must hold the receiver derived from
  // the key, not this value.
  add_old_address(c, 1, index_be(j), dravo_keys::encode_address_string(ua, n), std::string("stale"));
  add_old_address(c, 1, index_be(5), a.external(n, 5));                       // a bare P2PKH text
  // 1 << 31 is the first value outside the non-hardened child range, so this row must end up with
  // a NULL child index and a NULL cached receiver. It holds only the first of the three receivers,
  // which shows up below as flag value 8.
  add_old_address(c, 1, index_be(index_of(1ull << 31)), a.unified(n, index_of(1ull << 31), dravo_keys::new_receiver_requirements(R::Require, R::Omit, R::Omit)));
  // The ephemeral row is expected to be exposed at 60, which is neither the mined height 40 nor
  // the expiry 100, so a migration that simply copied either one would fail.
  add_tx(c, 1, 40, 100);             // uses ephemeral address 0
  add_tx(c, 2, 50, std::nullopt);    // a mined note and output
  add_tx(c, 3, std::nullopt, std::nullopt);
  // Index 0 names transaction 1 as its user and gets an exposure height; index 1 was never used
  // and must keep a NULL one.
  exec(c, "INSERT INTO ephemeral_addresses (account_id, address_index, address, used_in_tx, seen_in_tx) "
          "VALUES (1, 0, :e0, 1, 1), (1, 1, :e1, NULL, NULL)",
       {{":e0", a.transparent(n, dt::TransparentKeyScope::EPHEMERAL, 0)},
        {":e1", a.transparent(n, dt::TransparentKeyScope::EPHEMERAL, 1)}});
  // The note stores only the diversifier, so the migration has to work back from these bytes to
  // index 7 by means of the account's key.
  const auto tesmara_d = a.uivk.tesmara->address_at(tesmara::DiversifierIndex::from_u64(7)).diversifier().bytes;
  add_note(c, true, 1, 2, 1, tesmara_d, 0);  // at index 7, which has no row yet
  add_note(c, true, 2, 3, 1, tesmara_d, 1);  // internal scope: not linked
  add_note(c, false, 3, 3, 1, ua.velmont->diversifier().bytes, 0);  // at the default index, unmined
  // Pays the bare address at index 5, so the output has to be linked to the row seeded above by
  // its address text.
  add_output(c, 1, 2, 1, a.external(n, 5));

  // Taken before the migration and cut to whole seconds, so a check time set during the run cannot
  // come out below it.
  const auto start = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  db.migrate_ok({ids::transparent_gap_limit_handling});

  // The comparison covers the order of the columns as well as their names.
  EXPECT_EQ(column_names(c, "addresses"),
            (Rows{"id", "account_id", "key_scope", "diversifier_index_be", "address", "transparent_child_index",
                  "cached_transparent_receiver_address", "exposed_at_height", "receiver_flags",
                  "transparent_receiver_next_check_time"}));
  EXPECT_FALSE(has_object(c, "ephemeral_addresses"));
  for (auto index : {"idx_addresses_accounts", "idx_addresses_indices", "idx_addresses_t_indices"}) {
    EXPECT_TRUE(has_object(c, index)) << index;
  }

  // The pre-existing rows: exposed from the birthday; the transparent index where it converts, the
  // derived receiver replacing whatever was cached.
  const auto big = m3t::hex(index_be(index_of(1ull << 31)));
  // The exposure filter of 3 picks out the seeded rows, since generated ones have no exposure and
  // the row for index 7 has 50. Flags 13 are 8 + 4 + 1 for all three receivers, 1 is the bare
  // transparent address and 8 the first receiver alone. Sorting by the big-endian index and
  // expecting j ahead of 5 means this test key must have its default index below 5.
  EXPECT_EQ(dump_rows(c, "SELECT lower(hex(diversifier_index_be)), key_scope, transparent_child_index, "
                         "cached_transparent_receiver_address, exposed_at_height, receiver_flags FROM addresses "
                         "WHERE key_scope = 0 AND exposed_at_height = 3 ORDER BY diversifier_index_be"),
            (Rows{m3t::hex(index_be(j)) + "|0|" + std::to_string(j0) + "|" + a.external(n, j0) + "|3|13",
                  m3t::hex(index_be(5)) + "|0|5|" + a.external(n, 5) + "|3|1", big + "|0|NULL|NULL|3|8"}));

  // Ephemeral rows, dated by the using transaction's expiry, with a next check time.
  const auto eph = dump_rows(c, "SELECT lower(hex(diversifier_index_be)), transparent_child_index, "
                                "address = cached_transparent_receiver_address, address, exposed_at_height, "
                                "receiver_flags FROM addresses WHERE key_scope = 2 ORDER BY transparent_child_index");
  // The third field is the SQL comparison of the two address columns, so 1 means they are equal.
  // An ephemeral row holds nothing but a transparent receiver, hence flags 1.
  EXPECT_EQ(eph, (Rows{m3t::hex(index_be(0)) + "|0|1|" + a.transparent(n, dt::TransparentKeyScope::EPHEMERAL, 0) + "|60|1",
                       m3t::hex(index_be(1)) + "|1|1|" + a.transparent(n, dt::TransparentKeyScope::EPHEMERAL, 1) + "|NULL|1"}));
  for (const auto& t : dump_rows(c, "SELECT transparent_receiver_next_check_time FROM addresses WHERE key_scope = 2")) {
    // A NULL check time would make std::stoll throw, so this loop also requires a value on each
    // ephemeral row.
    EXPECT_GE(std::stoll(t), start);
  }
  EXPECT_EQ(dump_rows(c, "SELECT count(*) FROM addresses WHERE key_scope != 2 AND "
                         "transparent_receiver_next_check_time IS NOT NULL"),
            (Rows{"0"}));

  // The external note at index 7 created its row, exposed from its mined height; the internal note is
  // not linked; the unmined note links to the default row without changing its exposure.
  EXPECT_EQ(dump_rows(c, "SELECT n.id, a.transparent_child_index, a.exposed_at_height, a.receiver_flags "
                         "FROM tesmara_received_notes n LEFT JOIN addresses a ON a.id = n.address_id ORDER BY n.id"),
            (Rows{"1|7|50|13", "2|NULL|NULL|NULL"}));
  // The note's transaction is unmined, so the row keeps the birthday height 3 it was given as an
  // existing address.
  EXPECT_EQ(dump_rows(c, "SELECT a.transparent_child_index, a.exposed_at_height FROM velmont_received_notes n "
                         "JOIN addresses a ON a.id = n.address_id"),
            (Rows{std::to_string(j0) + "|3"}));
  EXPECT_EQ(dump_rows(c, "SELECT a.transparent_child_index FROM transparent_received_outputs o "
                         "JOIN addresses a ON a.id = o.address_id"),
            (Rows{"5"}));
  // Because the column is NOT NULL, an output whose address has no row cannot be carried over; the
  // failing case with an unknown address relies on this.
  EXPECT_EQ(dump_rows(c, "SELECT \"notnull\" FROM pragma_table_info('transparent_received_outputs') "
                         "WHERE name = 'address_id'"),
            (Rows{"1"}));
  // The default row is listed because a note is linked to it, but its first use is NULL since that
  // note is unmined. Indices 5 and 7 both take height 50 from transaction 2, through the output
  // and the external Tesmara note.
  EXPECT_EQ(dump_rows(c, "SELECT key_scope, transparent_child_index, first_use_height FROM v_address_first_use "
                         "ORDER BY transparent_child_index"),
            (Rows{"0|" + std::to_string(j0) + "|NULL", "0|5|50", "0|7|50"}));
  // Pool 0 holds the transparent output, 2 the Velmont note and 3 the two Tesmara notes. Within
  // pool 3, note 1 is linked and note 2, of internal scope, is not, so the order by id gives 1 and
  // then 0.
  EXPECT_EQ(dump_rows(c, "SELECT pool, address_id IS NOT NULL FROM v_received_outputs ORDER BY pool, id_within_pool_table"),
            (Rows{"0|1", "2|1", "3|1", "3|0"}));

  // Gap windows: the last used external index is 7, so 8 to 17 exist; nothing internal is used, so the
  // internal window is 0 to 4; the default range covers the indices below the first stored one.
  std::set<std::int64_t> external;
  for (std::int64_t i = 0; i < j0; ++i) external.insert(i);
  external.insert(j0);
  // Index 6 is missing on purpose: with j0 below 5, neither the default range nor the window after
  // the last used index reaches it. The window is ten long, 7 + 1 to 7 + 10.
  for (std::int64_t i : {5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) external.insert(i);
  EXPECT_EQ(child_indices(c, 1, 0), external);
  EXPECT_EQ(child_indices(c, 1, 1), (std::set<std::int64_t>{0, 1, 2, 3, 4}));
  // A generated internal row is purely transparent, so both address columns hold the same text.
  // Its exposure is NULL because the address has been stored ahead of use and not yet handed out.
  EXPECT_EQ(dump_rows(c, "SELECT address, cached_transparent_receiver_address, receiver_flags, exposed_at_height "
                         "FROM addresses WHERE key_scope = 1 AND transparent_child_index = 2"),
            (Rows{a.transparent(n, dt::TransparentKeyScope::INTERNAL, 2) + "|" +
                  a.transparent(n, dt::TransparentKeyScope::INTERNAL, 2) + "|1|NULL"}));
  EXPECT_EQ(dump_rows(c, "SELECT cached_transparent_receiver_address FROM addresses WHERE key_scope = 0 AND "
                         "transparent_child_index = 12"),
            (Rows{a.external(n, 12)}));

  // Running the default range again adds nothing.
  const auto before = dump_rows(c, "SELECT * FROM addresses ORDER BY id");
  // Whole rows are compared, ids and check times included, so an update in place would be caught
  // as well as an extra row.
  db.migrate_ok({ids::ensure_default_address_range});
  EXPECT_EQ(dump_rows(c, "SELECT * FROM addresses ORDER BY id"), before);
}

// With no accounts there is nothing to derive, yet the tables and views must still take their new
// form.
TEST_F(TransparentGapLimit, EmptyWalletRebuildsOnly) {
  db.migrate_ok({ids::transparent_gap_limit_handling});
  auto& c = db.conn();
  EXPECT_TRUE(dump_rows(c, "SELECT * FROM addresses").empty());
  EXPECT_TRUE(has_object(c, "v_address_uses"));
  EXPECT_TRUE(has_object(c, "v_address_first_use"));
  // Taking the last name checks both that address_id exists and that it comes after the existing
  // columns.
  EXPECT_EQ(column_names(c, "velmont_received_notes").back(), "address_id");
  EXPECT_EQ(column_names(c, "tesmara_received_notes").back(), "address_id");
}

// One failing input: seed runs on a fresh database that already holds account 1, and the migration
// must then stop with the given error.
struct BadRow {
  const char* name;
  std::function<void(sql::Connection&, const Keys&)> seed;
  MigrationError::Kind kind;
  std::string detail;  // empty: not compared
};

TEST_F(TransparentGapLimit, RowsThatCannotBeMigratedStopIt) {
  // The expected detail complains of the address type rather than of invalid text, so this address
  // must be one that parses. That separates the case from the one after it.
  const auto mulvec = dravo_address::encode_parsed_address(
      dravo_address::ParsedAddress::mulvec(dravo_protocol::NetworkType::Regtest, std::array<std::uint8_t, 64>{}));
  const std::vector<BadRow> cases = {
      {"a Mulvec address",
       [&](sql::Connection& c, const Keys&) { add_old_address(c, 1, index_be(0), mulvec); },
       MigrationError::Kind::CorruptedData, "Unexpected address type"},
      {"an address that does not parse",
       [](sql::Connection& c, const Keys&) { add_old_address(c, 1, index_be(0), "nonsense"); },
       MigrationError::Kind::CorruptedData,
       "Encoded address nonsense is not a valid dravo address: " +
           dravo_address::parse_encoded_address("nonsense").error().message()},
      {"an account birthday beyond 32 bits",
       [&](sql::Connection& c, const Keys& k) {
         // The account already exists when the seed runs, so its birthday is overwritten here. -1
         // has no unsigned 32-bit form, and the address row added next needs the birthday for its
         // exposure height.
         exec(c, "UPDATE accounts SET birthday_height = -1 WHERE id = 1");
         add_old_address(c, 1, index_be(0), k.external(test_network(), 0));
       },
       MigrationError::Kind::DbError, ""},
      {"a diversifier index of the wrong length",
       [&](sql::Connection& c, const Keys& k) { add_old_address(c, 1, sql::Blob(10, 0), k.external(test_network(), 0)); },
       MigrationError::Kind::CorruptedData, "Diversifier index is not an 11-byte value"},
      {"an ephemeral index beyond the non-hardened range",
       [](sql::Connection& c, const Keys&) {
         // 2147483648 is 2^31, one more than the largest non-hardened index 2147483647.
         exec(c, "INSERT INTO ephemeral_addresses (account_id, address_index) VALUES (1, 2147483648)");
       },
       MigrationError::Kind::CorruptedData, "ephemeral address indices must be in the range of `u31`"},
      {"a note with an unknown key scope",
       [](sql::Connection& c, const Keys& k) {
         add_tx(c, 1, 5, std::nullopt);
         // The diversifier and height are valid, so the scope code 7 is the only thing wrong with
         // this note.
         add_note(c, true, 1, 1, 1, k.uivk.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0)).diversifier().bytes, 7);
       },
       MigrationError::Kind::CorruptedData, "Invalid key scope code: 7"},
      {"a transparent output at no known address",
       [](sql::Connection& c, const Keys&) {
         add_tx(c, 1, 5, std::nullopt);
         // No addresses row has this text, so the output has nothing to link to.
         add_output(c, 1, 1, 1, "tmUnknown");
       },
       MigrationError::Kind::DbError, ""},
  };
  for (const auto& k : cases) {
    // A new database for each case keeps the rows of one failure from influencing the next.
    TempWalletDb fresh;
    fresh.migrate_ok({ids::add_account_uuids});
    add_account_v4(fresh.conn(), 1, a.ufvk_text, a.uivk_text);
    k.seed(fresh.conn(), a);
    auto r = fresh.migrate({ids::transparent_gap_limit_handling});
    SCOPED_TRACE(k.name);
    // An empty detail means that only the kind of error is compared.
    if (k.detail.empty()) {
      expect_error(r, k.kind);
    } else {
      expect_error(r, k.kind, k.detail);
    }
    // Nothing of the migration survives.
    EXPECT_TRUE(has_object(fresh.conn(), "ephemeral_addresses"));
    // The old table still present and the new column still absent show that the failed step was
    // undone as a whole and not left halfway.
    EXPECT_EQ(dump_rows(fresh.conn(), "SELECT count(*) FROM pragma_table_info('addresses') WHERE name = 'key_scope'"),
              (Rows{"0"}));
  }
}

// Puts the same damage on notes of both pools under either scope, to show that the scope is looked
// at before the other fields are read.
TEST_F(TransparentGapLimit, NotesOutsideTheExternalScopeAreSkippedUnread) {
  // Internal notes are never linked, so a damaged diversifier or height of one does not stop the
  // upgrade; the same damage on an external note does.
  struct Case {
    std::int64_t scope;
    // SQL text spliced into the statement below, not a bound value.
    const char* diversifier;
    std::optional<std::int64_t> mined;
    bool migrates;
  };
  // Each entry has one fault only: a diversifier of ten bytes with a good height, or eleven bytes
  // with the height -1.
  const std::vector<Case> cases = {
      {1, "zeroblob(10)", 5, true},
      {1, "zeroblob(11)", -1, true},
      {0, "zeroblob(10)", 5, false},
      {0, "zeroblob(11)", -1, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.diversifier) + " scope " + std::to_string(k.scope));
    TempWalletDb fresh;
    fresh.migrate_ok({ids::add_account_uuids});
    auto& c = fresh.conn();
    add_account_v4(c, 1, a.ufvk_text, a.uivk_text);
    add_tx(c, 1, k.mined, std::nullopt);
    for (const char* table : {"tesmara_received_notes", "velmont_received_notes"}) {
      const bool tesmara = std::string(table) == "tesmara_received_notes";
      // The column list is assembled per table since Tesmara notes carry rho and rseed where
      // Velmont notes carry rcm. The list and the values must stay in the same order.
      exec(c, std::string("INSERT INTO ") + table + " (id, tx, " + (tesmara ? "action_index" : "output_index") +
                  ", account_id, diversifier, value, " + (tesmara ? "rho, rseed" : "rcm") +
                  ", is_change, recipient_key_scope) VALUES (4, 1, 0, 1, " + k.diversifier + ", 1, " +
                  (tesmara ? "zeroblob(32), zeroblob(32)" : "zeroblob(32)") + ", 0, :s)",
           {{":s", k.scope}});
    }
    auto r = fresh.migrate({ids::transparent_gap_limit_handling});
    if (!k.migrates) {
      // After a failure the database is back in its old form without address_id, so the link check
      // further down must be skipped.
      expect_error(r, MigrationError::Kind::DbError);
      continue;
    }
    // Ends the test on failure, because the query that follows needs the column added by the
    // migration.
    ASSERT_TRUE(r.ok()) << r.error().text();
    // UNION ALL keeps one row per note; a plain UNION would merge the two NULLs into one.
    EXPECT_EQ(dump_rows(c, "SELECT address_id FROM tesmara_received_notes UNION ALL "
                           "SELECT address_id FROM velmont_received_notes"),
              (Rows{"NULL", "NULL"}));
  }
}

// Here the note is well formed in the database but could not have been received by its account's
// key, which is reported as corrupted data with the pool, note and account named.
TEST_F(TransparentGapLimit, NotesThatContradictTheirAccountKeyAreCorruptedData) {
  // A key without its Tesmara part cannot have received a Tesmara note.
  Keys no_tesmara = a;
  // The part is removed from the full key first and the incoming key derived from the result, so
  // that both stored texts agree on having no Tesmara part.
  no_tesmara.ufvk.tesmara.reset();
  no_tesmara.uivk = dravo_keys::ufvk_to_uivk(no_tesmara.ufvk);
  no_tesmara.uivk_text = dravo_keys::encode_uivk_for_network(no_tesmara.uivk, n, dravo_address::Revision::R0).value();
  no_tesmara.ufvk_text = dravo_keys::encode_ufvk_for_network(no_tesmara.ufvk, n, dravo_address::Revision::R0).value();
  // A Velmont diversifier that gives no address cannot be a received note's.
  std::array<std::uint8_t, 11> invalid{};
  // Tries values of the first byte, with the other ten left at 0, until the key yields no address
  // for the diversifier.
  for (std::uint8_t b = 0;; ++b) {
    invalid[0] = b;
    velmont_crypto::Diversifier d;
    d.bytes = invalid;
    if (!velmont_crypto::velmont_ivk_address(a.uivk.velmont->ivk, d)) break;
    // Stops the test before the byte counter would wrap from 255 to 0 and repeat the search
    // without end.
    ASSERT_NE(b, 255);
  }
  struct Case {
    const Keys* keys;
    bool tesmara;
    std::array<std::uint8_t, 11> diversifier;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {&no_tesmara, true, {}, "Tesmara note 4 of account 1 has no Tesmara key in its account's viewing key"},
      {&a, false, invalid, "Velmont note 4 of account 1 has a diversifier that gives no Velmont address"},
  };
  for (const auto& k : cases) {
    TempWalletDb fresh;
    fresh.migrate_ok({ids::add_account_uuids});
    auto& c = fresh.conn();
    add_account_v4(c, 1, k.keys->ufvk_text, k.keys->uivk_text);
    add_tx(c, 1, 5, std::nullopt);
    // Note id 4 and account 1 are the numbers named in the expected messages. The scope is 0
    // because an internal note would be skipped before these checks.
    add_note(c, k.tesmara, 4, 1, 1, k.diversifier, 0);
    expect_error(fresh.migrate({ids::transparent_gap_limit_handling}), MigrationError::Kind::CorruptedData, k.detail);
  }
}

// One account per case, added after the gap-limit migration, with its external rows.
struct RangeCase {
  const char* name;
  bool with_ufvk;
  // An empty child index is stored as NULL, together with a NULL cached receiver.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint32_t>>> rows;  // diversifier index, child index
  // The complete set of external child indices after the step, so it also includes seeded rows
  // that have one.
  std::set<std::int64_t> expected;
};

TEST(EnsureDefaultTransparentAddress, StoresTheIndicesBelowTheFirstStoredOne) {
  const auto n = test_network();
  // The step adds the indices from 0 up to the first stored one, at most ten. A first index of 3
  // adds 0, 1 and 2; one of 25 adds 0 to 9. With no child index stored, the lowest diversifier
  // index 7 takes its place and adds 0 to 6, while 7 itself stays without a child index and so is
  // not in the set. With no usable index at all, just 0 is added.
  const std::vector<RangeCase> cases = {
      {"no external row", true, {}, {0}},
      {"first child index 0", true, {{0, 0}}, {0}},
      {"first child index 3", true, {{3, 3}}, {0, 1, 2, 3}},
      {"first child index 25, capped at ten", true, {{25, 25}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 25}},
      {"no child index, first diversifier index 7", true, {{7, std::nullopt}, {9, std::nullopt}}, {0, 1, 2, 3, 4, 5, 6}},
      {"a hardened diversifier index counts as none", true, {{1ull << 31, std::nullopt}}, {0}},
      {"no full viewing key", false, {{4, std::nullopt}}, {}},
  };
  TempWalletDb db;
  db.migrate_ok({ids::transparent_gap_limit_handling});
  auto& c = db.conn();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    // Each account gets its own key, numbered by the case position, so the expected addresses of
    // different accounts differ.
    const Keys k = keys_of(n, 20, static_cast<std::uint32_t>(i));
    add_account_v4(c, id, cases[i].with_ufvk ? std::optional<std::string>(k.ufvk_text) : std::nullopt, k.uivk_text);
    for (const auto& [j, child] : cases[i].rows) {
      // The address is only a placeholder; these cases turn on the stored indices and the
      // account's keys.
      exec(c,
           "INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
           "cached_transparent_receiver_address, receiver_flags) VALUES (:a, 0, :j, 'x', :t, :cached, 0)",
           {{":a", id}, {":j", index_be(index_of(j))}, {":t", child},
            {":cached", child ? std::optional<std::string>(k.external(n, *child)) : std::nullopt}});
    }
  }
  // One run handles all the accounts together, so a row written to the wrong account would upset
  // another case.
  db.migrate_ok({ids::ensure_default_address_range});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(child_indices(c, static_cast<std::int64_t>(i + 1), 0), cases[i].expected) << cases[i].name;
  }
  // Account 3 is the case at position 2, whose first child index is 3; index 1 is therefore a row
  // the step made. Its address allows each receiver but requires none, and its exposure is NULL
  // because it was generated and not handed out.
  const Keys k0 = keys_of(n, 20, 2);
  EXPECT_EQ(dump_rows(c, "SELECT address, cached_transparent_receiver_address, exposed_at_height FROM addresses "
                         "WHERE account_id = 3 AND transparent_child_index = 1"),
            (Rows{k0.unified(n, index_of(1), dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Allow)) +
                  "|" + k0.external(n, 1) + "|NULL"}));

  // Over unchanged data a second run adds nothing.
  const auto before = dump_rows(c, "SELECT * FROM addresses ORDER BY id");
  // Calls the step directly from its factory, since migrate_ok was already asked for this id
  // above.
  ASSERT_TRUE(run_up(db, mig::make_ensure_default_address_range).ok());
  EXPECT_EQ(dump_rows(c, "SELECT * FROM addresses ORDER BY id"), before);
}

// A hardened diversifier index with no child index is tolerated in the cases above, but a hardened
// value stored as the child index itself is refused.
TEST(EnsureDefaultTransparentAddress, AHardenedChildIndexIsCorruptedData) {
  const auto n = test_network();
  TempWalletDb db;
  db.migrate_ok({ids::transparent_gap_limit_handling});
  const Keys k = keys_of(n, 21, 0);
  add_account_v4(db.conn(), 1, k.ufvk_text, k.uivk_text);
  exec(db.conn(),
       "INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
       "cached_transparent_receiver_address, receiver_flags) VALUES (1, 0, :j, 'x', 2147483648, 't', 1)",
       {{":j", index_be(index_of(1ull << 31))}});
  expect_error(db.migrate({ids::ensure_default_address_range}), MigrationError::Kind::CorruptedData,
               "2147483648 is not a valid transparent child index.");
}

// A stored key that does not decode names the stored text and the decoder's reason, and nothing is added.
// The runner's network check refuses such keys before any migration, so the step is run on its own.
TEST(EnsureDefaultTransparentAddress, UndecodableStoredKeysAreCorruptedData) {
  const auto n = test_network();
  const Keys k = keys_of(n, 22, 0);
  struct Case {
    const char* name;
    std::optional<std::string> ufvk;
    std::string uivk;
    std::string prefix;
  };
  // Each case damages one key and leaves the other valid, so the message shows which of the two
  // was being decoded.
  const std::vector<Case> cases = {
      {"incoming viewing key", k.ufvk_text, "uivk-not-a-key", "Invalid UIVK encoding uivk-not-a-key: "},
      {"full viewing key", std::string("ufvk-not-a-key"), k.uivk_text, "Invalid UFVK encoding ufvk-not-a-key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb db;
    db.migrate_ok({ids::transparent_gap_limit_handling});
    add_account_v4(db.conn(), 1, c.ufvk, c.uivk);
    const auto r = run_up(db, mig::make_ensure_default_address_range);
    // Ends the test if the step succeeds, because the lines below read the error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationError::Kind::CorruptedData) << r.error().text();
    EXPECT_TRUE(r.error().detail().starts_with(c.prefix)) << r.error().detail();
    // The prefix ends just before the reason, so a longer detail means that some text from the
    // decoder follows it.
    EXPECT_GT(r.error().detail().size(), c.prefix.size()) << "the decoder's reason is missing";
    // The account had no address rows to begin with, so any row found here would have been added
    // before the failure.
    EXPECT_TRUE(dump_rows(db.conn(), "SELECT id FROM addresses WHERE account_id = 1").empty());
  }
}

}  // namespace transparent_gap_limit_test
}  // namespace dravo_client_sqlite::testing
