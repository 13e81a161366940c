#pragma once
// The RPC methods read and write JSON with the platform reader and writer; these names keep them short here.
#include "platform/json.hpp"

namespace norla_rpc {

using platform::json::debug_quote;
using platform::json::describe_unexpected;
using platform::json::expected_names;
using platform::json::format_double;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;
using platform::json::JsonReader;
using platform::json::JsonValue;
using platform::json::JsonWriter;
using platform::json::parse_json;
using platform::json::unknown_field;
using platform::json::unknown_variant;

}  // namespace norla_rpc
