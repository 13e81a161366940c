#pragma once
// Building the minimal push values of byte strings and numbers.
#include <cstdint>
#include <optional>

#include "dravo_script/opcode.hpp"

namespace dravo_script {

// The minimal push of `bytes`; none above 520 bytes.
[[nodiscard]] std::optional<PushValue> push_value_from_slice(ByteView bytes);
// The minimal push of the script number of v; exists for every v.
PushValue push_value_from_i64(std::int64_t v);

}  // namespace dravo_script
