// Accounts rebuilt around unified full viewing keys derived from the seed, and sent notes with their pool.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "early_chain_support.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/support/early_account_keys.hpp"

namespace dravo_client_sqlite::testing {
namespace ufvk_support_test {

using namespace early;

// Starts each test at the initial schema and derives the keys of accounts 0 and 1 from one seed.
// These are the expected values; the migration derives its own from the seed it is passed and
// compares them with the stored addresses.
class UfvkSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    db.migrate_ok({ids::initial_schema});
    seed = seed_of(1);
    a0 = account_keys(test_network(), seed, 0);
    a1 = account_keys(test_network(), seed, 1);
  }
  // The stored viewing key is just the text 'old'. Migrations still succeed with it, so the old
  // key is not decoded: the new one comes from the seed and is checked against the address.
  void add_account(std::uint32_t account, const std::string& address) {
    auto r = db.conn().execute("INSERT INTO accounts (account, extfvk, address) VALUES (:a, 'old', :addr)",
                               {{":a", std::int64_t{account}}, {":addr", address}});
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  TempWalletDb db;
  platform::SecretVec seed;
  AccountKeys a0, a1;
};

// Either address form identifies an account, but the rewritten row holds the unified address and
// the transparent default in both cases. The old extfvk column disappears and ufvk becomes
// mandatory.
TEST_F(UfvkSupport, RewritesAccountsFromTheSeed) {
  // One account stored with its Velmont default address, one with its unified default address.
  add_account(0, a0.velmont_default);
  add_account(1, a1.ua_text);
  db.migrate_ok({ids::ufvk_support}, seed_of(1));
  auto& c = db.conn();
  EXPECT_EQ(columns(c, "accounts"), (std::vector<std::string>{"account|INTEGER|0|1", "ufvk|TEXT|1|0",
                                                               "address|TEXT|0|0", "transparent_address|TEXT|0|0"}));
  EXPECT_EQ(dump_rows(c, "SELECT account, ufvk, address, transparent_address FROM accounts ORDER BY account"),
            (std::vector<std::string>{"0|" + a0.ufvk_text + "|" + a0.ua_text + "|" + a0.transparent_default,
                                      "1|" + a1.ufvk_text + "|" + a1.ua_text + "|" + a1.transparent_default}));
}

// A seed is asked for only when there are accounts to derive keys for. The sent note is still
// converted without one, and its Velmont recipient gives it pool 2.
TEST_F(UfvkSupport, EmptyWalletNeedsNoSeed) {
  exec(db.conn(), "INSERT INTO sent_notes (tx, output_index, from_account, address, value) VALUES (1, 0, 0, '" +
                      a0.velmont_default + "', 5)");
  db.migrate_ok({ids::ufvk_support});
  EXPECT_TRUE(dump_rows(db.conn(), "SELECT * FROM accounts").empty());
  EXPECT_EQ(dump_rows(db.conn(), "SELECT id_note, output_pool, output_index FROM sent_notes"),
            (std::vector<std::string>{"1|2|0"}));
}

// Separates a wrong seed from damaged data. If no account has matched yet, a mismatch means the
// seed belongs to another wallet; once one has matched, the seed is known to be right and a later
// mismatch is corruption.
TEST_F(UfvkSupport, SeedOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> seed_fill;
    bool damage_second;
    MigrationError::Kind kind;
  };
  const Case cases[] = {
      {"no seed", std::nullopt, false, MigrationError::Kind::SeedRequired},
      {"another wallet's seed", 9, false, MigrationError::Kind::SeedNotRelevant},
      {"right seed, damaged second account", 1, true, MigrationError::Kind::CorruptedData},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempWalletDb fresh;
    fresh.migrate_ok({ids::initial_schema});
    // The second account's address is the first account's: a mismatch after a match.
    const std::string second = k.damage_second ? a0.velmont_default : a1.velmont_default;
    // Account 0 comes first in order, so in the damaged case its match is seen before account 1
    // fails.
    exec(fresh.conn(), "INSERT INTO accounts VALUES (0, 'old', '" + a0.velmont_default + "'), (1, 'old', '" + second + "')");
    std::optional<platform::SecretVec> s;
    if (k.seed_fill) s = seed_of(*k.seed_fill);
    auto r = fresh.migrate({ids::ufvk_support}, std::move(s));
    expect_kind(r, k.kind);
    if (k.damage_second) {
      // Rebuilds the index the error is expected to name: that of the default Velmont address of
      // account 1, printed as 11 decimal bytes.
      const auto [vj, expected] = velmont_crypto::velmont_dfvk_default_address(*a1.ufvk.velmont);
      dravo_keys::DiversifierIndex j;
      j.bytes = vj.bytes;
      std::string index = "DiversifierIndex([";
      for (std::size_t i = 0; i < 11; ++i) index += (i ? ", " : "") + std::to_string(j.bytes[i]);
      index += "])";
      expect_corrupted(r, "Decoded Velmont address " + a0.velmont_default + " does not match the ufvk's Velmont address " +
                              a1.velmont_default + " at " + index + ".");
    }
    // Nothing of the failed step survives.
    EXPECT_EQ(columns(fresh.conn(), "accounts").size(), 3u);
  }
}

// Same rule as for Velmont addresses, on the unified path: account 0 matches, account 1 carries
// the address of account 0, and the message gives the stored address, the expected one and its
// index.
TEST_F(UfvkSupport, UnifiedMismatchAfterAMatchNamesBothAddresses) {
  add_account(0, a0.ua_text);
  add_account(1, a0.ua_text);
  auto r = db.migrate({ids::ufvk_support}, seed_of(1));
  std::string index = "DiversifierIndex([";
  for (std::size_t i = 0; i < 11; ++i) index += (i ? ", " : "") + std::to_string(a1.ua_index.bytes[i]);
  index += "])";
  expect_corrupted(r, "Decoded unified address " + a0.ua_text + " does not match the ufvk's default address " +
                          a1.ua_text + " at " + index + ".");
}

TEST_F(UfvkSupport, RefusesBadAccountRows) {
  // An empty address is a marker that the loop replaces with the transparent default address of
  // account 0.
  struct Case {
    std::int64_t account;
    std::string address;
    std::string text;
  };
  // 2147483648 is 2^31, one past the highest account index. Its address "x" would not decode
  // either, yet the error is about the account, so the index is checked before the address.
  const Case cases[] = {
      {2147483648, "x", "Account ID is invalid"},
      {0, "not an address", "Could not decode not an address as a valid Dravo address."},
      {0, "", "Address field value decoded to a transparent address; should have been Velmont or unified."},
  };
  for (const auto& k : cases) {
    TempWalletDb fresh;
    fresh.migrate_ok({ids::initial_schema});
    const std::string address = k.address.empty() ? a0.transparent_default : k.address;
    ASSERT_TRUE(fresh.conn()
                    .execute("INSERT INTO accounts VALUES (:a, 'old', :addr)", {{":a", k.account}, {":addr", address}})
                    .ok());
    expect_corrupted(fresh.migrate({ids::ufvk_support}, seed_of(1)), k.text);
  }
  // 2^31 - 1 passes the index check and fails only on the seed.
  TempWalletDb last;
  last.migrate_ok({ids::initial_schema});
  // The address belongs to account 0, so the keys derived for this index cannot match it. Reaching
  // the seed error shows that the index itself was accepted.
  exec(last.conn(), "INSERT INTO accounts VALUES (2147483647, 'old', '" + a0.velmont_default + "')");
  expect_kind(last.migrate({ids::ufvk_support}, seed_of(1)), MigrationError::Kind::SeedNotRelevant);
}

// Older sent notes have no pool, so it is worked out from the kind of recipient address: Velmont
// gives 2, while transparent and TEX addresses give 0.
TEST_F(UfvkSupport, SentNotePoolsFromTheRecipientAddress) {
  auto& c = db.conn();
  dravo_transparent::TransparentAddress t;
  t.hash.fill(7);
  const std::string tex = dravo_keys::encode_address_for_network(
      dravo_keys::WalletAddress(dravo_keys::TexAddress{t.hash}), test_network());
  // The first two notes share a transaction with different indexes, and the third reuses index 0
  // in another transaction, which the old key without a pool allows.
  exec(c, "INSERT INTO sent_notes (tx, output_index, from_account, address, value, memo) VALUES "
          "(1, 0, 0, '" + a0.velmont_default + "', 5, x'f6'), "
          "(1, 1, 0, '" + a0.transparent_default + "', 6, NULL), "
          "(2, 0, 0, '" + tex + "', 7, NULL)");
  db.migrate_ok({ids::ufvk_support});
  EXPECT_EQ(dump_rows(c, "SELECT id_note, tx, output_pool, output_index, from_account, value, memo FROM sent_notes"),
            (std::vector<std::string>{"1|1|2|0|0|5|x'f6'", "2|1|0|1|0|6|NULL", "3|2|0|0|0|7|NULL"}));
  // The pool is part of the output's key now.
  exec(c, "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, address, value) VALUES (1, 0, 0, 0, 'x', 1)");
  // The insert before this one succeeded although (tx 1, index 0) was already taken in pool 2.
  // This one repeats transaction, pool and index and is refused, whatever its address.
  EXPECT_FALSE(try_exec(c, "INSERT INTO sent_notes (tx, output_pool, output_index, from_account, address, value) "
                               "VALUES (1, 0, 0, 0, 'y', 1)").ok());
}

// There are no accounts and no seed here, so the errors can only come from converting the sent
// notes. A unified address is refused even though it decodes, because it does not say which pool
// received the output.
TEST_F(UfvkSupport, SentNotesRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {a0.ua_text, "Unified addresses should not yet appear in the sent_notes table."},
      {"garbage", "Could not decode garbage as a valid Dravo address."},
  };
  for (const auto& [address, text] : cases) {
    TempWalletDb fresh;
    fresh.migrate_ok({ids::initial_schema});
    exec(fresh.conn(), "INSERT INTO sent_notes (tx, output_index, from_account, address, value) VALUES (1, 0, 0, '" +
                           address + "', 5)");
    expect_corrupted(fresh.migrate({ids::ufvk_support}), text);
  }
}

TEST_F(UfvkSupport, ExistingPoolColumnIsCopiedWithoutDecoding) {
  // Recreates the table with the pool column already in place. The address would fail to decode if
  // it were looked at, and pool 3 is kept as stored, so the row has to come through unchanged,
  // including its id of 4.
  exec(db.conn(), "DROP TABLE sent_notes; CREATE TABLE sent_notes (id_note INTEGER PRIMARY KEY, tx INTEGER NOT NULL, "
                  "output_pool INTEGER NOT NULL, output_index INTEGER NOT NULL, from_account INTEGER NOT NULL, "
                  "address TEXT NOT NULL, value INTEGER NOT NULL, memo BLOB); "
                  "INSERT INTO sent_notes VALUES (4, 1, 3, 0, 0, 'not decodable', 9, x'01');");
  db.migrate_ok({ids::ufvk_support});
  EXPECT_EQ(dump_rows(db.conn(), "SELECT * FROM sent_notes"), (std::vector<std::string>{"4|1|3|0|0|not decodable|9|x'01'"}));
}

TEST_F(UfvkSupport, AnySeedLengthIsAnErrorNotACrash) {
  // The runner refuses such seeds; the step itself must still answer for any it is handed.
  add_account(0, a0.velmont_default);
  // Covers an empty seed and lengths up to 4096 bytes. Each must come back as an error value.
  for (const std::size_t length : {std::size_t{0}, std::size_t{16}, std::size_t{31}, std::size_t{253}, std::size_t{4096}}) {
    SCOPED_TRACE(length);
    // The context is put together by hand so that the seed reaches the step without passing
    // through the runner's own checks.
    wallet::init::MigrationContext ctx{test_network(), std::make_shared<const platform::SecretVec>(seed_of(1, length)),
                                       nullptr};
    auto migration = wallet::init::migrations::make_ufvk_support(ctx);
    // Each length gets its own transaction, which is never committed, so the next round starts
    // from the same account row.
    auto tx = db.conn().transaction();
    ASSERT_TRUE(tx.ok());
    auto r = migration->up(tx.value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationError::Kind::SeedNotRelevant) << r.error().text();
  }
}

// Every event at every level, with its fields, as one line of text.
class CaptureAll : public platform::log::Subscriber {
 public:
  // Appends each span field as key=value and a space, keeping what the string already holds.
  void span_fields(std::string& stored, const platform::log::Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) stored += std::string(fields[i].key) + "=" + fields[i].value + " ";
  }
  // Joins target, message and fields into one line, so a single search covers them all. The line
  // is built before the lock is taken; the mutex protects only the shared list.
  void on_event(const platform::log::EventRecord& e) override {
    std::string line(e.target);
    line.append(" ").append(e.message);
    for (const auto& f : e.fields) line.append(" ").append(f.key).append("=").append(f.value);
    const std::lock_guard<std::mutex> g(mu);
    lines.push_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Runs a migration that uses the seed with logging wide open, then searches the captured lines and
// the database files for it.
TEST_F(UfvkSupport, SeedIsNeitherStoredNorLogged) {
  add_account(0, a0.velmont_default);
  auto capture = std::make_shared<CaptureAll>();
  // At the trace level no event is filtered out before it reaches the subscriber. The subscriber
  // is removed and the level set to info afterwards, because both are global and would affect
  // later tests.
  ASSERT_TRUE(platform::log::set_filter("trace"));
  platform::log::set_subscriber(capture);
  db.migrate_ok({ids::velmont_received_notes_rename}, seed_of(1));
  platform::log::set_subscriber(nullptr);
  (void)platform::log::set_filter("info");

  // The seed is searched for as hex text and as raw bytes, the two forms in which it could easily
  // end up in a log line.
  const std::string seed_hex = hex(seed.span());
  const std::string seed_raw(reinterpret_cast<const char*>(seed.data()), seed.span().size());
  // Without this check, a capture that recorded nothing would pass the loop below without testing
  // anything.
  ASSERT_FALSE(capture->lines.empty());
  for (const auto& line : capture->lines) {
    EXPECT_EQ(line.find(seed_hex), std::string::npos) << line;
    EXPECT_EQ(line.find(seed_raw), std::string::npos) << line;
  }
  // Moves the write-ahead log's pages into the main database file and truncates the log, so the
  // search of the main file sees all that was written.
  ASSERT_TRUE(db.conn().execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").ok());
  // The empty suffix is the database file itself. A side file that does not exist reads as empty
  // and passes.
  for (const std::string suffix : {"", "-wal", "-journal"}) {
    std::ifstream in(db.path() + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(seed_raw), std::string::npos) << suffix;
  }
}

TEST(EarlyAccountKeys, StoredDiversifierIndexForms) {
  namespace e = wallet::init::migrations::early;
  // The stored form is big-endian and the index in memory is little-endian, so one is the other
  // reversed.
  struct Case {
    std::vector<std::uint8_t> stored;
    std::optional<std::vector<std::uint8_t>> index;  // little-endian bytes; none for the error
    const char* debug;
  };
  // The third case has different bytes at both ends to catch a partial reversal: stored ff ... 02
  // 10 becomes 10 02 ... ff, printed in decimal as 16, 2, ..., 255. Lengths 10 and 12 lie on
  // either side of the only valid length, 11.
  const Case cases[] = {
      {std::vector<std::uint8_t>(11, 0), std::vector<std::uint8_t>(11, 0),
       "DiversifierIndex([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "DiversifierIndex([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])"},
      {{0xff, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x10}, std::vector<std::uint8_t>{0x10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0xff},
       "DiversifierIndex([16, 2, 0, 0, 0, 0, 0, 0, 0, 0, 255])"},
      {std::vector<std::uint8_t>(10, 0), std::nullopt, ""},
      {std::vector<std::uint8_t>(12, 0), std::nullopt, ""},
  };
  for (const auto& k : cases) {
    auto r = e::diversifier_index_from_be(k.stored);
    if (!k.index) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().detail(), "Diversifier index is not an 11-byte value");
      continue;
    }
    ASSERT_TRUE(r.ok());
    // The result wraps an optional: an error means a malformed value, while a missing value is a
    // success that holds nothing.
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(r.value()->bytes.begin(), r.value()->bytes.end()), *k.index);
    // Encoding the index again must give back the stored bytes, so the two conversions are
    // inverses.
    EXPECT_EQ(e::diversifier_index_be(*r.value()), k.stored);
    EXPECT_EQ(e::diversifier_index_debug(*r.value()), k.debug);
  }
  // A NULL column is accepted and gives no index, unlike a value of the wrong length.
  auto none = e::diversifier_index_from_be(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
}

}  // namespace ufvk_support_test
}  // namespace dravo_client_sqlite::testing
