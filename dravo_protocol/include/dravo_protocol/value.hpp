#pragma once
// Amounts in dribs (100,000,000 to the unit) bounded by the money supply, and the value pools.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/money.hpp"

namespace dravo_protocol {

inline constexpr std::uint64_t kMaxMoney = static_cast<std::uint64_t>(platform::kMaxMoney);
inline constexpr std::uint64_t kDribsPerUnit = 100'000'000ull;

struct AmountRangeError {
  enum class Kind : std::uint8_t { Overflow, Underflow } kind = Kind::Overflow;
  // "DribBalance addition resulted in a value outside the valid range." /
  // "DribBalance subtraction resulted in a value outside the valid range."
  std::string_view message() const;
  friend bool operator==(const AmountRangeError&, const AmountRangeError&) = default;
};

// A non-negative amount of at most kMaxMoney.
class Dribs {
 public:
  constexpr Dribs() = default;
  std::uint64_t value() const { return v_; }
  friend auto operator<=>(const Dribs&, const Dribs&) = default;

 private:
  explicit constexpr Dribs(std::uint64_t v) : v_(v) {}
  std::uint64_t v_ = 0;
  friend platform::Result<Dribs, AmountRangeError> dribs_from_u64(std::uint64_t);
  friend Dribs dribs_const_from_u64(std::uint64_t);
};

// A signed amount within -kMaxMoney..=kMaxMoney.
class DribBalance {
 public:
  constexpr DribBalance() = default;
  std::int64_t value() const { return v_; }
  friend auto operator<=>(const DribBalance&, const DribBalance&) = default;

 private:
  explicit constexpr DribBalance(std::int64_t v) : v_(v) {}
  std::int64_t v_ = 0;
  friend platform::Result<DribBalance, AmountRangeError> drib_balance_from_i64(std::int64_t);
};

[[nodiscard]] platform::Result<Dribs, AmountRangeError> dribs_from_u64(std::uint64_t v);
[[nodiscard]] platform::Result<Dribs, AmountRangeError> dribs_from_i64(std::int64_t v);
[[nodiscard]] platform::Result<DribBalance, AmountRangeError> drib_balance_from_i64(std::int64_t v);
// For constants: panics with "assertion failed: amount <= MAX_MONEY" above kMaxMoney.
Dribs dribs_const_from_u64(std::uint64_t v);
std::optional<Dribs> dribs_checked_add(Dribs a, Dribs b);
std::optional<Dribs> dribs_checked_sub(Dribs a, Dribs b);
std::optional<Dribs> dribs_checked_mul(std::uint64_t amount, std::uint64_t count);

enum class PoolType : std::uint8_t { Transparent, Velmont, Tesmara, Harvenel };
// "Transparent", "Velmont", "Tesmara", "Harvenel".
std::string_view pool_type_display(PoolType pool);

}  // namespace dravo_protocol
