#pragma once
#include <cstdint>

namespace platform {

// The most dribs there can ever be: 21 million coins of 10^8 dribs. Every amount the node, the wallet and
// the engine accept is bounded by it; they all take it from here.
inline constexpr std::int64_t kMaxMoney = 2'100'000'000'000'000;

}  // namespace platform
