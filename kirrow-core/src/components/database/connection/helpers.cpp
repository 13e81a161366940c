#include <exception>
#include <optional>
#include <stop_token>
#include <utility>

#include "components/database/connection/pool.hpp"
#include "kirrow_core/database/call_stop.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/sqlite/statement_stop.hpp"

namespace kirrow_core::database {

namespace {
thread_local std::stop_token call_stop;
}  // namespace

std::stop_token current_call_stop() { return call_stop; }

CallStopScope::CallStopScope(std::stop_token stop) : previous_(std::exchange(call_stop, std::move(stop))) {}

CallStopScope::~CallStopScope() { call_stop = std::move(previous_); }

}  // namespace kirrow_core::database

namespace kirrow_core::database::detail {

namespace {

// Takes the pool-wide lock and then the connection's mutex, runs `body` with the store handle, and
// releases both in reverse order; a work that leaves by a panic poisons what it held.
template <class Body>
void locked(DbConnection& conn, LockUse use, Body&& body) {
  PoolLock& lock = conn.lock();
  const bool exclusive = use == LockUse::Exclusive;
  if (!(exclusive ? lock.lock() : lock.lock_shared())) platform::panic("the wallet database lock is poisoned");
  struct PoolHold {
    PoolLock& lock;
    bool exclusive;
    int uncaught = std::uncaught_exceptions();
    ~PoolHold() {
      if (exclusive)
        lock.unlock(std::uncaught_exceptions() > uncaught);
      else
        lock.unlock_shared();
    }
  } pool_hold{lock, exclusive};

  ConnectionSlot& slot = conn.slot();
  SlotLock mutex_hold(slot);
  // Read under the mutex: a work that panicked on this connection marked it before letting go.
  if (slot.poisoned_locked()) platform::panic("the wallet database connection's mutex is poisoned");
  WalletDb* db = slot.db();
  if (db == nullptr) platform::panic("the wallet database connection is closed");
  // Only reads stop with their call; the connection goes back to the pool without the check.
  std::optional<dravo_client_sqlite::sql::StatementStop> stop_check;
  if (!exclusive) {
    if (std::stop_token stop = current_call_stop(); stop.stop_possible()) stop_check.emplace(db->conn(), std::move(stop));
  }
  body(*db);
}

}  // namespace

void run_on_wallet(DbConnection& conn, LockUse use, WorkRef<WalletDb&> work) {
  locked(conn, use, [&](WalletDb& db) { work(db); });
}

void run_on_connection(DbConnection& conn, LockUse use, WorkRef<SqlConnection&> work) {
  locked(conn, use, [&](WalletDb& db) { work(db.conn()); });
}

}  // namespace kirrow_core::database::detail
