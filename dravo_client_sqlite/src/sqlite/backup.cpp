/*
 * Copies the main database of one open connection into another, some pages at a time, through
 * SQLite's backup API. A caller starts a copy and steps it until Done, trying again after More,
 * Busy or Locked; each step refreshes the page counts. Destroying the object ends the backup, so
 * both connections must outlive it.
 */
#include "dravo_client_sqlite/sqlite/backup.hpp"

#include <sqlite3.h>

#include <utility>

namespace dravo_client_sqlite::sql {

namespace {
SqlError error_of(sqlite3* db, int rc) {
  std::string message = (db != nullptr && sqlite3_extended_errcode(db) == rc) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqlError::sqlite(rc & 0xff, rc, std::move(message));
}
}  // namespace

void set_busy_timeout(Connection& conn, int milliseconds) { sqlite3_busy_timeout(conn.handle(), milliseconds); }

SqlResult<OnlineBackup> OnlineBackup::start(Connection& destination, Connection& source) {
  sqlite3_backup* b = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (b == nullptr) {
    // The failure is recorded on the destination connection.
    return platform::err(error_of(destination.handle(), sqlite3_extended_errcode(destination.handle())));
  }
  return OnlineBackup(b, &destination);
}

// Emptying the source leaves a single owner to finish the handle.
OnlineBackup::OnlineBackup(OnlineBackup&& o) noexcept : b_(std::exchange(o.b_, nullptr)), dest_(o.dest_) {}

OnlineBackup::~OnlineBackup() {
  if (b_ != nullptr) sqlite3_backup_finish(b_);
}

SqlResult<OnlineBackup::Step> OnlineBackup::step(int pages) {
  const int rc = sqlite3_backup_step(b_, pages);
  // The low byte is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, so it maps to Busy.
  switch (rc & 0xff) {
    case SQLITE_OK: return Step::More;
    case SQLITE_DONE: return Step::Done;
    case SQLITE_BUSY: return Step::Busy;
    case SQLITE_LOCKED: return Step::Locked;
    default: {
      // The step's error code is its own; the connections' messages may describe something else.
      return platform::err(SqlError::sqlite(rc & 0xff, rc, sqlite3_errstr(rc)));
    }
  }
}

int OnlineBackup::page_count() const { return sqlite3_backup_pagecount(b_); }
int OnlineBackup::remaining() const { return sqlite3_backup_remaining(b_); }

}  // namespace dravo_client_sqlite::sql
