#pragma once
// A wallet database of the final schema with accounts, Tesmara notes with lock owners and sample
// pool-migration plans, for the pool-migration store's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"

namespace dravo_client_sqlite::wallet::pool_migration::testing {

using dravo_client_sqlite::testing::dump_rows;
using dravo_client_sqlite::testing::TempWalletDb;

Dribs dribs(std::uint64_t v);
Bytes32 bytes32(std::uint8_t fill);

// A plan that uses every shape the record has: both input sources, every output role, both kinds,
// every transaction state, markers of several kinds, optional fields present and absent.
PoolMigrationPlan rich_plan();
// One transaction of the given kind and state, with the id filled from the transfer id.
MigrationTransaction transaction(std::uint32_t transfer_id, MigrationTransactionKind kind,
                                 MigrationTransactionState state);

class PoolMigrationDb : public ::testing::Test {
 protected:
  PoolMigrationDb();
  sql::Connection& conn() { return db_.conn(); }
  // A new account row; its id.
  std::int64_t add_account();
  // Writes a new migration; its id (fails the test on error).
  std::int64_t insert_plan(std::int64_t account, const PoolMigrationPlan& plan);
  PoolMigrationPlan read_ok(std::int64_t id);
  // A Tesmara note locked by `owner` (or unlocked); its id.
  std::int64_t add_locked_note(std::optional<Bytes32> owner, std::optional<std::uint32_t> expiry = 1000);
  // "id|lock_expiry_height|lock_owner" of every Tesmara note.
  std::vector<std::string> note_locks();
  // Every row of every pool-migration table, for "nothing changed" checks.
  std::vector<std::string> all_migration_rows();
  void set_scan_queue_end(std::uint32_t end);

  TempWalletDb db_;
  std::int64_t account_ = 0;

 private:
  int next_account_ = 0;
  int next_tx_ = 0;
};

// Keeps the events of one log target while installed, at the debug filter.
class LogCapture {
 public:
  explicit LogCapture(std::string target);
  ~LogCapture();
  std::vector<std::string> messages() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::string old_filter_;
};

}  // namespace dravo_client_sqlite::wallet::pool_migration::testing
