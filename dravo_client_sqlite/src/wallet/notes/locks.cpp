/*
 * Releases note locks by owner, and converts stored epoch seconds into clock times with errors
 * that scheduling can report. The two halves share no state.
 */
#include "dravo_client_sqlite/wallet/notes/locks.hpp"

#include <utility>

namespace dravo_client_sqlite::wallet {

sql::SqlResult<std::uint64_t> release_note_locks_for_owners(sql::Connection& conn, std::string_view table,
                                                            std::span<const LockOwner> owners) {
  // A table name cannot be bound as a parameter, so it becomes part of the statement; callers must
  // pass a fixed name of their own.
  const std::string text = "UPDATE " + std::string(table) +
                           " SET lock_expiry_height = NULL, lock_owner = NULL WHERE lock_owner = ?";
  // Prepared once even for no owners, so a broken table still reports.
  auto st = conn.prepare(text);
  if (!st) return platform::err(std::move(st).error());
  // Sums the rows changed over all owners. No transaction is opened here, so if a later owner
  // fails, earlier releases stand unless the caller rolls back.
  std::uint64_t total = 0;
  for (const auto& owner : owners) {
    const sql::Value v = sql::value_of(owner);
    if (auto b = st->bind_positional(std::span<const sql::Value>(&v, 1)); !b) return platform::err(std::move(b).error());
    auto n = st->execute();
    if (!n) return platform::err(std::move(n).error());
    total += *n;
  }
  return total;
}

std::string SchedulingError::text() const {
  switch (kind) {
    case Kind::Time: return "Invalid system time: " + inner;
    case Kind::Distribution: return "Failure in sampling scheduling time: " + inner;
    case Kind::OutOfRange: return "Not a valid timestamp or duration: " + inner;
  }
  // Reached only if kind holds a value outside its enumerators.
  return inner;
}

platform::Result<std::chrono::system_clock::time_point, SecondsRangeError> system_time_from_seconds(
    std::int64_t seconds) {
  using Clock = std::chrono::system_clock;
  // The clock's range in whole seconds. A clock counting int64 nanoseconds ends at 9223372036
  // seconds; checking against this first keeps the conversion below from overflowing.
  constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  if (seconds < 0) return platform::err(SecondsRangeError(seconds_range_error::BeforeEpoch{}));
  if (seconds > kMaxSeconds) return platform::err(SecondsRangeError(seconds_range_error::BeyondClock{}));
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)));
}

platform::Result<std::chrono::system_clock::time_point, SchedulingError> epoch_seconds_to_time(std::int64_t seconds) {
  auto t = system_time_from_seconds(seconds);
  if (!t) return platform::err(SchedulingError{SchedulingError::Kind::OutOfRange, t.error().message()});
  return *t;
}

}  // namespace dravo_client_sqlite::wallet
