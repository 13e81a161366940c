#pragma once
// The store's own thin layer over the SQLite C library. Only this layer's sources include sqlite3.h;
// everything above it sees these types and opaque handles.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace dravo_client_sqlite::sql {

using platform::Unit;
using Blob = std::vector<std::uint8_t>;
// A BLOB read in place: valid until the statement steps, resets or is finalized.
using BlobView = std::span<const std::uint8_t>;

// A failure reported by SQLite, or by this layer when a read does not fit the requested type.
struct SqlError {
  enum class Kind : std::uint8_t {
    Sqlite,                   // SQLite's own result code and message
    QueryReturnedNoRows,      // a one-row query found none
    InvalidColumnType,        // the stored value's type is not the requested one
    IntegralValueOutOfRange,  // an integer that does not fit the requested integer type
    InvalidColumnIndex,       // a column index past the row's width
    InvalidParameterName,     // a named parameter that the statement does not have
    InvalidParameterCount,    // positional parameters that do not match the statement's
    Utf8Error,                // a TEXT value that is not valid UTF-8
  };
  Kind kind = Kind::Sqlite;
  int code = 0;           // primary result code (Sqlite kind)
  int extended_code = 0;  // extended result code (Sqlite kind)
  std::string message;    // SQLite's message, the parameter name, or the stored type (InvalidColumnType)
  int column = -1;        // the column at fault (typed-read kinds); parameters needed (InvalidParameterCount)
  std::string column_name;
  std::int64_t value = 0;  // the integer that did not fit; parameters given (InvalidParameterCount)

  static SqlError sqlite(int code, int extended_code, std::string message);
  static SqlError of_kind(Kind k);
  // The display text: the library's own text for each kind (recorded in the package's decisions).
  std::string text() const;
  friend bool operator==(const SqlError&, const SqlError&) = default;
};

template <class T>
using SqlResult = platform::Result<T, SqlError>;

struct Null {
  friend bool operator==(Null, Null) { return true; }
};
// Arrays bound to `rarray(:name)`: the table-valued function yields one row per element, column `value`.
struct IntArray {
  std::shared_ptr<const std::vector<std::int64_t>> values;
};
struct BlobArray {
  std::shared_ptr<const std::vector<Blob>> values;
};
struct TextArray {
  std::shared_ptr<const std::vector<std::string>> values;
};
IntArray int_array(std::vector<std::int64_t> values);
BlobArray blob_array(std::vector<Blob> values);
TextArray text_array(std::vector<std::string> values);

// A value to bind. Unsigned integers above INT64_MAX do not fit SQLite's integer and are refused by
// `value_of`; callers store such values as blobs.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob, IntArray, BlobArray, TextArray>;

// Conversions for binding: integers, bool (0/1), text, bytes, optional (empty is NULL).
inline Value value_of(Null) { return Null{}; }
inline Value value_of(std::nullopt_t) { return Null{}; }
inline Value value_of(bool b) { return std::int64_t{b ? 1 : 0}; }
inline Value value_of(std::int64_t v) { return v; }
inline Value value_of(std::int32_t v) { return std::int64_t{v}; }
inline Value value_of(std::uint32_t v) { return std::int64_t{v}; }
inline Value value_of(std::uint16_t v) { return std::int64_t{v}; }
inline Value value_of(std::uint8_t v) { return std::int64_t{v}; }
// A u64 above INT64_MAX is a broken invariant of the caller (amounts and heights never reach it).
Value value_of(std::uint64_t v);
inline Value value_of(double v) { return v; }
inline Value value_of(std::string v) { return v; }
inline Value value_of(std::string_view v) { return std::string(v); }
inline Value value_of(const char* v) { return std::string(v); }
inline Value value_of(Blob v) { return v; }
inline Value value_of(std::span<const std::uint8_t> v) { return Blob(v.begin(), v.end()); }
template <std::size_t N>
Value value_of(const std::array<std::uint8_t, N>& v) {
  return Blob(v.begin(), v.end());
}
inline Value value_of(IntArray v) { return v; }
inline Value value_of(BlobArray v) { return v; }
inline Value value_of(TextArray v) { return v; }
inline Value value_of(Value v) { return v; }
template <class T>
Value value_of(const std::optional<T>& v) {
  return v ? value_of(*v) : Value(Null{});
}

// One named parameter; the name carries its prefix (":account_id").
struct NamedParam {
  std::string_view name;
  Value value;
  template <class T>
  NamedParam(std::string_view n, T&& v) : name(n), value(value_of(std::forward<T>(v))) {}
};
using Params = std::initializer_list<NamedParam>;

enum class ColumnType : std::uint8_t { Null, Integer, Real, Text, Blob };

// The current row of a stepping statement; valid until the statement steps again or is reset.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int column_count() const;
  std::string column_name(int i) const;
  // Whether column i is called `name`, without copying the name (rows are read by column name often).
  bool column_is(int i, std::string_view name) const;
  ColumnType type(int i) const;
  bool is_null(int i) const { return type(i) == ColumnType::Null; }

  // Typed reads: InvalidColumnType when the stored type differs (NULL included, unless T is an
  // optional), IntegralValueOutOfRange when an integer does not fit T. Supported T: std::int64_t,
  // std::int32_t, std::uint32_t, std::uint64_t (non-negative), std::uint16_t, std::uint8_t, bool
  // (integer 0 or 1 ... any non-zero is true, as SQLite reads it), double (integer or real), std::string
  // (TEXT, UTF-8 checked), Blob (BLOB), BlobView (BLOB, not copied), Value (whatever is stored), and
  // std::optional of each.
  template <class T>
  SqlResult<T> get(int i) const;

  // A BLOB of exactly N bytes; another length is InvalidColumnType.
  template <std::size_t N>
  SqlResult<std::array<std::uint8_t, N>> get_array(int i) const {
    auto b = get<Blob>(i);
    if (!b) return platform::err(std::move(b).error());
    if (b->size() != N) return platform::err(wrong_type(i));
    std::array<std::uint8_t, N> out{};
    std::copy(b->begin(), b->end(), out.begin());
    return out;
  }

 private:
  SqlError wrong_type(int i) const;
  sqlite3_stmt* stmt_;
};

class Connection;

// A prepared statement. Binding replaces earlier bindings of the same parameter; `reset` clears all.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_) {}
  Statement& operator=(Statement&& o) noexcept;
  ~Statement();

  SqlResult<Unit> bind(int index, const Value& v);  // 1-based
  SqlResult<Unit> bind(std::string_view name, const Value& v);
  SqlResult<Unit> bind_named(std::span<const NamedParam> params);
  SqlResult<Unit> bind_named(Params params) { return bind_named(std::span(params.begin(), params.size())); }
  // Binds ?1.. in order; the count must match the statement's parameter count.
  SqlResult<Unit> bind_positional(std::span<const Value> params);
  SqlResult<Unit> bind_positional(std::initializer_list<Value> params) {
    return bind_positional(std::span(params.begin(), params.size()));
  }

  // True when a row is ready (read it with `row()`), false when the statement is done. At the end, or
  // on failure, the statement is reset with its bindings kept, ready to be rebound or run again.
  SqlResult<bool> step();
  Row row() const { return Row(stmt_); }
  // Steps to the end, ignoring rows; the number of rows changed.
  SqlResult<std::size_t> execute();
  // Resets for another run and clears the bindings.
  void reset();
  int column_count() const;
  std::string column_name(int i) const;
  std::string sql() const;
  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  SqlError last_error() const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A statement from the connection's cache (keyed by its text); it goes back to the cache, reset, when
// this handle is released.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& o) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  Statement* operator->() { return &stmt_; }
  Statement& operator*() { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Connection* c, std::string key, Statement s) : conn_(c), key_(std::move(key)), stmt_(std::move(s)) {}
  Connection* conn_;
  std::string key_;
  Statement stmt_;
};

enum class BeginMode : std::uint8_t { Deferred, Immediate, Exclusive };

// An authorizer callback's view of one action (SQLite's action code and its up to four texts).
struct AuthorizerAction {
  int code = 0;
  std::optional<std::string_view> arg1;  // for INSERT/UPDATE/DELETE: the table name
  std::optional<std::string_view> arg2;
  std::optional<std::string_view> database;
  std::optional<std::string_view> trigger_or_view;
};
enum class AuthorizerDecision : std::uint8_t { Allow, Deny, Ignore };
using Authorizer = std::function<AuthorizerDecision(const AuthorizerAction&)>;

// SQLite's authorizer action codes used by the store.
namespace action {
inline constexpr int kCreateTable = 2;
inline constexpr int kDelete = 9;
inline constexpr int kDropTable = 11;
inline constexpr int kInsert = 18;
inline constexpr int kPragma = 19;
inline constexpr int kRead = 20;
inline constexpr int kSelect = 21;
inline constexpr int kTransaction = 22;
inline constexpr int kUpdate = 23;
inline constexpr int kFunction = 31;
inline constexpr int kSavepoint = 32;
inline constexpr int kRecursive = 33;
}  // namespace action

class Transaction;

// One open database connection, with foreign-key enforcement on and `rarray` registered. Not shared
// between threads; the database component hands it to one caller at a time.
class Connection {
 public:
  enum class OpenMode : std::uint8_t { ReadWriteCreate, ReadWrite, ReadOnly };
  static SqlResult<Connection> open(const std::string& path, OpenMode mode = OpenMode::ReadWriteCreate);
  static SqlResult<Connection> open_in_memory();
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  // Runs every statement of the text; no parameters.
  SqlResult<Unit> execute_batch(std::string_view sql);
  // One statement with named parameters; the number of rows changed.
  SqlResult<std::size_t> execute(std::string_view sql, Params params = {});
  SqlResult<std::size_t> execute_positional(std::string_view sql, std::initializer_list<Value> params);
  SqlResult<Statement> prepare(std::string_view sql);
  SqlResult<CachedStatement> prepare_cached(std::string_view sql);

  // Calls f(const Row&) -> SqlResult<Unit> for each row; the first error ends the walk.
  template <class F>
  SqlResult<Unit> query_each(std::string_view sql, Params params, F&& f);
  // Exactly the first row through f(const Row&) -> SqlResult<T>; QueryReturnedNoRows when there is none.
  template <class T, class F>
  SqlResult<T> query_row(std::string_view sql, Params params, F&& f);
  // The first row, or nothing when there is none.
  template <class T, class F>
  SqlResult<std::optional<T>> query_optional(std::string_view sql, Params params, F&& f);
  // The single column of the first row as T; QueryReturnedNoRows when there is none.
  template <class T>
  SqlResult<T> query_value(std::string_view sql, Params params = {}) {
    return query_row<T>(sql, params, [](const Row& r) { return r.get<T>(0); });
  }

  // Begins a transaction in the given mode, or the connection's default mode.
  SqlResult<Transaction> transaction();
  SqlResult<Transaction> transaction(BeginMode mode);
  void set_default_begin_mode(BeginMode mode) { begin_mode_ = mode; }
  BeginMode default_begin_mode() const { return begin_mode_; }

  void set_authorizer(Authorizer a);
  void clear_authorizer();

  std::int64_t last_insert_rowid() const;
  std::size_t changes() const;
  bool in_transaction() const;
  // Frees what the page cache holds and no statement is using; the pages are read again when needed.
  void release_memory();
  // Tests only: replaces the text returned by `sqlite_version()` on this connection.
  SqlResult<Unit> override_sqlite_version(std::string version);

  // The raw handle, for this layer's own sources.
  sqlite3* handle() const { return db_; }

 private:
  friend class CachedStatement;
  explicit Connection(sqlite3* db);
  void give_back(std::string key, Statement s);
  sqlite3* db_ = nullptr;
  BeginMode begin_mode_ = BeginMode::Deferred;
  struct Cache;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<Authorizer> authorizer_;
  std::unique_ptr<std::string> version_override_;
};

// An open transaction. Released without `commit`, it rolls back. Store code reads and writes through
// `conn()`.
class Transaction {
 public:
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Connection& conn() { return *conn_; }
  SqlResult<Unit> commit();
  SqlResult<Unit> rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_;
};

template <class F>
SqlResult<Unit> Connection::query_each(std::string_view sql, Params params, F&& f) {
  auto st = prepare_cached(sql);
  if (!st) return platform::err(std::move(st).error());
  auto& s = **st;
  if (auto b = s.bind_named(params); !b) return b;
  for (;;) {
    auto more = s.step();
    if (!more) return platform::err(std::move(more).error());
    if (!*more) return Unit{};
    SqlResult<Unit> r = f(s.row());
    if (!r) return r;
  }
}

template <class T, class F>
SqlResult<T> Connection::query_row(std::string_view sql, Params params, F&& f) {
  auto r = query_optional<T>(sql, params, std::forward<F>(f));
  if (!r) return platform::err(std::move(r).error());
  if (!*r) return platform::err(SqlError::of_kind(SqlError::Kind::QueryReturnedNoRows));
  return std::move(**r);
}

template <class T, class F>
SqlResult<std::optional<T>> Connection::query_optional(std::string_view sql, Params params, F&& f) {
  auto st = prepare_cached(sql);
  if (!st) return platform::err(std::move(st).error());
  auto& s = **st;
  if (auto b = s.bind_named(params); !b) return platform::err(std::move(b).error());
  auto more = s.step();
  if (!more) return platform::err(std::move(more).error());
  if (!*more) return std::optional<T>{};
  SqlResult<T> v = f(s.row());
  if (!v) return platform::err(std::move(v).error());
  return std::optional<T>(std::move(*v));
}

}  // namespace dravo_client_sqlite::sql
