#pragma once
// SQLite's online backup between two open connections of this layer, and the connection setting the
// backup's own step loop needs.
#include <memory>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"

struct sqlite3_backup;

namespace dravo_client_sqlite::sql {

// Sets the connection's busy time-out; 0 turns the busy handler off, so a locked database is
// reported at once.
void set_busy_timeout(Connection& conn, int milliseconds);

// Copies the "main" database of `source` into `destination`; both connections must outlive it.
class OnlineBackup {
 public:
  enum class Step : std::uint8_t { Done, More, Busy, Locked };

  static SqlResult<OnlineBackup> start(Connection& destination, Connection& source);
  OnlineBackup(OnlineBackup&& o) noexcept;
  OnlineBackup& operator=(OnlineBackup&&) = delete;
  ~OnlineBackup();

  // Copies up to `pages` pages (negative: all that remain). Busy and locked sources are results, not
  // errors; any other failure is the SQLite error.
  SqlResult<Step> step(int pages);
  // As of the last step.
  int page_count() const;
  int remaining() const;

 private:
  OnlineBackup(sqlite3_backup* b, Connection* dest) : b_(b), dest_(dest) {}
  sqlite3_backup* b_;
  Connection* dest_;
};

}  // namespace dravo_client_sqlite::sql
