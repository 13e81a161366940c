#pragma once
// The OpenRPC description of the node's interface, answered by rpc.discover. Built afresh on every
// call from the fixed method descriptor table; the same build always yields the same text.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norla_rpc/methods/params.hpp"
#include "norla_rpc/methods/schema.hpp"

namespace norla_rpc {

struct MethodDescriptor {
  std::string_view name;
  std::string_view documentation;  // ends with a line feed; the summary is its first line
};

// The 44 methods in document order.
std::span<const MethodDescriptor> method_descriptors();

// The schema of a parameter's value type (a reference for named types).
Schema parameter_schema(SchemaRegistry& registry, ParamType type);
std::vector<ContentDescriptor> parameter_descriptors(SchemaRegistry& registry, std::string_view method);
ContentDescriptor result_descriptor(SchemaRegistry& registry, std::string_view method);

// The whole document as compact JSON text.
std::string openrpc_document();
void write_openrpc_document(JsonWriter& w);

}  // namespace norla_rpc
