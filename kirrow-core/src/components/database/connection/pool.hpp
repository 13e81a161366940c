#pragma once
// The pool's internals: the pool-wide lock, the connection slot and the pool itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "components/database/input_holds.hpp"
#include "kirrow_core/database/database.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::database {

// A reader-writer lock that guards no data and orders the helpers. A waiting writer holds back new
// readers, so reads cannot starve a write. Released from exclusive use by a panicking work, it stays
// poisoned.
class PoolLock {
 public:
  // False when the lock is poisoned (the caller ends its task).
  bool lock_shared();
  void unlock_shared();
  bool lock();
  void unlock(bool poison);
  bool poisoned() const;
  // Tests: callers now waiting for the lock.
  std::size_t writers_waiting() const;
  std::size_t readers_waiting() const;
  // Tests: whether a writer or any reader holds the lock now.
  bool held() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t readers_ = 0;
  std::size_t writers_waiting_ = 0;
  std::size_t readers_waiting_ = 0;
  bool writer_ = false;
  bool poisoned_ = false;
};

// One open connection (as the store's handle, with the network) behind a mutex. The poison mark is
// set and read only with the mutex held, so whoever takes the mutex after a panicking work sees it.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::unique_ptr<WalletDb> db) : db_(std::move(db)) {}
  std::mutex& mutex() { return m_; }
  // With the mutex held.
  WalletDb* db() { return db_.get(); }
  std::unique_ptr<WalletDb> take() { return std::move(db_); }
  bool poisoned_locked() const { return poisoned_; }
  void poison_locked() { poisoned_ = true; }
  // Takes the mutex.
  bool poisoned() {
    std::lock_guard l(m_);
    return poisoned_;
  }

 private:
  std::mutex m_;
  std::unique_ptr<WalletDb> db_;
  bool poisoned_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::filesystem::path path, dravo_protocol::WalletNetwork network, std::size_t max_size);
  const std::filesystem::path& path() const { return path_; }
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  std::size_t max_size() const { return max_size_; }
  PoolStats stats() const;

  platform::Result<PooledConnection, WalletError> get();
  void give_back(std::unique_ptr<DbConnection> conn) noexcept;
  // The recycle check: "" when the connection passes, else why it fails.
  std::string recycle_check(DbConnection& conn);
  // Tests: the next recycle counter value.
  std::uint64_t recycle_counter() const { return recycle_.load(std::memory_order_relaxed); }

 private:
  platform::Result<std::unique_ptr<DbConnection>, WalletError> open_connection();
  void release_permit();

  std::filesystem::path path_;
  dravo_protocol::WalletNetwork network_;
  std::size_t max_size_;
  std::shared_ptr<PoolLock> lock_;
  std::shared_ptr<InputHolds> holds_;
  std::atomic<std::uint64_t> recycle_{0};

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<DbConnection>> idle_;
  std::size_t permits_;
  std::size_t open_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace kirrow_core::database
