#pragma once
// The result of each method as the OpenRPC document describes it.
#include <optional>
#include <string>
#include <string_view>

#include "norla_rpc/methods/schema.hpp"

namespace norla_rpc {

struct ResultDescription {
  std::string description;
  Schema schema;
};

// None for a method without an entry (the document describes `rpc.discover` with the OpenRPC meta-schema).
std::optional<ResultDescription> result_description(SchemaRegistry& reg, std::string_view method);

}  // namespace norla_rpc
