#pragma once
// The "public-receipts" operation: which outputs of a public zAVI transfer pay outside parties. Outputs
// back to one of the transfer's own signers are change and are left out.
#include <cstdint>
#include <string>

#include "platform/json.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

// Reads `height` (the next block's) and `relay_payload` (the carrier script as hex) of the request;
// answers an array of ["BTC", tm address, satoshis] in the envelope's output order, or an error text.
[[nodiscard]] Result<platform::json::JsonValue> public_receipts(const Request& r, std::uint32_t activation_height);

}  // namespace zavi_engine
