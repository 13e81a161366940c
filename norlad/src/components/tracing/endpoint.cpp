#include "norlad/components/tracing/endpoint.hpp"

#include "components/runtime/http_server.hpp"
#include "platform/log.hpp"

namespace norlad::components::tracing {

std::string FilterState::current() const {
  std::lock_guard lock(mu_);
  return text_;
}

platform::Status<std::string> FilterState::replace(std::string_view text) {
  std::lock_guard lock(mu_);
  platform::log::FilterError error;
  if (!platform::log::set_filter(text, &error)) return platform::err(error.message());
  text_ = std::string(text);
  return {};
}

FilterAnswer handle_filter_request(FilterState& state, std::string_view method, std::string_view target,
                                   std::string_view body) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/filter") return {404, "not found"};
  if (method == "GET") return {200, state.current() + "\n"};
  if (method != "POST" && method != "PUT") return {405, "method not allowed"};
  if (body.size() > kMaxFilterBytes) return {413, "filter too long"};
  // One line of directives; surrounding whitespace (a trailing newline from curl) is not part of it.
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
  while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
  if (body.empty()) return {400, "empty log filter"};
  for (char c : body) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f)
      return {400, "log filter contains a control character"};
  }
  auto r = state.replace(body);
  if (!r.ok()) return {400, r.error()};
  platform::log::info(kEndpointLogTarget, "log filter replaced", {{"filter", std::string(body)}});
  return {200, std::string(body) + "\n"};
}

TracingEndpoint::TracingEndpoint() = default;
TracingEndpoint::TracingEndpoint(TracingEndpoint&&) noexcept = default;
TracingEndpoint& TracingEndpoint::operator=(TracingEndpoint&&) noexcept = default;
TracingEndpoint::~TracingEndpoint() = default;

platform::Result<TracingEndpoint, std::string> TracingEndpoint::start(const Config& config,
                                                                     std::shared_ptr<FilterState> state) {
  TracingEndpoint e;
  e.addr_ = config.endpoint_addr;
  if (!config.endpoint_addr) return e;
  const std::string addr = config.endpoint_addr->to_string();
  if (!config.endpoint_addr->is_loopback()) {
    platform::log::warn(kEndpointLogTarget, "the log filter endpoint is reachable from other hosts", {{"addr", addr}});
  }
  runtime::HttpServerLimits limits;
  limits.max_body = kMaxFilterBytes + 1;  // one past, so an over-long filter gets its own answer
  auto server = runtime::HttpServer::start(
      *config.endpoint_addr,
      [state](const runtime::HttpRequest& r) {
        FilterAnswer a = handle_filter_request(*state, r.method, r.target, r.body);
        return runtime::text_response(a.status, std::move(a.body));
      },
      limits);
  if (!server.ok()) return platform::err("Opening tracing filter endpoint listener " + addr + " failed: " + server.error());
  e.server_ = std::move(server).value();
  platform::log::info(kEndpointLogTarget, "opened tracing filter endpoint at " + e.server_->local_addr().to_string());
  return e;
}

std::optional<config::SocketAddr> TracingEndpoint::local_addr() const {
  if (!server_) return std::nullopt;
  return server_->local_addr();
}

}  // namespace norlad::components::tracing
