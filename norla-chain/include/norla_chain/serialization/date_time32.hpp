#pragma once
// DateTime32: a timestamp kept as 32-bit seconds since the epoch, written back exactly as read; and the
// node's calendar date-time (UTC, nanoseconds).
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "norla_chain/serialization/io.hpp"

namespace norla_chain {

// UTC date-time with nanoseconds, as the node keeps times (range about 1677 to 2262).
using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The date-time's debug form: "2106-02-07T06:28:15Z", with ".fffffffff" (trailing zeros trimmed to 3, 6 or
// 9 digits) when it has a sub-second part.
std::string datetime_debug(DateTime t);
inline DateTime datetime_from_unix(std::int64_t seconds) {
  return DateTime(std::chrono::seconds(seconds));
}
// Whole seconds since the epoch, rounded towards minus infinity.
inline std::int64_t datetime_unix_seconds(DateTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}
DateTime datetime_now();

class DateTime32 {
 public:
  static constexpr std::uint32_t MIN = 0;
  static constexpr std::uint32_t MAX = 0xffffffffu;

  constexpr DateTime32() = default;
  explicit constexpr DateTime32(std::uint32_t timestamp) : timestamp_(timestamp) {}

  constexpr std::uint32_t timestamp() const noexcept { return timestamp_; }
  DateTime to_datetime() const noexcept { return datetime_from_unix(timestamp_); }
  // Fails (no value) for times before the epoch or at 2106-02-07 06:28:16 UTC and later; the sub-second part
  // is dropped.
  static std::optional<DateTime32> from_datetime(DateTime t) noexcept;
  // The current time; a clock outside the 32-bit range is a broken invariant.
  static DateTime32 now();
  // now minus this timestamp in seconds, 0 when this timestamp is later.
  std::uint32_t saturating_elapsed(DateTime now) const;

  [[nodiscard]] static Result<DateTime32, SerializationError> dravo_deserialize(Reader& r);
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const { return w.write_u32_le(timestamp_); }
  static constexpr std::uint64_t dravo_serialized_size() noexcept { return 4; }

  // DateTime32 { timestamp: 1, calendar: 1970-01-01T00:00:01Z }
  std::string debug() const;

  friend constexpr bool operator==(DateTime32, DateTime32) = default;
  friend constexpr auto operator<=>(DateTime32, DateTime32) = default;

 private:
  std::uint32_t timestamp_ = 0;
};

}  // namespace norla_chain
