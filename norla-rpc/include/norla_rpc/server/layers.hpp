#pragma once
// The method-call layers around the dispatch of every JSON-RPC call, outermost first: call compatibility
// (invalid-params errors answered with the legacy node's general code -1), metrics, tracing. Metrics and the
// span therefore see the method's own code; the client sees the rewritten one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/registration.hpp"

namespace norla_rpc::server {

inline constexpr const char* kTracingTarget = "norla_rpc::server::rpc_tracing";
inline constexpr const char* kMetricsTarget = "norla_rpc::server::rpc_metrics";
inline constexpr std::int32_t kLegacyMiscErrorCode = -1;

// The registered method names, shared read-only by the layers.
using MethodNames = std::shared_ptr<const std::unordered_set<std::string>>;
MethodNames method_names_of(const MethodTable& table);

// The method's name when registered, else "unknown": a bounded label set.
std::string_view method_label(const MethodNames& names, std::string_view method);

// Success, or failure with the error code, read from a finished response text.
struct CallOutcome {
  bool success = true;
  std::int32_t error_code = 0;
  friend bool operator==(const CallOutcome&, const CallOutcome&) = default;
};
CallOutcome response_outcome(std::string_view response);

// The closed "rpc_request" span of one call, as handed to an observer; the call itself runs inside the
// log layer's span of that name.
struct RpcSpan {
  static constexpr std::string_view kName = "rpc_request";
  std::string method;                   // rpc.method: the label
  std::optional<std::int32_t> error_code;  // rpc.error_code; otel.status_code is "ERROR" when set
};
using SpanSink = std::function<void(const RpcSpan&)>;

// The innermost step: the method table, answering -32601 "Method not found" for unregistered names so
// that the layers see that failure too.
CallHandler method_dispatch(std::shared_ptr<const MethodTable> table);

// Each wraps the next handler.
CallHandler rpc_tracing(CallHandler next, MethodNames names, SpanSink sink = {});
CallHandler rpc_metrics(CallHandler next, MethodNames names);
CallHandler rpc_call_compatibility(CallHandler next);

// Compatibility, then metrics, then tracing, then the dispatch.
CallHandler layered_call_handler(std::shared_ptr<const MethodTable> table, MethodNames names, SpanSink sink = {});

}  // namespace norla_rpc::server
