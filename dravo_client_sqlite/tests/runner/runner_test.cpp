// The migration runner over real wallet database files: what it applies, in which order, what it
// records and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "log_capture.hpp"
#include "released_chain.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace dravo_client_sqlite::testing {
namespace runner_test {

using wallet::init::BasicMigration;
using wallet::init::MigrationError;
using wallet::init::MigrationGraphError;
using wallet::init::MigrationResult;
using wallet::init::MigrationRunError;
using wallet::init::MigrationSettings;
using wallet::init::SchemaMigration;
using wallet::init::uuid;
using wallet::init::uuid_text;
namespace ids = wallet::init::migrations::ids;

// An extension migration whose up step the test chooses.
class TestMigration final : public BasicMigration {
 public:
  using Step = std::function<MigrationResult(sql::Transaction&)>;
  TestMigration(Uuid id, std::vector<Uuid> deps, std::string_view description, Step step)
      : BasicMigration(id, std::move(deps), description), step_(std::move(step)) {}
  // The runner sees exactly what the test's step returns, so an error returned by the lambda is
  // this migration's failure. Steps often capture test locals by reference, so the run has to
  // finish while those locals are alive.
  MigrationResult up(sql::Transaction& tx) override { return step_(tx); }

 private:
  Step step_;
};

// Succeeds without touching the database. A migration with this step is still recorded, which is
// enough for tests that only look at order or at the dependency graph.
MigrationResult nothing(sql::Transaction&) { return platform::Unit{}; }

// The default description is part of what tests compare: the runner prints it in brackets in its
// "Applying migration" line. Ownership goes to the caller, who hands it on to the run.
std::unique_ptr<SchemaMigration> ext(Uuid id, std::vector<Uuid> deps, TestMigration::Step step = nothing,
                                     std::string_view description = "Adds a test table.") {
  return std::make_unique<TestMigration>(id, std::move(deps), description, std::move(step));
}

constexpr Uuid kExtA = uuid("0a000000-0000-4000-8000-000000000001");
constexpr Uuid kExtB = uuid("0b000000-0000-4000-8000-000000000002");
constexpr Uuid kExtC = uuid("0c000000-0000-4000-8000-000000000003");
// No test registers a migration under this identifier. It serves as a recorded row, a target or a
// dependency that the runner cannot resolve.
constexpr Uuid kStranger = uuid("ffffffff-1111-4222-8333-444444444444");

// An extension that depends on this migration can only run after it. The reference points into the
// chain, so it relies on released_chain() returning something that outlives the call.
const Uuid& last_builtin() { return released_chain().back().id; }

// Calls the runner directly because extensions travel in the settings. An empty target list means
// everything is migrated, extensions included; with targets, only those and their dependencies
// are.
wallet::init::MigrationRunResult run(TempWalletDb& w, std::vector<std::unique_ptr<SchemaMigration>> extensions,
                                     std::vector<Uuid> targets = {}) {
  MigrationSettings settings;
  settings.extension_migrations = std::move(extensions);
  // These tests pass no seed, so the final comparison of seed and accounts is switched off.
  settings.check_seed = false;
  // The settings are moved in together with the extension objects, so a list serves one run only.
  // A test that runs twice has to build its migrations again.
  return wallet::init::migrate_wallet_db(std::move(settings), w.db(), targets);
}

// The recorded identifiers in the order they were recorded, as text so failures read well.
std::vector<std::string> recorded(sql::Connection& conn) {
  std::vector<std::string> out;
  // The identifier column is a BLOB primary key, which in SQLite does not replace the rowid.
  // Sorting by rowid therefore gives the order of insertion, not the order of the identifier
  // bytes.
  auto r = conn.query_each("SELECT id FROM dadozir_migrations ORDER BY rowid", {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
    auto b = row.get<sql::Blob>(0);
    if (!b) return platform::err(std::move(b).error());
    // Rows of another length are skipped, since copying more than 16 bytes would run past the end
    // of the Uuid. A three-byte row such as 010203 is simply absent from the result.
    if (b->size() == 16) {
      Uuid id{};
      std::copy(b->begin(), b->end(), id.begin());
      out.push_back(uuid_text(id));
    }
    return platform::Unit{};
  });
  // A failed query marks the test as failed, even when the caller expects an empty list. So each
  // use of this helper also demands that the migrations table exists and can be read.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return out;
}

// Drops order and duplicates, so a caller that cares about duplicates must compare the sizes as
// well.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

std::vector<std::string> texts(const std::vector<Uuid>& v) {
  std::vector<std::string> out;
  for (const Uuid& id : v) out.push_back(uuid_text(id));
  return out;
}

// COUNT(*) yields a row even when nothing matches, so a missing table shows as 0 and not as a
// missing value. A query error also gives false.
bool table_exists(sql::Connection& conn, std::string_view name) {
  auto r = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = :n",
                                          {{":n", name}});
  return r.ok() && *r == 1;
}

// SQLite keeps this setting per connection and not in the file, so it has to be read on the very
// connection that the run used. The -1 for a failed read equals neither the off value 0 nor the on
// value 1.
std::int64_t foreign_keys(sql::Connection& conn) {
  auto r = conn.query_value<std::int64_t>("PRAGMA foreign_keys");
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : -1;
}

// Positions count from 1, so position 1 is element 0 of the chain. A position outside the chain
// makes at() throw instead of reading past the end.
std::vector<std::string> released_ids(std::initializer_list<int> positions) {
  std::vector<std::string> out;
  for (int p : positions) out.push_back(uuid_text(released_chain().at(static_cast<std::size_t>(p - 1)).id));
  return out;
}

// Selects the runner's own messages. The migrations log under longer targets that continue this
// text with "::migrations::" and their module name.
constexpr std::string_view kRunnerTarget = "dravo_client_sqlite::wallet::init";

// ---- what a run applies ----

TEST(MigrationRunner, EmptyDatabaseGetsWholeChainInRegistrationOrderThenExtensions) {
  TempWalletDb w;
  LogCapture capture;
  int ext_runs = 0;
  std::vector<std::unique_ptr<SchemaMigration>> extensions;
  // B is registered before A although it depends on A. Registration order alone would run B first,
  // so the expected order below shows that dependencies win.
  extensions.push_back(ext(kExtB, {kExtA}, [&](sql::Transaction&) -> MigrationResult {
    ++ext_runs;
    return platform::Unit{};
  }));
  extensions.push_back(ext(kExtA, {last_builtin()}, [&](sql::Transaction& tx) -> MigrationResult {
    ++ext_runs;
    // The table gives the test a visible effect of the step, checked after the run in addition to
    // the recorded identifier.
    BRELM_TRY_VOID(tx.conn().execute_batch("CREATE TABLE ext_test_a (x INTEGER)"));
    return platform::Unit{};
  }));
  auto r = run(w, std::move(extensions));
  ASSERT_TRUE(r.ok()) << describe(r.error());

  // Every dependency of the built-in list comes earlier, so depth-first post-order is the list itself;
  // an extension that names a later one as dependency comes after it.
  std::vector<Uuid> expected;
  // The expected list is the whole released chain, then A, then B.
  for (const auto& m : released_chain()) expected.push_back(m.id);
  expected.push_back(kExtA);
  expected.push_back(kExtB);
  EXPECT_EQ(recorded(w.conn()), texts(expected));
  EXPECT_EQ(ext_runs, 2);
  EXPECT_TRUE(table_exists(w.conn(), "ext_test_a"));
  // Enforcement is off while migrations run, so the run has to switch it back on before it
  // returns.
  EXPECT_EQ(foreign_keys(w.conn()), 1);

  const auto lines = capture.log().info_messages(kRunnerTarget);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Migrating everything");
  // The first message is the heading; the rest must be one line for each applied migration, which
  // the size comparison below relies on.
  std::vector<std::string> applying(lines.begin() + 1, lines.end());
  // Fatal on purpose: with a wrong size the list might be empty, and front() and back() would then
  // be undefined.
  ASSERT_EQ(applying.size(), expected.size());
  EXPECT_EQ(applying.front(), "Applying migration bc4f5e57-d600-4b6c-990f-b3538f0bfce1 (Initialize the wallet database.)");
  EXPECT_EQ(applying.back(), "Applying migration " + uuid_text(kExtB) + " (Adds a test table.)");
}

TEST(MigrationRunner, SecondRunAppliesNothingAndChangesNothing) {
  TempWalletDb w;
  int ext_runs = 0;
  // Both runs share this counter through the reference capture. A final value of 1 therefore means
  // that the step ran in the first run and was not called in the second.
  auto counting = [&](sql::Transaction&) -> MigrationResult {
    ++ext_runs;
    return platform::Unit{};
  };
  std::vector<std::unique_ptr<SchemaMigration>> first;
  first.push_back(ext(kExtA, {last_builtin()}, counting));
  ASSERT_TRUE(run(w, std::move(first)).ok());
  // The rows and the schema are taken after the first run and compared after the second, so an
  // added row, a changed order or an altered table would show.
  const auto rows = recorded(w.conn());
  const std::string schema = schema_dump(w.conn());

  // The capture starts after the first run, so it holds only what the second one logs.
  LogCapture capture;
  // These are new objects under the same identifier. The runner has to recognise the migration by
  // its recorded identifier, since nothing else links the two lists.
  std::vector<std::unique_ptr<SchemaMigration>> second;
  second.push_back(ext(kExtA, {last_builtin()}, counting));
  auto r = run(w, std::move(second));
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(ext_runs, 1);
  EXPECT_EQ(recorded(w.conn()), rows);
  EXPECT_EQ(schema_dump(w.conn()), schema);
  // The heading is logged even when there is nothing to do; no "Applying migration" line may
  // follow it.
  EXPECT_EQ(capture.log().info_messages(kRunnerTarget), std::vector<std::string>{"Migrating everything"});
}

TEST(MigrationRunner, IdentifiersOfOtherBuildsStayRecorded) {
  TempWalletDb w;
  // This target is the fifth migration of the chain and needs the four before it, which gives the
  // five identifiers expected at the end.
  const std::vector<Uuid> targets = {ids::add_utxo_account};
  // The migrations table exists before the run, so the runner must accept a table it did not
  // create and add its rows to it.
  ASSERT_TRUE(w.conn().execute_batch("CREATE TABLE dadozir_migrations (id BLOB PRIMARY KEY)").ok());
  ASSERT_TRUE(w.conn().execute("INSERT INTO dadozir_migrations (id) VALUES (:id)", {{":id", kStranger}}).ok());
  // Not even an identifier: still left alone.
  ASSERT_TRUE(w.conn().execute("INSERT INTO dadozir_migrations (id) VALUES (:id)", {{":id", sql::Blob{1, 2, 3}}}).ok());
  w.migrate_ok(targets);
  // hex() shows the stored bytes whatever their length, so the three-byte row is visible here.
  // Both prepared rows were inserted before the run and therefore have the two lowest rowids.
  const auto rows = dump_rows(w.conn(), "SELECT hex(id) FROM dadozir_migrations ORDER BY rowid LIMIT 2");
  EXPECT_EQ(rows, (std::vector<std::string>{"FFFFFFFF111142228333444444444444", "010203"}));
  // recorded() leaves out the three-byte row, so the unknown identifier is directly followed by
  // those the run added. Once it is removed, the remainder must be exactly positions 1 to 5.
  auto got = recorded(w.conn());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), uuid_text(kStranger));
  got.erase(got.begin());
  EXPECT_EQ(got, released_ids({1, 2, 3, 4, 5}));
}

TEST(MigrationRunner, TargetsApplyExactlyTheirClosure) {
  struct Case {
    // One-based positions in the released chain, passed in this order; the order and repetitions
    // are part of the case.
    std::vector<int> targets;
    std::vector<int> applied;  // positions, in the order applied
  };
  // Targets are handled one after another and skip what is already recorded. For {6, 5}, target 6
  // applies 1, 3 and 6, and then target 5 adds only 2, 4 and 5. For {5, 5, 1}, the first 5 applies
  // everything, so the second 5 and the 1 find nothing left to do.
  const std::vector<Case> cases = {
      {{1}, {1}},
      {{2}, {1, 2}},
      {{5}, {1, 2, 3, 4, 5}},
      {{6}, {1, 3, 6}},
      {{2, 6}, {1, 2, 3, 6}},
      {{6, 2}, {1, 3, 6, 2}},
      {{6, 5}, {1, 3, 6, 2, 4, 5}},
      {{5, 5, 1}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.targets));
    // Each case needs a new database, because identifiers recorded by an earlier case would
    // shorten the list that a later one applies.
    TempWalletDb w;
    std::vector<Uuid> targets;
    for (int t : c.targets) targets.push_back(released_chain().at(static_cast<std::size_t>(t - 1)).id);
    auto r = w.migrate(targets);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    std::vector<std::string> expected;
    for (int p : c.applied) expected.push_back(uuid_text(released_chain().at(static_cast<std::size_t>(p - 1)).id));
    EXPECT_EQ(recorded(w.conn()), expected);
  }
}

TEST(MigrationRunner, TargetRunLogsEachTargetThenWhatItApplies) {
  TempWalletDb w;
  LogCapture capture;
  // The first target needs the initial schema and the viewing key migration. The second depends on
  // the initial schema too, but that is recorded by then, so only the target itself is applied
  // under its heading.
  w.migrate_ok({ids::sent_notes_to_internal, ids::receive_transparent_utxos});
  EXPECT_EQ(capture.log().info_messages(kRunnerTarget),
            (std::vector<std::string>{
                "Migrating up to target: 0ddbe561-8259-4212-9ab7-66fdc4a74e1d",
                "Applying migration bc4f5e57-d600-4b6c-990f-b3538f0bfce1 (Initialize the wallet database.)",
                "Applying migration be57ef3b-388e-42ea-97e2-678dafcf9754 (Add support for unified full viewing keys)",
                "Applying migration 0ddbe561-8259-4212-9ab7-66fdc4a74e1d (Adds an identifier for the account that "
                "received an internal note to the sent_notes table)",
                "Migrating up to target: a2e0ed2e-8852-475e-b0a4-f154b15b9dbe",
                "Applying migration a2e0ed2e-8852-475e-b0a4-f154b15b9dbe (Add support for receiving transparent UTXOs.)",
            }));
}

TEST(MigrationRunner, EachMigrationLogsUnderItsModuleName) {
  // A step's events carry its module in the target, so a log filter can name one migration.
  const std::vector<std::string> modules = {
      "initial_schema", "ufvk_support", "sent_notes_to_internal", "double_entry_views",
      "velmont_received_notes_rename", "shardtree_support", "nullifier_map", "wallet_summary_support",
      "transparent_history_fix", "spent_utxo_history", "equal_value_notes_fix", "full_account_ids",
      "tesmara_shardtree", "harvenel_shardtree", "add_tesmara_received_notes", "account_spend_key_flag",
      "tx_retrieval_queue", "add_account_uuids", "total_spent_received", "retrieval_request_expiry",
      "dravod_import_key_material", "expired_unmined_fix", "transaction_trust_status",
      "account_deletion_cascades", "ivk_item_cache", "witness_stabilized", "tesmara_note_version",
      "pool_crossing_value_column", "drp318_kind_view", "retained_tree_checkpoints", "received_note_locks",
      "retrieval_queue_status_split", "sending_account_totals"};
  TempWalletDb w;
  LogCapture capture;
  // Without targets the whole chain runs, so each listed module gets its chance to log.
  w.migrate_ok({});
  std::set<std::string> targets;
  // Targets are gathered from the captured events whatever their message, and the set folds
  // repeated ones together. The loop below asks only that the listed names occur; other targets do
  // not matter.
  for (const auto& e : capture.log().events()) targets.insert(e.target);
  for (const std::string& m : modules)
    EXPECT_TRUE(targets.contains("dravo_client_sqlite::wallet::init::migrations::" + m)) << m;
}

TEST(MigrationRunner, TargetClosureMatchesReleasedDependencies) {
  // Every target's recorded set is its transitive dependency closure as released.
  for (int t : {13, 21, 29, 38, 45, 50, 64, 72}) {
    SCOPED_TRACE(t);
    // The expected closure is computed here from the released dependency lists, independently of
    // the runner's own ordering. The work list starts with the target, and each position taken
    // from it adds its direct dependencies.
    std::set<int> closure;
    std::vector<int> todo{t};
    while (!todo.empty()) {
      const int p = todo.back();
      todo.pop_back();
      // A position reached by two paths is expanded only once. This also means that the loop ends,
      // since each position can enter the set a single time.
      if (!closure.insert(p).second) continue;
      for (int d : released_chain().at(static_cast<std::size_t>(p - 1)).deps) todo.push_back(d);
    }
    std::set<std::string> expected;
    for (int p : closure) expected.insert(uuid_text(released_chain().at(static_cast<std::size_t>(p - 1)).id));
    TempWalletDb w;
    w.migrate_ok({released_chain().at(static_cast<std::size_t>(t - 1)).id});
    const auto got = recorded(w.conn());
    EXPECT_EQ(as_set(got), expected);
    // The set comparison cannot see an identifier recorded twice; the size can.
    EXPECT_EQ(got.size(), expected.size());
    // Each was applied after everything it depends on.
    if (got.size() != expected.size()) continue;
    // Maps each identifier to its place in the recorded order, so that "applied before" becomes a
    // comparison of two numbers.
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < got.size(); ++i) at[got[i]] = i;
    // The closure contains the dependencies of its members, so when the recorded set matches it,
    // both lookups find their entries. A dependency must have the smaller index.
    for (int p : closure)
      for (int d : released_chain().at(static_cast<std::size_t>(p - 1)).deps)
        EXPECT_LT(at.at(uuid_text(released_chain().at(static_cast<std::size_t>(d - 1)).id)),
                  at.at(uuid_text(released_chain().at(static_cast<std::size_t>(p - 1)).id)))
            << p << " after " << d;
  }
}

TEST(MigrationRunner, UnknownTargetFailsItsOwnApplication) {
  // Each target is applied in turn: an unknown one fails when its turn comes, after the targets
  // before it have been applied, and before anything of its own.
  struct Case {
    // The number of targets also labels the case in a failure message, which works because the two
    // cases differ in length.
    std::vector<Uuid> targets;
    std::vector<std::string> recorded;
    std::vector<std::string> logged;
  };
  const std::string stranger = uuid_text(kStranger);
  // With only the unknown target, the heading is logged and nothing is recorded. With a known
  // target first, its two migrations stay recorded although the run as a whole fails.
  const std::vector<Case> cases = {
      {{kStranger}, {}, {"Migrating up to target: " + stranger}},
      {{ids::receive_transparent_utxos, kStranger},
       released_ids({1, 2}),
       {"Migrating up to target: a2e0ed2e-8852-475e-b0a4-f154b15b9dbe",
        "Applying migration bc4f5e57-d600-4b6c-990f-b3538f0bfce1 (Initialize the wallet database.)",
        "Applying migration a2e0ed2e-8852-475e-b0a4-f154b15b9dbe (Add support for receiving transparent UTXOs.)",
        "Migrating up to target: " + stranger}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targets.size());
    TempWalletDb w;
    LogCapture capture;
    auto r = w.migrate(c.targets);
    ASSERT_FALSE(r.ok());
    // The error has two layers: the outer one gives only the kind and a general sentence, while
    // the identifier at fault is found in the graph error inside it.
    EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Dependency);
    ASSERT_NE(r.error().graph_error(), nullptr);
    EXPECT_EQ(r.error().graph_error()->kind(), MigrationGraphError::Kind::UnknownId);
    EXPECT_EQ(r.error().graph_error()->text(), "Unknown migration ID ffffffff-1111-4222-8333-444444444444");
    EXPECT_EQ(r.error().text(), "An error occurred due to migration dependencies");
    // In the first case the list is empty but the query must still succeed, so the migrations
    // table is created before the unknown target is reported.
    EXPECT_EQ(recorded(w.conn()), c.recorded);
    EXPECT_EQ(capture.log().info_messages(kRunnerTarget), c.logged);
  }
}

TEST(MigrationRunner, MigrationsTableThatCannotBeCreatedIsAnAdapterDbError) {
  TempWalletDb w;
  // Opens the file of the temporary wallet a second time without write access. The run below uses
  // this connection, so creating the migrations table is the write that fails.
  auto ro = sql::Connection::open(w.path(), sql::Connection::OpenMode::ReadOnly);
  ASSERT_TRUE(ro.ok()) << ro.error().text();
  WalletDb db(std::move(ro).value(), test_network());
  MigrationSettings settings;
  settings.check_seed = false;
  auto r = wallet::init::migrate_wallet_db(std::move(settings), db, {});
  ASSERT_FALSE(r.ok());
  // No migration has started at this point, so the failure is reported as one of the adapter. The
  // MigrationError inside carries SQLite's own message unchanged.
  EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Adapter);
  ASSERT_NE(r.error().migration_error(), nullptr);
  EXPECT_EQ(r.error().migration_error()->kind(), MigrationError::Kind::DbError);
  EXPECT_EQ(r.error().migration_error()->text(), "attempt to write a readonly database");
  // The setting belongs to the connection and not to the file, so it can be on even though the
  // database is read-only.
  EXPECT_EQ(foreign_keys(db.conn()), 1);
}

// ---- the library version ----

TEST(MigrationRunner, SqliteVersionGate) {
  struct Case {
    std::string version;
    bool accepted;
    // Used only when the version is refused. Accepted rows have to fill in some kind, and neither
    // it nor the text is looked at.
    MigrationError::Kind kind;
    std::string inner_text;
  };
  // The version is repeated as given if a major and a minor number can be read from it; otherwise
  // the message says "Unknown".
  const auto unsupported = [](std::string v) {
    return "The installed SQLite version " + v + " does not support operations required by the wallet.";
  };
  using K = MigrationError::Kind;
  // Accepted is major version 3 with a minor version of at least 35; the patch level may be
  // missing and leading zeros do not matter. 4294967295 is the largest 32-bit unsigned value, so
  // it is read and refused as unsupported. 4294967296 no longer fits and counts as corrupted data.
  // When both numbers are too large, the major one is named, as it is decoded first.
  const std::vector<Case> cases = {
      {"3.34.1", false, K::DatabaseNotSupported, unsupported("3.34.1")},
      {"3.35.0", true, K::DatabaseNotSupported, ""},
      {"3.35", true, K::DatabaseNotSupported, ""},
      {"3.40.1 2022-12-28", true, K::DatabaseNotSupported, ""},
      {"03.0035.0", true, K::DatabaseNotSupported, ""},
      {"4.0.0", false, K::DatabaseNotSupported, unsupported("4.0.0")},
      {"2.99.0", false, K::DatabaseNotSupported, unsupported("2.99.0")},
      {"x", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {"", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {"3", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {"3.", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {".35.0", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {"v3.35.0", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {"3.35.0\nsecond line", false, K::DatabaseNotSupported, unsupported("Unknown")},
      {"4294967295.35", false, K::DatabaseNotSupported, unsupported("4294967295.35")},
      {"4294967296.35", false, K::CorruptedData,
       "Wallet database is corrupted: Cannot decode SQLite major version component 4294967296"},
      {"3.99999999999", false, K::CorruptedData,
       "Wallet database is corrupted: Cannot decode SQLite minor version component 99999999999"},
      {"99999999999.99999999999", false, K::CorruptedData,
       "Wallet database is corrupted: Cannot decode SQLite major version component 99999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempWalletDb w;
    ASSERT_TRUE(w.conn().override_sqlite_version(c.version).ok());
    // A single migration is enough to tell whether the version was accepted, and it spares the
    // accepted cases the rest of the chain.
    auto r = w.migrate({ids::initial_schema});
    if (c.accepted) {
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Adapter);
    EXPECT_EQ(r.error().text(), "An error occurred while interacting with the adapter.");
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->kind(), c.kind);
    EXPECT_EQ(r.error().migration_error()->text(), c.inner_text);
    // Refused before anything is written.
    EXPECT_FALSE(table_exists(w.conn(), "dadozir_migrations"));
  }
}

// ---- the registration of extension migrations ----

TEST(MigrationRunner, ExtensionGraphErrorsFailBeforeAnythingIsApplied) {
  struct Case {
    std::string name;
    // A function instead of a finished list: a vector of unique_ptr cannot be copied, and filling
    // the case table from a braced list copies its elements.
    std::function<std::vector<std::unique_ptr<SchemaMigration>>()> make;
    MigrationGraphError::Kind kind;
    std::string text;
  };
  // The fold pushes the arguments from left to right, so the registration order is the order
  // written in the case. The cycle cases depend on that order.
  auto list = [](auto... ms) {
    std::vector<std::unique_ptr<SchemaMigration>> out;
    (out.push_back(std::move(ms)), ...);
    return out;
  };
  const std::string a = uuid_text(kExtA), b = uuid_text(kExtB), c = uuid_text(kExtC);
  // In the cycle texts an edge runs from a dependency to the migration that needs it, and the edge
  // that closes the cycle is named. For the cycle of three, A adds C to A, B adds A to B, and C
  // then adds B to C, which closes it; hence "from b to c".
  const std::vector<Case> cases = {
      {"a built-in identifier again", [&] { return list(ext(ids::nullifier_map, {ids::initial_schema})); },
       MigrationGraphError::Kind::DuplicateId, "Duplicate migration ID e2d71ac5-6a44-4c6b-a9a0-6d0a79d355f1"},
      {"one identifier twice", [&] { return list(ext(kExtA, {}), ext(kExtB, {kExtA}), ext(kExtA, {})); },
       MigrationGraphError::Kind::DuplicateId, "Duplicate migration ID " + a},
      {"an unknown dependency", [&] { return list(ext(kExtA, {last_builtin()}), ext(kExtB, {kExtA, kStranger})); },
       MigrationGraphError::Kind::UnknownId, "Unknown migration ID " + uuid_text(kStranger)},
      {"two depending on each other", [&] { return list(ext(kExtA, {kExtB}), ext(kExtB, {kExtA})); },
       MigrationGraphError::Kind::Cycle, "Cyclic dependency caused by edge from migration IDs " + a + " to " + b},
      {"a cycle of three", [&] { return list(ext(kExtA, {kExtC}), ext(kExtB, {kExtA}), ext(kExtC, {kExtB})); },
       MigrationGraphError::Kind::Cycle, "Cyclic dependency caused by edge from migration IDs " + b + " to " + c},
      {"a migration depending on itself", [&] { return list(ext(kExtA, {ids::initial_schema, kExtA})); },
       MigrationGraphError::Kind::Cycle, "Cyclic dependency caused by edge from migration IDs " + a + " to " + a},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempWalletDb w;
    auto r = run(w, tc.make());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Dependency);
    ASSERT_NE(r.error().graph_error(), nullptr);
    EXPECT_EQ(r.error().graph_error()->kind(), tc.kind);
    EXPECT_EQ(r.error().graph_error()->text(), tc.text);
    // The migrations table has to exist here but hold no rows: even the built-in migrations, which
    // are not at fault, must not have been applied.
    EXPECT_TRUE(recorded(w.conn()).empty());
    EXPECT_EQ(foreign_keys(w.conn()), 1);
  }
}

TEST(MigrationRunner, FailingMigrationRollsBackAndARerunResumesWithIt) {
  TempWalletDb w;
  // The step of B reads this flag through a reference, so changing it between the runs repairs the
  // migration without changing its identifier or dependencies.
  bool broken = true;
  int a_runs = 0, c_runs = 0;
  // Called once for each run, because a run consumes its list. The new objects still share the
  // counters and the flag.
  auto make = [&] {
    std::vector<std::unique_ptr<SchemaMigration>> out;
    out.push_back(ext(kExtA, {ids::receive_transparent_utxos}, [&](sql::Transaction&) -> MigrationResult {
      ++a_runs;
      return platform::Unit{};
    }));
    out.push_back(ext(
        kExtB, {kExtA},
        [&](sql::Transaction& tx) -> MigrationResult {
          // The table is created before the failure, so that there is something to undo. If the
          // rollback were missing, the table would still be there after the first run.
          BRELM_TRY_VOID(tx.conn().execute_batch("CREATE TABLE ext_half_done (x INTEGER)"));
          if (broken) return platform::err(MigrationError::corrupted_data("the test says no"));
          return platform::Unit{};
        },
        "Adds a table that the test breaks."));
    out.push_back(ext(kExtC, {kExtB}, [&](sql::Transaction&) -> MigrationResult {
      ++c_runs;
      return platform::Unit{};
    }));
    return out;
  };

  // Only C is named as the target; A, B and the two built-in migrations come in as its
  // dependencies.
  auto r = run(w, make(), {kExtC});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Migration);
  EXPECT_EQ(r.error().migration_id(), kExtB);
  EXPECT_EQ(r.error().description(), "Adds a table that the test breaks.");
  EXPECT_EQ(r.error().direction(), "up");
  EXPECT_EQ(r.error().text(), "An error occurred while applying migration " + uuid_text(kExtB) +
                                  " (Adds a table that the test breaks.) up: Wallet database is corrupted: the test says no.");
  // What was applied before B stays recorded, so each migration is committed on its own and a
  // failure undoes only the one that failed.
  EXPECT_EQ(recorded(w.conn()), texts({ids::initial_schema, ids::receive_transparent_utxos, kExtA}));
  EXPECT_FALSE(table_exists(w.conn(), "ext_half_done"));
  EXPECT_EQ(c_runs, 0);
  EXPECT_EQ(foreign_keys(w.conn()), 1);
  // A transaction left open would get in the way of the next run on this connection.
  EXPECT_FALSE(w.conn().in_transaction());

  broken = false;
  r = run(w, make(), {kExtC});
  ASSERT_TRUE(r.ok()) << describe(r.error());
  // The second run continues with B and C behind the rows of the first. A is not run again, which
  // is why its counter below is still 1.
  EXPECT_EQ(recorded(w.conn()), texts({ids::initial_schema, ids::receive_transparent_utxos, kExtA, kExtB, kExtC}));
  EXPECT_TRUE(table_exists(w.conn(), "ext_half_done"));
  EXPECT_EQ(a_runs, 1);
  EXPECT_EQ(c_runs, 1);
}

TEST(MigrationRunner, SqlErrorOfAStepIsItsOwnText) {
  TempWalletDb w;
  std::vector<std::unique_ptr<SchemaMigration>> extensions;
  extensions.push_back(ext(kExtA, {ids::initial_schema}, [](sql::Transaction& tx) -> MigrationResult {
    // SQLite rejects the statement because the table does not exist, so the step fails with a
    // genuine SQL error and not with one made up by the test.
    BRELM_TRY_VOID(tx.conn().execute_batch("SELECT * FROM no_such_table_here"));
    return platform::Unit{};
  }));
  auto r = run(w, std::move(extensions), {kExtA});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().migration_error(), nullptr);
  EXPECT_EQ(r.error().migration_error()->kind(), MigrationError::Kind::DbError);
  // Errors of the corrupted-data kind put a sentence of their own in front; a database error is
  // passed on as the bare SQLite message.
  EXPECT_EQ(r.error().migration_error()->text(), "no such table: no_such_table_here");
  EXPECT_EQ(recorded(w.conn()), released_ids({1}));
}

// ---- the seed ----

TEST(MigrationRunner, SeedOfAnUnusableLengthIsRefusedBeforeAnything) {
  // 31 and 253 lie directly outside the permitted range. A seed of length 0 is refused as well,
  // which is different from passing no seed at all.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{253}, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    TempWalletDb w;
    auto r = w.migrate({}, platform::SecretVec(n));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Adapter);
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->text(),
              "Wallet database is corrupted: Seed must be between 32 and 252 bytes in length.");
    // The length is checked before the migrations table is created, so a refused seed leaves no
    // trace in the database.
    EXPECT_FALSE(table_exists(w.conn(), "dadozir_migrations"));
  }
  // Both limits, 32 and 252, belong to the permitted range.
  for (std::size_t n : {std::size_t{32}, std::size_t{64}, std::size_t{252}}) {
    SCOPED_TRACE(n);
    TempWalletDb w;
    auto r = w.migrate({ids::initial_schema}, platform::SecretVec(n));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
  }
}

// ---- foreign keys ----

TEST(MigrationRunner, ForeignKeysAreBackOnAfterEveryFailure) {
  struct Case {
    std::string name;
    // Puts the database into the state that the case needs, before the run starts.
    std::function<void(TempWalletDb&)> prepare;
    std::function<std::vector<std::unique_ptr<SchemaMigration>>()> extensions;
    std::vector<Uuid> targets;
    MigrationRunError::Kind kind;
  };
  auto one = [](std::unique_ptr<SchemaMigration> m) {
    std::vector<std::unique_ptr<SchemaMigration>> out;
    out.push_back(std::move(m));
    return out;
  };
  const std::vector<Case> cases = {
      {"stored keys that do not parse",
       [](TempWalletDb& w) {
         // The run meets an accounts table with a key that cannot be decoded. The expected kind is
         // Adapter and not Migration, so the failure is not attributed to any single migration.
         ASSERT_TRUE(w.conn().execute_batch("CREATE TABLE accounts (account INTEGER PRIMARY KEY, ufvk TEXT NOT NULL);"
                                            "INSERT INTO accounts VALUES (0, 'not a key');")
                         .ok());
       },
       [] { return std::vector<std::unique_ptr<SchemaMigration>>{}; }, {}, MigrationRunError::Kind::Adapter},
      {"a failing migration", [](TempWalletDb&) {},
       [&] {
         // The step itself returns the seed error, so it is reported as the failure of this
         // migration, unlike the refused seed lengths above, which are adapter errors.
         return one(ext(kExtA, {ids::initial_schema}, [](sql::Transaction&) -> MigrationResult {
           return platform::err(MigrationError::seed_required());
         }));
       },
       {}, MigrationRunError::Kind::Migration},
      {"an unknown dependency", [](TempWalletDb&) {}, [&] { return one(ext(kExtA, {kStranger})); }, {},
       MigrationRunError::Kind::Dependency},
      {"an unknown target", [](TempWalletDb&) {}, [] { return std::vector<std::unique_ptr<SchemaMigration>>{}; },
       {kStranger}, MigrationRunError::Kind::Dependency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWalletDb w;
    c.prepare(w);
    auto r = run(w, c.extensions(), c.targets);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.kind) << describe(r.error());
    // Checked on the same connection that the failed run used, since a new connection would only
    // show its own setting.
    EXPECT_EQ(foreign_keys(w.conn()), 1);
  }
}

TEST(MigrationRunner, MigrationsRunWithForeignKeysOff) {
  TempWalletDb w;
  std::int64_t seen = -1;
  std::vector<std::unique_ptr<SchemaMigration>> extensions;
  extensions.push_back(ext(kExtA, {ids::initial_schema}, [&](sql::Transaction& tx) -> MigrationResult {
    // SQLite ignores a change of this setting inside a transaction. The 0 read here means that
    // enforcement was already off when the transaction of the step began.
    auto v = tx.conn().query_value<std::int64_t>("PRAGMA foreign_keys");
    if (!v) return platform::err(MigrationError(std::move(v).error()));
    seen = *v;
    return platform::Unit{};
  }));
  ASSERT_TRUE(run(w, std::move(extensions), {kExtA}).ok());
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(foreign_keys(w.conn()), 1);
}

}  // namespace runner_test
}  // namespace dravo_client_sqlite::testing
