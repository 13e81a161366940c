#pragma once
// The content descriptors of wallet RPC parameters and results that `rpc.discover` lists for the
// methods below; the method Parts give every other descriptor.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace age {

enum class DescriptorType : std::uint8_t { String, UInt32, UInt64, Int64, Boolean, AnyJson, OwnType };

struct WalletRpcDescriptor {
  std::string_view method;
  std::string_view name;
  DescriptorType type = DescriptorType::String;
  bool required = false;  // false for every result
  std::string_view description;
};

// Parameters in each method's order.
std::span<const WalletRpcDescriptor> wallet_rpc_param_table();
std::vector<WalletRpcDescriptor> wallet_rpc_params(std::string_view method);
// Named "<method>_result"; its schema is the method's result type (OwnType).
std::optional<WalletRpcDescriptor> wallet_rpc_result(std::string_view method);

// The schema of a descriptor's type; OwnType takes the parameter or result type's own schema.
platform::json::JsonValue descriptor_schema(DescriptorType type, const platform::json::JsonValue& own = {});
// "name", "summary", "description", "required" (only when true), "schema", "deprecated" (only when true).
platform::json::JsonValue descriptor_json(const WalletRpcDescriptor& d, platform::json::JsonValue schema,
                                          bool deprecated = false);

}  // namespace age
