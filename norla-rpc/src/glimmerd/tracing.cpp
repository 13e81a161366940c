#include "tracing.hpp"

#include <string>

#include "platform/log.hpp"

namespace norla_rpc::glimmerd {

namespace {

using grpc::experimental::InterceptionHookPoints;
namespace plog = platform::log;

bool header_text(std::string_view v) {
  for (const unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

class GrpcTracingLayer final : public grpc::experimental::Interceptor {
 public:
  explicit GrpcTracingLayer(grpc::experimental::ServerRpcInfo* info)
      : span_(plog::Level::Info, kTracingTarget, kRequestSpanName,
              {{"otel.kind", "server"},
               {"rpc.method", rpc_method_of(info->method() ? info->method() : "")},
               {"rpc.system", "grpc"},
               plog::Field::empty("rpc.grpc.status_code")}) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (span_.is_enabled()) {
      if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
        // With no head sent yet and no message in this batch the status goes out in the response head
        // (a trailers-only answer); after a head it is a trailer, which is not recorded.
        if (!head_sent_ && !methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
          const std::string code = std::to_string(static_cast<int>(methods->GetSendStatus().error_code()));
          if (header_text(code)) span_.record({{"rpc.grpc.status_code", code}});
        }
        head_sent_ = true;
      } else if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
        head_sent_ = true;
      }
    }
    // The server runs the method (a stream's start too) inside the last interceptor's Proceed, so its events
    // land in the span.
    const plog::SpanGuard entered = span_.enter();
    methods->Proceed();
  }

 private:
  plog::Span span_;
  bool head_sent_ = false;
};

class Factory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    return new GrpcTracingLayer(info);
  }
};

}  // namespace

std::string_view rpc_method_of(std::string_view path) {
  if (path.empty()) return {};
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> tracing_layer() {
  return std::make_unique<Factory>();
}

}  // namespace norla_rpc::glimmerd
