#include "components/database/connection/pool.hpp"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "platform/native_lock.hpp"

namespace kirrow_core::database {

namespace sql = dravo_client_sqlite::sql;

// ---- pool-wide lock ----

bool PoolLock::lock_shared() {
  platform::NativeUniqueLock l(m_);
  ++readers_waiting_;
  cv_.wait(l.native(), [&]() REQUIRES(m_) { return poisoned_ || (!writer_ && writers_waiting_ == 0); });
  --readers_waiting_;
  if (poisoned_) return false;
  ++readers_;
  return true;
}

void PoolLock::unlock_shared() {
  platform::MutexLock l(m_);
  if (--readers_ == 0) cv_.notify_all();
}

bool PoolLock::lock() {
  platform::NativeUniqueLock l(m_);
  ++writers_waiting_;
  cv_.wait(l.native(), [&]() REQUIRES(m_) { return poisoned_ || (!writer_ && readers_ == 0); });
  --writers_waiting_;
  if (poisoned_) {
    cv_.notify_all();
    return false;
  }
  writer_ = true;
  return true;
}

void PoolLock::unlock(bool poison) {
  platform::MutexLock l(m_);
  writer_ = false;
  if (poison) poisoned_ = true;
  cv_.notify_all();
}

bool PoolLock::held() const {
  platform::MutexLock l(m_);
  return writer_ || readers_ > 0;
}

std::size_t PoolLock::writers_waiting() const {
  platform::MutexLock l(m_);
  return writers_waiting_;
}

std::size_t PoolLock::readers_waiting() const {
  platform::MutexLock l(m_);
  return readers_waiting_;
}

bool PoolLock::poisoned() const {
  platform::MutexLock l(m_);
  return poisoned_;
}

// ---- CPU count ----

namespace {

std::optional<std::size_t> cgroup_cpu_quota() {
  // cgroup v2: "<quota> <period>" or "max <period>".
  std::ifstream f("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  if (f >> quota >> period && quota != "max" && period > 0) {
    double q = 0;
    const auto [end, ec] = std::from_chars(quota.data(), quota.data() + quota.size(), q);
    if (ec == std::errc() && end == quota.data() + quota.size() && q > 0)
      return static_cast<std::size_t>(std::max(1.0, std::ceil(q / period)));
  }
  return std::nullopt;
}

std::size_t cpu_count_uncached() {
  if (auto q = cgroup_cpu_quota()) return *q;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace

std::size_t default_pool_size() {
  static const std::size_t cpus = cpu_count_uncached();
  return 2 * cpus;
}

// ---- pool ----

Pool::Pool(std::filesystem::path path, dravo_protocol::WalletNetwork network, std::size_t max_size)
    : path_(std::move(path)),
      network_(network),
      max_size_(max_size == 0 ? default_pool_size() : max_size),
      lock_(std::make_shared<PoolLock>()),
      holds_(std::make_shared<InputHolds>()),
      permits_(max_size_) {}

PoolStats Pool::stats() const {
  platform::MutexLock l(m_);
  return PoolStats{max_size_, open_, idle_.size(), task_owned_};
}

void Pool::release_permit() {
  platform::MutexLock l(m_);
  ++permits_;
  cv_.notify_all();
}

platform::Result<std::unique_ptr<DbConnection>, WalletError> Pool::open_connection() {
  // The store's layer opens read-write-create without URI names, with extended result codes, the
  // 5,000 ms busy time-out and `rarray` registered; a failed registration closes the connection.
  auto c = sql::Connection::open(path_.string(), sql::Connection::OpenMode::ReadWriteCreate);
  if (!c) {
    const auto& e = c.error();
    return platform::err(WalletError::with_source(
        ErrorKind::Generic, ErrorSource{ErrorSource::Type::Pool,
                                        "Error occurred while creating a new object: " + e.text(),
                                        e.extended_code, 0}));
  }
  auto db = std::make_unique<WalletDb>(std::move(*c), network_);
  return std::make_unique<DbConnection>(network_, std::make_shared<ConnectionSlot>(std::move(db)), lock_, holds_);
}

std::string Pool::recycle_check(DbConnection& conn) {
  ConnectionSlot& slot = conn.slot();
  platform::MutexLock l(slot.mutex());
  if (slot.poisoned_locked()) return "Mutex is poisoned. Connection is considered unusable.";
  const std::uint64_t n = recycle_.fetch_add(1, std::memory_order_relaxed);
  WalletDb* db = slot.db();
  if (db == nullptr) return "connection slot is empty";
  auto cached = db->conn().prepare_cached("SELECT $1");
  if (!cached) return cached.error().text();
  sql::Statement& st = **cached;
  if (auto b = st.bind(1, sql::value_of(n)); !b) return b.error().text();
  auto more = st.step();
  if (!more) return more.error().text();
  if (!*more) return "Query returned no rows";
  auto v = st.row().get<std::uint64_t>(0);
  st.reset();
  if (!v) return v.error().text();
  if (*v != n) return "Recycle count mismatch";
  return {};
}

platform::Result<PooledConnection, WalletError> Pool::get() {
  {
    // A fair counting semaphore: permits go out in arrival order.
    platform::NativeUniqueLock l(m_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(l.native(), [&]() REQUIRES(m_) { return serving_ == ticket && permits_ > 0; });
    --permits_;
    ++serving_;
    cv_.notify_all();
  }
  for (;;) {
    std::unique_ptr<DbConnection> conn;
    {
      platform::MutexLock l(m_);
      if (!idle_.empty()) {
        conn = std::move(idle_.front());
        idle_.pop_front();
      }
    }
    if (!conn) break;
    if (recycle_check(*conn).empty()) return PooledConnection(shared_from_this(), std::move(conn));
    // A failed check is not reported: the connection is discarded and its place freed.
    {
      platform::MutexLock l(m_);
      --open_;
    }
  }
  auto fresh = open_connection();
  if (!fresh) {
    release_permit();
    return platform::err(std::move(fresh).error());
  }
  {
    platform::MutexLock l(m_);
    ++open_;
  }
  return PooledConnection(shared_from_this(), std::move(*fresh));
}

platform::Result<PooledConnection, WalletError> Pool::get_task_owned() {
  // No permit: a task's connection is never one the calls wait for.
  auto fresh = open_connection();
  if (!fresh) return platform::err(std::move(fresh).error());
  {
    platform::MutexLock l(m_);
    ++task_owned_;
  }
  return PooledConnection(shared_from_this(), std::move(*fresh), true);
}

void Pool::close_task_owned(std::unique_ptr<DbConnection> conn) noexcept {
  conn.reset();
  platform::MutexLock l(m_);
  --task_owned_;
}

void Pool::release_idle_memory() {
  platform::MutexLock l(m_);
  for (const auto& conn : idle_) {
    ConnectionSlot& slot = conn->slot();
    platform::MutexLock sl(slot.mutex());
    if (WalletDb* db = slot.db()) db->conn().release_memory();
  }
}

void Pool::give_back(std::unique_ptr<DbConnection> conn) noexcept {
  // A poisoned connection never reaches the idle queue: it is closed here, outside the pool's lock,
  // and only its place comes back.
  const bool poisoned = conn->slot().poisoned();
  {
    platform::MutexLock l(m_);
    if (poisoned)
      --open_;
    else
      idle_.push_back(std::move(conn));
    ++permits_;
    cv_.notify_all();
  }
}

// ---- public handles ----

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    task_owned_ = o.task_owned_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() noexcept {
  if (pool_ && conn_) {
    if (task_owned_)
      pool_->close_task_owned(std::move(conn_));
    else
      pool_->give_back(std::move(conn_));
  }
  pool_.reset();
}

const std::filesystem::path& Database::path() const { return pool_->path(); }
const dravo_protocol::WalletNetwork& Database::network() const { return pool_->network(); }
PoolStats Database::stats() const { return pool_->stats(); }

Database build_pool(std::filesystem::path path, dravo_protocol::WalletNetwork network, std::size_t max_size) {
  return Database(std::make_shared<Pool>(std::move(path), network, max_size));
}

platform::Result<PooledConnection, WalletError> get_connection(const Database& db) { return db.pool()->get(); }

platform::Result<PooledConnection, WalletError> get_task_connection(const Database& db) {
  return db.pool()->get_task_owned();
}

}  // namespace kirrow_core::database
