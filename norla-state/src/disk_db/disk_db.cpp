#include "norla_state/service/finalized_state/disk_db.hpp"
#include "platform/forced_exit.hpp"
#include "platform/debug_text.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <rocksdb/convenience.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "platform/log.hpp"
#include "platform/thread_annotations.hpp"
#include "rocks.hpp"

namespace norla_state::service::finalized_state {

namespace fs = std::filesystem;

namespace {

rocksdb::Slice slice_of(ByteSpan b) { return rocksdb::Slice(reinterpret_cast<const char*>(b.data()), b.size()); }

// Byte-wise order, RocksDB's default comparator.
int compare_keys(ByteSpan a, ByteSpan b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0)
    if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool start_ok(const KeyBound& start, ByteSpan key) {
  switch (start.kind) {
    case KeyBound::Kind::Included: return compare_keys(key, start.key) >= 0;
    case KeyBound::Kind::Excluded: return compare_keys(key, start.key) > 0;
    case KeyBound::Kind::Unbounded: return true;
  }
  return true;
}

bool end_ok(const KeyBound& end, ByteSpan key) {
  switch (end.kind) {
    case KeyBound::Kind::Included: return compare_keys(key, end.key) <= 0;
    case KeyBound::Kind::Excluded: return compare_keys(key, end.key) < 0;
    case KeyBound::Kind::Unbounded: return true;
  }
  return true;
}

std::string escape_debug(std::string_view s) { return platform::debug_escaped(s); }

}  // namespace

std::string quoted_path(const fs::path& p) {
  std::string out = "\"";
  out += escape_debug(p.string());
  out += '"';
  return out;
}

// ---- errors ----

std::string StateOpenError::message() const {
  switch (kind) {
    case Kind::BrelmGenesisMismatch:
      return "Brelm genesis mismatch in the existing database; choose the directory for this chain";
    case Kind::ReadOnlyCacheDirUnreadable:
      return "cannot open read-only state: cache directory " + quoted_path(path) +
             " is missing or unreadable. Hint: a read-only state requires an existing Norla cache directory; check "
             "that the state cache_dir in the Norla config points at a running Norla node's cache directory";
    case Kind::ReadOnlyDatabaseNotFound:
      return "cannot open read-only state: no database found at " + quoted_path(path) +
             ". Hint: a read-only state requires an existing finalized database created by a running Norla node; "
             "check that the state cache_dir in the Norla config points at that node's cache directory";
    case Kind::ReadOnlyEphemeralConflict:
      return "cannot open read-only state: an ephemeral database was also requested. Hint: a read-only state "
             "follows an existing Norla node's database and must not delete it; set `ephemeral = false`, or do not "
             "request a read-only state";
    case Kind::Damaged:
      return "the state database at " + quoted_path(path) + " is damaged: " + io_error +
             ". Hint: restore the directory from a copy, or move it away to sync the chain again; the "
             "non-finalized backup is left untouched";
  }
  return {};
}

std::string DatabaseDamage::message() const {
  return StateOpenError{StateOpenError::Kind::Damaged, path, what}.message();
}

namespace {
thread_local int open_damaged_read_scopes = 0;
}  // namespace

DamagedReadScope::DamagedReadScope() { ++open_damaged_read_scopes; }
DamagedReadScope::~DamagedReadScope() { --open_damaged_read_scopes; }
bool DamagedReadScope::active() { return open_damaged_read_scopes > 0; }

std::optional<std::string> damage_report(const rocksdb::Status& s) {
  if (!s.IsCorruption() && !(s.IsIOError() && s.IsPathNotFound())) return std::nullopt;
  std::string text = s.ToString();
  // A table file that does not open as NNNNNN.sst is tried again under its legacy name NNNNNN.ldb, and
  // RocksDB reports the second failure: the file the database lacks is the .sst.
  static constexpr std::string_view kLegacyMissing = ".ldb: No such file or directory";
  for (auto at = text.find(kLegacyMissing); at != std::string::npos; at = text.find(kLegacyMissing, at + 1))
    text.replace(at, 4, ".sst");
  return text;
}

void database_failure(const rocksdb::Status& s, const fs::path& path) {
  if (auto what = damage_report(s)) {
    DatabaseDamage damage{path, std::move(*what)};
    if (DamagedReadScope::active()) throw DamagedRead{std::move(damage)};
    platform::panic(damage.message());
  }
  platform::panic(std::string(kUnexpectedDatabaseFailure) + ": " + s.ToString());
}

// ---- key ranges ----

bool KeyRange::contains(ByteSpan key) const { return start_ok(start, key) && end_ok(end, key); }

std::optional<Bytes> next_key_of_same_length(ByteSpan key) {
  Bytes out(key.begin(), key.end());
  for (std::size_t i = out.size(); i-- > 0;) {
    if (out[i] != 0xFF) {
      ++out[i];
      return out;
    }
    out[i] = 0x00;
  }
  return std::nullopt;
}

// ---- open-file limit ----

int database_file_limit_for(std::optional<std::uint64_t> raised_limit, const std::string& limit_error) {
  std::uint64_t limit;
  if (!raised_limit) {
    platform::log::info(kDiskDbTarget,
                        "unable to increase the open file limit, assuming Norla can open a minimum number of files",
                        {{"limit_error", limit_error}, {"min_limit", kMinOpenFileLimit}, {"ideal_limit", kIdealOpenFileLimit}});
    limit = kMinOpenFileLimit;
  } else {
    limit = *raised_limit;
    if (limit < kMinOpenFileLimit)
      platform::panic("open file limit too low: unable to set the number of open files to " +
                      std::to_string(kMinOpenFileLimit) +
                      ", the minimum number of files required by Norla. Current limit is " + std::to_string(limit) +
                      ". Hint: Increase the open file limit to " + std::to_string(kIdealOpenFileLimit) +
                      " before launching Norla");
    if (limit < kIdealOpenFileLimit)
      platform::log::warn(kDiskDbTarget,
                          "the maximum number of open files is below Norla's ideal limit. Hint: Increase the open file "
                          "limit to " + std::to_string(kIdealOpenFileLimit) + " before launching Norla",
                          {{"current_limit", limit}, {"min_limit", kMinOpenFileLimit}, {"ideal_limit", kIdealOpenFileLimit}});
  }
  const std::uint64_t share = (limit - kReservedFileCount) / 2;
  if (share > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return static_cast<int>((kIdealOpenFileLimit - kReservedFileCount) / 2);
  return static_cast<int>(share);
}

int database_file_limit() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return database_file_limit_for(std::nullopt, std::strerror(errno));
  const auto soft = static_cast<std::uint64_t>(rl.rlim_cur), hard = static_cast<std::uint64_t>(rl.rlim_max);
  if (soft < hard && soft < kIdealOpenFileLimit) {
    struct rlimit want = rl;
    want.rlim_cur = static_cast<rlim_t>(std::min(kIdealOpenFileLimit, hard));
    if (setrlimit(RLIMIT_NOFILE, &want) != 0) return database_file_limit_for(std::nullopt, std::strerror(errno));
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return database_file_limit_for(std::nullopt, std::strerror(errno));
  }
  return database_file_limit_for(static_cast<std::uint64_t>(rl.rlim_cur));
}

// ---- options ----

rocksdb::Options database_options() {
  rocksdb::Options o;
  o.create_if_missing = true;
  o.create_missing_column_families = true;
  rocksdb::BlockBasedTableOptions table;
  table.filter_policy.reset(rocksdb::NewRibbonFilterPolicy(9.9, -1));
  // Index and filter blocks are written in partitions, which a read takes through the block cache; each
  // table keeps only their small top level. Written whole, every open table held all of its index and
  // filter blocks outside any cache, memory that grew with the stored chain.
  table.index_type = rocksdb::BlockBasedTableOptions::kTwoLevelIndexSearch;
  table.partition_filters = true;
  o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  constexpr std::uint64_t kMemtableBudget = 134'217'728;
  o.OptimizeLevelStyleCompaction(kMemtableBudget);
  // The optimisation sizes each column family's write buffers alone, and a column family written little
  // never fills one: its memtable, and every write-ahead log file since its last flush, stayed until the
  // node stopped, so memory and the state folder grew with the chain. The budget now bounds the write
  // buffers of all column families together, and a write-ahead log past half of it flushes the column
  // families that hold its oldest file.
  o.db_write_buffer_size = kMemtableBudget;
  o.max_total_wal_size = kMemtableBudget / 2;
  // The optimisation leaves the first levels uncompressed; the files use LZ4 at every level.
  o.compression = rocksdb::kLZ4Compression;
  std::fill(o.compression_per_level.begin(), o.compression_per_level.end(), rocksdb::kLZ4Compression);
  o.max_open_files = database_file_limit();
  return o;
}

rocksdb::ColumnFamilyOptions column_family_options(const rocksdb::Options& db_options, const std::string& name) {
  rocksdb::ColumnFamilyOptions cf(db_options);
  if (name == kBalanceByTransparentAddr) cf.merge_operator = balance_merge_operator();
  return cf;
}

std::vector<std::string> list_column_families(const rocksdb::Options& options, const fs::path& path) {
  std::vector<std::string> names;
  if (!rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(options), path.string(), &names).ok()) return {};
  return names;
}

// ---- opening ----

namespace {

void ensure_cache_directory(const fs::path& cache_dir) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (!ec) return;
  if (ec == std::errc::permission_denied)
    platform::panic("Permission denied creating " + quoted_path(cache_dir) +
                    ". Hint: check if cache directory exist and has write permissions.");
  if (ec == std::errc::no_space_on_device)
    platform::panic("No space left on device creating " + quoted_path(cache_dir) + ". Hint: check if the disk is full.");
  platform::panic("Could not create cache dir " + quoted_path(cache_dir) + ": " + ec.message());
}

[[noreturn]] void open_failed(const fs::path& path, const std::string& error, bool io_error) {
  const std::string p = quoted_path(path);
  const auto has = [&](const char* s) { return error.find(s) != std::string::npos; };
  if ((has("While lock file") && (has("Resource temporarily unavailable") || has("Permission denied"))) ||
      (has("Failed to create lock file") && has("being used by another process")))
    platform::panic("Database " + p +
                    " is locked by another process. Hint: Check if another norlad process is running. Error: " + error);
  if (has("lock hold by current process"))
    platform::panic("Database " + p + " is already open in this norlad process. This is a bug in Norla. Error: " + error);
  if (io_error)
    platform::panic("I/O error opening database " + p +
                    ". Hint: Check that the state cache_dir exists, is mounted, is writable by norlad, and has free "
                    "disk space. Error: " + error);
  platform::panic("Opening database " + p + " failed. Hint: Try changing the state cache_dir in the Norla config. Error: " +
                  error);
}

// RocksDB takes a MANIFEST that ends early for one that ends where the process stopped, and opens the
// database as it was at that point: column families it created later are missing, and creating them again
// would hand the node an empty chain. A database whose version file says it is in this format (or a newer
// one) was opened by such a build before it wrote that file, so it has every column family of the code: a
// missing one, or a MANIFEST that does not read at all, means the database is damaged. Without a version
// file, or with an older format, column families may be missing for good reasons.
std::optional<std::string> missing_column_families(const rocksdb::Options& options, const fs::path& path,
                                                   const platform::SemVer& code_format_version,
                                                   std::span<const std::string_view> code_column_families) {
  const fs::path version_file = path / kVersionFileName;
  std::error_code ec;
  if (!fs::exists(version_file, ec) || ec) return std::nullopt;
  auto disk = parse_version_file(version_file, path, code_format_version.major);
  if (!disk.ok() || !*disk) return std::nullopt;  // the version's own reader reports that file
  if ((*disk)->cmp_precedence(code_format_version) == std::strong_ordering::less) return std::nullopt;
  std::vector<std::string> names;
  const rocksdb::Status s = rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(options), path.string(), &names);
  if (!s.ok())
    return "its format version file says " + (*disk)->to_string() + ", but its column families cannot be listed: " +
           s.ToString();
  std::string missing;
  std::size_t count = 0;
  for (std::string_view n : code_column_families) {
    if (std::find(names.begin(), names.end(), n) != names.end()) continue;
    if (count++ != 0) missing += ", ";
    missing += n;
  }
  if (count == 0) return std::nullopt;
  return "its format version file says " + (*disk)->to_string() + ", but " + std::to_string(count) + " of the " +
         std::to_string(code_column_families.size()) + " column families of that format are missing (" + missing +
         "): its MANIFEST no longer records them";
}

// A read-only open follows a directory another node owns, which may still be being created: no CURRENT
// file yet, or only some of the column families. That is no database to read yet, and is refused with an
// error naming the directory rather than a panic; with a version file the creation had finished, so
// missing column families mean the database is damaged.
std::optional<StateOpenError> secondary_open_refusal(const rocksdb::Status& s, const rocksdb::Options& options,
                                                     const fs::path& path,
                                                     const platform::SemVer& code_format_version,
                                                     std::span<const std::string_view> code_column_families) {
  const std::string text = s.ToString();
  std::error_code ec;
  const bool no_current = !fs::exists(path / "CURRENT", ec) && !ec;
  const bool missing_family = s.IsInvalidArgument() && text.find("Column family not found") != std::string::npos;
  if (!no_current && !missing_family) return std::nullopt;
  if (auto damage = missing_column_families(options, path, code_format_version, code_column_families))
    return StateOpenError{StateOpenError::Kind::Damaged, path, *damage};
  return StateOpenError{StateOpenError::Kind::ReadOnlyDatabaseNotFound, path, {}};
}

// RocksDB's own info log, in the file "LOG" of the database directory as RocksDB writes it (the previous
// one kept as "LOG.old.<microseconds>"). RocksDB's file logger stops the process on the line after a failed
// write when its assertions are built in, which a full disk triggers at once; this one drops the lines
// the disk has no room for.
class StateInfoLog final : public rocksdb::Logger {
 public:
  explicit StateInfoLog(const fs::path& dir) : rocksdb::Logger(rocksdb::InfoLogLevel::INFO_LEVEL) {
    const fs::path log = dir / "LOG";
    std::error_code ec;
    if (fs::exists(log, ec)) {
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
      fs::rename(log, dir / ("LOG.old." + std::to_string(micros)), ec);
    }
    file_ = std::fopen(log.c_str(), "ae");
  }
  ~StateInfoLog() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override {
    if (file_ == nullptr) return;
    char line[4096];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (n < 0) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d-%H:%M:%S", &tm);
    const platform::MutexLock hold(lock_);
    (void)std::fprintf(file_, "%s %s\n", stamp, line);
    (void)std::fflush(file_);
    std::clearerr(file_);
  }

 private:
  platform::Mutex lock_;
  std::FILE* file_ = nullptr;
};

constexpr std::string_view kDefaultColumnFamilyUsed = "Norla should not store data in the 'default' column family";

bool default_column_family_holds_data(const StateDatabase::Inner& inner) {
  auto it = inner.column_families.find("default");
  if (it == inner.column_families.end()) return false;
  std::unique_ptr<rocksdb::Iterator> iter(inner.db->NewIterator(rocksdb::ReadOptions(), it->second));
  iter->SeekToFirst();
  return iter->Valid();
}

void check_default_column_family_empty(const StateDatabase::Inner& inner) {
  if (default_column_family_holds_data(inner)) platform::panic(kDefaultColumnFamilyUsed);
}

}  // namespace

platform::Result<StateDatabase, StateOpenError> StateDatabase::open(
    const Config& config, std::string_view db_kind, const platform::SemVer& code_format_version,
    const norla_chain::parameters::Network& network, std::span<const std::string_view> code_column_families,
    bool read_only) {
  StateDatabaseMode mode;
  if (read_only) {
    if (config.ephemeral) return platform::err(StateOpenError{StateOpenError::Kind::ReadOnlyEphemeralConflict, {}, {}});
    std::error_code ec;
    fs::directory_iterator listing(config.cache_dir, ec);
    if (ec)
      return platform::err(StateOpenError{StateOpenError::Kind::ReadOnlyCacheDirUnreadable, config.cache_dir, ec.message()});
    mode = StateDatabaseMode::Secondary;
  } else if (config.ephemeral) {
    mode = StateDatabaseMode::Ephemeral;
  } else {
    ensure_cache_directory(config.cache_dir);
    mode = StateDatabaseMode::Persistent;
  }

  const std::uint64_t major = code_format_version.major;
  const fs::path path = state_db_path(config, db_kind, major, network);
  const rocksdb::Options options = database_options();

  // Names on disk first (kept even when this build does not know them), then the code's, each once.
  std::vector<std::string> names = list_column_families(options, path);
  if (mode == StateDatabaseMode::Persistent)
    if (auto damage = missing_column_families(options, path, code_format_version, code_column_families))
      return platform::err(StateOpenError{StateOpenError::Kind::Damaged, path, *damage});
  for (std::string_view n : code_column_families)
    if (std::find(names.begin(), names.end(), n) == names.end()) names.emplace_back(n);
  std::vector<rocksdb::ColumnFamilyDescriptor> descriptors;
  for (const std::string& n : names) descriptors.emplace_back(n, column_family_options(options, n));
  if (std::find(names.begin(), names.end(), rocksdb::kDefaultColumnFamilyName) == names.end())
    descriptors.emplace_back(rocksdb::kDefaultColumnFamilyName, rocksdb::ColumnFamilyOptions());

  {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
      open_failed(path, "Failed to create RocksDB directory: `Os { code: " + std::to_string(ec.value()) +
                            ", message: \"" + escape_debug(ec.message()) + "\" }`.",
                  false);
  }

  auto inner = std::make_shared<Inner>();
  inner->db_kind = std::string(db_kind);
  inner->code_format_version = code_format_version;
  inner->network = network;
  inner->mode = mode;
  inner->path = path;

  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::DBOptions db_options(options);
  if (mode != StateDatabaseMode::Secondary) db_options.info_log = std::make_shared<StateInfoLog>(path);
  rocksdb::Status s;
  if (mode == StateDatabaseMode::Secondary) {
    const fs::path secondary = create_temporary_directory("norla-secondary_" + std::string(db_kind) + "-v" +
                                                          std::to_string(major) + "-" +
                                                          norla_chain::parameters::network_unique_name(network) + "-");
    platform::log::info(kDiskDbTarget, "created secondary db directory", {{"path", secondary.string()}});
    inner->secondary_path = secondary;
    platform::files::remove_at_forced_exit(secondary);
    // Each catch-up with the primary loads the tables of the versions it applies; with more than one opening
    // thread the library starts that many threads for every catch-up, which a reader polling the node pays
    // again and again.
    rocksdb::DBOptions secondary_options(options);
    secondary_options.max_file_opening_threads = 1;
    s = rocksdb::DB::OpenAsSecondary(secondary_options, path.string(), secondary.string(), descriptors, &handles,
                                     &inner->db);
  } else {
    s = rocksdb::DB::Open(db_options, path.string(), descriptors, &handles, &inner->db);
  }
  if (!s.ok()) {
    for (auto* h : handles)
      if (inner->db != nullptr && h != nullptr) inner->db->DestroyColumnFamilyHandle(h);
    delete inner->db;
    inner->db = nullptr;
    inner->shutdown_done = true;
    if (mode == StateDatabaseMode::Secondary) {
      if (auto refused = secondary_open_refusal(s, options, path, code_format_version, code_column_families)) {
        std::error_code ec;
        fs::remove_all(*inner->secondary_path, ec);
        platform::files::keep_at_forced_exit(*inner->secondary_path);
        return platform::err(std::move(*refused));
      }
    }
    // Damaged files are the database's own, not a wrong place: restore it, as for a damaged MANIFEST.
    if (auto what = damage_report(s)) return platform::err(StateOpenError{StateOpenError::Kind::Damaged, path, *what});
    open_failed(path, s.ToString(), s.IsIOError());
  }
  if (inner->db == nullptr || handles.size() != descriptors.size() ||
      std::find(handles.begin(), handles.end(), nullptr) != handles.end()) {
    inner->shutdown_done = true;
    open_failed(path, "RocksDB returned a null database or column family handle", false);
  }
  for (std::size_t i = 0; i < descriptors.size(); ++i) inner->column_families.emplace(descriptors[i].name, handles[i]);

  platform::log::info(kDiskDbTarget, "Opened Norla state cache at " + path.string());
  if (default_column_family_holds_data(*inner)) {
    // The instance is closed without the shutdown sequence: nothing may be written after this check failed.
    inner->shutdown_done = true;
    platform::panic(kDefaultColumnFamilyUsed);
  }
  return StateDatabase(std::move(inner));
}

StateDatabase::~StateDatabase() = default;

// ---- fields ----

const std::string& StateDatabase::db_kind() const { return inner_->db_kind; }
const platform::SemVer& StateDatabase::code_format_version() const { return inner_->code_format_version; }
const norla_chain::parameters::Network& StateDatabase::network() const { return inner_->network; }
StateDatabaseMode StateDatabase::mode() const { return inner_->mode; }
const fs::path& StateDatabase::path() const { return inner_->path; }
const std::optional<fs::path>& StateDatabase::secondary_path() const { return inner_->secondary_path; }
bool StateDatabase::format_upgrades_finished() const { return inner_->format_upgrades_finished.load(); }
void StateDatabase::mark_format_upgrades_finished() const { inner_->format_upgrades_finished.store(true); }

std::optional<ColumnFamily> StateDatabase::column_family(std::string_view name) const {
  auto it = inner_->column_families.find(name);
  if (it == inner_->column_families.end()) return std::nullopt;
  return ColumnFamily{it->second};
}

std::vector<std::string> StateDatabase::column_family_names() const {
  std::vector<std::string> out;
  for (const auto& kv : inner_->column_families) out.push_back(kv.first);
  return out;
}

// ---- reads ----

bool StateDatabase::get_pinned(ColumnFamily cf, ByteSpan key, void (*on_value)(void*, ByteSpan), void* ctx) const {
  rocksdb::PinnableSlice value;
  const rocksdb::Status s = inner_->db->Get(rocksdb::ReadOptions(), cf.handle, slice_of(key), &value);
  if (s.IsNotFound()) return false;
  if (!s.ok()) database_failure(s, inner_->path);
  if (on_value != nullptr) on_value(ctx, span_of(value));
  return true;
}

struct RawRangeIterator::Impl {
  std::shared_ptr<StateDatabase::Inner> inner;  // keeps the instance open while the iterator lives
  HandleCount handle;                           // and counts as one of its handles for the shutdown
  KeyRange range;
  bool reverse = false;
  Bytes lower, upper;
  rocksdb::Slice lower_slice, upper_slice;
  std::unique_ptr<rocksdb::Iterator> it;
  bool started = false;
  bool done = false;
  bool skipping = true;
  Bytes key;
};

RawRangeIterator::RawRangeIterator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RawRangeIterator::RawRangeIterator(RawRangeIterator&&) noexcept = default;
RawRangeIterator& RawRangeIterator::operator=(RawRangeIterator&&) noexcept = default;
RawRangeIterator::~RawRangeIterator() {
  // The RocksDB iterator goes before the instance reference that keeps it valid.
  if (impl_) impl_->it.reset();
}

bool RawRangeIterator::next() {
  Impl& m = *impl_;
  if (m.done) return false;
  if (!m.started) {
    m.started = true;
    const KeyBound& from = m.reverse ? m.range.end : m.range.start;
    if (from.kind == KeyBound::Kind::Unbounded) {
      if (m.reverse)
        m.it->SeekToLast();
      else
        m.it->SeekToFirst();
    } else if (m.reverse) {
      m.it->SeekForPrev(slice_of(from.key));
    } else {
      m.it->Seek(slice_of(from.key));
    }
  } else if (m.reverse) {
    m.it->Prev();
  } else {
    m.it->Next();
  }
  while (true) {
    if (!m.it->Valid()) {
      if (!m.it->status().ok()) database_failure(m.it->status(), m.inner->path);
      m.done = true;
      return false;
    }
    const ByteSpan k = span_of(m.it->key());
    // Entries at an excluded starting bound are skipped; the first entry past the far bound ends the range.
    const bool before = m.reverse ? !end_ok(m.range.end, k) : !start_ok(m.range.start, k);
    const bool past = m.reverse ? !start_ok(m.range.start, k) : !end_ok(m.range.end, k);
    if (m.skipping && before && !past) {
      if (m.reverse)
        m.it->Prev();
      else
        m.it->Next();
      continue;
    }
    m.skipping = false;
    if (before || past) {
      m.done = true;
      return false;
    }
    m.key.assign(k.begin(), k.end());
    return true;
  }
}

ByteSpan RawRangeIterator::key() const { return impl_->key; }
ByteSpan RawRangeIterator::value() const { return span_of(impl_->it->value()); }

RawRangeIterator StateDatabase::iterate_range_raw(ColumnFamily cf, KeyRange range, bool reverse) const {
  auto m = std::make_unique<RawRangeIterator::Impl>();
  m->inner = inner_;
  m->handle = handles_;
  m->range = std::move(range);
  m->reverse = reverse;
  rocksdb::ReadOptions ro;
  if (m->range.start.kind != KeyBound::Kind::Unbounded) {
    m->lower = m->range.start.key;
    m->lower_slice = slice_of(m->lower);
    ro.iterate_lower_bound = &m->lower_slice;
  }
  std::optional<Bytes> upper;
  if (m->range.end.kind == KeyBound::Kind::Excluded)
    upper = m->range.end.key;
  else if (m->range.end.kind == KeyBound::Kind::Included)
    upper = next_key_of_same_length(m->range.end.key);
  if (upper) {
    m->upper = std::move(*upper);
    m->upper_slice = slice_of(m->upper);
    ro.iterate_upper_bound = &m->upper_slice;
  }
  m->it.reset(inner_->db->NewIterator(ro, cf.handle));
  return RawRangeIterator(std::move(m));
}

std::optional<std::pair<Bytes, Bytes>> StateDatabase::last_entry_raw(ColumnFamily cf) const {
  const auto read = [&]() -> std::optional<std::pair<Bytes, Bytes>> {
    auto it = iterate_range_raw(cf, KeyRange::all(), true);
    if (!it.next()) return std::nullopt;
    const ByteSpan k = it.key();
    const ByteSpan v = it.value();
    return std::pair<Bytes, Bytes>(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
  };
  // A secondary follows another process's writes, which this count never sees.
  if (inner_->mode == StateDatabaseMode::Secondary) return read();
  const std::uint64_t before = inner_->writes.load();
  if (before % 2 != 0) return read();
  {
    const std::lock_guard lock(inner_->last_entries_lock);
    const auto kept = inner_->last_entries.find(cf.handle);
    if (kept != inner_->last_entries.end() && kept->second.writes == before) return kept->second.entry;
  }
  auto entry = read();
  const std::lock_guard lock(inner_->last_entries_lock);
  // Kept only when no write began since the count was read: the answer is then the one at that count.
  if (inner_->writes.load() == before) inner_->last_entries[cf.handle] = Inner::LastEntry{before, entry};
  return entry;
}

// ---- batches ----

struct StateWriteBatch::Impl {
  Impl() = default;
  explicit Impl(std::size_t reserved) : batch(reserved) {}
  rocksdb::WriteBatch batch;
};

StateWriteBatch::StateWriteBatch() : impl_(std::make_unique<Impl>()) {}
StateWriteBatch::StateWriteBatch(std::size_t reserved_bytes) : impl_(std::make_unique<Impl>(reserved_bytes)) {}
StateWriteBatch::StateWriteBatch(StateWriteBatch&&) noexcept = default;
StateWriteBatch& StateWriteBatch::operator=(StateWriteBatch&&) noexcept = default;
StateWriteBatch::~StateWriteBatch() = default;

namespace {
void batch_status(const rocksdb::Status& s) {
  // Adding to an in-memory batch fails only past its size limit, which the batch does not set.
  if (!s.ok()) platform::panic("adding to a write batch does not fail: " + s.ToString());
}
}  // namespace

void StateWriteBatch::put_raw(ColumnFamily cf, ByteSpan key, ByteSpan value) {
  batch_status(impl_->batch.Put(cf.handle, slice_of(key), slice_of(value)));
}
void StateWriteBatch::delete_raw(ColumnFamily cf, ByteSpan key) {
  batch_status(impl_->batch.Delete(cf.handle, slice_of(key)));
}
void StateWriteBatch::delete_range_raw(ColumnFamily cf, ByteSpan from, ByteSpan until) {
  batch_status(impl_->batch.DeleteRange(cf.handle, slice_of(from), slice_of(until)));
}
void StateWriteBatch::merge_raw(ColumnFamily cf, ByteSpan key, ByteSpan operand) {
  batch_status(impl_->batch.Merge(cf.handle, slice_of(key), slice_of(operand)));
}
std::size_t StateWriteBatch::count() const { return static_cast<std::size_t>(impl_->batch.Count()); }
std::size_t StateWriteBatch::data_size() const { return impl_->batch.GetDataSize(); }

namespace {

// What a written batch does to each column family's last entry: a family that only got puts ends at the larger
// of its last entry before and the largest key put (the batch's last value for it); any other write (a delete,
// a range delete, a merge) leaves it to be read again. Views into the batch, which outlives the walk.
class LastEntryEffects final : public rocksdb::WriteBatch::Handler {
 public:
  struct Effect {
    bool only_puts = true;
    rocksdb::Slice key, value;  // the largest key put, with its last value
  };
  std::map<std::uint32_t, Effect> by_family;

  rocksdb::Status PutCF(std::uint32_t family, const rocksdb::Slice& key, const rocksdb::Slice& value) override {
    auto [it, first] = by_family.try_emplace(family);
    Effect& e = it->second;
    if (first || e.key.compare(key) <= 0) {
      e.key = key;
      e.value = value;
    }
    return rocksdb::Status::OK();
  }
  rocksdb::Status DeleteCF(std::uint32_t family, const rocksdb::Slice&) override { return other(family); }
  rocksdb::Status SingleDeleteCF(std::uint32_t family, const rocksdb::Slice&) override { return other(family); }
  rocksdb::Status DeleteRangeCF(std::uint32_t family, const rocksdb::Slice&, const rocksdb::Slice&) override {
    return other(family);
  }
  rocksdb::Status MergeCF(std::uint32_t family, const rocksdb::Slice&, const rocksdb::Slice&) override {
    return other(family);
  }

 private:
  rocksdb::Status other(std::uint32_t family) {
    by_family[family].only_puts = false;
    return rocksdb::Status::OK();
  }
};

}  // namespace

platform::Status<DatabaseError> StateDatabase::apply_batch(StateWriteBatch batch) const {
  const std::lock_guard lock(inner_->write_lock);
  // Around the write, so that no last entry read while it lands is kept (even when it fails half-way).
  const std::uint64_t before = inner_->writes.fetch_add(1);
  const rocksdb::Status s = inner_->db->Write(rocksdb::WriteOptions(), &batch.impl_->batch);
  const std::uint64_t after = inner_->writes.fetch_add(1) + 1;
  if (!s.ok()) {
    if (!s.IsShutdownInProgress()) inner_->write_failed = true;
    return platform::err(DatabaseError{s.ToString(), s.IsShutdownInProgress()});
  }
  carry_last_entries(batch, before, after);
  return {};
}

// A last entry kept from before a batch that only put keys into its family stays known after it: a syncing
// node reads the finalized tip after every block it writes, and each read after a write otherwise sought the
// family's end through every level again.
void StateDatabase::carry_last_entries(const StateWriteBatch& batch, std::uint64_t before, std::uint64_t after) const {
  {
    const std::lock_guard lock(inner_->last_entries_lock);
    if (std::none_of(inner_->last_entries.begin(), inner_->last_entries.end(),
                     [&](const auto& kept) { return kept.second.writes == before; }))
      return;
  }
  LastEntryEffects effects;
  if (!batch.impl_->batch.Iterate(&effects).ok()) return;
  const std::lock_guard lock(inner_->last_entries_lock);
  for (auto& [family, kept] : inner_->last_entries) {
    if (kept.writes != before) continue;
    const auto effect = effects.by_family.find(family->GetID());
    if (effect == effects.by_family.end()) {
      kept.writes = after;
      continue;
    }
    const LastEntryEffects::Effect& e = effect->second;
    if (!e.only_puts) continue;
    const auto bytes = [](const rocksdb::Slice& s) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
      return Bytes(p, p + s.size());
    };
    const ByteSpan put(reinterpret_cast<const std::uint8_t*>(e.key.data()), e.key.size());
    if (!kept.entry || compare_keys(ByteSpan(kept.entry->first), put) <= 0)
      kept.entry = std::pair<Bytes, Bytes>(bytes(e.key), bytes(e.value));
    kept.writes = after;
  }
}

platform::Status<DatabaseError> StateDatabase::sync_log() const {
  if (inner_->mode == StateDatabaseMode::Secondary) return {};
  const std::lock_guard lock(inner_->write_lock);
  if (inner_->write_failed) return platform::err(DatabaseError{"the database refused a write before", false});
  if (inner_->db == nullptr) return platform::err(DatabaseError{"the database is closed", true});
  const rocksdb::Status s = inner_->db->SyncWAL();
  if (!s.ok()) {
    if (!s.IsShutdownInProgress()) inner_->write_failed = true;
    return platform::err(DatabaseError{s.ToString(), s.IsShutdownInProgress()});
  }
  return {};
}

platform::Status<DatabaseError> StateDatabase::try_catch_up_with_primary() const {
  if (inner_->mode != StateDatabaseMode::Secondary) return {};
  const rocksdb::Status s = inner_->db->TryCatchUpWithPrimary();
  if (!s.ok()) {
    // Every caller goes on with the data it has, so the failure is logged here once.
    platform::log::warn("norla_state::service::finalized_state::norla_db", "failed to catch up to primary",
                        {{"catch_up_error", s.ToString()}});
    return platform::err(DatabaseError{s.ToString(), s.IsShutdownInProgress()});
  }
  return {};
}

// ---- views ----

std::optional<ColumnFamilyView> ColumnFamilyView::new_view(const StateDatabase& db, std::string_view name) {
  auto cf = db.column_family(name);
  if (!cf) return std::nullopt;
  return ColumnFamilyView(db, std::string(name), *cf);
}

ColumnFamilyView ColumnFamilyView::expect(const StateDatabase& db, std::string_view name) {
  auto v = new_view(db, name);
  if (!v) platform::panic(kMissingColumnFamily);
  return std::move(*v);
}

// ---- shutdown ----

void StateDatabase::shutdown(bool force) const {
  const long others = handles_.count() - 1;
  if (others > 0) {
    if (!force) return;
    platform::log::info(kDiskDbTarget,
                        std::string("forcing shutdown") +
                            (inner_->mode == StateDatabaseMode::Ephemeral ? " and removing ephemeral files" : "") +
                            " of a state database with multiple active instances",
                        {{"path", inner_->path.string()}});
  }
  inner_->shutdown_sequence(false);
}

void StateDatabase::Inner::shutdown_sequence(bool close_before_removing) {
  if (db == nullptr) return;
  shutdown_done = true;
  check_default_column_family_empty(*this);
  if (mode == StateDatabaseMode::Secondary) return;

  if (write_failed) {
    platform::log::info(kDiskDbTarget,
                        "not flushing the state database after a refused write: it opens from its log at the next start",
                        {{"path", path.string()}});
    if (mode == StateDatabaseMode::Ephemeral) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    return;
  }
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  for (const auto& kv : column_families) handles.push_back(kv.second);
  rocksdb::Status s = db->Flush(rocksdb::FlushOptions(), handles);
  if (!s.ok() && !s.IsShutdownInProgress())
    platform::log::info(kDiskDbTarget, "unexpected error flushing database SST files to disk during shutdown",
                        {{"error", s.ToString()}, {"path", path.string()}});
  s = db->FlushWAL(true);
  if (!s.ok() && !s.IsShutdownInProgress())
    platform::log::info(kDiskDbTarget, "unexpected error flushing database WAL buffer to disk during shutdown",
                        {{"error", s.ToString()}, {"path", path.string()}});

  if (mode == StateDatabaseMode::Ephemeral) {
    // The last user closes the instance first, so RocksDB writes nothing into a directory being removed.
    if (close_before_removing) close();
    platform::log::info(kDiskDbTarget, "removing temporary database files", {{"path", path.string()}});
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
      platform::log::info(kDiskDbTarget, "removing temporary database files caused an error",
                          {{"result", ec.message()}, {"path", path.string()}});
  }
}

void StateDatabase::Inner::close() {
  if (db == nullptr) return;
  if (write_failed) {
    // Closing would flush the log writer (see `write_failed`): the background work stops, which touches no
    // log, and the instance is left to the process's end.
    rocksdb::CancelAllBackgroundWork(db, true);
    column_families.clear();
    db = nullptr;
    return;
  }
  for (auto& kv : column_families) db->DestroyColumnFamilyHandle(kv.second);
  column_families.clear();
  db->Close().PermitUncheckedError();
  delete db;
  db = nullptr;
}

StateDatabase::Inner::~Inner() {
  if (!shutdown_done.load()) {
    try {
      shutdown_sequence(true);
    } catch (const platform::Panic& p) {
      // A destructor cannot panic; the broken invariant is reported and the instance still closes.
      platform::log::error(kDiskDbTarget, p.what(), {{"path", path.string()}});
    }
  }
  close();
  // A secondary's own directory holds only its info log and copies of the primary's manifest, of no use
  // to any later instance (each opens a directory of its own): it goes with the instance, once closed.
  if (mode == StateDatabaseMode::Secondary && secondary_path) {
    std::error_code ec;
    fs::remove_all(*secondary_path, ec);
    platform::files::keep_at_forced_exit(*secondary_path);
    if (ec)
      platform::log::info(kDiskDbTarget, "removing the secondary db directory caused an error",
                          {{"result", ec.message()}, {"path", secondary_path->string()}});
  }
}

}  // namespace norla_state::service::finalized_state
