#pragma once
// The chain's 256-bit integers (proof-of-work thresholds, hashes and work) are the platform's one U256.
#include "platform/u256.hpp"

namespace norla_chain::work {

using platform::u128;
using platform::U256;

}  // namespace norla_chain::work
