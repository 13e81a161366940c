#pragma once
// The generated payout address tables, included once per translation unit however many files use them.
#include <array>
#include <string_view>

namespace norla_chain::parameters {

#include "address_tables.inc"

}  // namespace norla_chain::parameters
