/*
 * Starts the RPC endpoint and takes it down again. Start-up settles the authentication, wraps the
 * method table in the layered handlers, binds the port and only then writes the cookie, because
 * the cookie is published with the address really bound. The resulting task owns both the server
 * and the cookie: its run blocks until the server ends, stops it and removes the cookie file.
 */
#include "norla_rpc/server/server.hpp"

#include <algorithm>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace norla_rpc::server {

using norla_rpc::node::SocketAddr;

namespace {

platform::jsonrpc::Endpoint to_endpoint(const SocketAddr& a) {
  return platform::jsonrpc::Endpoint{a.is_v6, a.ip, a.port, a.scope_id};
}

SocketAddr from_endpoint(const platform::jsonrpc::Endpoint& e) {
  SocketAddr a;
  a.is_v6 = e.is_v6;
  a.ip = e.ip;
  a.port = e.port;
  a.scope_id = e.scope_id;
  return a;
}

}  // namespace

JsonRpcServer::JsonRpcServer(std::unique_ptr<platform::jsonrpc::HttpServer> server) : server_(std::move(server)) {}

// After a normal run the server has already been stopped once, so server_->stop() has to tolerate
// a second call.
JsonRpcServer::~JsonRpcServer() { stop(); }

platform::Result<std::unique_ptr<JsonRpcServer>, ListenError> JsonRpcServer::bind(
    const ServerSettings& settings, std::shared_ptr<const RpcHttpService> service) {
  // Starts from the platform's JSON-RPC settings; whatever is not overridden below keeps the value
  // given there.
  auto s = platform::jsonrpc::json_rpc_server_settings(to_endpoint(settings.listen_addr));
  s.max_connections = settings.max_connections;
  s.worker_threads = settings.worker_threads;
  s.head_timeout = settings.head_timeout;
  s.idle_timeout = settings.idle_timeout;
  s.log_target = kLogTarget;
  auto server = platform::jsonrpc::bind_json_rpc_server(s, std::move(service));
  if (!server.ok())
    return platform::err(
        ListenError(listen_error::BindFailed{settings.listen_addr.to_string(), std::move(server).error()}));
  return std::unique_ptr<JsonRpcServer>(new JsonRpcServer(std::move(server).value()));
}

SocketAddr JsonRpcServer::local_addr() const { return from_endpoint(server_->local_addr()); }

void JsonRpcServer::stop() { server_->stop(); }

void JsonRpcServer::wait(std::stop_token stop) { server_->wait(std::move(stop)); }

// ---- start-up ----

platform::Result<ResolvedRpcAuth, StaticCredentialsError> resolve_rpc_auth(const norla_rpc::node::RpcConfig& config) {
  auto credentials = norla_rpc::node::resolve_static_credentials(config);
  if (!credentials.ok()) return platform::err(std::move(credentials).error());
  // Configured credentials win over the cookie setting: with both present no cookie is made. The
  // cookie comes next, and authentication is disabled only when neither applies.
  if (auto& c = credentials.value()) {
    platform::log::info(kLogTarget, "RPC server requires static user/password authentication");
    auto auth = RpcAuth::static_digest(credentials_digest(c->user, c->password.view()));
    // The wipes must follow the digest, which is computed from these same buffers.
    c->password.wipe();
    platform::secure_wipe(c->user.data(), c->user.size());
    return ResolvedRpcAuth{std::move(auth)};
  }
  if (config.enable_cookie_auth) {
    // Serves only to generate a secret; the file is written later from the copy held by the
    // RpcAuth.
    Cookie cookie;
    return ResolvedRpcAuth{RpcAuth::cookie_secret(cookie.secret())};
  }
  // Allowed (regtest needs no credentials), but every method is then open to whoever reaches the port.
  const std::string where = config.listen_addr ? " at " + config.listen_addr->to_string() : std::string();
  platform::log::warn(kLogTarget, "RPC server" + where +
                                      " accepts every request without authentication: enable_cookie_auth is false "
                                      "and no rpc_user is set");
  return ResolvedRpcAuth{RpcAuth::disabled()};
}

// Does nothing for other kinds of authentication. A failed write panics instead of returning an
// error, since clients would have no file from which to learn the secret.
PublishedCookie publish_rpc_cookie(const norla_rpc::node::RpcConfig& config, const RpcAuth& auth,
                                   std::span<const std::string> addresses) {
  if (auth.kind() != RpcAuth::Kind::CookieSecret) return {};
  auto written = write_cookie_to_disk(auth.secret().view(), config.cookie_dir, addresses);
  if (!written.ok())
    platform::panic("Norla must be able to write the auth cookie to the disk: " + written.error().message());
  return std::move(written).value();
}

void RpcServerTask::run(std::stop_token stop) {
  server_->wait(stop);
  server_->stop();
  // Runs after the server has stopped, so the file stays while requests may still be answered. A
  // failure is only logged, as the task is ending anyway.
  if (const std::error_code e = cookie_.remove())
    platform::log::warn(kLogTarget, "Failed to remove cookie file " + cookie_.path().string() + ": " + e.message());
}

platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norla_rpc::node::RpcConfig& config, std::shared_ptr<const MethodTable> table, ServerSettings settings) {
  if (!config.listen_addr) platform::panic("caller should make sure listen_addr is set");
  auto auth = resolve_rpc_auth(config);
  if (!auth.ok()) return platform::err(StartError{std::move(auth).error(), {}});
  ResolvedRpcAuth resolved = std::move(auth).value();

  auto names = method_names_of(*table);
  const EnvelopeLimits limits = node_envelope_limits(kFrameworkMaxRequestBytes, config.max_response_body_size);
  // Copied because resolved.auth is moved into the service on the next line, while the cookie can
  // be written only after the bind.
  const RpcAuth published_auth = resolved.auth;
  auto service = std::make_shared<const RpcHttpService>(std::move(resolved.auth),
                                                        layered_call_handler(std::move(table), std::move(names)), limits);
  // The configured address replaces whatever the caller put in settings.
  settings.listen_addr = *config.listen_addr;
  auto server = JsonRpcServer::bind(settings, std::move(service));
  // Returning here leaves the cookie file unwritten, so a failed bind, for instance on a port
  // already in use, does not replace a cookie on disk.
  if (!server.ok()) return platform::err(StartError{std::nullopt, std::move(server).error()});
  // Read back from the server because a configured port 0 lets the system choose; the text then
  // holds the real port.
  const std::string bound = server.value()->local_addr().to_string();
  PublishedCookie cookie = publish_rpc_cookie(config, published_auth, std::span<const std::string>(&bound, 1));
  auto task = std::make_unique<RpcServerTask>(std::move(server).value(), std::move(cookie));
  platform::log::info(kLogTarget, "Opened RPC endpoint at " + task->local_addr().to_string());
  return task;
}

platform::Result<std::unique_ptr<RpcServerTask>, StartError> start_rpc_server(
    const norla_rpc::node::RpcConfig& config, std::unique_ptr<RpcServer> implementation) {
  if (!config.listen_addr) platform::panic("caller should make sure listen_addr is set");
  // The table is shared and const from here on, since the handlers keep using it after this
  // function returns.
  auto table = std::make_shared<const MethodTable>(register_rpc_methods(std::move(implementation)));
  return start_rpc_server(config, std::move(table));
}

}  // namespace norla_rpc::server
