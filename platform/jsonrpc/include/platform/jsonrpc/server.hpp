#pragma once
// A JSON-RPC server over HTTP: each request goes through the HTTP layer (authorisation before the body is
// read, the content-type fix, the body cap, the 1.0 rewrite), the framework's HTTP checks (POST only, a JSON
// content type, a body that starts like JSON) and the envelope, whose calls go to the given handler.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/jsonrpc/envelope.hpp"
#include "platform/jsonrpc/http_compat.hpp"
#include "platform/jsonrpc/http_server.hpp"

namespace platform::jsonrpc {

inline constexpr std::size_t kMaxConnections = 100;
inline constexpr std::size_t kFrameworkMaxRequestBytes = 10'485'760;

// The request pipeline without the transport (the server's sockets feed it; tests call it directly).
class RpcHttpService final : public HttpHandler {
 public:
  RpcHttpService(RpcAuth auth, CallHandler calls, EnvelopeLimits limits);

  // Before the body is read: the 401 answer, or none when the request may go on.
  std::optional<HttpAnswer> authorize(std::optional<std::string_view> authorization) const;
  // The rest, once the body is in (at most MAX_REQUEST_BODY_BYTES): the answer to send.
  HttpAnswer handle(std::string_view method, std::optional<std::string_view> content_type, std::string_view body) const;

  std::optional<HttpAnswer> admit(const HttpRequest& head) const override;
  HttpAnswer handle(const HttpRequest& request) const override;

 private:
  RpcAuth auth_;
  CallHandler calls_;
  EnvelopeLimits limits_;
};

// The transport settings of a JSON-RPC endpoint: 100 connections, 429 beyond, the 4,001,024-byte body cap,
// 503 for a request over the other limits.
HttpServerSettings json_rpc_server_settings(const Endpoint& listen_addr);

// Binds `json_rpc_server_settings` as adjusted by the caller, serving the service.
[[nodiscard]] platform::Result<std::unique_ptr<HttpServer>, HttpBindError> bind_json_rpc_server(
    const HttpServerSettings& settings, std::shared_ptr<const RpcHttpService> service);

}  // namespace platform::jsonrpc
