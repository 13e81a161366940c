/*
 * Narrows nanosecond time points to a 32-bit count of seconds since the Unix epoch, and renders
 * both forms as UTC text. from_datetime is the range gate: now and saturating_elapsed pass through
 * it and panic when it yields nothing, while deserialization takes its u32 as read because every
 * 32-bit value is in range. The debug text widens the timestamp again and goes through the same
 * calendar formatter as full time points.
 */
#include "norla_chain/serialization/date_time32.hpp"

#include <cstdio>

namespace norla_chain {

namespace {
// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its counted year. Day 0
  // becomes 719468: era 4, year 369 of the era, day 306 of the year, mp 10, which gives January 1
  // of 1969, and the last step raises the year to 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}
}  // namespace

std::string datetime_debug(DateTime t) {
  // Floor, not truncation, keeps nanos within 0 to 999999999 for times before 1970 too.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::int64_t nanos = (t - secs).count();
  const std::int64_t s = secs.time_since_epoch().count();
  // Rounds down for negative seconds: -1 gives day -1 and second 86399, or 1969-12-31T23:59:59.
  std::int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const std::int64_t sod = s - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                static_cast<long long>(sod % 60));
  std::string out = buf;
  if (nanos != 0) {
    char frac[32];
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 500000000 prints .500 and 1500
    // prints .000001500.
    if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  out += "Z";
  return out;
}

DateTime datetime_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::optional<DateTime32> DateTime32::from_datetime(DateTime t) noexcept {
  const std::int64_t s = datetime_unix_seconds(t);
  if (s < 0 || s > static_cast<std::int64_t>(MAX)) return std::nullopt;
  return DateTime32(static_cast<std::uint32_t>(s));
}

DateTime32 DateTime32::now() {
  auto v = from_datetime(datetime_now());
  if (!v) platform::panic("unexpected out of range chrono::DateTime: the calendar date-time is outside the 32-bit timestamp range");
  return *v;
}

std::uint32_t DateTime32::saturating_elapsed(DateTime now) const {
  auto n = from_datetime(now);
  if (!n) platform::panic("unexpected out of range chrono::DateTime: the calendar date-time is outside the 32-bit timestamp range");
  // A later timestamp_ gives 0 instead of wrapping around.
  return n->timestamp_ > timestamp_ ? n->timestamp_ - timestamp_ : 0;
}

Result<DateTime32, SerializationError> DateTime32::dravo_deserialize(Reader& r) {
  auto v = r.read_u32_le();
  if (!v.ok()) return platform::err(std::move(v).error());
  return DateTime32(*v);
}

std::string DateTime32::debug() const {
  return "DateTime32 { timestamp: " + std::to_string(timestamp_) + ", calendar: " + datetime_debug(to_datetime()) + " }";
}

}  // namespace norla_chain
