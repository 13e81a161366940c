/*
 * Turns an HTTP request into a JSON-RPC answer and sets up the server that carries it. Credentials
 * are checked in admit, through authorize; neither handle overload looks at them, so a head has to
 * pass admit before its body is handled. The HttpRequest overload first refuses a content coding,
 * then the other repairs the content type, rewrites the body, runs the HTTP checks and passes the
 * calls to handle_body. Older dialects get their answer rewritten on the way out.
 */
#include "platform/jsonrpc/server.hpp"

#include "platform/wipe.hpp"

namespace platform::jsonrpc {

RpcHttpService::RpcHttpService(RpcAuth auth, CallHandler calls, EnvelopeLimits limits)
    : auth_(std::move(auth)), calls_(std::move(calls)), limits_(limits) {}

// An empty result lets the request go on. With authentication enabled, a missing header is refused
// with the same answer as a wrong one.
std::optional<HttpAnswer> RpcHttpService::authorize(std::optional<std::string_view> authorization) const {
  if (auth_.kind() == RpcAuth::Kind::Disabled) return std::nullopt;
  if (authorization && check_authorization(auth_, *authorization)) return std::nullopt;
  return unauthorized_answer();
}

namespace {

HttpAnswer text_answer(unsigned status, std::string body) { return HttpAnswer{status, "text/plain", std::move(body), {}, false}; }

HttpAnswer json_answer(unsigned status, std::string body) {
  return HttpAnswer{status, kJsonContentType, std::move(body), {}, false};
}

// Gives 0 for an empty or all-blank body, which is neither '{' nor '[', so handle answers it as a
// parse error.
char first_non_ws(std::string_view body) {
  for (char c : body)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  return 0;
}

}  // namespace

HttpAnswer RpcHttpService::handle(std::string_view method, std::optional<std::string_view> content_type,
                                  std::string_view body) const {
  // The HTTP layer: content type, then the dialect.
  const auto fixed = fixed_content_type(content_type);
  // An empty `fixed` means the client's header stands, so fixed_content_type must give a value
  // whenever there is no header.
  const std::string_view type = fixed ? std::string_view(*fixed) : *content_type;
  RewrittenRequest request = rewrite_request_body(body);
  // The rewritten body and the answer before its rewrite are copies of what may be secret.
  std::string none;
  // Both branches are named strings, so the conditional yields the string itself and not a
  // temporary copy. `none` only fills the place when nothing was rewritten.
  const platform::WipeOnExit wipe_rewritten(request.body ? *request.body : none);
  // May view request.body, so `request` must stay unchanged until the calls are done.
  const std::string_view forwarded = request.body ? std::string_view(*request.body) : body;

  // The framework's HTTP checks.
  if (method != "POST") return text_answer(405, "Used HTTP Method is not allowed. POST is required\n");
  if (!is_json_content_type(type))
    return text_answer(415, "Supplied content type is not allowed. Content-Type: application/json is required\n");
  const char first = first_non_ws(forwarded);
  if (first != '{' && first != '[')
    return json_answer(400, write_error_response(RequestId::null(), ErrorObject::of(error_code::kParseError)));

  auto response = handle_body(forwarded, calls_, limits_);
  if (!response) return no_content_answer();  // notifications only
  // A body that does not read is a parse error whatever its first byte was.
  if (is_parse_error_response(*response)) return json_answer(400, std::move(*response));
  if (request.dialect == JsonRpcDialect::V1 || request.dialect == JsonRpcDialect::NoVersion) {
    // The rewritten answer is built before this wiper's destructor runs, so rewrite_response_body
    // still reads the whole text.
    const platform::WipeOnExit wipe_response(*response);
    return json_answer(200, rewrite_response_body(*response, request.dialect));
  }
  return json_answer(200, std::move(*response));
}

std::optional<HttpAnswer> RpcHttpService::admit(const HttpRequest& head) const {
  return authorize(head.authorization ? std::optional<std::string_view>(*head.authorization) : std::nullopt);
}

HttpAnswer RpcHttpService::handle(const HttpRequest& request) const {
  if (auto refused = content_coding_refusal(request.content_encoding)) return std::move(*refused);
  return handle(request.method,
                request.content_type ? std::optional<std::string_view>(*request.content_type) : std::nullopt,
                request.body);
}

HttpServerSettings json_rpc_server_settings(const Endpoint& listen_addr) {
  HttpServerSettings s;
  s.listen_addr = listen_addr;
  s.max_connections = kMaxConnections;
  s.busy_answer = too_many_connections_answer();
  s.overload_answer = overloaded_answer();
  s.max_body = MAX_REQUEST_BODY_BYTES;
  s.log_target = "platform::jsonrpc::server";
  return s;
}

platform::Result<std::unique_ptr<HttpServer>, HttpBindError> bind_json_rpc_server(
    const HttpServerSettings& settings, std::shared_ptr<const RpcHttpService> service) {
  return HttpServer::bind(settings, std::move(service));
}

}  // namespace platform::jsonrpc
