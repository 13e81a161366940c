#pragma once
// The node's JSON-RPC server: plain HTTP/1.1 on one TCP socket, at most 100 connections served at a time.
// Each request goes through the HTTP layer (authorisation before the body is read, the content-type fix,
// the 4,001,024-byte body cap, the 1.0 rewrite), the framework's HTTP checks (POST only, a JSON content
// type, a body that starts like JSON) and the envelope, whose calls pass the method-call layers.
//
// Execution model: one I/O thread runs the sockets (Boost.Beast, C++20 coroutines); every body is handled
// on a worker pool, where method callbacks may block or answer from another thread.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_rpc/server/cookie.hpp"
#include "norla_rpc/server/http_compat.hpp"
#include "norla_rpc/server/layers.hpp"
#include "norlad/components/rpc/config.hpp"
#include "norlad/config/values.hpp"
#include "platform/result.hpp"

namespace norla_rpc::server {

inline constexpr const char* kLogTarget = "norla_rpc::server";
inline constexpr std::size_t kMaxConnections = 100;
inline constexpr std::size_t kFrameworkMaxRequestBytes = 10'485'760;

// The request pipeline without the transport (the server's sockets feed it; tests call it directly).
class RpcHttpService {
 public:
  RpcHttpService(RpcAuth auth, CallHandler calls, EnvelopeLimits limits);

  // Before the body is read: the 401 answer, or none when the request may go on.
  std::optional<HttpAnswer> authorize(std::optional<std::string_view> authorization) const;
  // The rest, once the body is in (at most MAX_REQUEST_BODY_BYTES): the answer to send.
  HttpAnswer handle(std::string_view method, std::optional<std::string_view> content_type, std::string_view body) const;

 private:
  RpcAuth auth_;
  CallHandler calls_;
  EnvelopeLimits limits_;
};

struct ServerSettings {
  norlad::config::SocketAddr listen_addr;
  std::size_t max_connections = kMaxConnections;
  // Most threads handling bodies; 0: max_connections. Threads start as concurrency demands.
  std::size_t worker_threads = 0;
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
};

// A bound, running server.
class JsonRpcServer {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<JsonRpcServer>, std::string> bind(
      const ServerSettings& settings, std::shared_ptr<const RpcHttpService> service);
  ~JsonRpcServer();
  JsonRpcServer(const JsonRpcServer&) = delete;
  JsonRpcServer& operator=(const JsonRpcServer&) = delete;

  norlad::config::SocketAddr local_addr() const;
  // Closes the listener and every connection; waits for requests in progress. Idempotent. Not to be called
  // from a method callback (it joins the threads that run them).
  void stop();
  // Blocks until the server has stopped, or the token asks to stop it.
  void wait(std::stop_token stop);

  struct Impl;

 private:
  explicit JsonRpcServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using CredentialError = norlad::components::rpc::CredentialError;

// Why the server did not start: bad static credentials (the node refuses to start), or the listener.
struct StartError {
  std::optional<CredentialError> credentials;
  std::string listener;  // the bind error when credentials is none
  bool is_static_credentials_error() const { return credentials.has_value(); }
  std::string message() const { return credentials ? credentials->message() : listener; }
};

// Static credentials as a digest (the password is wiped), else a new cookie written to `cookie_dir` when
// `enable_cookie_auth`, else none. A cookie that cannot be written is fatal (panic).
[[nodiscard]] platform::Result<RpcAuth, CredentialError> resolve_rpc_auth(const norlad::components::rpc::Config& config);

// The rpc task's handle: the server and the body of the task.
class RpcServerTask {
 public:
  explicit RpcServerTask(std::unique_ptr<JsonRpcServer> server) : server_(std::move(server)) {}
  norlad::config::SocketAddr local_addr() const { return server_->local_addr(); }
  // Serves until the token asks to stop (the node shuts down), then stops the server.
  void run(std::stop_token stop);
  JsonRpcServer& server() { return *server_; }

 private:
  std::unique_ptr<JsonRpcServer> server_;
};

// Start-up in order: credentials, authorisation mode, method table and names, layers, listener, the
// "Opened RPC endpoint at <address>" line. `listen_addr` must be set (a panic otherwise).
[[nodiscard]] platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norlad::components::rpc::Config& config, std::shared_ptr<const MethodTable> table,
    ServerSettings settings = {});
[[nodiscard]] platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norlad::components::rpc::Config& config, std::unique_ptr<RpcServer> implementation);

// The rpc task body.
inline void run_rpc_server(RpcServerTask& task, std::stop_token stop) { task.run(std::move(stop)); }

}  // namespace norla_rpc::server
