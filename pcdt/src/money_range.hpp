#pragma once
// Value bounds shared by the effects and extractor roles (not installed).
#include <cstdint>

#include "platform/money.hpp"
#include "velmont_crypto/value.hpp"

namespace pcdt::detail {

inline constexpr std::uint64_t kMaxMoneyZatoshis = static_cast<std::uint64_t>(platform::kMaxMoney);

// A bundle's net value lies within plus or minus the money supply.
inline bool value_sum_in_range(velmont_crypto::i128 sum) {
  constexpr auto max = static_cast<velmont_crypto::i128>(platform::kMaxMoney);
  return sum <= max && sum >= -max;
}

}  // namespace pcdt::detail
