/*
 * Builds JSON-RPC error objects from the legacy codes: one builder widens the code's byte to a
 * signed 32-bit number and attaches no data, and the queue-full refusal goes through it with a
 * fixed message.
 */
#include "kirrow_core/json_rpc/legacy_error.hpp"

#include <string>

namespace kirrow_core::json_rpc {

platform::jsonrpc::ErrorObject legacy_rpc_error(LegacyCode code, std::string_view message) {
  // Widened through the signed type, so 0xE4 is -28 and never 228.
  return platform::jsonrpc::ErrorObject{static_cast<std::int32_t>(static_cast<std::int8_t>(code)), std::string(message),
                                        std::nullopt};
}

platform::jsonrpc::ErrorObject too_many_pending_error() {
  return legacy_rpc_error(LegacyCode::QueueFull,
                          "Too many pending asynchronous operations; collect finished operations with z_getoperationresult");
}

}  // namespace kirrow_core::json_rpc
