#pragma once
// A stop signal for the statements of one connection.
#include <stop_token>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::sql {

// While it lives, every statement of `conn` that runs, or starts, ends with SQLITE_INTERRUPT once `stop`
// is requested (looked at every few thousand steps of the statement's program, and at the first step of
// every statement when it was requested before this check began); gone, it takes the check away. One at
// a time per connection.
class StatementStop {
 public:
  StatementStop(Connection& conn, std::stop_token stop);
  ~StatementStop();
  StatementStop(const StatementStop&) = delete;
  StatementStop& operator=(const StatementStop&) = delete;

 private:
  Connection& conn_;
  std::stop_token stop_;
};

}  // namespace dravo_client_sqlite::sql
