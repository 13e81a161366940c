#pragma once
#include <cstdint>
#include <string>

namespace platform {

// An amount of dribs as coins with all eight decimals ("0.00000001", "21000000.00000000"): its exact
// decimal form, as the wallet shows balances and values. A negative amount gets a leading '-'; the most
// negative one as well.
std::string coin_text(std::uint64_t dribs);
std::string coin_text(std::int64_t dribs);

}  // namespace platform
