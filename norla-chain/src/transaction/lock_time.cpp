/*
 * Works out whether a transaction's lock time field has any force and, if so, whether it is a
 * height or a time.
 */
#include "norla_chain/transaction/lock_time.hpp"

#include "norla_chain/serialization/date_time32.hpp"

namespace norla_chain::transaction {

std::string LockTime::to_string() const {
  if (kind == Kind::Height) return std::to_string(value);
  return datetime_debug(datetime_from_unix(value));
}

std::optional<LockTime> transaction_lock_time(const Transaction& tx) {
  const std::uint32_t raw = tx.data().lock_time;
  if (raw == 0) return std::nullopt;
  const auto& t = tx.data().transparent_bundle;
  if (!t || t->vin.empty()) return std::nullopt;
  bool any_non_final = false;
  for (const auto& in : t->vin) any_non_final |= in.sequence != 0xFFFFFFFFu;
  // One input below the maximum sequence keeps the lock in force; with all of them at 0xFFFFFFFF
  // the field is ignored.
  if (!any_non_final) return std::nullopt;
  // A value equal to the threshold already counts as a time.
  if (raw < kLockTimeThreshold) return LockTime{LockTime::Kind::Height, raw};
  return LockTime{LockTime::Kind::Time, raw};
}

bool lock_time_is_timestamp(const Transaction& tx) {
  auto lt = transaction_lock_time(tx);
  return lt && lt->kind == LockTime::Kind::Time;
}

}  // namespace norla_chain::transaction
