#pragma once
// The `rarray` table-valued function: registration and binding of array values. Private to this layer.
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::sql::detail {

// Registers the eponymous `rarray` module on the connection; an SQLite result code.
int register_rarray(sqlite3* db);

// Binds an IntArray, BlobArray or TextArray (any other value is a broken invariant of the caller) as
// the pointer that `rarray(?)` reads; an SQLite result code. A null array pointer binds an empty array.
int bind_array(sqlite3_stmt* stmt, int index, const Value& v);

}  // namespace dravo_client_sqlite::sql::detail
