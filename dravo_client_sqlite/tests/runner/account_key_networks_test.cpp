// The check that a wallet database's stored account keys belong to the wallet's network, on every
// shape the accounts table has had, alone and as the runner's first refusal.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace dravo_client_sqlite::testing {
namespace account_key_networks_test {

using dravo_protocol::WalletNetwork;
using wallet::init::check_account_key_networks;
using wallet::init::MigrationError;
using wallet::init::MigrationRunError;

struct Keys {
  std::string ufvk;
  std::string uivk;
};

Keys keys_for(const WalletNetwork& network, std::uint8_t seed_byte) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_byte);
  auto usk = dravo_keys::usk_from_seed(network, seed, 0);
  if (!usk.ok()) throw std::runtime_error("test key derivation failed");
  const auto ufvk = dravo_keys::usk_to_ufvk(usk.value());
  const auto uivk = dravo_keys::ufvk_to_uivk(ufvk);
  auto f = dravo_keys::encode_ufvk_for_network(ufvk, network, dravo_address::Revision::R0);
  auto i = dravo_keys::encode_uivk_for_network(uivk, network, dravo_address::Revision::R0);
  if (!f.ok() || !i.ok()) throw std::runtime_error("test key encoding failed");
  return {f.value(), i.value()};
}

const Keys& main_keys() {
  static const Keys k = keys_for(WalletNetwork::main(), 1);
  return k;
}
const Keys& test_keys() {
  static const Keys k = keys_for(WalletNetwork::test(), 2);
  return k;
}
const Keys& regtest_keys() {
  static const Keys k = keys_for(test_network(), 3);
  return k;
}

std::string ufvk_parse_text(std::string_view text) {
  return dravo_keys::parse_ufvk_for_network(test_network(), text).error().message();
}
std::string uivk_parse_text(std::string_view text) {
  return dravo_keys::parse_uivk_for_network(test_network(), text).error().message();
}

using Row = std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::string>>;

enum class Shape { Current, Older, Oldest, None };

void create_accounts(sql::Connection& conn, Shape shape, const std::vector<Row>& rows) {
  switch (shape) {
    case Shape::None: return;
    case Shape::Oldest:
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE accounts (account INTEGER PRIMARY KEY, extfvk TEXT NOT NULL)").ok());
      for (const auto& [id, ufvk, uivk] : rows)
        ASSERT_TRUE(conn.execute("INSERT INTO accounts VALUES (:a, :k)", {{":a", id}, {":k", ufvk.value_or("")}}).ok());
      return;
    case Shape::Older:
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE accounts (account INTEGER PRIMARY KEY, ufvk TEXT NOT NULL, "
                                     "birthday_height INTEGER)")
                      .ok());
      for (const auto& [id, ufvk, uivk] : rows)
        ASSERT_TRUE(conn.execute("INSERT INTO accounts (account, ufvk) VALUES (:a, :k)", {{":a", id}, {":k", ufvk}}).ok());
      return;
    case Shape::Current:
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, ufvk TEXT, uivk TEXT)").ok());
      for (const auto& [id, ufvk, uivk] : rows)
        ASSERT_TRUE(conn.execute("INSERT INTO accounts (id, ufvk, uivk) VALUES (:a, :f, :i)",
                                 {{":a", id}, {":f", ufvk}, {":i", uivk}})
                        .ok());
      return;
  }
}

TEST(AccountKeyNetworks, TableOfShapesAndKeys) {
  struct Case {
    std::string name;
    WalletNetwork wallet;
    Shape shape;
    std::vector<Row> rows;
    std::string error;  // empty: passes
  };
  const std::string garbage = "not-a-viewing-key";
  const std::vector<Case> cases = {
      {"a new database", test_network(), Shape::None, {}, ""},
      {"the oldest shape holds no unified keys", test_network(), Shape::Oldest, {{0, "zxviews1garbage", {}}}, ""},
      {"an empty current table", test_network(), Shape::Current, {}, ""},
      {"keys of the wallet's network", test_network(), Shape::Current,
       {{1, regtest_keys().ufvk, regtest_keys().uivk}, {2, {}, regtest_keys().uivk}}, ""},
      {"the UFVK decides when both are there", test_network(), Shape::Current,
       {{1, regtest_keys().ufvk, test_keys().uivk}}, ""},
      {"the test network and the pinned chain share keys", WalletNetwork::brelm(), Shape::Current,
       {{1, test_keys().ufvk, test_keys().uivk}}, ""},
      {"a UIVK-only account of another network", test_network(), Shape::Current,
       {{3, {}, test_keys().uivk}},
       "Network type mismatch: account 3 UIVK is for testnet but attempting to initialize for regtest."},
      {"a regtest database opened by a testnet wallet", WalletNetwork::test(), Shape::Current,
       {{1, regtest_keys().ufvk, regtest_keys().uivk}},
       "Network type mismatch: account 1 UFVK is for regtest but attempting to initialize for testnet."},
      {"a mainnet UFVK beside a wallet-network UIVK", test_network(), Shape::Current,
       {{6, main_keys().ufvk, regtest_keys().uivk}},
       "Network type mismatch: account 6 UFVK is for mainnet but attempting to initialize for regtest."},
      {"neither key", test_network(), Shape::Current, {{1, {}, {}}}, "account has neither a UFVK nor a UIVK"},
      {"a UFVK that does not parse", test_network(), Shape::Current, {{4, garbage, regtest_keys().uivk}},
       "Unable to parse UFVK for account 4: " + ufvk_parse_text(garbage)},
      {"a UIVK in the UFVK column", test_network(), Shape::Current, {{4, regtest_keys().uivk, {}}},
       "Unable to parse UFVK for account 4: " + ufvk_parse_text(regtest_keys().uivk)},
      {"a UIVK that does not parse beside a good UFVK", test_network(), Shape::Current,
       {{5, regtest_keys().ufvk, garbage}}, "Unable to parse UIVK for account 5: " + uivk_parse_text(garbage)},
      {"the first failing row names its account", test_network(), Shape::Current,
       {{1, regtest_keys().ufvk, {}}, {9, main_keys().ufvk, {}}, {10, garbage, {}}},
       "Network type mismatch: account 9 UFVK is for mainnet but attempting to initialize for regtest."},
      {"the older shape with the wallet's keys", test_network(), Shape::Older, {{0, regtest_keys().ufvk, {}}}, ""},
      {"the older shape with another network", test_network(), Shape::Older, {{0, main_keys().ufvk, {}}},
       "Network type mismatch: account 0 UFVK is for mainnet but attempting to initialize for regtest."},
      {"the older shape with a key that does not parse", WalletNetwork::main(), Shape::Older, {{2, garbage, {}}},
       "Unable to parse UFVK for account 2: " + ufvk_parse_text(garbage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = sql::Connection::open_in_memory();
    ASSERT_TRUE(conn.ok());
    create_accounts(*conn, c.shape, c.rows);
    auto r = check_account_key_networks(*conn, c.wallet);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MigrationError::Kind::CorruptedData);
    EXPECT_EQ(r.error().detail(), c.error);
  }
}

TEST(AccountKeyNetworks, RunnerRefusesAnotherNetworksDatabaseBeforeAnyMigration) {
  TempWalletDb w(WalletNetwork::test());
  create_accounts(w.conn(), Shape::Current, {{1, regtest_keys().ufvk, regtest_keys().uivk}});
  const auto before = dump_rows(w.conn(), "SELECT * FROM accounts");
  auto r = w.migrate({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), MigrationRunError::Kind::Adapter);
  ASSERT_NE(r.error().migration_error(), nullptr);
  EXPECT_EQ(r.error().migration_error()->text(),
            "Wallet database is corrupted: Network type mismatch: account 1 UFVK is for regtest but attempting to "
            "initialize for testnet.");
  EXPECT_EQ(dump_rows(w.conn(), "SELECT COUNT(*) FROM dadozir_migrations"), std::vector<std::string>{"0"});
  EXPECT_EQ(dump_rows(w.conn(), "SELECT * FROM accounts"), before);
}

TEST(AccountKeyNetworks, ReadFailureIsDbError) {
  // An account id that is no integer cannot name the account at fault.
  auto conn = sql::Connection::open_in_memory();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE accounts (id TEXT, ufvk TEXT, uivk TEXT);"
                                  "INSERT INTO accounts VALUES ('one', NULL, NULL);")
                  .ok());
  auto r = check_account_key_networks(*conn, test_network());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), MigrationError::Kind::DbError);
}

}  // namespace account_key_networks_test
}  // namespace dravo_client_sqlite::testing
