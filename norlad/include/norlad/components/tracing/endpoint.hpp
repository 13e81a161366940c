#pragma once
// The log filter endpoint: when `endpoint_addr` is configured, GET "/filter" answers the filter in effect
// and POST "/filter" replaces it with the request body. A malformed filter is refused with 400 and the old
// filter stays. Meant for a loopback address: anyone who reaches it can change what the node logs.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "norlad/components/tracing/config.hpp"
#include "platform/result.hpp"

namespace norlad::components::runtime {
class HttpServer;
}

namespace norlad::components::tracing {

inline constexpr const char* kEndpointLogTarget = "norlad::components::tracing::endpoint";
inline constexpr std::size_t kMaxFilterBytes = 4096;

struct FilterAnswer {
  unsigned status;
  std::string body;
  friend bool operator==(const FilterAnswer&, const FilterAnswer&) = default;
};

// The filter in effect, shared by the tracing component and the endpoint.
class FilterState {
 public:
  explicit FilterState(std::string initial) : text_(std::move(initial)) {}
  std::string current() const;
  // Validates and installs; the error names the bad directive.
  [[nodiscard]] platform::Status<std::string> replace(std::string_view text);

 private:
  mutable std::mutex mu_;
  std::string text_;
};

FilterAnswer handle_filter_request(FilterState& state, std::string_view method, std::string_view target,
                                   std::string_view body);

class TracingEndpoint {
 public:
  // Without `endpoint_addr` nothing is bound. A bind failure is an error naming the address.
  [[nodiscard]] static platform::Result<TracingEndpoint, std::string> start(const Config& config,
                                                                            std::shared_ptr<FilterState> state);
  TracingEndpoint(TracingEndpoint&&) noexcept;
  TracingEndpoint& operator=(TracingEndpoint&&) noexcept;
  ~TracingEndpoint();

  // The configured address, kept as given.
  const std::optional<config::SocketAddr>& addr() const { return addr_; }
  // The bound address; none when not configured.
  std::optional<config::SocketAddr> local_addr() const;

 private:
  TracingEndpoint();
  std::optional<config::SocketAddr> addr_;
  std::unique_ptr<runtime::HttpServer> server_;
};

}  // namespace norlad::components::tracing
