#pragma once
// The record and list readers are the platform's parameter-decoding helpers.
#include "norla_rpc/json.hpp"
#include "platform/jsonrpc/params.hpp"

namespace norla_rpc::detail {

using platform::jsonrpc::FieldReader;
using platform::jsonrpc::read_list;
using platform::jsonrpc::read_record;
using platform::jsonrpc::read_string_list;

}  // namespace norla_rpc::detail
