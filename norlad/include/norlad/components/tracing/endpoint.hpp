#pragma once
// The tracing filter endpoint component: a configured `endpoint_addr` serves the log filter over HTTP, so an
// operator can read it and replace it while the node runs.
//
//   GET  /filter  200, the filter's directive text
//   PUT  /filter  (or POST) with the new directives as the body: 200 and the text now in effect; 400 with the
//                 reason for an empty body or a malformed directive, and the old filter stays
//   other paths 404, other methods 405
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norlad/components/runtime/listener_error.hpp"
#include "norlad/components/tracing/config.hpp"
#include "platform/log.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::tracing {

inline constexpr const char* kEndpointLogTarget = "norlad::components::tracing::endpoint";
inline constexpr const char* kFilterPath = "/filter";
inline constexpr const char* kEmptyFilterBody = "the request body must hold the new log filter directives";

// The filter in effect, as the endpoint reads and replaces it. Replacing is serialised, so the text always
// names the filter that is installed.
class FilterControl {
 public:
  explicit FilterControl(std::string initial) : text_(std::move(initial)) {}
  std::string text() const;
  // Installs `directives`; on a malformed directive the old filter stays and the error names it.
  platform::Status<platform::log::FilterError> replace(std::string_view directives);

 private:
  mutable platform::Mutex mu_;
  std::string text_ GUARDED_BY(mu_);
};

struct FilterAnswer {
  unsigned status = 200;
  std::string body;
};
FilterAnswer handle_filter_request(FilterControl& filter, std::string_view method, std::string_view target,
                                   std::string_view body);

class TracingEndpoint {
 public:
  // Without `endpoint_addr`, serves nothing. With it, binds the address and serves the filter, starting from
  // `filter` (the text the tracing component installed), until the component ends; the error names the
  // address and the system's reason when it cannot be bound.
  [[nodiscard]] static platform::Result<TracingEndpoint, runtime::ListenerError> create(const Config& config,
                                                                                        std::string filter);

  // The configured address, kept as given.
  const std::optional<config::SocketAddr>& addr() const { return addr_; }
  // The bound address (port 0 resolved); none when nothing is served.
  std::optional<config::SocketAddr> local_addr() const;
  // "TracingEndpoint { addr: Some(127.0.0.1:3000) }" or "TracingEndpoint { addr: None }".
  std::string debug() const;
  // Closes the listener and every connection. Idempotent.
  void stop();

  struct Served;

 private:
  TracingEndpoint() = default;
  std::optional<config::SocketAddr> addr_;
  std::shared_ptr<Served> served_;  // none when nothing is served
};

}  // namespace norlad::components::tracing
