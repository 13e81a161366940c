#pragma once
// The [rpc] section: the JSON-RPC and gRPC servers and JSON-RPC authentication.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "norla_rpc/node/rpc_config.hpp"
#include "norlad/config/values.hpp"
#include "platform/result.hpp"

namespace norlad::components::rpc {

using Config = norla_rpc::node::RpcConfig;
using norla_rpc::node::StaticCredentialsError;
using norla_rpc::node::resolve_static_credentials;
using norla_rpc::node::StaticCredentials;

}  // namespace norlad::components::rpc
