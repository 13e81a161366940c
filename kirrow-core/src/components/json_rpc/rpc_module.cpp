// The wallet's JSON-RPC start: the checks of the [rpc] section, the cookie, the credential table, the
// bound listener and the merged method set; and the HTTP service of the endpoint.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "components/json_rpc/server/request_time_limit.hpp"
#include "kirrow_core/application/application.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/server.hpp"
#include "platform/log.hpp"
#include "platform/native_lock.hpp"
#include "platform/secure.hpp"

namespace kirrow_core::json_rpc {

namespace jr = platform::jsonrpc;

namespace {

char first_non_ws(std::string_view body) {
  for (char c : body)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  return 0;
}

// More than kMaxBatchCalls calls in a top-level array; a malformed array is the framework's to answer.
bool oversized_batch(std::string_view body) {
  platform::json::JsonReader r(body);
  r.skip_ws();
  if (r.peek() != '[') return false;
  r.bump();
  std::size_t calls = 0;
  for (;;) {
    r.skip_ws();
    if (r.peek() == ']') return false;
    if (!r.skip_value().ok()) return false;
    if (++calls > kMaxBatchCalls) return true;
    r.skip_ws();
    if (r.peek() != ',') return false;
    r.bump();
  }
}

jr::HttpAnswer unauthorized(bool delayed) {
  jr::HttpAnswer a;
  a.status = 401;
  a.headers.emplace_back("WWW-Authenticate", "Basic realm=\"jsonrpc\"");
  if (delayed) a.delay = kRefusalDelay;
  return a;
}

jr::HttpAnswer json_answer(unsigned status, std::string body) {
  return jr::HttpAnswer{status, jr::kJsonContentType, std::move(body), {}, false, {}};
}

// The id of a single request object (a number or a string), else null: the time-out answer's id.
jr::RequestId request_id_of(std::string_view body) {
  auto v = platform::json::parse_json(body);
  if (!v.ok() || v.value().kind != platform::json::JsonValue::Kind::Object) return jr::RequestId::null();
  const auto* id = v.value().find("id");
  if (!id) return jr::RequestId::null();
  if (id->kind == platform::json::JsonValue::Kind::UInt) return jr::RequestId::of(id->uint);
  if (id->kind == platform::json::JsonValue::Kind::String) return jr::RequestId::of(id->string);
  return jr::RequestId::null();
}

// Authorisation before the body is read, then the content type, the dialects and the framework.
class WalletRpcService final : public jr::HttpHandler {
 public:
  WalletRpcService(CredentialTable table, jr::CallHandler calls, std::uint64_t timeout_secs)
      : table_(std::move(table)),
        calls_(std::move(calls)),
        timeout_secs_(timeout_secs),
        time_limit_(request_time_limit(timeout_secs), kRequestThreads) {}

  std::optional<jr::HttpAnswer> admit(const jr::HttpRequest& head) const override {
    switch (authorize_request(table_, head.authorization)) {
      case AuthDecision::Admit: return std::nullopt;
      case AuthDecision::RefuseNow: return unauthorized(false);
      case AuthDecision::RefuseDelayed: return unauthorized(true);
    }
    return unauthorized(true);
  }

  jr::HttpAnswer handle(const jr::HttpRequest& request) const override {
    if (auto refused = jr::content_coding_refusal(request.content_encoding)) return std::move(*refused);
    const auto content_type = normalised_content_type(
        request.content_type ? std::optional<std::string_view>(*request.content_type) : std::nullopt);
    UpgradedRequest upgraded = upgrade_request(request.body);
    // The work owns its inputs: past the time limit it runs on after this request has been answered. The
    // body may carry a passphrase or a key: it is wiped when the last of them lets it go.
    auto body = std::shared_ptr<const std::string>(
        new std::string(upgraded.body ? std::move(*upgraded.body) : request.body), [](const std::string* s) {
          auto* owned = const_cast<std::string*>(s);
          platform::secure_wipe(owned->data(), owned->capacity());
          delete owned;
        });
    auto outcome = time_limit_.run(
        [this, method = request.method, content_type = *content_type, body] { return framework(method, content_type, *body); },
        request.client_gone);
    if (outcome.client_gone && !outcome.answer) {
      // Nobody is left to read an answer; the connection goes.
      platform::log::debug(kRpcModuleTarget, "RPC client left before its answer; its work was stopped",
                           {{"recorded_transactions", outcome.announced_txids.size()}});
      return jr::HttpAnswer{503, "", "", {}, true, {}};
    }
    if (!outcome.answer) return timed_out(*body, upgraded.dialect, outcome.announced_txids);
    jr::HttpAnswer answer = std::move(*outcome.answer);
    if (answer.content_type != jr::kJsonContentType || answer.body.empty()) return answer;
    AdaptedResponse adapted = adapt_response(answer.body, upgraded.dialect);
    if (adapted.status) answer.status = *adapted.status;
    // The answer's length is taken from the new body when it is written. The old one may hold a key.
    platform::secure_wipe(answer.body.data(), answer.body.capacity());
    answer.body = std::move(adapted.body);
    return answer;
  }

 private:
  jr::HttpAnswer framework(std::string_view method, std::string_view content_type, std::string_view body) const {
    if (method != "POST")
      return jr::HttpAnswer{405, "text/plain", "Used HTTP Method is not allowed. POST is required\n", {}, false, {}};
    if (!jr::is_json_content_type(content_type))
      return jr::HttpAnswer{415, "text/plain",
                            "Supplied content type is not allowed. Content-Type: application/json is required\n",
                            {}, false, {}};
    const char first = first_non_ws(body);
    if (first != '{' && first != '[')
      return json_answer(400, jr::write_error_response(jr::RequestId::null(), jr::ErrorObject::of(jr::error_code::kParseError)));
    if (oversized_batch(body))
      return json_answer(400, jr::write_error_response(
                                  jr::RequestId::null(),
                                  jr::ErrorObject{jr::error_code::kInvalidRequest, "Invalid request",
                                                  "\"a batch holds at most 1000 calls\""}));
    const jr::EnvelopeLimits limits{kMaxBodyBytes, kMaxBodyBytes};
    auto response = jr::handle_body(body, calls_, limits);
    if (!response) return jr::no_content_answer();  // notifications only
    // A body that does not read is a parse error whatever its first byte was.
    if (jr::is_parse_error_response(*response)) return json_answer(400, std::move(*response));
    return json_answer(200, std::move(*response));
  }

  // 408 with the time-out error in the request's dialect; a request whose bodies announced transactions
  // hears that they were recorded and are still being sent.
  jr::HttpAnswer timed_out(std::string_view body, RequestDialect dialect, const std::vector<std::string>& txids) const {
    const jr::ErrorObject error = request_timeout_error(timeout_secs_, txids);
    platform::log::warn(kRpcModuleTarget, "RPC request timed out", {{"after_secs", timeout_secs_},
                                                                     {"recorded_transactions", txids.size()}});
    AdaptedResponse adapted = adapt_response(jr::write_error_response(request_id_of(body), error), dialect);
    return json_answer(408, std::move(adapted.body));
  }

  static constexpr std::size_t kRequestThreads = 2 * jr::kMaxConnections;

  CredentialTable table_;
  jr::CallHandler calls_;
  std::uint64_t timeout_secs_;
  // Last: destroyed first, so work still running ends before the table and the handler go.
  mutable RequestTimeLimit time_limit_;  // safe to share across the server's workers
};

jr::Endpoint endpoint_of(const config::SocketAddr& a) { return jr::Endpoint{a.v6, a.ip, a.port, 0}; }
config::SocketAddr socket_addr_of(const jr::Endpoint& e) { return config::SocketAddr{e.is_v6, e.ip, e.port}; }

}  // namespace

bool is_loopback_bind(const config::SocketAddr& addr) {
  if (!addr.v6) return addr.ip[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (addr.ip[i] != 0) return false;
  return addr.ip[15] == 1;
}

std::shared_ptr<const jr::HttpHandler> make_wallet_rpc_service(CredentialTable table, std::shared_ptr<const MethodSet> methods,
                                                               std::uint64_t timeout_secs) {
  return std::make_shared<const WalletRpcService>(std::move(table), make_call_handler(std::move(methods)), timeout_secs);
}

jr::ErrorObject request_timeout_error(std::uint64_t timeout_secs, const std::vector<std::string>& txids) {
  const std::string after = "Request timed out after " + std::to_string(timeout_secs) + " seconds (rpc.timeout)";
  if (txids.empty()) return jr::ErrorObject{kRequestTimedOut, after + "; work it started may still complete", std::nullopt};
  const std::string them = txids.size() > 1 ? "them" : "it";
  std::string list, data = "{\"txids\":[";
  for (std::size_t i = 0; i < txids.size(); ++i) {
    list += (i ? ", " : "") + txids[i];
    data += (i ? ",\"" : "\"") + txids[i] + "\"";
  }
  data += "]}";
  return jr::ErrorObject{kRequestTimedOutAfterRecording,
                         after + ", but the wallet has recorded transaction" + (txids.size() > 1 ? "s " : " ") + list +
                             " and is still sending " + them + "; follow " + them + " with z_viewtransaction",
                         std::move(data)};
}

std::string worker_thread_name() {
  static std::atomic<std::uint64_t> next{0};
  return std::string(application::kWorkerThreadPrefix) + std::to_string(next.fetch_add(1, std::memory_order_seq_cst));
}

void warn_unused_option(std::string_view option) {
  platform::log::warn(kRpcModuleTarget, i18n::localize("warn-config-unused", {{"option", std::string(option)}}));
}

struct RpcServerHandle::Impl {
  std::unique_ptr<jr::HttpServer> server;  // none: the idle stand-in
  std::unique_ptr<CookieFile> cookie;
  platform::Mutex mutex;
  std::condition_variable_any stopped_cv;
  bool stopped GUARDED_BY(mutex) = false;
};

RpcServerHandle::RpcServerHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RpcServerHandle::~RpcServerHandle() { stop(); }

std::optional<config::SocketAddr> RpcServerHandle::local_addr() const {
  if (!impl_->server) return std::nullopt;
  return socket_addr_of(impl_->server->local_addr());
}

void RpcServerHandle::stop() {
  if (impl_->server) impl_->server->stop();
  {
    platform::MutexLock lock(impl_->mutex);
    impl_->stopped = true;
    // The endpoint is closed: its cookie goes with it.
    impl_->cookie.reset();
  }
  impl_->stopped_cv.notify_all();
}

void RpcServerHandle::wait(std::stop_token stop) {
  if (impl_->server) {
    // The server may also end on its own (its accept loop failed): that ends the endpoint, cookie included.
    impl_->server->wait(stop);
    if (stop.stop_requested()) return;
    platform::MutexLock lock(impl_->mutex);
    impl_->stopped = true;
    impl_->cookie.reset();
    return;
  }
  platform::NativeUniqueLock lock(impl_->mutex);
  impl_->stopped_cv.wait(lock.native(), stop, [&]() REQUIRES(impl_->mutex) { return impl_->stopped; });
}

std::string rpc_start_error::BindNotLoopback::message() const {
  return i18n::localize("err-init-rpc-bind-not-loopback", {{"addr", addr}});
}

std::string rpc_start_error::CookieUserReserved::message() const {
  return i18n::localize("err-init-rpc-auth-cookie-user-reserved", {{"user", user}});
}

platform::Result<std::unique_ptr<RpcServerHandle>, RpcStartError> start_rpc_server(RpcServerInputs inputs) {
  namespace e = rpc_start_error;
  const config::RpcSection& rpc = inputs.rpc;
  auto impl = std::make_unique<RpcServerHandle::Impl>();
  if (rpc.bind.empty()) {
    platform::log::warn(kRpcModuleTarget, "Configure `rpc.bind` to start the RPC server");
    return std::make_unique<RpcServerHandle>(std::move(impl));
  }
  if (rpc.bind.size() > 1) return platform::err(RpcStartError(e::SeveralBinds{}));
  const config::SocketAddr& addr = rpc.bind.front();
  const std::string addr_text = addr.to_string();
  if (!is_loopback_bind(addr)) {
    if (!rpc.allow_insecure_remote_bind_or_default())
      return platform::err(RpcStartError(e::BindNotLoopback{addr_text}));
    platform::log::warn(kRpcModuleTarget, i18n::localize("warn-init-rpc-bind-insecure-remote", {{"addr", addr_text}}));
  }
  platform::log::info(kRpcModuleTarget, "Spawning RPC server");
  platform::log::info(kRpcModuleTarget, "Trying to open RPC endpoint at " + addr_text + "...");
  for (const auto& entry : rpc.auth)
    if (entry.user == kCookieUser)
      return platform::err(RpcStartError(e::CookieUserReserved{entry.user}));

  // The cookie's secret now, for the credential table; its file only once the port is ours, so that no
  // client sends it (or anything) to whoever held the port before.
  const platform::jsonrpc::Cookie secret;
  auto table = build_credentials(rpc.auth, hash_password(secret.secret().view()));
  if (!table.ok()) return platform::err(RpcStartError(e::Credentials{table.error().message()}));

  MethodSet methods = std::move(inputs.base_rpc);
  if (auto merged = methods.merge(std::move(inputs.wallet_rpc)); !merged.ok())
    return platform::err(RpcStartError(e::DuplicateMethod{merged.error()}));
  auto service = make_wallet_rpc_service(std::move(table).value(), std::make_shared<const MethodSet>(std::move(methods)),
                                         rpc.timeout_or_default());

  jr::HttpServerSettings settings = jr::json_rpc_server_settings(endpoint_of(addr));
  settings.max_body = kMaxBodyBytes;
  settings.too_large_answer = jr::HttpAnswer{413, "", "", {}, true, {}};
  settings.log_target = kRpcModuleTarget;
  auto server = jr::HttpServer::bind(settings, std::move(service));
  if (!server.ok()) return platform::err(RpcStartError(e::Listen{server.error().message()}));
  impl->server = std::move(server).value();
  const std::string bound = socket_addr_of(impl->server->local_addr()).to_string();
  // A failure from here on closes the port again (the handle stops the server).
  auto cookie = create_cookie(inputs.datadir, secret, std::span<const std::string>(&bound, 1));
  if (!cookie.ok()) return platform::err(RpcStartError(e::Cookie{cookie.error().message()}));
  impl->cookie = std::move(cookie).value();
  platform::log::info(kRpcModuleTarget, "Opened RPC endpoint at " + bound);
  return std::make_unique<RpcServerHandle>(std::move(impl));
}

}  // namespace kirrow_core::json_rpc
