/*
 * Turns amount errors and 128-bit integers into text. An AmountError's kind decides which of its
 * fields carry meaning: amount_error_value picks the one number to report, while message() gives a
 * sentence and debug() a struct-like form with field names. Values that may be wider than 64 bits
 * go through i128_to_string, since std::to_string has no 128-bit overload.
 */
#include "norla_chain/amount/amount.hpp"

namespace norla_chain::amount {

// Digits come out lowest first and the sign last, and the reversed copy puts them in order: -120
// is collected as "021-" and returned as "-120". Zero needs the early return because the digit
// loop would leave it an empty string.
std::string i128_to_string(i128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Work with the unsigned magnitude so that the most negative value is handled too.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                            : static_cast<unsigned __int128>(v);
  std::string s;
  while (u != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  return {s.rbegin(), s.rend()};
}

// For MultiplicationOverflow the result is the product that did not fit, not the amount that was
// multiplied, which stays in value. For SumOverflow it is the partial sum.
i128 amount_error_value(const AmountError& e) {
  switch (e.kind) {
    case AmountError::Kind::Convert:
    case AmountError::Kind::MultiplicationOverflow: return e.wide_value;
    case AmountError::Kind::Constraint:
    case AmountError::Kind::DivideByZero:
    case AmountError::Kind::SumOverflow: return e.value;
  }
  return e.value;
}

namespace {
// Both ends belong to the range, so 0 and 5 give "0..=5".
std::string range_text(std::int64_t lo, std::int64_t hi) { return std::to_string(lo) + "..=" + std::to_string(hi); }
}  // namespace

std::string AmountError::message() const {
  switch (kind) {
    case Kind::Constraint:
      return "input " + std::to_string(value) + " is outside of valid range for drib Amount, valid_range=" +
             range_text(range_start, range_end);
    case Kind::Convert:
      return i128_to_string(wide_value) + " could not be converted to an i64 Amount";
    case Kind::MultiplicationOverflow:
      return "overflow when calculating " + std::to_string(value) + "i64 * " + std::to_string(multiplier) +
             "u64 = " + i128_to_string(wide_value) + "i128";
    case Kind::DivideByZero:
      return "cannot divide amount " + std::to_string(value) + " by zero";
    case Kind::SumOverflow:
      return "overflow when summing i64 amounts; partial sum: " + std::to_string(value) +
             ", number of remaining items: " + std::to_string(remaining_items);
  }
  return {};
}

std::string AmountError::debug() const {
  switch (kind) {
    case Kind::Constraint:
      return "Constraint { value: " + std::to_string(value) + ", range: " + range_text(range_start, range_end) + " }";
    case Kind::Convert:
      return "Convert { value: " + i128_to_string(wide_value) + ", source: TryFromIntError(()) }";
    case Kind::MultiplicationOverflow:
      return "MultiplicationOverflow { amount: " + std::to_string(value) + ", multiplier: " +
             std::to_string(multiplier) + ", overflowing_result: " + i128_to_string(wide_value) + " }";
    case Kind::DivideByZero:
      return "DivideByZero { amount: " + std::to_string(value) + " }";
    case Kind::SumOverflow:
      return "SumOverflow { partial_sum: " + std::to_string(value) + ", remaining_items: " +
             std::to_string(remaining_items) + " }";
  }
  return {};
}

}  // namespace norla_chain::amount
