#pragma once
// The HTTP layer of the JSON-RPC server (authorisation, content type, body cap, 1.0 compatibility) is the
// platform's; the node's server uses it under these names.
#include "platform/jsonrpc/http_compat.hpp"

namespace norla_rpc::server {

using platform::jsonrpc::bad_http_request_answer;
using platform::jsonrpc::body_too_large_answer;
using platform::jsonrpc::check_authorization;
using platform::jsonrpc::credentials_digest;
using platform::jsonrpc::CredentialsDigest;
using platform::jsonrpc::dialect_name;
using platform::jsonrpc::fixed_content_type;
using platform::jsonrpc::HttpAnswer;
using platform::jsonrpc::is_forwardable_v2_request;
using platform::jsonrpc::is_json_content_type;
using platform::jsonrpc::is_simple_params_array;
using platform::jsonrpc::is_visible_header_value;
using platform::jsonrpc::JsonRpcDialect;
using platform::jsonrpc::kJsonContentType;
using platform::jsonrpc::MAX_REQUEST_BODY_BYTES;
using platform::jsonrpc::rewrite_request_body;
using platform::jsonrpc::rewrite_response_body;
using platform::jsonrpc::RewrittenRequest;
using platform::jsonrpc::RpcAuth;
using platform::jsonrpc::too_many_connections_answer;
using platform::jsonrpc::unauthorized_answer;

}  // namespace norla_rpc::server
