#pragma once
// A member holding a coin amount, written in whole coins as every result object shows amounts.
#include <cstdint>
#include <string_view>

#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/types/value_pools.hpp"

namespace norla_rpc::detail {

inline void drv(JsonWriter& w, std::string_view key, std::int64_t dribs) {
  w.key(key);
  w.real(drib_to_drv(dribs));
}

}  // namespace norla_rpc::detail
