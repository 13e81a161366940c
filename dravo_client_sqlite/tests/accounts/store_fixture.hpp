#pragma once
// A migrated wallet database with helpers to add accounts, record the chain-state steps account
// creation asks for, and mark transparent addresses used.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../wallet/account_fixture.hpp"
#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"

namespace dravo_client_sqlite::testing {

// What account creation asked of the scan queue and the rewind.
struct StepLog {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> truncations;  // (target, notes height)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> historic;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ignored;
};

// Checkpoints are read from the real tables; the rest is recorded.
wallet::ChainStateSteps recording_steps(StepLog& log);

class AccountStoreFixture {
 public:
  explicit AccountStoreFixture(dravo_protocol::WalletNetwork network = test_network());

  sql::Connection& conn() { return db_.conn(); }
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  TempWalletDb& db() { return db_; }
  StepLog& log() { return log_; }

  // A derived account of the seed at that index with the birthday's prior height.
  wallet::Account add_derived(std::uint8_t seed_fill, std::uint32_t prior_height = 0, std::uint32_t index = 0);
  StoreResult<wallet::Account> try_add(const wallet::AccountOrigin& source, const wallet::AccountViewingKey& key,
                                       const wallet::AccountBirthday& birthday, std::string_view name = "acct");

  // A mined transaction paying the address row; returns the transaction row id.
  std::int64_t receive_at(std::int64_t address_id, std::optional<std::uint32_t> mined_height);
  // The row id of the account's address of that scope and child index.
  std::int64_t address_row(std::int64_t account_id, std::int64_t key_scope, std::uint32_t child_index);
  // Inserts a scan range row.
  void queue_range(std::uint32_t start, std::uint32_t end, std::int64_t priority_code);
  void add_block(std::uint32_t height);
  void add_checkpoint(const char* pool_prefix, std::uint32_t id);

  std::vector<std::string> rows(std::string_view sql) { return dump_rows(conn(), sql); }

 private:
  dravo_protocol::WalletNetwork network_;
  TempWalletDb db_;
  StepLog log_;
  int next_tx_ = 1;
};

}  // namespace dravo_client_sqlite::testing
