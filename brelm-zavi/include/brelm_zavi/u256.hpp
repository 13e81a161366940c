#pragma once
// Bitcoin targets and chain work use the platform's unsigned 256-bit integers.
#include "platform/u256.hpp"

namespace brelm_zavi {

using platform::U256;

}  // namespace brelm_zavi
