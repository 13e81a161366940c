#pragma once
// Note locks: clearing the locks a set of owners holds, the release of a spending transaction's input
// locks, and the decoding of stored receiver check times.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "platform/error_kinds.hpp"

namespace dravo_client_sqlite::wallet {

using LockOwner = std::array<std::uint8_t, 32>;

// Clears both lock columns of every row of the table locked by one of the owners, lapsed or not; the
// total number of rows changed. Changes for earlier owners stay with the caller's transaction when a
// later one fails. `table` goes into the statement as it is: callers pass only the names of the store's
// own received-output tables.
[[nodiscard]] sql::SqlResult<std::uint64_t> release_note_locks_for_owners(sql::Connection& conn,
                                                                          std::string_view table,
                                                                          std::span<const LockOwner> owners);


// The error of the receiver check-time code.
struct SchedulingError {
  enum class Kind : std::uint8_t { Time, Distribution, OutOfRange };
  Kind kind = Kind::OutOfRange;
  std::string inner;  // the inner error's text
  // "Invalid system time: ...", "Failure in sampling scheduling time: ...",
  // "Not a valid timestamp or duration: ...".
  std::string text() const;
  friend bool operator==(const SchedulingError&, const SchedulingError&) = default;
};

// Why stored seconds are no time point; `message()` is the integer conversion's text.
namespace seconds_range_error {
struct BeforeEpoch {
  static constexpr std::string_view kName = "BeforeEpoch";
  std::string message() const { return "number too small to fit in target type"; }
};
struct BeyondClock {
  static constexpr std::string_view kName = "BeyondClock";
  std::string message() const { return "number too large to fit in target type"; }
};
}  // namespace seconds_range_error

using SecondsRangeError = platform::ErrorKinds<seconds_range_error::BeforeEpoch, seconds_range_error::BeyondClock>;

// Stored whole seconds since the Unix epoch as a time point. A value before the epoch, or one beyond what
// the clock's ticks can hold (about 9.2e9 s with nanosecond ticks), is refused: a damaged row must not
// become a wrapped time. Each caller reports the refusal as its own error.
[[nodiscard]] platform::Result<std::chrono::system_clock::time_point, SecondsRangeError> system_time_from_seconds(
    std::int64_t seconds);

// Whole seconds since the Unix epoch back to a time point; out-of-range values are `OutOfRange`.
[[nodiscard]] platform::Result<std::chrono::system_clock::time_point, SchedulingError> epoch_seconds_to_time(
    std::int64_t seconds);

}  // namespace dravo_client_sqlite::wallet
