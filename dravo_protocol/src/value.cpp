/*
 * Converts raw integers to money amounts and does checked arithmetic on them, with kMaxMoney as
 * the inclusive limit. The conversions report a bad input as an AmountRangeError, the checked
 * operations as an empty optional, and dribs_const_from_u64 panics. The checked operations test
 * the range first and then build their result through that panicking function.
 */
#include "dravo_protocol/value.hpp"

namespace dravo_protocol {

std::string_view AmountRangeError::message() const {
  return kind == Kind::Overflow ? "DribBalance addition resulted in a value outside the valid range."
                                : "DribBalance subtraction resulted in a value outside the valid range.";
}

platform::Result<Dribs, AmountRangeError> dribs_from_u64(std::uint64_t v) {
  if (v > kMaxMoney) return platform::err(AmountRangeError{AmountRangeError::Kind::Overflow});
  return Dribs(v);
}

platform::Result<Dribs, AmountRangeError> dribs_from_i64(std::int64_t v) {
  // Tested before the cast: -1 would become 2^64 - 1 and be reported as Overflow.
  if (v < 0) return platform::err(AmountRangeError{AmountRangeError::Kind::Underflow});
  return dribs_from_u64(static_cast<std::uint64_t>(v));
}

platform::Result<DribBalance, AmountRangeError> drib_balance_from_i64(std::int64_t v) {
  constexpr auto max = static_cast<std::int64_t>(kMaxMoney);
  if (v < -max) return platform::err(AmountRangeError{AmountRangeError::Kind::Underflow});
  if (v > max) return platform::err(AmountRangeError{AmountRangeError::Kind::Overflow});
  return DribBalance(v);
}

Dribs dribs_const_from_u64(std::uint64_t v) {
  if (v > kMaxMoney) platform::panic("assertion failed: amount <= MAX_MONEY");
  return Dribs(v);
}

std::optional<Dribs> dribs_checked_add(Dribs a, Dribs b) {
  std::uint64_t s;
  if (__builtin_add_overflow(a.value(), b.value(), &s) || s > kMaxMoney) return std::nullopt;
  return dribs_const_from_u64(s);
}

std::optional<Dribs> dribs_checked_sub(Dribs a, Dribs b) {
  // Unsigned subtraction would wrap below zero, so the order is checked first; equal amounts give
  // zero.
  if (a.value() < b.value()) return std::nullopt;
  return dribs_const_from_u64(a.value() - b.value());
}

std::optional<Dribs> dribs_checked_mul(std::uint64_t amount, std::uint64_t count) {
  std::uint64_t p;
  // 2^40 times 2^40 wraps to 0, which would pass the kMaxMoney comparison; the overflow flag
  // catches it.
  if (__builtin_mul_overflow(amount, count, &p) || p > kMaxMoney) return std::nullopt;
  return dribs_const_from_u64(p);
}

std::string_view pool_type_display(PoolType pool) {
  switch (pool) {
    case PoolType::Transparent: return "Transparent";
    case PoolType::Velmont: return "Velmont";
    case PoolType::Tesmara: return "Tesmara";
    case PoolType::Harvenel: return "Harvenel";
  }
  return "Transparent";
}

}  // namespace dravo_protocol
