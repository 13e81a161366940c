#pragma once
// Effective lock time of a transaction: a height below 500,000,000, else a Unix time, in force only
// when at least one transparent input has a non-final sequence.
#include <cstdint>
#include <optional>
#include <string>

#include "norla_chain/transaction/transaction.hpp"

namespace norla_chain::transaction {

inline constexpr std::uint32_t kLockTimeThreshold = 500'000'000;

struct LockTime {
  enum class Kind : std::uint8_t { Height, Time };
  Kind kind = Kind::Height;
  std::uint32_t value = 0;  // a height, or seconds since 1970-01-01T00:00:00Z

  // "1985-11-05T00:53:20Z" for times; the height in decimal for heights.
  std::string to_string() const;
  friend bool operator==(const LockTime&, const LockTime&) = default;
};

std::optional<LockTime> transaction_lock_time(const Transaction& tx);
bool lock_time_is_timestamp(const Transaction& tx);

}  // namespace norla_chain::transaction
