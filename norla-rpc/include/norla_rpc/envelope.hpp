#pragma once
// The JSON-RPC 2.0 envelope is the platform's; the node's methods use it under these names.
#include "norla_rpc/json.hpp"
#include "platform/jsonrpc/envelope.hpp"

namespace norla_rpc {

namespace error_code = platform::jsonrpc::error_code;
using platform::jsonrpc::Call;
using platform::jsonrpc::CallHandler;
using platform::jsonrpc::default_error_message;
using platform::jsonrpc::Dispatch;
using platform::jsonrpc::EnvelopeLimits;
using platform::jsonrpc::ErrorObject;
using platform::jsonrpc::handle_body;
using platform::jsonrpc::kMaxRequestSize;
using platform::jsonrpc::MethodOutcome;
using platform::jsonrpc::read_error_object;
using platform::jsonrpc::RequestId;
using platform::jsonrpc::ResultWriteError;
using platform::jsonrpc::ResultWriter;
using platform::jsonrpc::ResultWriteStatus;
using platform::jsonrpc::write_error_response;
using platform::jsonrpc::write_response;
namespace result_write_error = platform::jsonrpc::result_write_error;

// The node's envelope rules with its size bounds.
inline EnvelopeLimits node_envelope_limits(std::size_t max_request_size, std::size_t max_response_size) {
  EnvelopeLimits limits;
  limits.max_request_size = max_request_size;
  limits.max_response_size = max_response_size;
  limits.node_envelope = true;
  return limits;
}

}  // namespace norla_rpc
