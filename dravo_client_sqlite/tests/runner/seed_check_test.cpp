// The runner's last step: whether the caller's seed belongs to the wallet. The database here already
// records every migration, so the run reaches the seed check with the accounts the test wrote.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "drp32/drp32.hpp"
#include "migration_fixture.hpp"
#include "log_capture.hpp"
#include "released_chain.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace dravo_client_sqlite::testing {
namespace seed_check_test {

using wallet::init::MigrationError;
using wallet::init::MigrationRunError;

// 32 bytes is the shortest seed that the runner accepts. Different byte values give unrelated
// seeds.
std::vector<std::uint8_t> seed_of(std::uint8_t b) { return std::vector<std::uint8_t>(32, b); }

struct AccountKeys {
  std::string ufvk;
  std::string uivk;
  // Identifies the seed and not the account: keys for index 0 and index 1 of one seed carry the
  // same fingerprint.
  std::array<std::uint8_t, 32> fingerprint{};
};

AccountKeys keys_of(const std::vector<std::uint8_t>& seed, std::uint32_t index) {
  const auto network = test_network();
  auto usk = dravo_keys::usk_from_seed(network, seed, index);
  // The function returns a value, and gtest's ASSERT macros work only in functions returning void,
  // so a failed derivation is thrown instead.
  if (!usk.ok()) throw std::runtime_error("derivation failed");
  const auto ufvk = dravo_keys::usk_to_ufvk(usk.value());
  auto f = dravo_keys::encode_ufvk_for_network(ufvk, network, dravo_address::Revision::R0);
  // Derived from the same full viewing key that is encoded above, so the two strings always
  // describe one account.
  auto i = dravo_keys::encode_uivk_for_network(dravo_keys::ufvk_to_uivk(ufvk), network, dravo_address::Revision::R0);
  if (!f.ok() || !i.ok()) throw std::runtime_error("encoding failed");
  return {f.value(), i.value(), drp32::seed_fingerprint_from_seed(seed)->bytes};
}

// The columns the store reads of an account; the rest of the real table does not matter here.
void make_migrated_wallet(sql::Connection& conn) {
  // Created by hand and not by running the migrations, which lets the tests write account rows
  // that contradict themselves.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE dadozir_migrations (id BLOB PRIMARY KEY);"
                                 "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, uuid BLOB NOT NULL, "
                                 "account_kind INTEGER NOT NULL, hd_seed_fingerprint BLOB, hd_account_index INTEGER, "
                                 "dravod_legacy_address_index INTEGER, key_source TEXT, ufvk TEXT, uivk TEXT, "
                                 "has_spend_key INTEGER NOT NULL, birthday_height INTEGER NOT NULL)")
                  .ok());
  // With every released identifier recorded, the run finds nothing to apply, and no migration ever
  // meets this reduced accounts table.
  for (const auto& m : released_chain())
    ASSERT_TRUE(conn.execute("INSERT INTO dadozir_migrations (id) VALUES (:id)", {{":id", m.id}}).ok());
}

// The fingerprint is passed separately from the keys so that a test can store one that does not
// belong to them.
void add_derived(sql::Connection& conn, std::uint8_t uuid_byte, const AccountKeys& k, std::uint32_t index,
                 const std::array<std::uint8_t, 32>& fingerprint) {
  ASSERT_TRUE(conn.execute("INSERT INTO accounts (uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, "
                           "uivk, has_spend_key, birthday_height) VALUES (:uuid, 0, :fp, :idx, :ufvk, :uivk, 1, 1)",
                           {{":uuid", sql::Blob(16, uuid_byte)}, {":fp", fingerprint}, {":idx", index},
                            {":ufvk", k.ufvk}, {":uivk", k.uivk}})
                  .ok());
}

// The fingerprint and the account index stay NULL, so the row holds no link to a seed even if its
// keys were in fact derived from one.
void add_imported(sql::Connection& conn, std::uint8_t uuid_byte, const AccountKeys& k) {
  ASSERT_TRUE(conn.execute("INSERT INTO accounts (uuid, account_kind, ufvk, uivk, has_spend_key, birthday_height) "
                           "VALUES (:uuid, 1, :ufvk, :uivk, 0, 1)",
                           {{":uuid", sql::Blob(16, uuid_byte)}, {":ufvk", k.ufvk}, {":uivk", k.uivk}})
                  .ok());
}

TEST(MigrationSeedCheck, OutcomesOfTheSeedCheck) {
  const auto s = seed_of(0x11), t = seed_of(0x22);
  const AccountKeys s0 = keys_of(s, 0), s1 = keys_of(s, 1), t0 = keys_of(t, 0);
  struct Case {
    std::string name;
    std::function<void(sql::Connection&)> accounts;
    // Left empty, it means that no seed is passed to the run at all.
    std::vector<std::uint8_t> seed;
    bool check_seed;
    std::string inner_error;  // empty: the run succeeds
  };
  const std::string not_relevant = "The provided seed is not relevant to any derived accounts in the database.";
  // An empty wallet accepts any seed, and one matching account is enough among others that do not
  // match. Imported accounts never count as a match, not even the one whose keys come from this
  // seed. In the contradicting case the fingerprint is that of s but the keys are those of t, so
  // the fingerprint matches and the viewing key does not, which is reported as corruption.
  const std::vector<Case> cases = {
      {"no accounts at all", [](sql::Connection&) {}, s, true, ""},
      {"an account the seed derives", [&](sql::Connection& c) { add_derived(c, 1, s0, 0, s0.fingerprint); }, s, true, ""},
      {"one of several accounts the seed derives",
       [&](sql::Connection& c) {
         add_imported(c, 1, t0);
         add_derived(c, 2, t0, 0, t0.fingerprint);
         add_derived(c, 3, s1, 1, s1.fingerprint);
       },
       s, true, ""},
      {"derived accounts of another seed", [&](sql::Connection& c) { add_derived(c, 1, t0, 0, t0.fingerprint); }, s,
       true, not_relevant},
      {"imported accounts only",
       [&](sql::Connection& c) {
         add_imported(c, 1, s0);
         add_imported(c, 2, t0);
       },
       s, true, not_relevant},
      {"a fingerprint that contradicts the stored key",
       [&](sql::Connection& c) { add_derived(c, 1, t0, 0, s0.fingerprint); }, s, true,
       "Wallet database is corrupted: Seed fingerprint match: true, uivk match: false"},
      {"the check not asked for", [&](sql::Connection& c) { add_derived(c, 1, t0, 0, t0.fingerprint); }, s, false, ""},
      {"no seed given", [&](sql::Connection& c) { add_derived(c, 1, t0, 0, t0.fingerprint); }, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    make_migrated_wallet(w.conn());
    c.accounts(w.conn());
    // The optional stays empty for an empty vector. Passing a zero-length seed instead would be
    // refused for its length before the check is reached.
    std::optional<platform::SecretVec> seed;
    if (!c.seed.empty()) seed.emplace(std::span<const std::uint8_t>(c.seed));
    auto r = w.migrate({}, std::move(seed), c.check_seed);
    if (c.inner_error.empty()) {
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Adapter);
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->text(), c.inner_error);
    // The check comes after enforcement is back on.
    EXPECT_EQ(w.conn().query_value<std::int64_t>("PRAGMA foreign_keys").value_or(-1), 1);
  }
}

// Writes the high half of each byte first, so 0xa5 becomes "a5" or "A5".
std::string hex_of(std::span<const std::uint8_t> b, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0f]);
  }
  return out;
}

TEST(MigrationSeedCheck, SeedIsNeitherLoggedNorStored) {
  std::vector<std::uint8_t> seed(32);
  // Gives 32 different bytes: 0xa5, 0x80, 0xef and so on. The factor 37 is odd, so the low eight
  // bits of i * 37 do not repeat within 256 steps. A varied seed is unlikely to turn up in a log
  // or a file by chance.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xa5 ^ (i * 37));
  const AccountKeys k = keys_of(seed, 0);
  TempWalletDb w;
  make_migrated_wallet(w.conn());
  add_derived(w.conn(), 1, k, 0, k.fingerprint);
  {
    LogCapture capture;
    auto r = w.migrate({}, platform::SecretVec(std::span<const std::uint8_t>(seed)), true);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    const std::string lower = hex_of(seed, false), upper = hex_of(seed, true);
    // Built from iterators, so its length is the full 32 bytes whatever their values.
    const std::string raw(seed.begin(), seed.end());
    // Without any captured event the loops below would check nothing and the test would pass for
    // the wrong reason.
    ASSERT_FALSE(capture.log().events().empty());
    for (const auto& e : capture.log().events()) {
      for (const std::string* text : {&e.message}) {
        EXPECT_EQ(text->find(lower), std::string::npos) << *text;
        EXPECT_EQ(text->find(upper), std::string::npos) << *text;
        EXPECT_EQ(text->find(raw), std::string::npos);
      }
      // Structured fields are kept apart from the message text, so the seed could show up here
      // without being in any message.
      for (const auto& v : e.field_values) {
        EXPECT_EQ(v.find(lower), std::string::npos) << v;
        EXPECT_EQ(v.find(upper), std::string::npos) << v;
        EXPECT_EQ(v.find(raw), std::string::npos);
      }
    }
  }
  // Nothing of the seed reaches the file.
  ASSERT_TRUE(w.conn().execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").ok());
  // Read only after the checkpoint has moved the contents of the write-ahead log into the main
  // file; before it, recent writes might be missing here. Binary mode keeps the bytes unchanged on
  // every platform.
  std::ifstream in(w.path(), std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  // The fingerprint and the viewing keys are in the file legitimately, as the test stored them
  // itself. Only the seed's own bytes and their hex form must be absent.
  EXPECT_EQ(file.find(std::string(seed.begin(), seed.end())), std::string::npos);
  EXPECT_EQ(file.find(hex_of(seed, false)), std::string::npos);
}

}  // namespace seed_check_test
}  // namespace dravo_client_sqlite::testing
