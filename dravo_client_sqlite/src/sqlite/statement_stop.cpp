#include "dravo_client_sqlite/sqlite/statement_stop.hpp"

#include <sqlite3.h>

namespace dravo_client_sqlite::sql {

namespace {

// Steps of a statement's program between two looks at the token: a few microseconds of work.
constexpr int kStopCheckSteps = 4096;

int stop_requested(void* token) noexcept { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; }

}  // namespace

StatementStop::StatementStop(Connection& conn, std::stop_token stop) : conn_(conn), stop_(std::move(stop)) {
  // Already requested: even a statement too short to reach the first look ends at its first step.
  sqlite3_progress_handler(conn_.handle(), stop_.stop_requested() ? 1 : kStopCheckSteps, stop_requested, &stop_);
}

StatementStop::~StatementStop() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }

}  // namespace dravo_client_sqlite::sql
