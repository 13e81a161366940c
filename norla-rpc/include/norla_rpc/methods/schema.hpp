#pragma once
// The JSON Schema and OpenRPC content-descriptor builder is the platform's; the node's document uses it
// under these names.
#include "norla_rpc/json.hpp"
#include "platform/jsonrpc/schema.hpp"

namespace norla_rpc {

namespace schema = platform::jsonrpc::schema;
using platform::jsonrpc::ContentDescriptor;
using platform::jsonrpc::NamedType;
using platform::jsonrpc::Schema;
using platform::jsonrpc::schema_text;
using platform::jsonrpc::SchemaRegistry;
using platform::jsonrpc::summary_of;
using platform::jsonrpc::write_schema;
using platform::jsonrpc::write_sorted_value;

}  // namespace norla_rpc
