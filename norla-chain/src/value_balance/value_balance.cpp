/*
 * Names the value pools, applies a block's change to the running pool totals, and converts those
 * totals to and from bytes. A pool is identified by its index, which fixes its name, its place in
 * the byte form and whether it counts towards the overall limit. Reordering the pools would
 * therefore change the meaning of stored bytes.
 */
#include "norla_chain/value_balance/value_balance.hpp"

namespace norla_chain::value_balance {

namespace {
constexpr const char* kPoolNames[kPoolCount] = {"transparent", "mulvec", "velmont", "tesmara",
                                                "deferred",    "harvenel", "nsm"};
// debug() indexes this with the numeric value of Kind, so the order must follow the enumerators.
constexpr const char* kKindNames[] = {"Transparent", "Mulvec", "Velmont", "Tesmara", "Deferred",
                                      "Harvenel",    "Nsm",    "Total",   "Unparsable"};
}  // namespace

// The index must be below kPoolCount.
const char* pool_name(std::size_t index) { return kPoolNames[index]; }

std::string ValueBalanceError::debug() const {
  std::string s = kKindNames[static_cast<std::size_t>(kind)];
  if (kind == Kind::Unparsable) return s;
  return s + "(" + source.debug() + ")";
}

platform::Result<ValueBalance<NonNegative>, ValueBalanceError> add_to_chain_value_pool(
    const ValueBalance<NonNegative>& pools, const ValueBalance<NegativeAllowed>& change) {
  // Added in the signed type, since a change may be negative. constrain then rejects the result if
  // a pool ended below zero.
  ValueBalance<NegativeAllowed> wide;
  for (std::size_t i = 0; i < kPoolCount; ++i) wide.set(i, pools.pools()[i].widen());
  auto sum = wide.checked_add(change);
  if (!sum.ok()) return platform::err(sum.error());
  auto out = sum->constrain<NonNegative>();
  if (!out.ok()) return out;
  std::int64_t total = 0;
  // Stops before index 6, so nsm is left out of the total.
  for (std::size_t i = 0; i < 6; ++i) total += out->pools()[i].value();  // six values <= MAX_MONEY: no overflow
  if (total > MAX_MONEY)
    return platform::err(ValueBalanceError{ValueBalanceError::Kind::Total, AmountError::constraint(total, 0, MAX_MONEY)});
  return out;
}

std::array<std::uint8_t, 56> value_balance_to_bytes(const ValueBalance<NonNegative>& v) {
  std::array<std::uint8_t, 56> out{};
  for (std::size_t i = 0; i < kPoolCount; ++i) {
    const auto b = v.pools()[i].to_bytes();
    std::copy(b.begin(), b.end(), out.begin() + 8 * i);
  }
  return out;
}

// Accepts 32, 40, 48 or 56 bytes, that is four to seven pools. Pools beyond the input keep their
// default: 40 bytes fill transparent through deferred and leave harvenel and nsm unset.
platform::Result<ValueBalance<NonNegative>, ValueBalanceError> value_balance_from_bytes(
    std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 32 || n > 56 || n % 8 != 0) return platform::err(ValueBalanceError{ValueBalanceError::Kind::Unparsable, {}});
  ValueBalance<NonNegative> out;
  for (std::size_t i = 0; i < n / 8; ++i) {
    auto a = Amount<NonNegative>::from_bytes(std::span<const std::uint8_t, 8>(bytes.data() + 8 * i, 8));
    if (!a.ok()) return platform::err(ValueBalanceError::pool(i, a.error()));
    out.set(i, *a);
  }
  return out;
}

}  // namespace norla_chain::value_balance
