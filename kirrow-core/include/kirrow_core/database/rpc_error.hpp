#pragma once
// The database layer's finished JSON-RPC error, for work that answers the caller directly.
#include <cstdint>
#include <string>

namespace kirrow_core::database {

// A JSON-RPC error object without data.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

}  // namespace kirrow_core::database
