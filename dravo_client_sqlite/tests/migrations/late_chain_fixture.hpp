#pragma once
// A wallet database at the state the chain reaches after its 36th migration: either reached by running
// the chain's first 36 migrations, or written out as that state's DDL with those migrations recorded as
// applied (where a test needs a view it can steer). The later migrations then run through the real
// runner. Accounts carry real keys derived from fixed seeds.
#include <cstdint>
#include <string>
#include <vector>

#include "migration_fixture.hpp"

namespace dravo_client_sqlite::testing {

struct AccountKeys {
  std::string ufvk;
  std::string uivk;
  std::string external_t_addr;  // the P2PKH address at external index 0
  std::string internal_t_addr;  // the P2PKH address at internal index 0
  std::string ephemeral_t_addr;  // the P2PKH address at ephemeral index 2
};

// The keys of account 0 of the seed made of 32 copies of `seed_byte`.
AccountKeys account_keys(const dravo_protocol::WalletNetwork& network, std::uint8_t seed_byte);

enum class ParentState : std::uint8_t {
  Chain,     // the real first 36 migrations
  Recorded,  // the DDL of their result; the unscanned shard-range views read `fixture_unscanned_shards`
};

class LateChainDb {
 public:
  explicit LateChainDb(dravo_protocol::WalletNetwork network = test_network(), ParentState state = ParentState::Chain);
  explicit LateChainDb(ParentState state) : LateChainDb(test_network(), state) {}
  sql::Connection& conn() { return db_.conn(); }
  TempWalletDb& db() { return db_; }
  const dravo_protocol::WalletNetwork& network() const { return network_; }

  // Runs seed SQL on the connection with foreign keys off, failing the test on error.
  void exec(std::string_view sql);
  // Inserts a derived account with the keys of `seed_byte` (imported and UIVK-only when `view_only`).
  void add_account(std::int64_t id, std::uint8_t seed_byte, bool uivk_only = false);
  // Applies the targets and what they need beyond the recorded state.
  void apply(std::vector<Uuid> targets) { db_.migrate_ok(std::move(targets)); }
  wallet::init::MigrationRunResult try_apply(std::vector<Uuid> targets) { return db_.migrate(std::move(targets)); }
  std::vector<std::string> rows(std::string_view select_sql) { return dump_rows(db_.conn(), select_sql); }
  // The column names of a table or view, in order.
  std::vector<std::string> columns(std::string_view table);

 private:
  dravo_protocol::WalletNetwork network_;
  TempWalletDb db_;
};

}  // namespace dravo_client_sqlite::testing
