#pragma once
// The light-wallet server's request tracing layer: every call, of any service, runs inside an INFO span
// "glimmerd_grpc_request" whose `rpc.grpc.status_code` holds the status when it travels in the response head.
#include <grpcpp/support/server_interceptor.h>

#include <memory>
#include <string_view>

namespace norla_rpc::glimmerd {

inline constexpr const char* kTracingTarget = "norla_rpc::glimmerd::tracing";
inline constexpr const char* kRequestSpanName = "glimmerd_grpc_request";

// The part of a request path after its last slash ("" for an empty path).
std::string_view rpc_method_of(std::string_view path);

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> tracing_layer();

}  // namespace norla_rpc::glimmerd
