#pragma once
#include <cstdint>

#include "norla_chain/amount/amount.hpp"

namespace chain_test {

// A non-negative amount from a literal the test knows is in range.
inline norla_chain::amount::Amount<norla_chain::amount::NonNegative> nn(std::int64_t v) {
  return *norla_chain::amount::Amount<norla_chain::amount::NonNegative>::from_i64(v);
}

}  // namespace chain_test
