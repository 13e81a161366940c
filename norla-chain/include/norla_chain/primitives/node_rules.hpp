#pragma once
// Small rules of the node's RPC code that sit beside the chain types.
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace norla_chain::primitives {

// ---- light-wallet mempool exclusion ----

struct IdHasher {
  std::size_t operator()(const std::array<std::uint8_t, 32>& id) const noexcept;
};
using IdSet = std::unordered_set<std::array<std::uint8_t, 32>, IdHasher>;

// The ids (stored byte order) that an entry, a 1- to 32-byte id suffix, picks out uniquely.
IdSet excluded_mempool_ids(const std::vector<std::array<std::uint8_t, 32>>& ids,
                           const std::vector<std::vector<std::uint8_t>>& exclude);

// ---- RPC ----

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};
inline constexpr std::int64_t kMiscRpcErrorCode = -1;

// Any failure with a display text becomes a JSON-RPC error with the legacy code -1.
template <class T, class E, class Display>
platform::Result<T, JsonRpcError> map_failure_to_misc_rpc_error(platform::Result<T, E> r, Display&& display) {
  if (r.ok()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(r).value();
    }
  }
  return platform::err(JsonRpcError{kMiscRpcErrorCode, display(r.error())});
}

}  // namespace norla_chain::primitives
