#pragma once
// The record and list readers are the platform's parameter-decoding helpers.
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/params_error.hpp"
#include "platform/jsonrpc/params.hpp"

namespace norla_rpc::detail {

using platform::jsonrpc::FieldReader;
using platform::jsonrpc::read_list;
using platform::jsonrpc::read_record;
using platform::jsonrpc::read_string_list;

// What a field reader hands back: the reader's failures as they are, its own refusals as `json_error::Field`.
using FieldStatus = platform::Status<platform::JsonError>;

// A parameter failure inside a field; its text already ends with its position.
inline platform::Err<platform::JsonError> field_refused(const ParamsError& e) {
  return platform::err(platform::JsonError(platform::json_error::Field{e.message()}));
}

}  // namespace norla_rpc::detail
