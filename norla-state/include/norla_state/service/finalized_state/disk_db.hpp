#pragma once
// The node's handle on its RocksDB state database: 29 named column families, opened read-write (persistent
// or in an ephemeral temporary directory) or read-only as a secondary instance that follows a running node.
// Every other part of the state reaches RocksDB only through this handle, its typed reads and iterators, and
// write batches that land in one atomic write.
//
// Clones are cheap and share one RocksDB instance. When the last clone (or iterator, or view) goes, the
// controlled shutdown runs: memtables and the write-ahead log are flushed, an ephemeral directory is deleted.
//
// Reads never return a database error: stored data and the database are trusted, so a RocksDB error on a read
// panics with "unexpected database failure" and bytes that do not decode panic in their decoder. Damaged
// files are the exception: inside a `DamagedReadScope` a read that meets them throws `DamagedRead`, which
// the scope's owner answers as an error; elsewhere it panics with the same text.
#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/finalized_state/disk_format.hpp"
#include "norla_state/service/handle_count.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace rocksdb {
class ColumnFamilyHandle;
}

namespace norla_state::service::finalized_state {

inline constexpr const char* kDiskDbTarget = "norla_state::service::finalized_state::disk_db";
inline constexpr const char* kUnexpectedDatabaseFailure = "unexpected database failure";
inline constexpr const char* kMissingColumnFamily = "column family was created when database was created";

// The column families this build knows, in the order they are offered to RocksDB after those on disk.
inline constexpr std::array<std::string_view, 29> STATE_COLUMN_FAMILIES_IN_CODE = {
    "hash_by_height",
    "height_by_hash",
    "block_header_by_height",
    "tx_by_loc",
    "hash_by_tx_loc",
    "tx_loc_by_hash",
    "balance_by_transparent_addr",
    "tx_loc_by_transparent_addr_loc",
    "utxo_by_out_loc",
    "utxo_loc_by_transparent_addr_loc",
    "tx_loc_by_spent_out_loc",
    "mulvec_nullifiers",
    "mulvec_anchors",
    "mulvec_note_commitment_tree",
    "velmont_nullifiers",
    "velmont_anchors",
    "velmont_note_commitment_tree",
    "velmont_note_commitment_subtree",
    "tesmara_nullifiers",
    "tesmara_anchors",
    "tesmara_note_commitment_tree",
    "tesmara_note_commitment_subtree",
    "harvenel_nullifiers",
    "harvenel_anchors",
    "harvenel_note_commitment_tree",
    "harvenel_note_commitment_subtree",
    "history_tree",
    "tip_chain_value_pool",
    "block_info",
};

inline constexpr std::string_view kBalanceByTransparentAddr = "balance_by_transparent_addr";

enum class StateDatabaseMode : std::uint8_t { Persistent = 0, Ephemeral = 1, Secondary = 2 };

// The error of opening the state; the message is the display text.
struct StateOpenError {
  enum class Kind : std::uint8_t {
    BrelmGenesisMismatch,
    ReadOnlyCacheDirUnreadable,
    ReadOnlyDatabaseNotFound,
    ReadOnlyEphemeralConflict,
    // The database directory holds a database that cannot be read as it was written: column families its
    // format version has are gone, or its finalized tip cannot be read. Nothing was written to it.
    Damaged,
  };
  Kind kind = Kind::BrelmGenesisMismatch;
  std::filesystem::path path;  // the cache directory or the database directory
  std::string io_error;        // ReadOnlyCacheDirUnreadable: the system's text; Damaged: what is wrong

  std::string message() const;
  friend bool operator==(const StateOpenError&, const StateOpenError&) = default;
};

// A database whose files RocksDB finds damaged (a checksum that does not match, a table file cut short or
// missing): the database directory and RocksDB's report, which names the file.
struct DatabaseDamage {
  std::filesystem::path path;
  std::string what;
  // "the state database at <dir> is damaged: <what>. Hint: restore the directory ...", as at the open.
  std::string message() const;
  friend bool operator==(const DatabaseDamage&, const DatabaseDamage&) = default;
};

// What a read throws inside a DamagedReadScope. Neither a panic nor a std::exception: only the scope's
// owner catches it.
struct DamagedRead {
  DatabaseDamage damage;
};

// While one is open on a thread, reads on that thread that meet damaged files throw DamagedRead instead of
// panicking: its owner answers the one request that read them, and the node goes on with the rest.
class DamagedReadScope {
 public:
  DamagedReadScope();
  ~DamagedReadScope();
  DamagedReadScope(const DamagedReadScope&) = delete;
  DamagedReadScope& operator=(const DamagedReadScope&) = delete;
  static bool active();
};

// A RocksDB error returned by a batch write.
struct DatabaseError {
  std::string message;
  bool shutdown_in_progress = false;
  friend bool operator==(const DatabaseError&, const DatabaseError&) = default;
};

// A column family of an open database; valid while any clone of that database lives.
struct ColumnFamily {
  rocksdb::ColumnFamilyHandle* handle = nullptr;
};

// One end of a key range, given in encoded form.
struct KeyBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  Bytes key;

  static KeyBound unbounded() { return {}; }
  template <IntoDisk K>
  static KeyBound included(const K& k) {
    return {Kind::Included, to_bytes(into_disk(k))};
  }
  template <IntoDisk K>
  static KeyBound excluded(const K& k) {
    return {Kind::Excluded, to_bytes(into_disk(k))};
  }

 private:
  template <class B>
  static Bytes to_bytes(const B& b) {
    return Bytes(b.begin(), b.end());
  }
};

// A range of keys; every comparison is byte-wise on the encoded keys, which is RocksDB's key order.
struct KeyRange {
  KeyBound start;
  KeyBound end;

  static KeyRange all() { return {}; }
  template <IntoDisk K>
  static KeyRange inclusive(const K& from, const K& to) {
    return {KeyBound::included(from), KeyBound::included(to)};
  }
  // from <= k < until
  template <IntoDisk K>
  static KeyRange half_open(const K& from, const K& until) {
    return {KeyBound::included(from), KeyBound::excluded(until)};
  }
  template <IntoDisk K>
  static KeyRange at_or_after(const K& from) {
    return {KeyBound::included(from), KeyBound::unbounded()};
  }
  template <IntoDisk K>
  static KeyRange at_or_before(const K& to) {
    return {KeyBound::unbounded(), KeyBound::included(to)};
  }

  // Whether an encoded key lies inside the range.
  bool contains(ByteSpan key) const;
};

// The exclusive bound just above an included upper key: the key plus one, read as a big-endian number of the
// same length. None when every byte is 0xFF (or the key is empty): no key of that length is above it.
std::optional<Bytes> next_key_of_same_length(ByteSpan key);

class StateDatabase;

// A lazy iterator over raw entries of a range; RocksDB is read as entries are pulled.
class RawRangeIterator {
 public:
  RawRangeIterator(RawRangeIterator&&) noexcept;
  RawRangeIterator& operator=(RawRangeIterator&&) noexcept;
  ~RawRangeIterator();

  // Moves to the next entry inside the range; false once the range is exhausted.
  bool next();
  ByteSpan key() const;
  ByteSpan value() const;

 private:
  friend class StateDatabase;
  struct Impl;
  explicit RawRangeIterator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Decodes the entries of a raw iterator as (K, V) pairs; decoding happens only for yielded entries.
template <FromDiskBytes K, FromDiskBytes V>
class RangeIterator {
 public:
  explicit RangeIterator(RawRangeIterator raw) : raw_(std::move(raw)) {}

  std::optional<std::pair<K, V>> next() {
    if (!raw_.next()) return std::nullopt;
    return std::pair<K, V>(from_disk_bytes<K>(raw_.key()), from_disk_bytes<V>(raw_.value()));
  }

  // Range-for support (single pass).
  struct Sentinel {};
  class Iter {
   public:
    explicit Iter(RangeIterator* it) : it_(it) { advance(); }
    const std::pair<K, V>& operator*() const { return *cur_; }
    const std::pair<K, V>* operator->() const { return &*cur_; }
    Iter& operator++() {
      advance();
      return *this;
    }
    bool operator==(Sentinel) const { return !cur_.has_value(); }

   private:
    void advance() { cur_ = it_->next(); }
    RangeIterator* it_;
    std::optional<std::pair<K, V>> cur_;
  };
  Iter begin() { return Iter(this); }
  Sentinel end() { return {}; }

 private:
  RawRangeIterator raw_;
};

// One atomic batch of puts, deletes, range deletes and merges; every entry names its column family. Dropping
// a batch without writing it discards it.
class StateWriteBatch {
 public:
  StateWriteBatch();
  // Reserves room for about this many bytes of keys and values.
  explicit StateWriteBatch(std::size_t reserved_bytes);
  StateWriteBatch(StateWriteBatch&&) noexcept;
  StateWriteBatch& operator=(StateWriteBatch&&) noexcept;
  ~StateWriteBatch();

  template <IntoDisk K, IntoDisk V>
  void put(ColumnFamily cf, const K& key, const V& value) {
    const auto k = into_disk(key);
    if constexpr (EncodesInto<V>) {
      DiskFormat<V>::encode_into(value, scratch_);
      put_raw(cf, as_span(k), as_span(scratch_));
    } else {
      const auto v = into_disk(value);
      put_raw(cf, as_span(k), as_span(v));
    }
  }
  template <IntoDisk K>
  void delete_key(ColumnFamily cf, const K& key) {
    const auto k = into_disk(key);
    delete_raw(cf, as_span(k));
  }
  // Every key k with from <= k < until.
  template <IntoDisk K>
  void delete_range(ColumnFamily cf, const K& from, const K& until) {
    const auto f = into_disk(from);
    const auto u = into_disk(until);
    delete_range_raw(cf, as_span(f), as_span(u));
  }
  // Only `balance_by_transparent_addr` has a merge operator.
  template <IntoDisk K, IntoDisk V>
  void merge(ColumnFamily cf, const K& key, const V& operand) {
    const auto k = into_disk(key);
    const auto v = into_disk(operand);
    merge_raw(cf, as_span(k), as_span(v));
  }

  void put_raw(ColumnFamily cf, ByteSpan key, ByteSpan value);
  void delete_raw(ColumnFamily cf, ByteSpan key);
  void delete_range_raw(ColumnFamily cf, ByteSpan from, ByteSpan until);
  void merge_raw(ColumnFamily cf, ByteSpan key, ByteSpan operand);

  std::size_t count() const;
  std::size_t data_size() const;

 private:
  friend class StateDatabase;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Bytes scratch_;  // reused by values that encode into a buffer
};

class StateDatabase {
 public:
  // Opens or creates the database. The two read-only refusals are returned; every other failure (cache
  // directory, RocksDB open, data in "default") panics with a hint.
  [[nodiscard]] static platform::Result<StateDatabase, StateOpenError> open(
      const Config& config, std::string_view db_kind, const platform::SemVer& code_format_version,
      const norla_chain::parameters::Network& network, std::span<const std::string_view> code_column_families,
      bool read_only);

  StateDatabase(const StateDatabase&) = default;
  StateDatabase& operator=(const StateDatabase&) = default;
  StateDatabase(StateDatabase&&) noexcept = default;
  StateDatabase& operator=(StateDatabase&&) noexcept = default;
  ~StateDatabase();

  // ---- fields ----
  const std::string& db_kind() const;
  const platform::SemVer& code_format_version() const;
  const norla_chain::parameters::Network& network() const;
  StateDatabaseMode mode() const;
  bool is_read_only() const { return mode() == StateDatabaseMode::Secondary; }
  // The primary database directory (for a secondary instance, the followed node's directory).
  const std::filesystem::path& path() const;
  // The private directory of a secondary instance.
  const std::optional<std::filesystem::path>& secondary_path() const;
  bool format_upgrades_finished() const;
  void mark_format_upgrades_finished() const;

  // ---- column families ----
  std::optional<ColumnFamily> column_family(std::string_view name) const;
  // The names open in this instance, in byte order.
  std::vector<std::string> column_family_names() const;

  // ---- typed reads ----
  template <IntoDisk K, FromDiskBytes V>
  std::optional<V> get(ColumnFamily cf, const K& key) const {
    const auto k = into_disk(key);
    std::optional<V> out;
    get_pinned(cf, as_span(k), [](void* ctx, ByteSpan v) { static_cast<std::optional<V>*>(ctx)->emplace(from_disk_bytes<V>(v)); },
               &out);
    return out;
  }
  // True also for a key stored with an empty value.
  template <IntoDisk K>
  bool contains(ColumnFamily cf, const K& key) const {
    const auto k = into_disk(key);
    return get_pinned(cf, as_span(k), nullptr, nullptr);
  }

  RawRangeIterator iterate_range_raw(ColumnFamily cf, KeyRange range, bool reverse) const;

  template <FromDiskBytes K, FromDiskBytes V>
  RangeIterator<K, V> iterate_range(ColumnFamily cf, KeyRange range, bool reverse = false) const {
    return RangeIterator<K, V>(iterate_range_raw(cf, std::move(range), reverse));
  }
  template <FromDiskBytes K, FromDiskBytes V>
  std::optional<std::pair<K, V>> first_entry(ColumnFamily cf) const {
    return iterate_range<K, V>(cf, KeyRange::all(), false).next();
  }
  template <FromDiskBytes K, FromDiskBytes V>
  std::optional<std::pair<K, V>> last_entry(ColumnFamily cf) const {
    const auto raw = last_entry_raw(cf);
    if (!raw) return std::nullopt;
    return std::pair<K, V>(from_disk_bytes<K>(as_span(raw->first)), from_disk_bytes<V>(as_span(raw->second)));
  }
  // The last entry's key and value as stored. On a database this process writes, the answer is kept until
  // the next write: a syncing node asks for the finalized tip several times a block, and each fresh answer
  // seeks a new iterator through every level.
  std::optional<std::pair<Bytes, Bytes>> last_entry_raw(ColumnFamily cf) const;
  template <FromDiskBytes K, FromDiskBytes V, IntoDisk Q>
  std::optional<std::pair<K, V>> entry_at_or_after(ColumnFamily cf, const Q& key) const {
    return iterate_range<K, V>(cf, KeyRange::at_or_after(key), false).next();
  }
  template <FromDiskBytes K, FromDiskBytes V, IntoDisk Q>
  std::optional<std::pair<K, V>> entry_at_or_before(ColumnFamily cf, const Q& key) const {
    return iterate_range<K, V>(cf, KeyRange::at_or_before(key), true).next();
  }
  template <FromDiskBytes K, FromDiskBytes V>
  std::map<K, V> collect_range_sorted(ColumnFamily cf, KeyRange range) const {
    std::map<K, V> out;
    auto it = iterate_range<K, V>(cf, std::move(range));
    while (auto kv = it.next()) out.insert_or_assign(std::move(kv->first), std::move(kv->second));
    return out;
  }
  template <FromDiskBytes K, FromDiskBytes V, class Hash = std::hash<K>>
  std::unordered_map<K, V, Hash> collect_range_hashed(ColumnFamily cf, KeyRange range) const {
    std::unordered_map<K, V, Hash> out;
    auto it = iterate_range<K, V>(cf, std::move(range));
    while (auto kv = it.next()) out.insert_or_assign(std::move(kv->first), std::move(kv->second));
    return out;
  }

  // ---- writes ----
  // One RocksDB write with default write options; nothing of a failed batch is applied.
  [[nodiscard]] platform::Status<DatabaseError> apply_batch(StateWriteBatch batch) const;
  // Makes every batch applied so far durable (syncs RocksDB's log to disk); nothing to do for a secondary.
  // Refused once a write was: RocksDB must not touch its log writer again then.
  [[nodiscard]] platform::Status<DatabaseError> sync_log() const;

  // ---- secondary instances ----
  // Replays what the primary wrote since the last catch-up (secondary mode only).
  [[nodiscard]] platform::Status<DatabaseError> try_catch_up_with_primary() const;

  // ---- metrics and shutdown ----
  void log_database_sizes() const;
  void publish_database_metrics() const;
  std::uint64_t total_disk_size() const;
  // Without force, does nothing while other clones exist; the last clone runs it when it is dropped.
  void shutdown(bool force) const;

  struct Inner;

 private:
  explicit StateDatabase(std::shared_ptr<Inner> inner) : inner_(std::move(inner)), handles_(HandleCount::first()) {}
  // Calls on_value with the pinned value when the key is present; returns presence.
  bool get_pinned(ColumnFamily cf, ByteSpan key, void (*on_value)(void*, ByteSpan), void* ctx) const;
  // Moves the last entries kept at write count `before` past a batch written between it and `after`.
  void carry_last_entries(const StateWriteBatch& batch, std::uint64_t before, std::uint64_t after) const;

  std::shared_ptr<Inner> inner_;
  // The handles of this instance (clones, views, iterators); the shutdown waits for the last one.
  HandleCount handles_;
};

// A typed handle on one column family: a clone of the database with the family's name and handle.
class ColumnFamilyView {
 public:
  // None when the family is not open; callers treat that as a broken invariant.
  static std::optional<ColumnFamilyView> new_view(const StateDatabase& db, std::string_view name);
  // Panics with "column family was created when database was created" when the family is not open.
  static ColumnFamilyView expect(const StateDatabase& db, std::string_view name);

  const std::string& name() const { return name_; }
  ColumnFamily cf() const { return cf_; }
  const StateDatabase& db() const { return db_; }

  template <IntoDisk K, FromDiskBytes V>
  std::optional<V> get(const K& key) const {
    return db_.get<K, V>(cf_, key);
  }
  template <IntoDisk K>
  bool contains(const K& key) const {
    return db_.contains(cf_, key);
  }
  template <FromDiskBytes K, FromDiskBytes V>
  RangeIterator<K, V> iterate_range(KeyRange range, bool reverse = false) const {
    return db_.iterate_range<K, V>(cf_, std::move(range), reverse);
  }
  template <FromDiskBytes K, FromDiskBytes V>
  std::optional<std::pair<K, V>> first_entry() const {
    return db_.first_entry<K, V>(cf_);
  }
  template <FromDiskBytes K, FromDiskBytes V>
  std::optional<std::pair<K, V>> last_entry() const {
    return db_.last_entry<K, V>(cf_);
  }
  template <FromDiskBytes K, FromDiskBytes V>
  std::map<K, V> collect_range_sorted(KeyRange range) const {
    return db_.collect_range_sorted<K, V>(cf_, std::move(range));
  }

 private:
  ColumnFamilyView(StateDatabase db, std::string name, ColumnFamily cf)
      : db_(std::move(db)), name_(std::move(name)), cf_(cf) {}
  StateDatabase db_;
  std::string name_;
  ColumnFamily cf_;
};

// ---- open-file limit ----
inline constexpr std::uint64_t kIdealOpenFileLimit = 16384;
inline constexpr std::uint64_t kMinOpenFileLimit = 512;
inline constexpr std::uint64_t kReservedFileCount = 48;

// RocksDB's share of a process open-file limit L: (L - 48) / 2, or 8168 when that does not fit an i32. With
// no limit (it could not be read or raised) the minimum 512 is assumed, with an info line; a limit below 512
// panics, one below 16384 logs a warning.
int database_file_limit_for(std::optional<std::uint64_t> raised_limit, const std::string& limit_error = {});
// Raises the soft RLIMIT_NOFILE towards 16384 (never above the hard limit) and returns RocksDB's share.
int database_file_limit();

// Decimal size for log lines: "0 B", "999 B", "1.5 KB", "12 MB".
std::string human_bytes(std::uint64_t size);

// A path in its quoted form: inside double quotes, with quotes, backslashes and control characters escaped.
std::string quoted_path(const std::filesystem::path& p);

}  // namespace norla_state::service::finalized_state
