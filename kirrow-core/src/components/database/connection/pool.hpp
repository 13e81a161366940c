#pragma once
// The pool's internals: the pool-wide lock, the connection slot and the pool itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "components/database/input_holds.hpp"
#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"
#include "platform/jsonrpc/heap_release.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::database {

// A reader-writer lock that guards no data and orders the helpers. A waiting writer holds back new
// readers, so reads cannot starve a write. Released from exclusive use by a panicking work, it stays
// poisoned.
class PoolLock {
 public:
  // False when the lock is poisoned (the caller ends its task).
  bool lock_shared() EXCLUDES(m_);
  void unlock_shared() EXCLUDES(m_);
  bool lock() EXCLUDES(m_);
  void unlock(bool poison) EXCLUDES(m_);
  bool poisoned() const EXCLUDES(m_);
  // Tests: callers now waiting for the lock.
  std::size_t writers_waiting() const EXCLUDES(m_);
  std::size_t readers_waiting() const EXCLUDES(m_);
  // Tests: whether a writer or any reader holds the lock now.
  bool held() const EXCLUDES(m_);

 private:
  mutable platform::Mutex m_;
  std::condition_variable cv_;
  std::size_t readers_ GUARDED_BY(m_) = 0;
  std::size_t writers_waiting_ GUARDED_BY(m_) = 0;
  std::size_t readers_waiting_ GUARDED_BY(m_) = 0;
  bool writer_ GUARDED_BY(m_) = false;
  bool poisoned_ GUARDED_BY(m_) = false;
};

// One open connection (as the store's handle, with the network) behind a mutex. The poison mark is
// set and read only with the mutex held, so whoever takes the mutex after a panicking work sees it.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::unique_ptr<WalletDb> db) : db_(std::move(db)) {}
  platform::Mutex& mutex() RETURN_CAPABILITY(m_) { return m_; }
  // With the mutex held.
  WalletDb* db() REQUIRES(m_) { return db_.get(); }
  bool poisoned_locked() const REQUIRES(m_) { return poisoned_; }
  void poison_locked() REQUIRES(m_) { poisoned_ = true; }
  // Takes the mutex.
  bool poisoned() EXCLUDES(m_) {
    platform::MutexLock l(m_);
    return poisoned_;
  }

 private:
  platform::Mutex m_;
  std::unique_ptr<WalletDb> db_ GUARDED_BY(m_);
  bool poisoned_ GUARDED_BY(m_) = false;
};

// Holds a slot's mutex for its scope. A scope left by a panic marks the slot poisoned before letting go,
// so whoever takes the mutex next sees it.
class SCOPED_CAPABILITY SlotLock {
 public:
  explicit SlotLock(ConnectionSlot& slot) ACQUIRE(slot.mutex()) : slot_(slot) { slot_.mutex().lock(); }
  ~SlotLock() RELEASE() {
    if (std::uncaught_exceptions() > uncaught_) slot_.poison_locked();
    slot_.mutex().unlock();
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  ConnectionSlot& slot_;
  int uncaught_ = std::uncaught_exceptions();
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::filesystem::path path, dravo_protocol::WalletNetwork network, std::size_t max_size);
  const std::filesystem::path& path() const { return path_; }
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  std::size_t max_size() const { return max_size_; }
  PoolStats stats() const EXCLUDES(m_);

  platform::Result<PooledConnection, WalletError> get() EXCLUDES(m_);
  platform::Result<PooledConnection, WalletError> get_task_owned() EXCLUDES(m_);
  void give_back(std::unique_ptr<DbConnection> conn) noexcept EXCLUDES(m_);
  void close_task_owned(std::unique_ptr<DbConnection> conn) noexcept EXCLUDES(m_);
  // The recycle check: "" when the connection passes, else why it fails.
  std::string recycle_check(DbConnection& conn);
  // Tests: the next recycle counter value.
  std::uint64_t recycle_counter() const { return recycle_.load(std::memory_order_relaxed); }

 private:
  platform::Result<std::unique_ptr<DbConnection>, WalletError> open_connection() EXCLUDES(m_);
  void release_permit() EXCLUDES(m_);
  // The page caches of the idle connections, which a burst of calls over many connections filled.
  void release_idle_memory() EXCLUDES(m_);

  std::filesystem::path path_;
  dravo_protocol::WalletNetwork network_;
  std::size_t max_size_;
  std::shared_ptr<PoolLock> lock_;
  std::shared_ptr<InputHolds> holds_;
  std::atomic<std::uint64_t> recycle_{0};

  mutable platform::Mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<DbConnection>> idle_ GUARDED_BY(m_);
  std::size_t permits_ GUARDED_BY(m_);
  std::size_t open_ GUARDED_BY(m_) = 0;
  std::size_t task_owned_ GUARDED_BY(m_) = 0;
  std::uint64_t next_ticket_ GUARDED_BY(m_) = 0;
  std::uint64_t serving_ GUARDED_BY(m_) = 0;
  // Last: dropped first, so no release runs over a pool being torn down.
  platform::jsonrpc::HeapReleaseStep release_step_{[this] { release_idle_memory(); }};
};

}  // namespace kirrow_core::database
