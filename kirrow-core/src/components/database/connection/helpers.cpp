#include <exception>
#include <mutex>

#include "components/database/connection/pool.hpp"
#include "platform/panic.hpp"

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
  std::lock_guard mutex_hold(slot.mutex());
  // Read under the mutex: a work that panicked on this connection marked it before letting go.
  if (slot.poisoned_locked()) platform::panic("the wallet database connection's mutex is poisoned");
  struct Poisoner {
    ConnectionSlot& slot;
    int uncaught = std::uncaught_exceptions();
    ~Poisoner() {
      if (std::uncaught_exceptions() > uncaught) slot.poison_locked();  // still under the mutex
    }
  } poisoner{slot};
  WalletDb* db = slot.db();
  if (db == nullptr) platform::panic("the wallet database connection is closed");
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
