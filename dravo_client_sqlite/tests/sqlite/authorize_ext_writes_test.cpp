// The authorizer that lets extension code write only to `ext_` tables, run on real statements.
#include "wallet/init/authorize_ext_writes.hpp"

#include "sqlite_test_support.hpp"

namespace dravo_client_sqlite::wallet::init {
namespace authorize_ext_writes_test {

using sql::AuthorizerAction;
using sql::AuthorizerDecision;
using sql::testing::ok;
using sql::testing::TempDbFile;

// Checks `authorize_ext_writes` from two sides: installed on a connection, where SQLite consults
// it while preparing statements, and called directly with one action at a time. The statement
// tests load this schema first and install the callback afterwards, since creating tables is
// itself refused under it. `EXT_upper` differs from the prefix only in case, while `ext` and
// `extras` merely begin like it, so a loose match would let their inserts through. The single
// `accounts` row is the witness that refused writes left no trace.
constexpr const char* kSchema =
    "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE ext_kirrow_keystore_mnemonics (account_uuid BLOB PRIMARY KEY, mnemonic BLOB);"
    "CREATE TABLE ext_kirrow_keystore_standalone_velmont_keys (key BLOB PRIMARY KEY, note TEXT);"
    "CREATE TABLE EXT_upper (a);"
    "CREATE TABLE ext (a);"
    "CREATE TABLE extras (a);"
    "INSERT INTO accounts VALUES (1, 'a');"
    "INSERT INTO ext_kirrow_keystore_mnemonics VALUES (x'01', x'02');";

// Running real statements covers the whole set of actions SQLite reports for one text, not just
// its leading keyword. The insert that selects `name` from `accounts` passes because reading that
// table is allowed and the write lands in an `ext_` table.
TEST(AuthorizeExtWrites, RealStatementsUnderTheAuthorizer) {
  struct Case {
    const char* sql;
    bool allowed;
  };
  const Case cases[] = {
      {"DELETE FROM ext_kirrow_keystore_mnemonics", true},
      {"INSERT INTO ext_kirrow_keystore_standalone_velmont_keys VALUES (x'aa', 'n') "
       "ON CONFLICT (key) DO UPDATE SET note = excluded.note",
       true},
      {"UPDATE ext_kirrow_keystore_mnemonics SET mnemonic = x'03'", true},
      {"INSERT INTO ext_kirrow_keystore_mnemonics SELECT x'09', name FROM accounts", true},
      {"SELECT * FROM accounts", true},
      {"SELECT count(*), max(length(name)) FROM accounts", true},
      {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT i FROM n", true},
      {"SELECT value FROM rarray(NULL)", true},
      {"DELETE FROM accounts", false},
      {"UPDATE accounts SET name = 'b'", false},
      {"INSERT INTO accounts VALUES (2, 'b')", false},
      {"INSERT INTO EXT_upper VALUES (1)", false},
      {"INSERT INTO ext VALUES (1)", false},
      {"INSERT INTO extras VALUES (1)", false},
      {"CREATE TABLE ext_new (a)", false},
      {"CREATE TABLE other (a)", false},
      {"CREATE INDEX ext_i ON ext_kirrow_keystore_mnemonics (mnemonic)", false},
      {"CREATE VIEW v AS SELECT 1", false},
      {"DROP TABLE ext_kirrow_keystore_mnemonics", false},
      {"ALTER TABLE ext_kirrow_keystore_mnemonics ADD COLUMN b", false},
      {"PRAGMA foreign_keys = OFF", false},
      {"PRAGMA user_version", false},
      {"BEGIN", false},
      {"SAVEPOINT s", false},
      {"ATTACH ':memory:' AS other", false},
      {"ANALYZE", false},
      {"REINDEX", false},
  };
  for (const auto& tc : cases) {
    // A fresh database per case, because the allowed writes do change rows and would disturb later
    // cases.
    TempDbFile f;
    auto c = f.open();
    ok(c.execute_batch(kSchema));
    // Connecting a virtual table writes its declaration into the schema, which the authorizer refuses;
    // once connected, the table is only read.
    ok(c.query_value<std::int64_t>("SELECT count(*) FROM rarray(NULL)"));
    c.set_authorizer(authorize_ext_writes);
    auto r = c.execute(tc.sql);
    EXPECT_EQ(static_cast<bool>(r), tc.allowed) << tc.sql << (r ? "" : ": " + r.error().text());
    // An unexpected failure was already reported above; the exact code and text matter only for a
    // refusal that was expected.
    if (!r && !tc.allowed) {
      EXPECT_EQ(r.error().code, SQLITE_AUTH) << tc.sql;
      EXPECT_EQ(r.error().text(), "not authorized") << tc.sql;
    }
    c.clear_authorizer();
    // Denied statements changed nothing.
    EXPECT_EQ(ok(c.query_value<std::int64_t>("SELECT count(*) FROM accounts")), 1) << tc.sql;
  }
}

TEST(AuthorizeExtWrites, InstalledOverCachedStatementsAndRemoved) {
  TempDbFile f;
  auto c = f.open();
  ok(c.execute_batch(kSchema));
  constexpr const char* kDelete = "DELETE FROM accounts WHERE id = :id";
  // Only id 1 exists, so this deletes nothing and merely puts the statement in the cache.
  ok(c.execute(kDelete, {{":id", 99}}));  // now cached, prepared with no authorizer
  c.set_authorizer(authorize_ext_writes);
  // Same text as the cached statement, now aimed at the existing row: the refusal must also reach
  // statements prepared before the authorizer was installed.
  auto denied = c.execute(kDelete, {{":id", 1}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, SQLITE_AUTH);
  c.clear_authorizer();
  // One deleted row proves two things: the refused attempt left id 1 in place, and the text works
  // again once the authorizer is removed.
  EXPECT_EQ(ok(c.execute(kDelete, {{":id", 1}})), 1U);

  // The first use of `rarray` on a connection connects it, a schema write: refused under the authorizer.
  c.set_authorizer(authorize_ext_writes);
  EXPECT_FALSE(c.query_value<std::int64_t>("SELECT count(*) FROM rarray(NULL)"));
  c.clear_authorizer();

  // The connection owns the callback it was given.
  int calls = 0;
  {
    sql::Authorizer counting = [&calls](const AuthorizerAction& a) {
      ++calls;
      return authorize_ext_writes(a);
    };
    c.set_authorizer(std::move(counting));
  }
  // The local `counting` object is gone by now, so this query can raise `calls` only through the
  // connection's own callback.
  EXPECT_EQ(ok(c.query_value<std::int64_t>("SELECT count(*) FROM ext_kirrow_keystore_mnemonics")), 1);
  EXPECT_GT(calls, 0);
  // The callback holds a reference to `calls`, which is destroyed before the connection, so it is
  // removed while the counter still exists.
  c.clear_authorizer();
}

TEST(AuthorizeExtWrites, DecisionPerActionCode) {
  struct Case {
    int code;
    std::optional<std::string_view> table;
    AuthorizerDecision expected;
  };
  namespace act = sql::action;
  // The bare prefix `ext_` is enough, while `ext`, `Ext_x` and `accounts_ext_` are not: the match
  // is case-sensitive and anchored at the start. A write with no table name is refused, and so are
  // the unlisted codes 34, 1000 and -1 even with an `ext_` name, so the default is to deny.
  const Case cases[] = {
      {act::kRead, "accounts", AuthorizerDecision::Allow},
      {act::kSelect, std::nullopt, AuthorizerDecision::Allow},
      {act::kFunction, std::nullopt, AuthorizerDecision::Allow},
      {act::kRecursive, std::nullopt, AuthorizerDecision::Allow},
      {act::kDelete, "ext_", AuthorizerDecision::Allow},
      {act::kInsert, "ext_x", AuthorizerDecision::Allow},
      {act::kUpdate, "ext_kirrow_keystore_mnemonics", AuthorizerDecision::Allow},
      {act::kDelete, "ext", AuthorizerDecision::Deny},
      {act::kDelete, "Ext_x", AuthorizerDecision::Deny},
      {act::kInsert, "", AuthorizerDecision::Deny},
      {act::kUpdate, std::nullopt, AuthorizerDecision::Deny},
      {act::kInsert, "accounts_ext_", AuthorizerDecision::Deny},
      {act::kCreateTable, "ext_x", AuthorizerDecision::Deny},
      {act::kDropTable, "ext_x", AuthorizerDecision::Deny},
      {act::kPragma, "foreign_keys", AuthorizerDecision::Deny},
      {act::kTransaction, "BEGIN", AuthorizerDecision::Deny},
      {act::kSavepoint, "BEGIN", AuthorizerDecision::Deny},
      {0, std::nullopt, AuthorizerDecision::Deny},
      {34, "ext_x", AuthorizerDecision::Deny},
      {1000, "ext_x", AuthorizerDecision::Deny},
      {-1, "ext_x", AuthorizerDecision::Deny},
  };
  for (const auto& tc : cases) {
    AuthorizerAction a;
    a.code = tc.code;
    a.arg1 = tc.table;
    EXPECT_EQ(authorize_ext_writes(a), tc.expected) << tc.code << " " << tc.table.value_or("(none)");
  }
}

}  // namespace authorize_ext_writes_test
}  // namespace dravo_client_sqlite::wallet::init
