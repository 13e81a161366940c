#pragma once
// The wallet's database component: opening and checking the wallet database, the pool of its
// connections and the four helpers through which all database work runs. The store's own types stay
// behind forward declarations; callers that run work include the store's headers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dravo_protocol/network.hpp"
#include "kirrow_core/database/wallet_error.hpp"
#include "platform/result.hpp"

namespace dravo_client_sqlite {
class WalletDb;
namespace sql {
class Connection;
}
}  // namespace dravo_client_sqlite

namespace kirrow_core::database {

using dravo_client_sqlite::WalletDb;
using SqlConnection = dravo_client_sqlite::sql::Connection;

// What the build that opens a database records about itself.
struct BuildIdentity {
  std::string version;
  std::optional<std::string> git_revision;  // 40 lower-case hex digits
  std::optional<bool> clean;
  friend bool operator==(const BuildIdentity&, const BuildIdentity&) = default;
};
// Fixed when the program is configured (the revision from git; none when git was not available).
const BuildIdentity& this_build();

inline constexpr std::string_view kThisVersion = "0.1.0-beta.4";
inline constexpr std::string_view kMinimumCompatibleVersion = "0.1.0-alpha.4";
// The genesis block hash of the Brelm production chain, in display order (the one the node pins).
inline constexpr std::string_view kBrelmGenesisHash =
    "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8";

// What the opening takes from the loaded configuration.
struct DatabaseSettings {
  dravo_protocol::NetworkType network_type = dravo_protocol::NetworkType::Main;  // consensus.network
  bool brelm_pow = false;
  bool has_regtest_nuparams = false;  // consensus.regtest_nuparams not empty
  std::optional<std::filesystem::path> datadir;
  std::optional<std::string> wallet_file;  // database.wallet
  // The network parameters built from the consensus section (the pinned network when brelm_pow).
  dravo_protocol::WalletNetwork network = dravo_protocol::WalletNetwork::main();
};

// Points of the opening at which a test may stop the process.
enum class OpeningStep : std::uint8_t {
  FileCreated,
  ExtensionTablesWritten,  // inside the migration's transaction, before it commits
  KeystoreTablesWritten,
  BackupColumnWritten,
  Migrated,
  ChainPinned,  // inside the metadata transaction, before the version row
  Recorded,
};
struct OpeningOptions {
  std::function<void(OpeningStep)> at_step;  // tests only
  std::optional<BuildIdentity> build;        // tests only: another build's identity
};

class Pool;
class ConnectionSlot;
class PoolLock;
class InputHolds;

// A connection lent by the pool: the network, the mutex-guarded connection slot, and the pool-wide
// reader-writer lock and hold set of the running sends that every connection of the pool shares.
class DbConnection {
 public:
  DbConnection(dravo_protocol::WalletNetwork network, std::shared_ptr<ConnectionSlot> slot,
               std::shared_ptr<PoolLock> lock, std::shared_ptr<InputHolds> holds)
      : network_(network), slot_(std::move(slot)), lock_(std::move(lock)), holds_(std::move(holds)) {}
  const dravo_protocol::WalletNetwork& network() const { return network_; }
  ConnectionSlot& slot() const { return *slot_; }
  PoolLock& lock() const { return *lock_; }
  InputHolds& holds() const { return *holds_; }
  const std::shared_ptr<ConnectionSlot>& slot_ptr() const { return slot_; }

 private:
  dravo_protocol::WalletNetwork network_;
  std::shared_ptr<ConnectionSlot> slot_;
  std::shared_ptr<PoolLock> lock_;
  std::shared_ptr<InputHolds> holds_;
};

// The pool guard: gives the connection back to the back of the pool's idle queue when released, or
// closes it when it is a task's own (`get_task_connection`).
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<DbConnection> conn, bool task_owned = false)
      : pool_(std::move(pool)), conn_(std::move(conn)), task_owned_(task_owned) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  ~PooledConnection();
  DbConnection& operator*() const { return *conn_; }
  DbConnection* operator->() const { return conn_.get(); }

 private:
  void release() noexcept;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<DbConnection> conn_;
  bool task_owned_ = false;
};

struct PoolStats {
  std::size_t max_size = 0;
  std::size_t open = 0;  // connections in existence that the pool lends
  std::size_t idle = 0;
  std::size_t task_owned = 0;  // connections of the long-running tasks, beside the lent ones
};

// The component: a shared handle over the pool, with the database path and the network.
class Database {
 public:
  explicit Database(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  const std::filesystem::path& path() const;
  const dravo_protocol::WalletNetwork& network() const;
  PoolStats stats() const;
  const std::shared_ptr<Pool>& pool() const { return pool_; }

 private:
  std::shared_ptr<Pool> pool_;
};

// Builds an empty pool over the file (no connection is opened); `max_size` 0 takes twice the CPU count.
Database build_pool(std::filesystem::path path, dravo_protocol::WalletNetwork network, std::size_t max_size = 0);
// Lends a connection: an idle one that passes the recycle check, or a newly opened one. Waits, in
// arrival order, while all connections are lent.
platform::Result<PooledConnection, WalletError> get_connection(const Database& db);
// A connection of its own for a task that keeps it as long as it runs (the sync tasks, the batch
// decryptor): opened beside the connections the pool lends, so that what the tasks keep never narrows
// what the calls can borrow; closed when dropped.
platform::Result<PooledConnection, WalletError> get_task_connection(const Database& db);
// Twice the process's CPU count (control-group quota, affinity mask, online processors), at least 2.
std::size_t default_pool_size();

platform::Result<Database, WalletError> open_wallet_database(const DatabaseSettings& settings,
                                                             const OpeningOptions& options = {});

// The check of an existing database before anything is written; also what `start` runs.
platform::Result<platform::Unit, WalletError> check_wallet_database(SqlConnection& conn,
                                                                    const DatabaseSettings& settings,
                                                                    const std::filesystem::path& db_path);

enum class LockUse : std::uint8_t { Shared, Exclusive };

namespace detail {
// A non-owning callable reference, so the helpers' locking lives in one compiled place.
template <class Arg>
class WorkRef {
 public:
  template <class F>
  WorkRef(F& f) : obj_(&f), call_([](void* o, Arg a) { (*static_cast<F*>(o))(a); }) {}  // NOLINT
  void operator()(Arg a) const { call_(obj_, a); }

 private:
  void* obj_;
  void (*call_)(void*, Arg);
};
void run_on_wallet(DbConnection& conn, LockUse use, WorkRef<WalletDb&> work);
void run_on_connection(DbConnection& conn, LockUse use, WorkRef<SqlConnection&> work);

template <class Arg, class F, class Run>
auto run_work(DbConnection& conn, LockUse use, F&& f, Run run) -> std::invoke_result_t<F&, Arg> {
  using R = std::invoke_result_t<F&, Arg>;
  if constexpr (std::is_void_v<R>) {
    auto w = [&](Arg a) { f(a); };
    run(conn, use, WorkRef<Arg>(w));
  } else {
    std::optional<R> out;
    auto w = [&](Arg a) { out.emplace(f(a)); };
    run(conn, use, WorkRef<Arg>(w));
    return std::move(*out);
  }
}
}  // namespace detail

// The four helpers: the pool-wide lock (shared for reads, exclusive for writes), then the connection's
// mutex, then the work on the calling thread; the work's result comes back unchanged. A work must not
// call a helper again. A work that ends by a panic poisons the connection's mutex and, when it held
// the pool-wide lock exclusively, that lock too; a poisoned lock or mutex ends every later caller
// with a panic.
template <class F>
auto with_wallet_read(DbConnection& conn, F&& f) {
  return detail::run_work<WalletDb&>(conn, LockUse::Shared, f, detail::run_on_wallet);
}
template <class F>
auto with_wallet_write(DbConnection& conn, F&& f) {
  return detail::run_work<WalletDb&>(conn, LockUse::Exclusive, f, detail::run_on_wallet);
}
template <class F>
auto with_connection_read(DbConnection& conn, F&& f) {
  return detail::run_work<SqlConnection&>(conn, LockUse::Shared, f, detail::run_on_connection);
}
template <class F>
auto with_connection_write(DbConnection& conn, F&& f) {
  return detail::run_work<SqlConnection&>(conn, LockUse::Exclusive, f, detail::run_on_connection);
}

}  // namespace kirrow_core::database
