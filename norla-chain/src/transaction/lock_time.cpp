#include "norla_chain/transaction/lock_time.hpp"

#include <cstdio>

namespace norla_chain::transaction {

namespace {
// Proleptic Gregorian date of a day count from 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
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

std::string LockTime::to_string() const {
  if (kind == Kind::Height) return std::to_string(value);
  const std::int64_t days = value / 86400;
  const std::uint32_t secs = value % 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m, d, secs / 3600,
                (secs / 60) % 60, secs % 60);
  return buf;
}

std::optional<LockTime> transaction_lock_time(const Transaction& tx) {
  const std::uint32_t raw = tx.data().lock_time;
  if (raw == 0) return std::nullopt;
  const auto& t = tx.data().transparent_bundle;
  if (!t || t->vin.empty()) return std::nullopt;
  bool any_non_final = false;
  for (const auto& in : t->vin) any_non_final |= in.sequence != 0xFFFFFFFFu;
  if (!any_non_final) return std::nullopt;
  if (raw < kLockTimeThreshold) return LockTime{LockTime::Kind::Height, raw};
  return LockTime{LockTime::Kind::Time, raw};
}

bool lock_time_is_timestamp(const Transaction& tx) {
  auto lt = transaction_lock_time(tx);
  return lt && lt->kind == LockTime::Kind::Time;
}

}  // namespace norla_chain::transaction
