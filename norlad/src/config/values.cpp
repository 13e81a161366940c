/*
 * Builds configuration error text and converts durations to and from readable strings. An error
 * starts from its message; key parts are added from the innermost outwards, so the path grows to
 * the left until it is joined with the message and the origin. Durations pass through one
 * nanosecond count: parsing sums number-and-unit pairs from a unit table, and formatting splits
 * the count using the same year and month lengths. Formatted text therefore parses back to the
 * same value, except that negative durations come out as zero.
 */
#include "norlad/config/values.hpp"

#include <charconv>
#include <cstring>
#include <limits>

namespace norlad::config {

ConfigError& ConfigError::at(std::string_view part) {
  // Each part goes in front, so callers must start at the innermost key. From "port", at_index(2)
  // gives "[2].port" and at("peers") then gives "peers[2].port": no dot is put before a bracket.
  if (key.empty()) {
    key = std::string(part);
  } else if (key.front() == '[') {
    key = std::string(part) + key;
  } else {
    key = std::string(part) + "." + key;
  }
  return *this;
}

ConfigError& ConfigError::at_index(std::size_t index) {
  std::string part = "[";
  part += std::to_string(index);
  part += ']';
  return at(part);
}

std::string ConfigError::to_string() const {
  std::string s = message;
  if (!key.empty()) s += " for key `" + key + "`";
  if (origin) s += " in " + *origin;
  return s;
}

// ---- Durations ----

namespace {

constexpr std::uint64_t kNsPerSec = 1'000'000'000;
constexpr std::uint64_t kYearSecs = 31'557'600;  // 365.25 days
constexpr std::uint64_t kMonthSecs = 2'630'016;  // 30.44 days

// Unit names and their length in nanoseconds.
std::optional<std::uint64_t> unit_nanos(std::string_view u) {
  struct U {
    std::string_view name;
    std::uint64_t ns;
  };
  // Matching is exact and case-sensitive: "m" is a minute, "M" a month.
  static constexpr U kUnits[] = {
      {"nanos", 1}, {"nsec", 1}, {"ns", 1},
      {"usec", 1'000}, {"us", 1'000}, {"\xC2\xB5s", 1'000},
      {"millis", 1'000'000}, {"msec", 1'000'000}, {"ms", 1'000'000},
      {"seconds", kNsPerSec}, {"second", kNsPerSec}, {"secs", kNsPerSec}, {"sec", kNsPerSec}, {"s", kNsPerSec},
      {"minutes", 60 * kNsPerSec}, {"minute", 60 * kNsPerSec}, {"mins", 60 * kNsPerSec}, {"min", 60 * kNsPerSec},
      {"m", 60 * kNsPerSec},
      {"hours", 3600 * kNsPerSec}, {"hour", 3600 * kNsPerSec}, {"hrs", 3600 * kNsPerSec}, {"hr", 3600 * kNsPerSec},
      {"h", 3600 * kNsPerSec},
      {"days", 86400 * kNsPerSec}, {"day", 86400 * kNsPerSec}, {"d", 86400 * kNsPerSec},
      {"weeks", 604800 * kNsPerSec}, {"week", 604800 * kNsPerSec}, {"w", 604800 * kNsPerSec},
      {"months", kMonthSecs * kNsPerSec}, {"month", kMonthSecs * kNsPerSec}, {"M", kMonthSecs * kNsPerSec},
      {"years", kYearSecs * kNsPerSec}, {"year", kYearSecs * kNsPerSec}, {"y", kYearSecs * kNsPerSec},
  };
  for (const auto& k : kUnits)
    if (k.name == u) return k.ns;
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<Duration> parse_duration(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_space(text[i])) ++i;
  // Blank text is refused, not read as zero.
  if (i == n) return std::nullopt;
  std::uint64_t total = 0;
  // The limit is the signed maximum, so the final cast cannot turn negative.
  const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max());
  while (i < n) {
    const std::size_t ds = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == ds) return std::nullopt;
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(text.data() + ds, text.data() + i, value);
    if (ec != std::errc()) return std::nullopt;
    // A unit runs to the next digit or space, so "1h30m" and "1h 30m" both parse, while "1 h"
    // fails for lack of a unit right after the number.
    const std::size_t us = i;
    while (i < n && !is_digit(text[i]) && !is_space(text[i])) ++i;
    if (i == us) return std::nullopt;  // a number needs its unit
    auto unit = unit_nanos(text.substr(us, i - us));
    if (!unit) return std::nullopt;
    // Dividing first keeps the product from wrapping, and the zero test avoids dividing by zero.
    // With a 64-bit signed count, "292y" passes and "293y" is refused.
    if (value != 0 && *unit > max / value) return std::nullopt;
    const std::uint64_t add = value * *unit;
    if (add > max - total) return std::nullopt;
    total += add;
    while (i < n && is_space(text[i])) ++i;
  }
  return Duration(static_cast<Duration::rep>(total));
}

std::string format_duration(Duration d) {
  const std::uint64_t ns_total = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  const std::uint64_t secs = ns_total / kNsPerSec;
  const std::uint64_t nanos = ns_total % kNsPerSec;
  if (secs == 0 && nanos == 0) return "0s";
  const std::uint64_t years = secs / kYearSecs;
  // Despite the names, ydays and mdays hold leftover seconds. 365 days is just short of a year
  // here and prints as "11months 30days 3h 50m 24s".
  const std::uint64_t ydays = secs % kYearSecs;
  const std::uint64_t months = ydays / kMonthSecs;
  const std::uint64_t mdays = ydays % kMonthSecs;
  const std::uint64_t days = mdays / 86400;
  const std::uint64_t day_secs = mdays % 86400;
  std::string out;
  // Zero parts are skipped, and the space goes only between parts already written.
  auto item = [&](std::uint64_t v, std::string_view unit, bool plural) {
    if (v == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(v);
    out += unit;
    if (plural && v > 1) out += 's';
  };
  item(years, "year", true);
  item(months, "month", true);
  item(days, "day", true);
  item(day_secs / 3600, "h", false);
  item(day_secs % 3600 / 60, "m", false);
  item(day_secs % 60, "s", false);
  item(nanos / 1'000'000, "ms", false);
  item(nanos / 1000 % 1000, "us", false);
  item(nanos % 1000, "ns", false);
  return out;
}

}  // namespace norlad::config
