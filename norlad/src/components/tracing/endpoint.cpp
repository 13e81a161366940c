/*
 * Serves the log filter over HTTP, so that it can be read and changed while the node runs.
 * TracingEndpoint::create starts a server only when an address is configured; its handler passes
 * requests to handle_filter_request, which works on a FilterControl. That object pairs the active
 * filter with its text under one mutex. The server and the control live together in one shared
 * Served object.
 */
#include "norlad/components/tracing/endpoint.hpp"

#include "components/runtime/http_server.hpp"
#include "platform/debug_text.hpp"
#include "platform/log.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::tracing {

std::string FilterControl::text() const {
  platform::MutexLock lock(mu_);
  return text_;
}

// The lock covers both installing the filter and storing its text, so two concurrent replacements
// cannot leave the text of one beside the filter of the other. On a parse failure the old text
// stays.
platform::Status<platform::log::FilterError> FilterControl::replace(std::string_view directives) {
  platform::MutexLock lock(mu_);
  platform::log::FilterError bad;
  if (!platform::log::set_filter(directives, &bad)) return platform::err(std::move(bad));
  text_.assign(directives);
  return {};
}

FilterAnswer handle_filter_request(FilterControl& filter, std::string_view method, std::string_view target,
                                   std::string_view body) {
  // The query is cut off before the comparison. With no '?', find returns npos and substr keeps
  // the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kFilterPath) return {404, "not found\n"};
  if (method == "GET" || method == "HEAD") return {200, filter.text() + "\n"};
  if (method != "PUT" && method != "POST") return {405, "method not allowed\n"};
  // Trailing line ends are what a shell's `curl -d @file` or `echo` adds, not part of the directives.
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  // This also catches an empty body, for which the search finds nothing.
  if (body.find_first_not_of(" \t") == std::string_view::npos) return {400, std::string(kEmptyFilterBody) + "\n"};
  // Taken before the replacement, which overwrites the stored text, so that the log can show the
  // old value.
  const std::string before = filter.text();
  if (auto replaced = filter.replace(body); !replaced.ok()) return {400, replaced.error().message() + "\n"};
  platform::log::info(kEndpointLogTarget, "changed the log filter",
                      {{"from", platform::debug_quoted(before)}, {"to", platform::debug_quoted(body)}});
  return {200, std::string(body) + "\n"};
}

struct TracingEndpoint::Served {
  explicit Served(std::string initial) : filter(std::move(initial)) {}
  FilterControl filter;
  std::unique_ptr<runtime::HttpServer> server;
};

platform::Result<TracingEndpoint, runtime::ListenerError> TracingEndpoint::create(const Config& config,
                                                                                  std::string filter) {
  TracingEndpoint e;
  e.addr_ = config.endpoint_addr;
  if (!config.endpoint_addr) return e;
  const std::string addr = config.endpoint_addr->to_string();
  // The heap object gives the filter a fixed address, which the handler's raw pointer needs once
  // `e` has been moved to the caller.
  auto served = std::make_shared<Served>(std::move(filter));
  // The server is the member after the filter, so it stops before the filter goes.
  FilterControl* control = &served->filter;
  auto server = runtime::HttpServer::start(*config.endpoint_addr, [control](const runtime::HttpRequest& r) {
    FilterAnswer a = handle_filter_request(*control, r.method, r.target, r.body);
    return runtime::text_response(a.status, std::move(a.body));
  });
  if (!server.ok()) {
    return platform::err(runtime::ListenerError(runtime::listener_error::TracingFilter{addr, server.error().message()}));
  }
  served->server = std::move(server).value();
  platform::log::info(kEndpointLogTarget, "opened tracing filter endpoint at " + served->server->local_addr().to_string(),
                      {{"path", kFilterPath}});
  // Set only after the server has started, so a non-null served_ implies a server. local_addr()
  // and stop() depend on this.
  e.served_ = std::move(served);
  return e;
}

std::optional<config::SocketAddr> TracingEndpoint::local_addr() const {
  if (!served_) return std::nullopt;
  return served_->server->local_addr();
}

void TracingEndpoint::stop() {
  if (served_) served_->server->stop();
}

// Shows the configured address, not the one the server reports.
std::string TracingEndpoint::debug() const {
  return std::string("TracingEndpoint { addr: ") + (addr_ ? "Some(" + addr_->to_string() + ")" : "None") + " }";
}

}  // namespace norlad::components::tracing
