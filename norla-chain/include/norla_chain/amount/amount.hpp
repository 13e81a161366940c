#pragma once
// Amounts in drib, range-checked on every construction and every arithmetic step. An Amount that
// exists always lies inside the range of its constraint.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"
#include "platform/money.hpp"

namespace norla_chain::amount {

inline constexpr std::int64_t MAX_MONEY = platform::kMaxMoney;

using i128 = __int128;

struct AmountError {
  enum class Kind : std::uint8_t { Constraint, Convert, MultiplicationOverflow, DivideByZero, SumOverflow };

  Kind kind = Kind::Constraint;
  // Constraint: value, range_start, range_end. Convert: wide_value. MultiplicationOverflow: value
  // (the amount), multiplier, wide_value (overflowing result). DivideByZero: value (the amount).
  // SumOverflow: value (partial sum), remaining_items.
  std::int64_t value = 0;
  std::int64_t range_start = 0;
  std::int64_t range_end = 0;
  i128 wide_value = 0;
  std::uint64_t multiplier = 0;
  std::size_t remaining_items = 0;

  static AmountError constraint(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    AmountError e;
    e.kind = Kind::Constraint;
    e.value = v;
    e.range_start = lo;
    e.range_end = hi;
    return e;
  }
  static AmountError convert(i128 v) {
    AmountError e;
    e.kind = Kind::Convert;
    e.wide_value = v;
    return e;
  }
  static AmountError multiplication_overflow(std::int64_t amount, std::uint64_t mult, i128 result) {
    AmountError e;
    e.kind = Kind::MultiplicationOverflow;
    e.value = amount;
    e.multiplier = mult;
    e.wide_value = result;
    return e;
  }
  static AmountError divide_by_zero(std::int64_t amount) {
    AmountError e;
    e.kind = Kind::DivideByZero;
    e.value = amount;
    return e;
  }
  static AmountError sum_overflow(std::int64_t partial, std::size_t remaining) {
    AmountError e;
    e.kind = Kind::SumOverflow;
    e.value = partial;
    e.remaining_items = remaining;
    return e;
  }

  // Display text, e.g. "input -1 is outside of valid range for drib Amount, valid_range=0..=2100000000000000".
  std::string message() const;
  // Structured form, e.g. "Constraint { value: -1, range: 0..=2100000000000000 }".
  std::string debug() const;

  friend bool operator==(const AmountError&, const AmountError&) = default;
};

std::string i128_to_string(i128 v);

// The value that caused an amount error, sign-extended to 128 bits: the value of `Constraint`, the
// wide value of `Convert`, the overflowing result of `MultiplicationOverflow`, the amount of
// `DivideByZero` and the partial sum of `SumOverflow`.
i128 amount_error_value(const AmountError& e);

struct NonNegative {
  static constexpr std::int64_t kMin = 0;
  static constexpr std::int64_t kMax = MAX_MONEY;
  static constexpr std::string_view kName = "norla_chain::amount::NonNegative";
  static constexpr bool contains(std::int64_t v) {
    return static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(MAX_MONEY);
  }
};

struct NegativeAllowed {
  static constexpr std::int64_t kMin = -MAX_MONEY;
  static constexpr std::int64_t kMax = MAX_MONEY;
  static constexpr std::string_view kName = "norla_chain::amount::NegativeAllowed";
  static constexpr bool contains(std::int64_t v) {
    return static_cast<std::uint64_t>(v) + static_cast<std::uint64_t>(MAX_MONEY) <=
           2 * static_cast<std::uint64_t>(MAX_MONEY);
  }
};

template <class C>
class Amount {
 public:
  using Constraint = C;
  using R = platform::Result<Amount, AmountError>;

  constexpr Amount() = default;

  static R from_i64(std::int64_t v) {
    if (!C::contains(v)) return platform::err(AmountError::constraint(v, C::kMin, C::kMax));
    return Amount(v);
  }
  // Values read from configuration: compared as unsigned with the upper bound; an out-of-range
  // input is reported as its bits taken as a signed number.
  static R from_u64(std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(C::kMax))
      return platform::err(AmountError::constraint(static_cast<std::int64_t>(v), C::kMin, C::kMax));
    return from_i64(static_cast<std::int64_t>(v));
  }
  static R from_i128(i128 v) {
    if (v < INT64_MIN || v > INT64_MAX) return platform::err(AmountError::convert(v));
    return from_i64(static_cast<std::int64_t>(v));
  }
  static constexpr Amount zero() { return Amount(0); }
  // For values whose range the caller has already established; a broken promise is a panic.
  static Amount expect(std::int64_t v, const char* invariant) {
    if (!C::contains(v)) platform::panic(invariant);
    return Amount(v);
  }

  constexpr std::int64_t value() const { return v_; }
  // Only meaningful for NonNegative amounts, whose value is never negative.
  constexpr std::uint64_t as_u64() const
    requires std::is_same_v<C, NonNegative>
  {
    return static_cast<std::uint64_t>(v_);
  }

  template <class D>
  platform::Result<Amount<D>, AmountError> constrain() const {
    return Amount<D>::from_i64(v_);
  }
  Amount<NegativeAllowed> widen() const {
    return Amount<NegativeAllowed>::expect(v_, "conversion from NonNegative to NegativeAllowed is always valid");
  }

  R checked_add(Amount o) const {
    std::int64_t s;
    if (__builtin_add_overflow(v_, o.v_, &s)) platform::panic("adding two constrained Amounts is always within an i64");
    return from_i64(s);
  }
  R checked_sub(Amount o) const {
    std::int64_t s;
    if (__builtin_sub_overflow(v_, o.v_, &s))
      platform::panic("subtracting two constrained Amounts is always within an i64");
    return from_i64(s);
  }
  Amount<NegativeAllowed> neg() const {
    return Amount<NegativeAllowed>::expect(-v_, "a negation of any Amount into NegativeAllowed is always valid");
  }
  R checked_mul(std::uint64_t m) const {
    const i128 p = static_cast<i128>(v_) * static_cast<i128>(m);
    if (p < INT64_MIN || p > INT64_MAX) return platform::err(AmountError::multiplication_overflow(v_, m, p));
    return from_i64(static_cast<std::int64_t>(p));
  }
  R checked_div(std::uint64_t d) const {
    if (d == 0) return platform::err(AmountError::divide_by_zero(v_));
    // |v| <= MAX_MONEY < 2^63, so the quotient fits and stays in range.
    const i128 q = static_cast<i128>(v_) / static_cast<i128>(d);
    return expect(static_cast<std::int64_t>(q), "division by a positive integer always stays within the constraint");
  }

  R operator+(Amount o) const { return checked_add(o); }
  R operator-(Amount o) const { return checked_sub(o); }

  // Consensus byte form: 8 bytes little-endian.
  std::array<std::uint8_t, 8> to_bytes() const {
    std::array<std::uint8_t, 8> b{};
    const auto u = static_cast<std::uint64_t>(v_);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return b;
  }
  static R from_bytes(std::span<const std::uint8_t, 8> b) {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    if constexpr (std::is_same_v<C, NonNegative>) return from_u64(u);
    else return from_i64(static_cast<std::int64_t>(u));
  }

  // "Amount<norla_chain::amount::NonNegative>(5000)"
  std::string debug() const {
    return "Amount<" + std::string(C::kName) + ">(" + std::to_string(v_) + ")";
  }

  friend constexpr bool operator==(Amount, Amount) = default;
  friend constexpr auto operator<=>(Amount, Amount) = default;

 private:
  constexpr explicit Amount(std::int64_t v) : v_(v) {}
  std::int64_t v_ = 0;
};

// Sums a sequence with checked additions; on overflow reports the running sum and how many items
// were not taken.
template <class C, class It>
platform::Result<Amount<C>, AmountError> amount_sum(It first, It last) {
  Amount<C> acc = Amount<C>::zero();
  for (; first != last; ++first) {
    auto r = acc.checked_add(*first);
    if (!r.ok()) {
      ++first;
      std::size_t remaining = 0;
      for (; first != last; ++first) ++remaining;
      return platform::err(AmountError::sum_overflow(r.error().value, remaining));
    }
    acc = *r;
  }
  return acc;
}

template <class C, class Range>
platform::Result<Amount<C>, AmountError> amount_sum(const Range& r) {
  return amount_sum<C>(std::begin(r), std::end(r));
}

// Why a JSON value is not an amount: one struct per kind; `message()` is the text configuration errors quote.
namespace amount_json_error {
struct NotAnInteger {
  static constexpr std::string_view kName = "NotAnInteger";
  std::string message() const { return "invalid type: expected an integer number of drib"; }
};
struct OutOfRange {
  static constexpr std::string_view kName = "OutOfRange";
  AmountError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "OutOfRange(" + error.debug() + ")"; }
};
}  // namespace amount_json_error

using AmountJsonError = platform::ErrorKinds<amount_json_error::NotAnInteger, amount_json_error::OutOfRange>;

// JSON and configuration form: an integer number of drib, range-checked.
template <class C, class Json>
platform::Result<Amount<C>, AmountJsonError> amount_from_json(const Json& j) {
  platform::Result<Amount<C>, AmountError> r = platform::err(AmountError{});
  if (j.is_number_unsigned()) r = Amount<C>::from_u64(j.template get<std::uint64_t>());
  else if (j.is_number_integer()) r = Amount<C>::from_i64(j.template get<std::int64_t>());
  else return platform::err(AmountJsonError(amount_json_error::NotAnInteger{}));
  if (!r.ok()) return platform::err(AmountJsonError(amount_json_error::OutOfRange{r.error()}));
  return *r;
}

}  // namespace norla_chain::amount

namespace norla_chain {
using amount::Amount;
using amount::AmountError;
using amount::MAX_MONEY;
using amount::NegativeAllowed;
using amount::NonNegative;
}  // namespace norla_chain
