// The connection, statements, typed reads and transactions over the SQLite C library.
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <limits>
#include <list>
#include <type_traits>
#include <unordered_map>

#include "platform/panic.hpp"
#include "platform/utf8.hpp"
#include "sqlite/rarray.hpp"

namespace dravo_client_sqlite::sql {
namespace {

// How long a statement waits for another connection's lock before failing with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// Idle statements kept per connection; the least recently returned is finalized first.
constexpr std::size_t kStatementCacheCapacity = 128;

// The error SQLite reports for `rc`; the connection's message when it belongs to that code.
SqlError error_from(sqlite3* db, int rc) {
  std::string message;
  // The connection holds only the message of its latest failure. If its code differs from rc, that
  // text describes another call, so the generic text for rc is used.
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    message = sqlite3_errmsg(db);
  } else {
    message = sqlite3_errstr(rc);
  }
  // An extended code carries its primary code in the low byte: 2067 (SQLITE_CONSTRAINT_UNIQUE) &
  // 0xff gives 19 (SQLITE_CONSTRAINT).
  return SqlError::sqlite(rc & 0xff, rc, std::move(message));
}

// For faults this layer finds itself; SQLite has recorded nothing on the connection, so the caller
// supplies the text.
SqlError misuse(std::string message) { return SqlError::sqlite(SQLITE_MISUSE, SQLITE_MISUSE, std::move(message)); }

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Null:
      return "Null";
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
  }
  return "Unknown";
}

// Lets prepare_single skip a second prepare for the common tail of blanks and newlines. Comments
// don't count as whitespace here. An empty text gives true.
bool only_whitespace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Prepares the first statement of `sql`; `tail` receives the rest. A text without a statement gives
// a null handle and SQLITE_OK.
int prepare_one(sqlite3* db, std::string_view sql, unsigned flags, sqlite3_stmt** out, std::string_view* tail) {
  *out = nullptr;
  // SQLite takes the length as an int, and a negative length would make it read up to a NUL that a
  // string_view need not have.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return SQLITE_TOOBIG;
  const char* end = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, out, &end);
  // SQLite reports where the first statement ended; the offset from the start turns that pointer
  // back into a view of the same text, so the tail lives only as long as `sql` does.
  if (tail != nullptr) {
    *tail = (end == nullptr) ? std::string_view{} : sql.substr(static_cast<std::size_t>(end - sql.data()));
  }
  return rc;
}

// Bridges SQLite's C callback to the Authorizer that set_authorizer passed as user data. Being
// noexcept, it ends the process if the authorizer throws, rather than unwinding through SQLite's C
// frames.
int authorizer_callback(void* user, int code, const char* a1, const char* a2, const char* db,
                        const char* trigger) noexcept {
  const auto& f = *static_cast<const Authorizer*>(user);
  // SQLite passes null for arguments an action doesn't have; they become nullopt, which stays
  // distinct from an empty name.
  auto opt = [](const char* s) -> std::optional<std::string_view> {
    if (s == nullptr) return std::nullopt;
    return std::string_view(s);
  };
  AuthorizerAction act{code, opt(a1), opt(a2), opt(db), opt(trigger)};
  switch (f(act)) {
    case AuthorizerDecision::Allow:
      return SQLITE_OK;
    case AuthorizerDecision::Ignore:
      return SQLITE_IGNORE;
    case AuthorizerDecision::Deny:
      break;
  }
  // Reached by Deny and by a value outside the enum, so an unexpected decision refuses the action.
  return SQLITE_DENY;
}

// Replaces the built-in sqlite_version() once override_sqlite_version has registered it.
// SQLITE_TRANSIENT makes SQLite copy the text, so a later override can change the string without
// touching results already returned.
void version_function(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* v = static_cast<const std::string*>(sqlite3_user_data(ctx));
  sqlite3_result_text64(ctx, v->data(), v->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Tells Row::get at compile time whether the requested type accepts NULL.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace

// ---- errors ----

SqlError SqlError::sqlite(int code, int extended_code, std::string message) {
  SqlError e;
  e.kind = Kind::Sqlite;
  e.code = code;
  e.extended_code = extended_code;
  e.message = std::move(message);
  return e;
}

SqlError SqlError::of_kind(Kind k) {
  SqlError e;
  e.kind = k;
  return e;
}

// Which fields carry meaning depends on the kind: message holds the SQLite text, the name of the
// actual column type, or the parameter name, and for a wrong parameter count value is the number
// given and column the number needed.
std::string SqlError::text() const {
  switch (kind) {
    case Kind::Sqlite:
      return message.empty() ? std::string(sqlite3_errstr(extended_code)) : message;
    case Kind::QueryReturnedNoRows:
      return "Query returned no rows";
    case Kind::InvalidColumnType:
      return "Invalid column type " + message + " at index: " + std::to_string(column) + ", name: " + column_name;
    case Kind::IntegralValueOutOfRange:
      return "Integer " + std::to_string(value) + " out of range at index " + std::to_string(column);
    case Kind::InvalidColumnIndex:
      return "Invalid column index: " + std::to_string(column);
    case Kind::InvalidParameterName:
      return "Invalid parameter name: " + message;
    case Kind::InvalidParameterCount:
      return "Wrong number of parameters passed to query. Got " + std::to_string(value) + ", needed " +
             std::to_string(column);
    case Kind::Utf8Error:
      return "Invalid UTF-8 text at index: " + std::to_string(column) + ", name: " + column_name;
  }
  return "Unknown SQL error";
}

// ---- values ----

IntArray int_array(std::vector<std::int64_t> values) {
  // The vector moves into shared, immutable storage, so binding the array to a statement shares a
  // handle instead of copying elements.
  return IntArray{std::make_shared<const std::vector<std::int64_t>>(std::move(values))};
}
BlobArray blob_array(std::vector<Blob> values) {
  return BlobArray{std::make_shared<const std::vector<Blob>>(std::move(values))};
}
TextArray text_array(std::vector<std::string> values) {
  return TextArray{std::make_shared<const std::vector<std::string>>(std::move(values))};
}

Value value_of(std::uint64_t v) {
  // SQL integers are signed 64-bit. A larger value would wrap to a negative one, so it stops the
  // program instead of being stored.
  if (v > static_cast<std::uint64_t>(INT64_MAX)) platform::panic("an unsigned value above INT64_MAX bound as an SQL integer");
  return static_cast<std::int64_t>(v);
}

// ---- rows ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string Row::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n == nullptr ? std::string() : std::string(n);
}

bool Row::column_is(int i, std::string_view name) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return std::string_view(n == nullptr ? "" : n) == name;
}

ColumnType Row::type(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Real;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

// Puts the type actually found in message, which text() prints, for example \"Invalid column type
// Null at index: 2, name: height\".
SqlError Row::wrong_type(int i) const {
  SqlError e = SqlError::of_kind(SqlError::Kind::InvalidColumnType);
  e.column = i;
  e.column_name = column_name(i);
  e.message = type_name(type(i));
  return e;
}

template <class T>
SqlResult<T> Row::get(int i) const {
  // The range check comes first because SQLite's column calls report no error of their own for a
  // bad index.
  if (i < 0 || i >= column_count()) {
    SqlError e = SqlError::of_kind(SqlError::Kind::InvalidColumnIndex);
    e.column = i;
    return platform::err(std::move(e));
  }
  // The type is read before any value, since SQLite leaves the column type undefined once a read
  // has converted the value. Each branch then accepts only matching storage types, so a NULL read
  // as a non-optional type fails, except as Value.
  const ColumnType t = type(i);
  if constexpr (is_optional<T>::value) {
    if (t == ColumnType::Null) return T{};
    // A value that isn't NULL is read by the rules of the inner type, so a wrong type or a range
    // error is still an error and never becomes an empty optional.
    auto inner = get<typename T::value_type>(i);
    if (!inner) return platform::err(std::move(inner).error());
    return T(std::move(*inner));
  } else if constexpr (std::is_same_v<T, Value>) {
    switch (t) {
      case ColumnType::Null:
        return Value(Null{});
      case ColumnType::Integer:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
      case ColumnType::Real:
        return Value(sqlite3_column_double(stmt_, i));
      case ColumnType::Text: {
        // Going through the string read applies the UTF-8 check here too, so a Value never holds
        // invalid text.
        auto s = get<std::string>(i);
        if (!s) return platform::err(std::move(s).error());
        return Value(std::move(*s));
      }
      case ColumnType::Blob: {
        auto b = get<Blob>(i);
        if (!b) return platform::err(std::move(b).error());
        return Value(std::move(*b));
      }
    }
    return platform::err(wrong_type(i));
  } else if constexpr (std::is_same_v<T, double>) {
    if (t == ColumnType::Real) return sqlite3_column_double(stmt_, i);
    // SQLite may store a whole number as an integer, so integers are accepted as well. Beyond 2^53
    // the conversion can round.
    if (t == ColumnType::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, i));
    return platform::err(wrong_type(i));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (t != ColumnType::Text) return platform::err(wrong_type(i));
    // The text call comes before the byte count, so the count refers to the UTF-8 form just
    // produced. Using the count rather than a terminator keeps embedded NULs.
    const auto* p = sqlite3_column_text(stmt_, i);
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
    std::span<const std::uint8_t> bytes(p, p == nullptr ? 0 : n);
    if (!platform::is_valid_utf8(bytes)) {
      SqlError e = SqlError::of_kind(SqlError::Kind::Utf8Error);
      e.column = i;
      e.column_name = column_name(i);
      return platform::err(std::move(e));
    }
    return std::string(bytes.begin(), bytes.end());
  } else if constexpr (std::is_same_v<T, Blob>) {
    if (t != ColumnType::Blob) return platform::err(wrong_type(i));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
    // SQLite returns a null pointer for a zero-length blob; with the type already checked, that
    // means empty and not NULL.
    if (p == nullptr) return Blob{};
    return Blob(p, p + n);
  } else if constexpr (std::is_same_v<T, BlobView>) {
    // Only a stored BLOB is read, so SQLite converts nothing and the pointer stays valid.
    if (t != ColumnType::Blob) return platform::err(wrong_type(i));
    // The view borrows SQLite's memory and ends when the statement steps, resets or is finalized;
    // copy the bytes to keep them longer.
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
    if (p == nullptr) return BlobView{};
    return BlobView(p, n);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (t != ColumnType::Integer) return platform::err(wrong_type(i));
    return sqlite3_column_int64(stmt_, i) != 0;
  } else {
    static_assert(std::is_integral_v<T>, "unsupported column read");
    if (t != ColumnType::Integer) return platform::err(wrong_type(i));
    const std::int64_t v = sqlite3_column_int64(stmt_, i);
    bool fits;
    // The two 64-bit cases stand apart from the general range test. For uint64_t, casting its
    // maximum to int64_t would give -1 and reject every non-negative value, so the sign alone
    // decides. For uint8_t the general test applies: 255 fits, while 256 and -1 give
    // IntegralValueOutOfRange.
    if constexpr (std::is_same_v<T, std::int64_t>) {
      fits = true;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      fits = v >= 0;
    } else {
      fits = v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
             v <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
    }
    if (!fits) {
      SqlError e = SqlError::of_kind(SqlError::Kind::IntegralValueOutOfRange);
      e.column = i;
      e.column_name = column_name(i);
      e.value = v;
      return platform::err(std::move(e));
    }
    return static_cast<T>(v);
  }
}

// The body of Row::get is visible only in this source file, so each readable type must be
// instantiated here, plain and optional. Reading a new type elsewhere needs a line in this list,
// or linking fails.
#define DCS_ROW_GET(T)                                 \
  template SqlResult<T> Row::get<T>(int) const;        \
  template SqlResult<std::optional<T>> Row::get<std::optional<T>>(int) const;
DCS_ROW_GET(std::int64_t)
DCS_ROW_GET(std::int32_t)
DCS_ROW_GET(std::uint32_t)
DCS_ROW_GET(std::uint64_t)
DCS_ROW_GET(std::uint16_t)
DCS_ROW_GET(std::uint8_t)
DCS_ROW_GET(bool)
DCS_ROW_GET(BlobView)
DCS_ROW_GET(double)
DCS_ROW_GET(std::string)
DCS_ROW_GET(Blob)
DCS_ROW_GET(Value)
#undef DCS_ROW_GET

// ---- statements ----

Statement& Statement::operator=(Statement&& o) noexcept {
  // The statement held so far is finalized before the new one is taken, which on self-assignment
  // would destroy the very handle being moved.
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqlError Statement::last_error() const { return error_from(db_, sqlite3_extended_errcode(db_)); }

// Parameter indexes start at 1, so 0 and anything above the statement's parameter count fail
// before SQLite is called. Text and blobs are copied by SQLite, so `v` may be destroyed as soon as
// this returns.
SqlResult<Unit> Statement::bind(int index, const Value& v) {
  if (stmt_ == nullptr) platform::panic("bind on an empty statement");
  if (index < 1 || index > sqlite3_bind_parameter_count(stmt_)) {
    SqlError e = SqlError::of_kind(SqlError::Kind::InvalidParameterCount);
    e.value = index;
    e.column = sqlite3_bind_parameter_count(stmt_);
    return platform::err(std::move(e));
  }
  int rc = SQLITE_OK;
  if (std::holds_alternative<Null>(v)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* b = std::get_if<Blob>(&v)) {
    // An empty vector's data() may be null, which SQLite would store as NULL.
    rc = b->empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                    : sqlite3_bind_blob64(stmt_, index, b->data(), b->size(), SQLITE_TRANSIENT);
  } else {
    // What remains are the array alternatives. They are bound as a pointer whose shared handle
    // SQLite frees when the binding is replaced or cleared.
    rc = detail::bind_array(stmt_, index, v);
  }
  if (rc != SQLITE_OK) return platform::err(error_from(db_, rc));
  return Unit{};
}

SqlResult<Unit> Statement::bind(std::string_view name, const Value& v) {
  if (stmt_ == nullptr) platform::panic("bind on an empty statement");
  // SQLite needs a NUL-terminated name, which a string_view doesn't promise. The name includes its
  // prefix, as in \":id\"; without it the lookup returns 0 and the bind fails.
  const std::string n(name);
  const int index = sqlite3_bind_parameter_index(stmt_, n.c_str());
  if (index == 0) {
    SqlError e = SqlError::of_kind(SqlError::Kind::InvalidParameterName);
    e.message = n;
    return platform::err(std::move(e));
  }
  return bind(index, v);
}

// Stops at the first failure, leaving earlier parameters bound. Parameters absent from the list
// aren't reported: they keep their previous binding, or read as NULL if they have none. If a name
// is repeated, the last value wins.
SqlResult<Unit> Statement::bind_named(std::span<const NamedParam> params) {
  for (const auto& p : params) {
    if (auto r = bind(p.name, p.value); !r) return r;
  }
  return Unit{};
}

SqlResult<Unit> Statement::bind_positional(std::span<const Value> params) {
  if (stmt_ == nullptr) platform::panic("bind on an empty statement");
  const int needed = sqlite3_bind_parameter_count(stmt_);
  // Unlike bind_named, the count must match exactly: two values for three parameters give \"Got 2,
  // needed 3\", and nothing is bound.
  if (params.size() != static_cast<std::size_t>(needed)) {
    SqlError e = SqlError::of_kind(SqlError::Kind::InvalidParameterCount);
    e.value = static_cast<std::int64_t>(params.size());
    e.column = needed;
    return platform::err(std::move(e));
  }
  for (int i = 0; i < needed; ++i) {
    if (auto r = bind(i + 1, params[static_cast<std::size_t>(i)]); !r) return r;
  }
  return Unit{};
}

// Returns true while a row is ready to read and false at the end. Both the end and an error reset
// the statement, which also releases the locks it held; a caller that stops early must reset or
// destroy it itself.
SqlResult<bool> Statement::step() {
  if (stmt_ == nullptr) platform::panic("step on an empty statement");
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // Ready to run again or take new bindings; the bindings themselves stay.
    sqlite3_reset(stmt_);
    return false;
  }
  // The error is built before the reset, while the connection still describes this failure.
  SqlError e = error_from(db_, rc);
  sqlite3_reset(stmt_);
  return platform::err(std::move(e));
}

// Runs the statement to its end and discards any rows, so a write with a RETURNING clause also
// completes.
SqlResult<std::size_t> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return platform::err(std::move(more).error());
    if (!*more) break;
  }
  // SQLite's change counter isn't cleared by a read, so after an UPDATE of 3 rows a SELECT would
  // report 3 without this check.
  if (sqlite3_stmt_readonly(stmt_)) return std::size_t{0};
  return static_cast<std::size_t>(sqlite3_changes64(db_));
}

// Goes further than the reset inside step(): it also clears the bindings, so bound arrays are
// released and the next user of a cached statement can't inherit old values.
void Statement::reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return stmt_ == nullptr ? 0 : sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
  const char* n = stmt_ == nullptr ? nullptr : sqlite3_column_name(stmt_, i);
  return n == nullptr ? std::string() : std::string(n);
}

std::string Statement::sql() const {
  const char* s = stmt_ == nullptr ? nullptr : sqlite3_sql(stmt_);
  return s == nullptr ? std::string() : std::string(s);
}

// ---- statement cache ----

struct Connection::Cache {
  using Entry = std::pair<std::string, Statement>;
  std::list<Entry> idle;  // most recently returned first
  std::unordered_multimap<std::string_view, std::list<Entry>::iterator> index;

  // Hands out an idle statement and removes it from the cache, so a statement in use has one
  // holder. If the same text is requested again meanwhile, a second statement is prepared; both
  // may later return, which is why the index allows duplicate keys.
  std::optional<Statement> take(std::string_view key) {
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    auto node = it->second;
    // The index key is a view into the string stored in the list node, so the index entry must go
    // before the node.
    index.erase(it);
    Statement s = std::move(node->second);
    idle.erase(node);
    return s;
  }

  void put(std::string key, Statement s) {
    // The node is stored first so the key can view its string. List nodes don't move, so that view
    // and the iterator stay valid until the node is erased.
    idle.emplace_front(std::move(key), std::move(s));
    index.emplace(std::string_view(idle.front().first), idle.begin());
    if (idle.size() <= kStatementCacheCapacity) return;
    auto last = std::prev(idle.end());
    // Several idle statements can share one text, so the entry is matched by iterator, not by key;
    // erasing by key would drop index entries of statements still in the list. With a capacity of
    // 128, the 129th idle statement causes this eviction.
    auto [b, e] = index.equal_range(std::string_view(last->first));
    for (auto it = b; it != e; ++it) {
      if (it->second == last) {
        index.erase(it);
        break;
      }
    }
    idle.erase(last);
  }
};

// Clearing the source's connection pointer keeps the moved-from object from returning a statement
// it no longer owns.
CachedStatement::CachedStatement(CachedStatement&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), key_(std::move(o.key_)), stmt_(std::move(o.stmt_)) {}

// Every exit from the caller's scope, errors included, returns the statement to the cache. The
// Connection object must therefore still exist at this point.
CachedStatement::~CachedStatement() {
  if (conn_ != nullptr && stmt_.valid()) conn_->give_back(std::move(key_), std::move(stmt_));
}

void Connection::give_back(std::string key, Statement s) {
  if (!cache_) return;  // the connection moved away; the statement is finalized here
  // Resetting before caching ends any unfinished read, so an idle statement holds no lock and no
  // bound data.
  s.reset();
  cache_->put(std::move(key), std::move(s));
}

// ---- connections ----

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

// SQLite keeps raw pointers to the authorizer and the version string. Both live on the heap behind
// unique_ptr, so moving the connection doesn't change their addresses and the callbacks keep
// working.
Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      begin_mode_(o.begin_mode_),
      cache_(std::move(o.cache_)),
      authorizer_(std::move(o.authorizer_)),
      version_override_(std::move(o.version_override_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // Idle statements are finalized before their handle closes, and the authorizer and version
    // string are replaced only afterwards, because the old handle points to them. sqlite3_close_v2
    // accepts statements still held elsewhere and defers the real close until the last is
    // finalized.
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    begin_mode_ = o.begin_mode_;
    cache_ = std::move(o.cache_);
    authorizer_ = std::move(o.authorizer_);
    version_override_ = std::move(o.version_override_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();  // statements first, then the handle
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlResult<Connection> Connection::open(const std::string& path, OpenMode mode) {
  // c_str() would cut the path at the NUL, so \"a\\0b\" would open a file named \"a\".
  if (path.find('\0') != std::string::npos) {
    return platform::err(SqlError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "database path contains a NUL byte"));
  }
  // NOMUTEX turns off SQLite's own locking of the connection, so only one thread at a time may use
  // it and its statements.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the detailed error and must be
    // closed; it is null when memory ran out, and closing null does nothing.
    SqlError e = error_from(db, db == nullptr ? rc : sqlite3_extended_errcode(db));
    sqlite3_close_v2(db);
    return platform::err(std::move(e));
  }
  // From here on calls return extended codes. error_from compares them with the extended code on
  // the connection, and would often fall back to generic texts without this.
  sqlite3_extended_result_codes(db, 1);
  // Taking ownership now means each early return below closes the handle.
  Connection c(db);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (int r = detail::register_rarray(db); r != SQLITE_OK) return platform::err(error_from(db, r));
  // Foreign key enforcement is a setting of each connection, not of the database file, so it is
  // switched on at each open.
  if (auto r = c.execute_batch("PRAGMA foreign_keys = ON;"); !r) return platform::err(std::move(r).error());
  return c;
}

SqlResult<Connection> Connection::open_in_memory() { return open(":memory:"); }

// Each statement is prepared only after the previous one has run, so a script can create a table
// and then insert into it. An error stops the batch, but earlier statements keep their effect
// unless the caller opened a transaction.
SqlResult<Unit> Connection::execute_batch(std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    sqlite3_stmt* raw = nullptr;
    std::string_view tail;
    if (int rc = prepare_one(db_, rest, 0, &raw, &tail); rc != SQLITE_OK) return platform::err(error_from(db_, rc));
    if (raw == nullptr) break;  // only whitespace or comments remain
    Statement s(raw, db_);
    if (auto r = s.execute(); !r) return platform::err(std::move(r).error());
    rest = tail;
  }
  return Unit{};
}

SqlResult<std::size_t> Connection::execute(std::string_view sql, Params params) {
  auto st = prepare_cached(sql);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = (*st)->bind_named(params); !b) return platform::err(std::move(b).error());
  return (*st)->execute();
}

SqlResult<std::size_t> Connection::execute_positional(std::string_view sql, std::initializer_list<Value> params) {
  auto st = prepare_cached(sql);
  if (!st) return platform::err(std::move(st).error());
  if (auto b = (*st)->bind_positional(params); !b) return platform::err(std::move(b).error());
  return (*st)->execute();
}

namespace {

// One statement from `sql`; an empty text or a second statement after the first is an error.
SqlResult<sqlite3_stmt*> prepare_single(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* raw = nullptr;
  std::string_view tail;
  if (int rc = prepare_one(db, sql, flags, &raw, &tail); rc != SQLITE_OK) return platform::err(error_from(db, rc));
  if (raw == nullptr) return platform::err(misuse("The statement text is empty"));
  // A tail that isn't blank is prepared as well, to tell a comment from a statement: \"SELECT 1;
  // -- done\" passes, \"SELECT 1; SELECT 2\" fails. The tail is never run.
  if (!only_whitespace(tail)) {
    sqlite3_stmt* extra = nullptr;
    const int rc = prepare_one(db, tail, 0, &extra, nullptr);
    if (rc != SQLITE_OK || extra != nullptr) {
      // The error is taken before the finalize calls, and both handles are freed; finalizing a
      // null `extra` does nothing.
      SqlError e = rc != SQLITE_OK ? error_from(db, rc) : misuse("Multiple statements provided");
      sqlite3_finalize(extra);
      sqlite3_finalize(raw);
      return platform::err(std::move(e));
    }
  }
  return raw;
}

}  // namespace

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  auto raw = prepare_single(db_, sql, 0);
  if (!raw) return platform::err(std::move(raw).error());
  return Statement(*raw, db_);
}

// The key is the exact text, so queries that differ only in spacing are cached separately. A miss
// prepares with the PERSISTENT flag, which tells SQLite the statement will be kept and reused.
SqlResult<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (cache_) {
    if (auto s = cache_->take(sql)) return CachedStatement(this, std::string(sql), std::move(*s));
  }
  auto raw = prepare_single(db_, sql, SQLITE_PREPARE_PERSISTENT);
  if (!raw) return platform::err(std::move(raw).error());
  return CachedStatement(this, std::string(sql), Statement(*raw, db_));
}

SqlResult<Transaction> Connection::transaction() { return transaction(begin_mode_); }

// DEFERRED takes no lock until the first access, while IMMEDIATE claims the write lock at once and
// so meets a competing writer here rather than midway. SQLite refuses a BEGIN inside an open
// transaction, and then no Transaction is created.
SqlResult<Transaction> Connection::transaction(BeginMode mode) {
  const char* begin = "BEGIN DEFERRED";
  if (mode == BeginMode::Immediate) begin = "BEGIN IMMEDIATE";
  if (mode == BeginMode::Exclusive) begin = "BEGIN EXCLUSIVE";
  if (auto r = execute(begin); !r) return platform::err(std::move(r).error());
  return Transaction(this);
}

void Connection::set_authorizer(Authorizer a) {
  if (!a) {
    clear_authorizer();
    return;
  }
  // Installing (or removing) an authorizer expires prepared statements, so cached ones are checked
  // again on their next run.
  auto next = std::make_unique<Authorizer>(std::move(a));
  // The new authorizer is installed before the assignment below frees the old one, so SQLite never
  // holds a pointer to a destroyed object.
  sqlite3_set_authorizer(db_, authorizer_callback, next.get());
  authorizer_ = std::move(next);
}

void Connection::clear_authorizer() {
  // SQLite lets go of the pointer before the object is freed.
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  authorizer_.reset();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::size_t Connection::changes() const { return static_cast<std::size_t>(sqlite3_changes64(db_)); }

// SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK, including a rollback it
// performs itself after some errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::release_memory() { (void)sqlite3_db_release_memory(db_); }

SqlResult<Unit> Connection::override_sqlite_version(std::string version) {
  // A repeated override changes the string in place, because the function registered earlier still
  // points to that object.
  if (!version_override_) {
    version_override_ = std::make_unique<std::string>(std::move(version));
  } else {
    *version_override_ = std::move(version);
  }
  const int rc = sqlite3_create_function_v2(db_, "sqlite_version", 0, SQLITE_UTF8, version_override_.get(),
                                            version_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return platform::err(error_from(db_, rc));
  return Unit{};
}

// ---- transactions ----

Transaction::~Transaction() {
  // Leaving scope without commit() undoes the work. The in_transaction check covers a rollback
  // SQLite already made, and a failure is dropped because a destructor can't report it.
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->execute("ROLLBACK");
}

SqlResult<Unit> Transaction::commit() {
  if (conn_ == nullptr) platform::panic("commit of a finished transaction");
  // If COMMIT fails, for instance with SQLITE_BUSY, conn_ stays set: the caller may try again, and
  // otherwise the destructor rolls back.
  if (auto r = conn_->execute("COMMIT"); !r) return platform::err(std::move(r).error());
  conn_ = nullptr;
  return Unit{};
}

SqlResult<Unit> Transaction::rollback() {
  if (conn_ == nullptr) platform::panic("rollback of a finished transaction");
  // Cleared first, so the transaction counts as finished even if ROLLBACK fails, and the
  // destructor doesn't attempt it again.
  Connection* c = std::exchange(conn_, nullptr);
  if (!c->in_transaction()) return Unit{};  // SQLite already rolled it back after an error
  if (auto r = c->execute("ROLLBACK"); !r) return platform::err(std::move(r).error());
  return Unit{};
}

}  // namespace dravo_client_sqlite::sql
