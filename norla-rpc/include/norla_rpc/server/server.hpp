#pragma once
// The node's JSON-RPC server: the platform's JSON-RPC server (plain HTTP/1.1 on one TCP socket, at most 100
// admitted connections, authorisation before the body is read, the 4,001,024-byte body cap, the 1.0 rewrite)
// with the node's method table behind the method-call layers, its settings and its start-up.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_rpc/node/rpc_config.hpp"
#include "norla_rpc/node/socket_addr.hpp"
#include "norla_rpc/server/cookie.hpp"
#include "norla_rpc/server/http_compat.hpp"
#include "norla_rpc/server/layers.hpp"
#include "platform/error_kinds.hpp"
#include "platform/jsonrpc/http_bind_error.hpp"
#include "platform/jsonrpc/server.hpp"
#include "platform/result.hpp"

namespace norla_rpc::server {

inline constexpr const char* kLogTarget = "norla_rpc::server";
using platform::jsonrpc::kFrameworkMaxRequestBytes;
using platform::jsonrpc::kMaxConnections;
using platform::jsonrpc::RpcHttpService;

struct ServerSettings {
  norla_rpc::node::SocketAddr listen_addr;
  std::size_t max_connections = kMaxConnections;
  // Most threads handling bodies; 0: max_connections. Threads start as concurrency demands.
  std::size_t worker_threads = 0;
  // From accept, or from a request's first byte, to the end of the request head.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(5);
  // An admitted connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);
};

// Why the listener was not opened.
namespace listen_error {
// The socket could not be bound to the address; `cause` is the platform server's, naming the failed step.
struct BindFailed {
  static constexpr std::string_view kName = "BindFailed";
  std::string address;
  platform::jsonrpc::HttpBindError cause;
  std::string message() const { return "binding the RPC listener to " + address + ": " + cause.message(); }
  std::string debug() const { return "BindFailed { address: " + address + ", cause: " + cause.message() + " }"; }
};
}  // namespace listen_error

using ListenError = platform::ErrorKinds<listen_error::BindFailed>;

// A bound, running server.
class JsonRpcServer {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<JsonRpcServer>, ListenError> bind(
      const ServerSettings& settings, std::shared_ptr<const RpcHttpService> service);
  ~JsonRpcServer();
  JsonRpcServer(const JsonRpcServer&) = delete;
  JsonRpcServer& operator=(const JsonRpcServer&) = delete;

  norla_rpc::node::SocketAddr local_addr() const;
  // Closes the listener and every connection; waits for requests in progress. Idempotent. Not to be called
  // from a method callback (it joins the threads that run them).
  void stop();
  // Blocks until the server has stopped, or the token asks to stop it.
  void wait(std::stop_token stop);

 private:
  explicit JsonRpcServer(std::unique_ptr<platform::jsonrpc::HttpServer> server);
  std::unique_ptr<platform::jsonrpc::HttpServer> server_;
};

using StaticCredentialsError = norla_rpc::node::StaticCredentialsError;

// Why the server did not start: bad static credentials (the node refuses to start), or the listener.
struct StartError {
  std::optional<StaticCredentialsError> credentials;
  ListenError listener;  // the bind error when credentials is none
  bool is_static_credentials_error() const { return credentials.has_value(); }
  std::string message() const { return credentials ? credentials->message() : listener.message(); }
};

// The authorisation mode.
struct ResolvedRpcAuth {
  RpcAuth auth;
};

// Static credentials as a digest (the password is wiped), else a new cookie secret when
// `enable_cookie_auth` (its file is written once the port is bound, by publish_rpc_cookie), else none (with
// a warning naming `listen_addr`, when set).
[[nodiscard]] platform::Result<ResolvedRpcAuth, StaticCredentialsError> resolve_rpc_auth(
    const norla_rpc::node::RpcConfig& config);

// In cookie mode, the cookie written to `cookie_dir` with the addresses the server is bound to, which goes
// when the server stops; nothing otherwise. Written only once the port is the server's, so that no client
// sends it to whoever held the port before. A cookie that cannot be written is fatal (panic).
[[nodiscard]] PublishedCookie publish_rpc_cookie(const norla_rpc::node::RpcConfig& config, const RpcAuth& auth,
                                                 std::span<const std::string> addresses);

// The rpc task's handle: the server and the body of the task.
class RpcServerTask {
 public:
  explicit RpcServerTask(std::unique_ptr<JsonRpcServer> server, PublishedCookie cookie = {})
      : server_(std::move(server)), cookie_(std::move(cookie)) {}
  norla_rpc::node::SocketAddr local_addr() const { return server_->local_addr(); }
  // Serves until the token asks to stop (the node shuts down), then stops the server and removes its
  // cookie file: a client must not find the credential of a server that no longer holds the port.
  void run(std::stop_token stop);
  JsonRpcServer& server() { return *server_; }

 private:
  std::unique_ptr<JsonRpcServer> server_;
  PublishedCookie cookie_;
};

// Start-up in order: credentials, authorisation mode, method table and names, layers, listener, the
// "Opened RPC endpoint at <address>" line. `listen_addr` must be set (a panic otherwise).
[[nodiscard]] platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norla_rpc::node::RpcConfig& config, std::shared_ptr<const MethodTable> table,
    ServerSettings settings = {});
[[nodiscard]] platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norla_rpc::node::RpcConfig& config, std::unique_ptr<RpcServer> implementation);

// The rpc task body.
inline void run_rpc_server(RpcServerTask& task, std::stop_token stop) { task.run(std::move(stop)); }

}  // namespace norla_rpc::server
