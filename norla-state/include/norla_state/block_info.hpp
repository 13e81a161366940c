#pragma once
// What the state keeps about each block besides the block itself.
#include <cstdint>

#include "norla_chain/value_balance/value_balance.hpp"

namespace norla_state {

struct BlockInfo {
  // The chain's value pools after the block.
  norla_chain::ValueBalance<norla_chain::NonNegative> value_pools;
  // The block's serialized size in bytes.
  std::uint32_t size = 0;
  friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

}  // namespace norla_state
