// `rarray(:values)`: an eponymous-only virtual table yielding one row per element of an array bound
// through sqlite3_bind_pointer. The array is kept alive by the binding (and by open cursors), never
// copied element by element.
#include "sqlite/rarray.hpp"

#include <sqlite3.h>

#include <new>
#include <optional>
#include <variant>

#include "platform/panic.hpp"

namespace dravo_client_sqlite::sql::detail {
namespace {

// The pointer type tag: only values bound by this layer under this tag are read back.
constexpr const char* kPointerType = "dravo_client_sqlite.rarray";

constexpr int kColumnValue = 0;
constexpr int kColumnPointer = 1;  // hidden: the array argument

using Array = std::variant<IntArray, BlobArray, TextArray>;

std::size_t array_size(const Array& a) {
  return std::visit([](const auto& arr) -> std::size_t { return arr.values ? arr.values->size() : 0; }, a);
}

struct Table {
  sqlite3_vtab base{};
};

struct Cursor {
  sqlite3_vtab_cursor base{};
  // A copy of the bound array's handle, so the rows stay valid however the binding changes.
  std::optional<Array> array;
  std::size_t pos = 0;
};

int x_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value, pointer HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* t = new (std::nothrow) Table();
  if (t == nullptr) return SQLITE_NOMEM;
  *out = &t->base;
  return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab* vt) {
  delete reinterpret_cast<Table*>(vt);
  return SQLITE_OK;
}

int x_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* c = new (std::nothrow) Cursor();
  if (c == nullptr) return SQLITE_NOMEM;
  *out = &c->base;
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* cur) {
  delete reinterpret_cast<Cursor*>(cur);
  return SQLITE_OK;
}

// The table has rows only through its argument: a plan without a usable equality on the hidden
// column is refused, so the planner always supplies the array.
int x_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  int usable = -1;
  for (int i = 0; i < info->nConstraint && usable < 0; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn == kColumnPointer && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.usable) usable = i;
  }
  if (usable < 0) return SQLITE_CONSTRAINT;
  info->aConstraintUsage[usable].argvIndex = 1;
  info->aConstraintUsage[usable].omit = 1;
  info->idxNum = 1;
  info->estimatedCost = 1.0;
  info->estimatedRows = 100;
  return SQLITE_OK;
}

int x_filter(sqlite3_vtab_cursor* cur, int idx_num, const char*, int argc, sqlite3_value** argv) {
  auto* c = reinterpret_cast<Cursor*>(cur);
  c->array.reset();
  c->pos = 0;
  if (idx_num == 1 && argc >= 1) {
    // NULL, an unbound parameter or a value bound by someone else reads as no array: no rows.
    if (auto* a = static_cast<const Array*>(sqlite3_value_pointer(argv[0], kPointerType))) c->array = *a;
  }
  return SQLITE_OK;
}

int x_next(sqlite3_vtab_cursor* cur) {
  ++reinterpret_cast<Cursor*>(cur)->pos;
  return SQLITE_OK;
}

int x_eof(sqlite3_vtab_cursor* cur) {
  auto* c = reinterpret_cast<Cursor*>(cur);
  return (!c->array || c->pos >= array_size(*c->array)) ? 1 : 0;
}

int x_column(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col) {
  auto* c = reinterpret_cast<Cursor*>(cur);
  if (col != kColumnValue || !c->array) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  const std::size_t i = c->pos;
  if (const auto* a = std::get_if<IntArray>(&*c->array)) {
    sqlite3_result_int64(ctx, (*a->values)[i]);
  } else if (const auto* b = std::get_if<BlobArray>(&*c->array)) {
    const Blob& v = (*b->values)[i];
    if (v.empty()) {
      sqlite3_result_zeroblob(ctx, 0);
    } else {
      sqlite3_result_blob64(ctx, v.data(), v.size(), SQLITE_TRANSIENT);
    }
  } else {
    const std::string& v = (*std::get<TextArray>(*c->array).values)[i];
    sqlite3_result_text64(ctx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<Cursor*>(cur)->pos) + 1;
  return SQLITE_OK;
}

sqlite3_module make_module() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous-only: no CREATE VIRTUAL TABLE
  m.xConnect = x_connect;
  m.xBestIndex = x_best_index;
  m.xDisconnect = x_disconnect;
  m.xDestroy = nullptr;
  m.xOpen = x_open;
  m.xClose = x_close;
  m.xFilter = x_filter;
  m.xNext = x_next;
  m.xEof = x_eof;
  m.xColumn = x_column;
  m.xRowid = x_rowid;
  return m;
}

const sqlite3_module kModule = make_module();

void free_array(void* p) { delete static_cast<Array*>(p); }

}  // namespace

int register_rarray(sqlite3* db) { return sqlite3_create_module_v2(db, "rarray", &kModule, nullptr, nullptr); }

int bind_array(sqlite3_stmt* stmt, int index, const Value& v) {
  Array* a = nullptr;
  if (const auto* i = std::get_if<IntArray>(&v)) {
    a = new (std::nothrow) Array(*i);
  } else if (const auto* b = std::get_if<BlobArray>(&v)) {
    a = new (std::nothrow) Array(*b);
  } else if (const auto* t = std::get_if<TextArray>(&v)) {
    a = new (std::nothrow) Array(*t);
  } else {
    platform::panic("bind_array called with a value that is not an array");
  }
  if (a == nullptr) return SQLITE_NOMEM;
  // On failure SQLite calls free_array itself.
  return sqlite3_bind_pointer(stmt, index, a, kPointerType, free_array);
}

}  // namespace dravo_client_sqlite::sql::detail
