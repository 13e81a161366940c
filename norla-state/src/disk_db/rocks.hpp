#pragma once
// RocksDB behind the state database handle: the shared instance, the options every column family gets, and
// the merge operator of the address balances. Only sources of this package include it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mutex>

#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include "norla_state/service/finalized_state/disk_db.hpp"

namespace norla_state::service::finalized_state {

struct StateDatabase::Inner {
  std::string db_kind;
  platform::SemVer code_format_version;
  norla_chain::parameters::Network network;
  StateDatabaseMode mode = StateDatabaseMode::Persistent;
  std::filesystem::path path;
  std::optional<std::filesystem::path> secondary_path;
  std::atomic<bool> format_upgrades_finished{false};
  std::atomic<bool> shutdown_done{false};
  // RocksDB refused a write. Its log writer may then hold the failed write's error, and RocksDB (built with
  // assertions) aborts the process on any later flush, sync or close of that writer: a file system turned
  // read-only does that. Such an instance is never flushed or closed again; what it acknowledged is in its
  // log already, and it opens as after a crash.
  std::atomic<bool> write_failed{false};
  // Held around every write and log sync, so that no sync reaches a log writer that a write just failed on.
  std::mutex write_lock;
  // Odd while a write is under way, bumped again once it is done: a last entry read at an even count that
  // still holds afterwards is the database's until the count moves (see last_entry_raw).
  std::atomic<std::uint64_t> writes{0};
  struct LastEntry {
    std::uint64_t writes = 0;
    std::optional<std::pair<Bytes, Bytes>> entry;
  };
  std::mutex last_entries_lock;
  std::map<rocksdb::ColumnFamilyHandle*, LastEntry> last_entries;

  rocksdb::DB* db = nullptr;
  std::map<std::string, rocksdb::ColumnFamilyHandle*, std::less<>> column_families;

  Inner() = default;
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;
  // The controlled shutdown when it has not run yet, then the instance is closed.
  ~Inner();

  // Steps 2 to 6 of the controlled shutdown (after the user count check).
  void shutdown_sequence(bool close_before_removing);
  void close();
};

// The database options (raises the open-file limit on every build).
rocksdb::Options database_options();
// The options of one column family: the database options, plus the merge operator on the balances.
rocksdb::ColumnFamilyOptions column_family_options(const rocksdb::Options& db_options, const std::string& name);
// The column families at a path; an error (no database yet) is an empty list.
std::vector<std::string> list_column_families(const rocksdb::Options& options, const std::filesystem::path& path);

std::shared_ptr<rocksdb::MergeOperator> balance_merge_operator();

// The bytes of a RocksDB slice, not copied.
inline ByteSpan span_of(const rocksdb::Slice& s) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Panics with "unexpected database failure" and the status; damage of the database at `path` is a
// DamagedRead inside a DamagedReadScope, else a panic with the damage's text.
[[noreturn]] void database_failure(const rocksdb::Status& s, const std::filesystem::path& path);
// RocksDB's report when the status is damage of the files, with the name of the file it means.
std::optional<std::string> damage_report(const rocksdb::Status& s);

}  // namespace norla_state::service::finalized_state
