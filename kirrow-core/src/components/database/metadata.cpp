/*
 * Decides whether a wallet database may be opened by this build, creates the wallet's own tables
 * and records which build opened it. inspect_wallet_database compares the chain, version and
 * network type on disk with the settings and reports an existing wallet, an unfinished first
 * opening or an error. The migrations create the metadata and key-store tables, and
 * record_database_metadata then pins the chain if asked and adds a version row. It needs the table
 * made by the extension migration, so it must run after it. Later inspections read back what these
 * two steps wrote.
 */
#include <chrono>
#include <cstdio>
#include <ctime>

#include "components/database/opening.hpp"
#include "dravo_client_sqlite/wallet/value_conversions.hpp"
#include "platform/panic.hpp"
#include "platform/semver.hpp"

#include "kirrow_core_build_identity.hpp"

namespace kirrow_core::database {

namespace init = dravo_client_sqlite::wallet::init;
using dravo_protocol::NetworkType;

// Built on the first call and shared from then on; initialisation of a function-local static is
// thread-safe. Without a git revision, git_revision and clean are left untouched.
const BuildIdentity& this_build() {
  static const BuildIdentity id = [] {
    BuildIdentity b;
    b.version = std::string(kThisVersion);
    if (generated::kBuildGitRevision != nullptr) {
      b.git_revision = std::string(generated::kBuildGitRevision);
      // Captured once at configure time, the tree may have changed since: never claimed clean.
      b.clean = false;
    }
    return b;
  }();
  return id;
}

WalletError sqlite_error(ErrorKind kind, const sql::SqlError& e) {
  return WalletError::with_source(kind, ErrorSource{ErrorSource::Type::Sqlite, e.text(), e.extended_code, 0});
}

// Gives UTC text with a fraction of one to nine digits and a fixed +00:00 offset.
std::string migrated_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Half a
  // second before the epoch gives secs 0 and frac -500000000, which becomes secs -1 and frac
  // 500000000, printed as 1969-12-31 23:59:59.5+00:00.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  char digits[16];
  // The padding to nine digits keeps leading zeros, which carry the value: 5000000 ns becomes
  // 005000000 and, once trimmed, .005.
  std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
  // Trailing zeros go but one digit stays, so 250000000 becomes 25 and a whole second becomes 0.
  std::string f(digits);
  while (f.size() > 1 && f.back() == '0') f.pop_back();
  return std::string(head) + "." + f + "+00:00";
}

// ---- the wallet's own migrations ----

namespace {

// The first two ids belong to migrations that are only depended on here; the last three identify
// the migrations defined below.
constexpr init::Uuid kStoreIsChange = init::uuid("6d36656d-533b-4b65-ae91-dcb95c4ad289");
constexpr init::Uuid kStoreTotals = init::uuid("7f2fd1b3-1872-4b90-88ba-7d02b470090f");
constexpr init::Uuid kExtensionTables = init::uuid("a2b3f7ed-b2ec-4b92-a390-3f9bed3f0324");
constexpr init::Uuid kKeystoreTables = init::uuid("adfd5ac7-927f-4288-9cca-55520c4b45d1");
constexpr init::Uuid kBackupConfirmed = init::uuid("f22680bc-a601-466f-b0d2-9328fe7c7298");

// Shared frame for the wallet's migrations: a subclass supplies up_statements, and up runs them
// and then reports the step.
class KirrowMigration : public init::BasicMigration {
 public:
  KirrowMigration(init::Uuid id, std::vector<init::Uuid> deps, std::string_view description, OpeningStep step,
                  std::function<void(OpeningStep)> at_step)
      : BasicMigration(id, std::move(deps), description), step_(step), at_step_(std::move(at_step)) {}
  init::MigrationResult up(sql::Transaction& tx) override {
    auto r = up_statements(tx.conn());
    // Reported only on success, and the callback may be empty. up does not commit tx itself, so
    // the report means the statements ran, not that they are durable.
    if (r && at_step_) at_step_(step_);
    return r;
  }

 protected:
  virtual init::MigrationResult up_statements(sql::Connection& conn) = 0;

 private:
  OpeningStep step_;
  std::function<void(OpeningStep)> at_step_;
};

// Creates the two metadata tables and records the network type the wallet is made for. down
// reports success and leaves the tables in place.
class ExtensionTablesMigration final : public KirrowMigration {
 public:
  ExtensionTablesMigration(NetworkType t, std::function<void(OpeningStep)> at)
      : KirrowMigration(kExtensionTables, {kStoreIsChange, kStoreTotals},
                        "Initializes the Kirrow top-level extension tables.", OpeningStep::ExtensionTablesWritten,
                        std::move(at)),
        type_(t) {}
  init::MigrationResult down(sql::Transaction&) override { return platform::Unit{}; }

 private:
  init::MigrationResult up_statements(sql::Connection& conn) override {
    if (auto r = conn.execute_batch(
            "CREATE TABLE ext_kirrow_db_wallet_metadata (network_type STRING NOT NULL);"
            "CREATE TABLE ext_kirrow_db_version_metadata (version STRING NOT NULL, git_revision STRING, "
            "clean INTEGER, migrated TEXT NOT NULL);");
        !r)
      return platform::err(init::MigrationError(r.error()));
    // The row is written along with its table, because read_network_type treats a table without a
    // row as an error.
    if (auto r = conn.execute("INSERT INTO ext_kirrow_db_wallet_metadata VALUES (:network_type)",
                              {{":network_type", dravo_client_sqlite::wallet::network_type_to_sql(type_)}});
        !r)
      return platform::err(init::MigrationError(r.error()));
    return platform::Unit{};
  }
  NetworkType type_;
};

class KeystoreTablesMigration final : public KirrowMigration {
 public:
  explicit KeystoreTablesMigration(std::function<void(OpeningStep)> at)
      : KirrowMigration(kKeystoreTables, {kStoreIsChange, kStoreTotals}, "Initializes the Kirrow keystore database.",
                        OpeningStep::KeystoreTablesWritten, std::move(at)) {}
  init::MigrationResult down(sql::Transaction&) override { return platform::Unit{}; }

 private:
  init::MigrationResult up_statements(sql::Connection& conn) override {
    // The UNIQUE fingerprint on the mnemonics table is what the ON CONFLICT clause in
    // store_keystore_mnemonic needs as its target.
    if (auto r = conn.execute_batch(
            "CREATE TABLE ext_kirrow_keystore_age_recipients (recipient STRING NOT NULL, added TEXT NOT NULL);"
            "CREATE TABLE ext_kirrow_keystore_mnemonics (hd_seed_fingerprint BLOB NOT NULL UNIQUE, "
            "encrypted_mnemonic BLOB NOT NULL);"
            "CREATE TABLE ext_kirrow_keystore_legacy_seeds (hd_seed_fingerprint BLOB NOT NULL UNIQUE, "
            "encrypted_legacy_seed BLOB NOT NULL);"
            "CREATE TABLE ext_kirrow_keystore_standalone_velmont_keys (dfvk BLOB NOT NULL UNIQUE, "
            "encrypted_velmont_extsk BLOB NOT NULL);"
            "CREATE TABLE ext_kirrow_keystore_standalone_transparent_keys (pubkey BLOB NOT NULL UNIQUE, "
            "encrypted_transparent_privkey BLOB NOT NULL);");
        !r)
      return platform::err(init::MigrationError(r.error()));
    return platform::Unit{};
  }
};

// Depends on the key-store migration because it alters a table created there. Unlike the other
// two, its down undoes the change.
class BackupConfirmedMigration final : public KirrowMigration {
 public:
  explicit BackupConfirmedMigration(std::function<void(OpeningStep)> at)
      : KirrowMigration(kBackupConfirmed, {kKeystoreTables},
                        "Tracks whether each mnemonic phrase's backup has been confirmed.",
                        OpeningStep::BackupColumnWritten, std::move(at)) {}
  init::MigrationResult down(sql::Transaction& tx) override {
    if (auto r = tx.conn().execute_batch("ALTER TABLE ext_kirrow_keystore_mnemonics DROP COLUMN backup_confirmed;");
        !r)
      return platform::err(init::MigrationError(r.error()));
    return platform::Unit{};
  }

 private:
  init::MigrationResult up_statements(sql::Connection& conn) override {
    // SQLite accepts a NOT NULL column on an existing table only with a non-null default. FALSE
    // makes mnemonics stored earlier count as unconfirmed. The new column lands last, where the
    // insert in store_keystore_mnemonic expects it.
    if (auto r = conn.execute_batch(
            "ALTER TABLE ext_kirrow_keystore_mnemonics ADD COLUMN backup_confirmed INTEGER NOT NULL DEFAULT FALSE;");
        !r)
      return platform::err(init::MigrationError(r.error()));
    return platform::Unit{};
  }
};

}  // namespace

// Each migration gets its own copy of the callback, which may be empty.
std::vector<std::unique_ptr<init::SchemaMigration>> kirrow_migrations(NetworkType network_type,
                                                                      std::function<void(OpeningStep)> at_step) {
  std::vector<std::unique_ptr<init::SchemaMigration>> out;
  out.push_back(std::make_unique<ExtensionTablesMigration>(network_type, at_step));
  out.push_back(std::make_unique<KeystoreTablesMigration>(at_step));
  out.push_back(std::make_unique<BackupConfirmedMigration>(at_step));
  return out;
}

// ---- stamping ----

platform::Result<platform::Unit, WalletError> record_database_metadata(sql::Connection& conn, bool pin_chain,
                                                                       const BuildIdentity& build,
                                                                       const std::string& migrated,
                                                                       const std::function<void(OpeningStep)>& at_step) {
  auto fail = [](const sql::SqlError& e) { return platform::err(sqlite_error(ErrorKind::Init, e)); };
  // The pin and the version row commit together, so a crash leaves either both or neither.
  auto tx = conn.transaction();
  if (!tx) return fail(tx.error());
  sql::Connection& c = tx->conn();
  // The table is created without IF NOT EXISTS, so pin_chain must be set only for a database that
  // has no pin yet; otherwise the create fails and nothing is committed.
  if (pin_chain) {
    if (auto r = c.execute("CREATE TABLE ext_brelm_chain (genesis TEXT PRIMARY KEY NOT NULL) STRICT"); !r)
      return fail(r.error());
    if (auto r = c.execute_positional("INSERT INTO ext_brelm_chain VALUES (?)", {std::string(kBrelmGenesisHash)}); !r)
      return fail(r.error());
    // Reported before the commit, so a stop at this point still loses the pin.
    if (at_step) at_step(OpeningStep::ChainPinned);
  }
  // Columns are read lazily: the first difference decides, later columns are not read.
  auto same = c.query_optional<bool>(
      "SELECT version, git_revision, clean FROM ext_kirrow_db_version_metadata ORDER BY rowid DESC LIMIT 1", {},
      [&](const sql::Row& row) -> sql::SqlResult<bool> {
        auto v = row.get<std::string>(0);
        if (!v) return platform::err(std::move(v).error());
        if (*v != build.version) return false;
        auto g = row.get<std::optional<std::string>>(1);
        if (!g) return platform::err(std::move(g).error());
        // Both sides are optional: NULL in the column equals an unset revision, and NULL against a
        // set one is a difference. The clean column below compares the same way.
        if (*g != build.git_revision) return false;
        auto cl = row.get<std::optional<bool>>(2);
        if (!cl) return platform::err(std::move(cl).error());
        return *cl == build.clean;
      });
  if (!same) return fail(same.error());
  // No earlier row counts as different. Only the latest row is compared, so reopening with the
  // same build adds nothing, while going from build A to B and back to A leaves three rows.
  if (!same->value_or(false)) {
    // Three states are stored: 1 for clean, 0 for not clean and NULL when the build does not know.
    std::optional<std::int64_t> clean;
    if (build.clean) clean = *build.clean ? 1 : 0;
    if (auto r = c.execute(
            "INSERT INTO ext_kirrow_db_version_metadata VALUES (:version, :git_revision, :clean, :migrated)",
            {{":version", build.version}, {":git_revision", build.git_revision}, {":clean", clean},
             {":migrated", migrated}});
        !r)
      return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return fail(r.error());
  return platform::Unit{};
}

// ---- the check ----

namespace {

// Searching backwards from position 0 can match only at the start, so this is a prefix test. It
// separates a table that was never created from other SQL errors.
bool no_such_table(const sql::SqlError& e) {
  return e.kind == sql::SqlError::Kind::Sqlite && e.message.rfind("no such table", 0) == 0;
}

WalletError init_message(std::string text) { return WalletError::literal(ErrorKind::Init, std::move(text)); }

// An empty table comes back as QueryReturnedNoRows and a missing one as a "no such table" error;
// inspect_wallet_database accepts both for an unfinished opening and neither for an existing
// wallet.
sql::SqlResult<NetworkType> read_network_type(sql::Connection& conn) {
  return conn.query_row<NetworkType>(
      "SELECT network_type FROM ext_kirrow_db_wallet_metadata", {},
      [](const sql::Row& row) -> sql::SqlResult<NetworkType> {
        // A column declared STRING has NUMERIC affinity in SQLite, which turns number-like text
        // into a number, so the stored type is checked before the text is read.
        if (row.type(0) != sql::ColumnType::Text) {
          auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType);
          e.column = 0;
          return platform::err(std::move(e));
        }
        auto s = row.get<std::string>(0);
        if (!s) return platform::err(std::move(s).error());
        if (*s == "main") return NetworkType::Main;
        if (*s == "test") return NetworkType::Test;
        if (*s == "regtest") return NetworkType::Regtest;
        // An unknown network name gets the same error kind as a wrong column type, with the
        // column's type as its message.
        auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType);
        e.column = 0;
        e.message = "Text";
        return platform::err(std::move(e));
      });
}

platform::Result<platform::Unit, WalletError> check_network_type(NetworkType stored, const DatabaseSettings& s,
                                                                 const std::filesystem::path& db_path) {
  if (stored == s.network_type) return platform::Unit{};
  return platform::err(WalletError::localised(ErrorKind::Init, "err-init-config-db-mismatch",
                                              {{"db_path", db_path.string()},
                                               {"db_network_type", dravo_client_sqlite::wallet::network_type_to_sql(stored)},
                                               {"config_network_type", dravo_client_sqlite::wallet::network_type_to_sql(s.network_type)}}));
}

// Call this only when the ext_brelm_chain table exists; a missing table or row would come out as
// an SQL error and not as a wrong genesis.
platform::Result<platform::Unit, WalletError> check_genesis(sql::Connection& conn) {
  auto g = conn.query_value<std::string>("SELECT genesis FROM ext_brelm_chain");
  if (!g) return platform::err(sqlite_error(ErrorKind::Init, g.error()));
  if (*g != kBrelmGenesisHash) return platform::err(init_message("Wrong bRelm wallet genesis"));
  return platform::Unit{};
}

}  // namespace

// Only reads. A database with a version row, or with an account, must pass the chain, version and
// network checks in full to be Existing. One with neither is Unfinished, provided that whatever it
// already fixed agrees with the settings.
platform::Result<CheckOutcome, WalletError> inspect_wallet_database(sql::Connection& conn,
                                                                    const DatabaseSettings& settings,
                                                                    const std::filesystem::path& db_path) {
  // Looking the name up in the schema makes a missing table a plain false; selecting from the
  // table itself would fail.
  auto chain = conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name='ext_brelm_chain')");
  if (!chain) return platform::err(sqlite_error(ErrorKind::Init, chain.error()));
  auto version = conn.query_optional<std::string>(
      "SELECT version FROM ext_kirrow_db_version_metadata ORDER BY rowid DESC LIMIT 1", {},
      [](const sql::Row& r) { return r.get<std::string>(0); });
  // Absent means that the table is missing or has no row. Any other failure leaves this false and
  // is reported further down, once the chain has been checked.
  const bool version_absent = (!version && no_such_table(version.error())) || (version && !*version);

  if (version_absent) {
    // Without a version row and without an account, an earlier first opening stopped part-way; it is
    // finished rather than refused. What it already fixed still has to match.
    auto has_account = conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM accounts)");
    // A missing accounts table is let through and counts as having no account, since the first
    // opening may have stopped before creating it.
    if (!has_account && !no_such_table(has_account.error()))
      return platform::err(sqlite_error(ErrorKind::Init, has_account.error()));
    if (!has_account || !*has_account) {
      // Only one direction is refused here. A pin without the setting is a mismatch, but the
      // setting without a pin is allowed, because the pin is written by record_database_metadata
      // and the earlier opening may have stopped before that.
      if (*chain && !settings.brelm_pow) return platform::err(init_message("Wallet database belongs to another chain"));
      if (*chain) {
        if (auto g = check_genesis(conn); !g) return platform::err(std::move(g).error());
      }
      auto stored = read_network_type(conn);
      // A network type already on disk has to match. A missing table or row passes, as the
      // migration that writes it may not have run yet.
      if (stored) {
        if (auto n = check_network_type(*stored, settings, db_path); !n) return platform::err(std::move(n).error());
      } else if (!no_such_table(stored.error()) &&
                 stored.error().kind != sql::SqlError::Kind::QueryReturnedNoRows) {
        return platform::err(sqlite_error(ErrorKind::Init, stored.error()));
      }
      return CheckOutcome::Unfinished;
    }
  }

  // From here on both directions must agree: a pinned database needs the setting, and the setting
  // needs a pinned database.
  if (*chain != settings.brelm_pow) return platform::err(init_message("Wallet database belongs to another chain"));
  if (*chain) {
    if (auto g = check_genesis(conn); !g) return platform::err(std::move(g).error());
  }
  // Reached only when accounts exist without a version row. The chain was compared first, so a
  // wallet of another chain is reported as that and not as an incompatible alpha.
  if (version_absent)
    return platform::err(WalletError::localised(ErrorKind::Init, "err-init-db-incompatible-alpha"));
  // Only a missing table or row means an earlier incompatible wallet; any other failure (a locked
  // database, say) is reported as what it is.
  if (!version) return platform::err(sqlite_error(ErrorKind::Init, version.error()));

  // The result and the optional are both known to be filled here: a failed query and a missing row
  // have returned above.
  auto parsed = platform::SemVer::parse(**version);
  if (!parsed)
    return platform::err(WalletError::localised(ErrorKind::Init, "err-init-db-invalid-kirrow-version",
                                                {{"version", **version}, {"err", parsed.error().message()}}));
  // Parsed once, on first use. The text is a constant of the program, so failing to parse it is a
  // programming error and panics, while a bad version in the database is an ordinary error.
  static const platform::SemVer minimum = [] {
    auto m = platform::SemVer::parse(kMinimumCompatibleVersion);
    if (!m) platform::panic("minimum compatible Kirrow version is valid SemVer");
    return *m;
  }();
  // A version equal to the minimum is accepted.
  if (*parsed < minimum) return platform::err(WalletError::localised(ErrorKind::Init, "err-init-db-incompatible-alpha"));

  auto stored = read_network_type(conn);
  // Unlike in the unfinished case, a missing network type is an error here, because a wallet with
  // a version row should have one.
  if (!stored) return platform::err(sqlite_error(ErrorKind::Init, stored.error()));
  if (auto n = check_network_type(*stored, settings, db_path); !n) return platform::err(std::move(n).error());
  return CheckOutcome::Existing;
}

platform::Result<platform::Unit, WalletError> check_wallet_database(SqlConnection& conn,
                                                                    const DatabaseSettings& settings,
                                                                    const std::filesystem::path& db_path) {
  // Unfinished and Existing both count as success here; a caller that has to tell them apart needs
  // inspect_wallet_database.
  auto r = inspect_wallet_database(conn, settings, db_path);
  if (!r) return platform::err(std::move(r).error());
  return platform::Unit{};
}

}  // namespace kirrow_core::database
