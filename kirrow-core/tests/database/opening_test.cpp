// Opening the wallet database over real files: creation, reopening, the refusals of the check and the
// rows the opening stamps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "components/database/opening.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace opening_test {

using testing::Profile;
using testing::TempDir;

// Opens real wallet files in temporary directories and checks both what an opening leaves on disk
// and which files or settings it refuses. The usual pattern is to open once to get a valid wallet,
// alter it through a raw connection that bypasses the opening's checks, then open again and
// examine the error or the rows. Small helpers turn an opening into either a required success or
// its error, and render a build identity in the form in which rows are read back. The last tests
// cover the timestamp text and the settings derived from a loaded configuration.
std::filesystem::path db_file(const TempDir& d) { return d.path() / "wallet.db"; }

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Keeps just the nine permission bits, so the file type in st_mode does not disturb a comparison
  // with 0600.
  return st.st_mode & 0777;
}

WalletError open_error(const DatabaseSettings& s) {
  auto r = open_wallet_database(s);
  EXPECT_FALSE(r.ok());
  // EXPECT does not stop the function, so an opening that wrongly succeeds needs a placeholder
  // error to return; its text "opened" then shows up in the caller's failed comparison.
  if (r.ok()) return WalletError::literal(ErrorKind::Generic, "opened");
  return std::move(r).error();
}

// The ASSERT ends this helper, not the calling test, which carries on after a failed opening with
// the failure recorded.
void open_ok(const DatabaseSettings& s, const OpeningOptions& o = {}) {
  auto r = open_wallet_database(s, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// Builds the same text as a row read with kVersionRows: columns joined by '|', NULL for an absent
// value and 1 or 0 for the flag. A build without a revision gives "0.1.0-beta.4|NULL|NULL".
std::string build_row(const BuildIdentity& b) {
  return b.version + "|" + (b.git_revision ? *b.git_revision : "NULL") + "|" +
         (b.clean ? (*b.clean ? "1" : "0") : "NULL");
}

constexpr std::string_view kVersionRows = "SELECT version, git_revision, clean FROM ext_kirrow_db_version_metadata";

TEST(WalletDatabaseOpening, FirstOpeningCreatesStampsAndReopeningAddsNothing) {
  for (Profile p : {Profile::Main, Profile::Brelm, Profile::Regtest}) {
    SCOPED_TRACE(testing::profile_name(p));
    TempDir dir;
    const auto s = testing::settings_for(p, dir.path());
    open_ok(s);
    EXPECT_EQ(mode_of(db_file(dir)), 0600u);
    // A brelm wallet is stored under the type "test"; what tells it apart in the file is the
    // ext_brelm_chain table, which the other two profiles must not have.
    const std::string type = p == Profile::Main ? "main" : p == Profile::Brelm ? "test" : "regtest";
    EXPECT_EQ(testing::rows(db_file(dir), "SELECT network_type FROM ext_kirrow_db_wallet_metadata"),
              std::vector<std::string>{type});
    EXPECT_EQ(testing::rows(db_file(dir), kVersionRows), std::vector<std::string>{build_row(this_build())});
    const auto chain = testing::rows(
        db_file(dir), "SELECT name FROM sqlite_schema WHERE type='table' AND name='ext_brelm_chain'");
    if (p == Profile::Brelm) {
      EXPECT_EQ(testing::rows(db_file(dir), "SELECT genesis FROM ext_brelm_chain"),
                std::vector<std::string>{std::string(kBrelmGenesisHash)});
    } else {
      EXPECT_TRUE(chain.empty());
    }
    // The key-store tables with the backup flag as their third column.
    EXPECT_EQ(testing::rows(db_file(dir), "SELECT name FROM pragma_table_info('ext_kirrow_keystore_mnemonics')"),
              (std::vector<std::string>{"hd_seed_fingerprint", "encrypted_mnemonic", "backup_confirmed"}));

    // A reopening checks, finds nothing to migrate and no new build; a loose mode is restricted again.
    ASSERT_EQ(::chmod(db_file(dir).c_str(), 0644), 0);
    // Reopening has to restore 0600 after the chmod above, so the mode is set on existing files
    // too and not just at creation.
    open_ok(s);
    EXPECT_EQ(mode_of(db_file(dir)), 0600u);
    EXPECT_EQ(testing::rows(db_file(dir), kVersionRows).size(), 1u);
  }
}

TEST(WalletDatabaseOpening, VersionRowsRecordEachChangeOfBuild) {
  TempDir dir;
  const auto s = testing::settings_for(Profile::Regtest, dir.path());
  const BuildIdentity a{"0.1.0-beta.4", std::string(40, 'a'), false};
  const BuildIdentity other_version{"0.1.0-beta.5", std::string(40, 'a'), false};
  const BuildIdentity no_revision{"0.1.0-beta.4", std::nullopt, std::nullopt};
  const BuildIdentity clean{"0.1.0-beta.4", std::string(40, 'a'), true};
  // Each opening by the build of the row; only the newest row is compared.
  const std::vector<std::pair<BuildIdentity, std::size_t>> steps = {
      {a, 1}, {a, 1}, {other_version, 2}, {a, 3}, {no_revision, 4}, {no_revision, 4}, {a, 5}, {clean, 6}};
  // Steps share one file, so the counts build on each other. Going back to build a after
  // other_version gives a third row, although an equal row exists further up; repeating a or
  // no_revision adds none. The last step differs from the newest row in the clean flag alone and
  // still adds the sixth.
  for (const auto& [build, expected_rows] : steps) {
    OpeningOptions o;
    o.build = build;
    open_ok(s, o);
    const auto r = testing::rows(db_file(dir), kVersionRows);
    ASSERT_EQ(r.size(), expected_rows) << build_row(build);
    EXPECT_EQ(r.back(), build_row(build));
  }
}

TEST(WalletDatabaseOpening, CleanColumnIsReadOnlyWhenEarlierColumnsMatch) {
  TempDir dir;
  const auto s = testing::settings_for(Profile::Regtest, dir.path());
  const BuildIdentity b{"0.1.0-beta.4", std::string(40, 'b'), false};
  OpeningOptions o;
  o.build = b;
  open_ok(s, o);
  {
    auto c = testing::raw_connection(db_file(dir));
    // SQLite stores the text 'x' in the column without complaint, so the fault surfaces when the
    // value is read as a flag.
    ASSERT_TRUE(c.execute("UPDATE ext_kirrow_db_version_metadata SET clean = 'x'").ok());
  }
  // Same version and revision: the text in `clean` must be read, and fails.
  const auto e = [&] {
    auto r = open_wallet_database(s, o);
    EXPECT_FALSE(r.ok());
    return r.ok() ? WalletError::literal(ErrorKind::Generic, "") : std::move(r).error();
  }();
  EXPECT_EQ(e.kind(), ErrorKind::Init);
  ASSERT_TRUE(e.source());
  EXPECT_EQ(e.source()->type, ErrorSource::Type::Sqlite);
  // Another revision decides before `clean` is read: a row is added.
  OpeningOptions other;
  // The revision differs from the newest row's, which settles that the build changed without
  // looking at the flag. The bad row stays in the file, but it is no longer the newest.
  other.build = BuildIdentity{"0.1.0-beta.4", std::string(40, 'c'), false};
  open_ok(s, other);
  EXPECT_EQ(testing::rows(db_file(dir), kVersionRows).size(), 2u);
}

TEST(WalletDatabaseOpening, PinnedChainProfileIsRefusedBeforeAnythingIsTouched) {
  struct Case {
    dravo_protocol::NetworkType type;
    bool pow;
    bool nuparams;
  };
  using dravo_protocol::NetworkType;
  // Each case breaks the profile in one way: Test without brelm_pow, brelm_pow on Main, brelm_pow
  // on Regtest, and the right pair combined with custom regtest upgrade parameters.
  for (const Case c : {Case{NetworkType::Test, false, false}, Case{NetworkType::Main, true, false},
                       Case{NetworkType::Regtest, true, false}, Case{NetworkType::Test, true, true}}) {
    TempDir dir;
    auto s = testing::settings_for(Profile::Main, dir.path());
    s.network_type = c.type;
    s.brelm_pow = c.pow;
    s.has_regtest_nuparams = c.nuparams;
    const auto e = open_error(s);
    EXPECT_EQ(e.kind(), ErrorKind::Init);
    EXPECT_EQ(e.text(), "Brelm requires network=brelm, brelm_pow=true and its fixed upgrade schedule");
    // The settings are checked before the file is created, so a refused configuration leaves no
    // wallet.db that a later opening would take for an existing wallet.
    EXPECT_FALSE(std::filesystem::exists(db_file(dir)));
  }
}

TEST(WalletDatabaseOpening, DatabaseOfAnotherChainOrNetworkIsRefusedUnchanged) {
  struct Case {
    Profile created, opened;
    std::string expected;
  };
  const std::string mismatch_main_regtest =
      "The wallet database at {db} was created for network type\n"
      "main, but the config is using network type\n"
      "regtest. A wallet database is permanently tied to one network;\n"
      "set 'network' back to main, or use a different data directory to\n"
      "create a fresh regtest wallet.";
  // Any pairing with brelm gives the chain message, even brelm opened as main, where the stored
  // type "test" differs from "main" as well: the chain is judged before the network type. Main
  // opened as regtest has no chain to dispute and gets the longer message.
  for (const Case& c : {Case{Profile::Main, Profile::Brelm, "Wallet database belongs to another chain"},
                        Case{Profile::Regtest, Profile::Brelm, "Wallet database belongs to another chain"},
                        Case{Profile::Brelm, Profile::Main, "Wallet database belongs to another chain"},
                        Case{Profile::Brelm, Profile::Regtest, "Wallet database belongs to another chain"},
                        Case{Profile::Main, Profile::Regtest, mismatch_main_regtest}}) {
    SCOPED_TRACE(std::string(testing::profile_name(c.created)) + " opened as " + testing::profile_name(c.opened));
    TempDir dir;
    open_ok(testing::settings_for(c.created, dir.path()));
    const auto before = testing::schema(db_file(dir));
    const auto e = open_error(testing::settings_for(c.opened, dir.path()));
    EXPECT_EQ(e.kind(), ErrorKind::Init);
    std::string expected = c.expected;
    // The path is known only once the temporary directory exists, so the expected text carries
    // {db} until here; the chain message has no such mark and stays as it is.
    if (auto at = expected.find("{db}"); at != std::string::npos) expected.replace(at, 4, db_file(dir).string());
    EXPECT_EQ(e.text(), expected);
    // A refusal must come before any migration or extension table is written, so the schema is the
    // one taken before the attempt.
    EXPECT_EQ(testing::schema(db_file(dir)), before);
    EXPECT_EQ(testing::rows(db_file(dir), kVersionRows).size(), 1u);
  }
}

TEST(WalletDatabaseOpening, StoredGenesisMustBeThePinnedHash) {
  const std::string other(64, 'f');
  struct Case {
    std::string sql;
    std::string expected;  // the message, or the source's text
  };
  const std::string h(kBrelmGenesisHash);
  // The comparison covers the whole string: the hash less its last character and the hash with an
  // extra 0 are both refused, which a prefix comparison would let through. With the row deleted
  // the table still exists, and the opening reports the failed read and does not pin the chain
  // again.
  for (const Case& c : {Case{"UPDATE ext_brelm_chain SET genesis = '" + h.substr(0, 63) + "'", "Wrong bRelm wallet genesis"},
                        Case{"UPDATE ext_brelm_chain SET genesis = '" + h + "0'", "Wrong bRelm wallet genesis"},
                        Case{"UPDATE ext_brelm_chain SET genesis = '" + other + "'", "Wrong bRelm wallet genesis"},
                        Case{"DELETE FROM ext_brelm_chain", "Failed to initialize kirrow: Query returned no rows"}}) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    const auto s = testing::settings_for(Profile::Brelm, dir.path());
    open_ok(s);
    ASSERT_TRUE(testing::raw_connection(db_file(dir)).execute(c.sql).ok());
    const auto e = open_error(s);
    EXPECT_EQ(e.kind(), ErrorKind::Init);
    EXPECT_EQ(e.text(), c.expected);
  }
}

TEST(WalletDatabaseOpening, StoredVersionIsCheckedAgainstTheMinimum) {
  struct Case {
    std::string version;
    std::string expected_id;  // empty: the opening passes
  };
  // The minimum lies between alpha.3 and alpha.4 of 0.1.0. Versions are ordered by semantic
  // versioning: beta.4 ranks above alpha.4, and plain 0.1.0 above its own pre-releases.
  // 1.2.3+build.1 shows that a stored version newer than the running build passes. A leading v is
  // not part of that syntax, so v0.1.0 fails to parse and is not treated as too old.
  for (const Case& c : {Case{"0.1.0-alpha.3", "err-init-db-incompatible-alpha"}, Case{"0.0.9", "err-init-db-incompatible-alpha"},
                        Case{"0.1.0-alpha.4", ""}, Case{"0.1.0-beta.4", ""}, Case{"0.1.0", ""}, Case{"1.2.3+build.1", ""},
                        Case{"not a version", "err-init-db-invalid-kirrow-version"},
                        Case{"v0.1.0", "err-init-db-invalid-kirrow-version"}}) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const auto s = testing::settings_for(Profile::Regtest, dir.path());
    open_ok(s);
    ASSERT_TRUE(testing::raw_connection(db_file(dir))
                    .execute("UPDATE ext_kirrow_db_version_metadata SET version = :v", {{":v", c.version}})
                    .ok());
    auto r = open_wallet_database(s);
    if (c.expected_id.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Init);
    EXPECT_EQ(r.error().message_id(), c.expected_id);
    if (c.expected_id == "err-init-db-invalid-kirrow-version") {
      // The message carries the stored text unchanged together with the parser's own explanation,
      // so the user can see which value was rejected.
      EXPECT_EQ(r.error().arg("version"), c.version);
      EXPECT_FALSE(r.error().arg("err").empty());
    }
  }
}

// A wallet that holds an account but no readable version row predates the version table: it is an
// incompatible earlier wallet, whereas any other failure to read the row is reported as itself.
TEST(WalletDatabaseOpening, UnreadableVersionRowOfAWalletWithAccounts) {
  struct Case {
    std::string sql;
    std::string expected_id;
    std::string source_prefix;
  };
  // A missing table and an empty one both count as a wallet from before version rows. The view
  // exists under the table's name but calls an undefined function; SQLite accepts its creation and
  // fails when it is read, which gives an error that is neither of those two.
  for (const Case& c : {Case{"DROP TABLE ext_kirrow_db_version_metadata", "err-init-db-incompatible-alpha", ""},
                        Case{"DELETE FROM ext_kirrow_db_version_metadata", "err-init-db-incompatible-alpha", ""},
                        Case{"DROP TABLE ext_kirrow_db_version_metadata;"
                             "CREATE VIEW ext_kirrow_db_version_metadata AS SELECT missing_fn() AS version",
                             "", "Failed to initialize kirrow: no such function"}}) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    const auto s = testing::settings_for(Profile::Regtest, dir.path());
    open_ok(s);
    {
      auto conn = testing::raw_connection(db_file(dir));
      // Stands in for a wallet with an account: the check only asks whether `accounts` has rows.
      ASSERT_TRUE(conn.execute_batch(
                          "ALTER TABLE accounts RENAME TO accounts_real; CREATE TABLE accounts (id INTEGER);"
                          "INSERT INTO accounts VALUES (1);")
                      .ok());
      ASSERT_TRUE(conn.execute_batch(c.sql).ok());
    }
    const auto e = open_error(s);
    EXPECT_EQ(e.kind(), ErrorKind::Init);
    if (!c.expected_id.empty()) {
      EXPECT_EQ(e.message_id(), c.expected_id);
    } else {
      EXPECT_TRUE(e.message_id().empty());
      // rfind with start position 0 can match only at the beginning, so this is a starts-with
      // test; the rest of SQLite's message is left open.
      EXPECT_EQ(e.text().rfind(c.source_prefix, 0), 0u) << e.text();
    }
  }
}

TEST(WalletDatabaseOpening, StoredNetworkTypeMustBeExactText) {
  // Names are matched by exact case, so "Main" is not "main". The "3" is bound as text and is not
  // taken as a numeric code either.
  for (const std::string stored : {"Main", "MAIN", "3"}) {
    SCOPED_TRACE(stored);
    TempDir dir;
    const auto s = testing::settings_for(Profile::Main, dir.path());
    open_ok(s);
    ASSERT_TRUE(testing::raw_connection(db_file(dir))
                    .execute("UPDATE ext_kirrow_db_wallet_metadata SET network_type = :t", {{":t", stored}})
                    .ok());
    const auto e = open_error(s);
    EXPECT_EQ(e.kind(), ErrorKind::Init);
    ASSERT_TRUE(e.source());
    // An unknown name fails while the column is converted, so it arrives as a database error
    // without a message id, unlike the mismatch reported for a known but different network.
    EXPECT_EQ(e.source()->type, ErrorSource::Type::Sqlite);
    EXPECT_TRUE(e.message_id().empty());
  }
}

TEST(WalletDatabaseOpening, EmptyFileIsNewAndBrelmPinsIt) {
  TempDir dir;
  { std::ofstream(db_file(dir)).flush(); }
  const auto s = testing::settings_for(Profile::Brelm, dir.path());
  open_ok(s);
  // The file existed before the opening but had no content. Had it been taken for an existing
  // wallet without a pinned chain, it would have been refused as belonging to another chain.
  EXPECT_EQ(testing::rows(db_file(dir), "SELECT genesis FROM ext_brelm_chain").size(), 1u);
  // A brelm database passes the check under the name "test" with the pinned profile.
  open_ok(s);
}

TEST(WalletDatabaseOpening, MigratedTimeText) {
  using namespace std::chrono;
  const system_clock::time_point day{seconds{1741046400}};  // 2025-03-04 00:00:00 UTC
  const auto noon = day + hours{12};
  // The fraction drops trailing zeros but keeps at least one digit, so a whole second ends in
  // ".0".
  EXPECT_EQ(migrated_time_text(noon), "2025-03-04 12:00:00.0+00:00");
  EXPECT_EQ(migrated_time_text(noon + milliseconds{500}), "2025-03-04 12:00:00.5+00:00");
  EXPECT_EQ(migrated_time_text(noon + nanoseconds{1}), "2025-03-04 12:00:00.000000001+00:00");
  // Leading zeros of the fraction must survive: 50 ms is 050000000 ns, which shortens to "05",
  // whereas "5" would mean half a second. Hours, minutes and seconds are padded to two digits.
  EXPECT_EQ(migrated_time_text(day + hours{5} + minutes{6} + seconds{7} + milliseconds{50}),
            "2025-03-04 05:06:07.05+00:00");
}

}  // namespace opening_test
}  // namespace kirrow_core::database

#include "kirrow_core/database/from_config.hpp"

namespace kirrow_core::database {
namespace opening_test {

TEST(WalletDatabaseOpening, SettingsComeFromTheLoadedConfiguration) {
  testing::TempDir dir;
  config::KirrowConfig cfg;
  // The test network together with brelm_pow is what selects the Brelm wallet network; the type
  // stored in the file is still "test".
  cfg.consensus.network = dravo_protocol::NetworkType::Test;
  cfg.consensus.brelm_pow = true;
  cfg.datadir = dir.path();
  cfg.database.wallet = "elsewhere.db";
  const auto s = database_settings(cfg);
  EXPECT_EQ(s.network.kind(), dravo_protocol::WalletNetwork::Kind::Brelm);
  auto r = open_wallet_database(cfg);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // A relative wallet name is resolved against the data directory, not the working directory of
  // the process.
  EXPECT_EQ(r->path(), dir.path() / "elsewhere.db");
  EXPECT_EQ(testing::rows(dir.path() / "elsewhere.db", "SELECT network_type FROM ext_kirrow_db_wallet_metadata"),
            std::vector<std::string>{"test"});
}

}  // namespace opening_test
}  // namespace kirrow_core::database
