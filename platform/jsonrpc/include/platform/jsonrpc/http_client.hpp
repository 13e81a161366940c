#pragma once
// A small synchronous HTTP/1.1 client for JSON-RPC over plain HTTP: one request per connection, or a run of
// requests over one kept-alive connection; a time-out that covers resolving, connecting, writing and
// reading, and a cap on the response body so a peer cannot make the caller buffer without bound. The engine
// stays in the source file.
//
// Header values (an authorization credential among them) never appear in an error text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/jsonrpc/http_url_error.hpp"
#include "platform/result.hpp"

namespace platform::jsonrpc {

inline constexpr std::chrono::milliseconds kDefaultHttpClientTimeout{60'000};
inline constexpr std::size_t kDefaultMaxHttpClientBody = 10'485'760;

// "http://host:port[/path]"; the host may be a bracketed IPv6 literal. Other schemes are refused.
struct HttpUrl {
  std::string host;  // without brackets
  std::string port;  // "80" when the text names none
  std::string target = "/";
};
[[nodiscard]] platform::Result<HttpUrl, HttpUrlError> parse_http_url(std::string_view url);

struct HttpClientRequest {
  HttpUrl url;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Host, Content-Type and Content-Length
  std::string content_type = "application/json";
  std::string body;
  std::chrono::milliseconds timeout = kDefaultHttpClientTimeout;
  std::size_t max_response_body = kDefaultMaxHttpClientBody;
};

struct HttpClientResponse {
  unsigned status = 0;
  std::string body;
};

struct HttpClientError {
  enum class Kind : std::uint8_t { Resolve, Connect, Timeout, Write, Read, BodyTooLarge };
  Kind kind = Kind::Connect;
  std::string message;
};

// Sends one POST and reads the whole answer, on a connection of its own that ends with it.
[[nodiscard]] platform::Result<HttpClientResponse, HttpClientError> http_post(const HttpClientRequest& request);

// One connection kept open for requests sent one after another. Not for use by two threads at once.
class HttpConnection {
 public:
  // Resolves the host and connects, within `timeout`.
  [[nodiscard]] static platform::Result<std::unique_ptr<HttpConnection>, HttpClientError> open(
      const HttpUrl& url, std::chrono::milliseconds timeout);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends one POST (to `request.url`'s target; its host and port are the connection's) and reads the whole
  // answer within `request.timeout`. A failure, or an answer that closes the connection, spends it.
  [[nodiscard]] platform::Result<HttpClientResponse, HttpClientError> post(const HttpClientRequest& request);
  // Whether another request may go over it: not spent, and the server has neither closed its end nor sent
  // anything unasked since the last answer.
  bool reusable() const;
  // Ends the connection now; it is spent.
  void close();

  struct Impl;

 private:
  explicit HttpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend platform::Result<HttpClientResponse, HttpClientError> http_post(const HttpClientRequest& request);
};

// ---- JSON-RPC 2.0 calls ----

struct JsonRpcClientSettings {
  HttpUrl url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout = kDefaultHttpClientTimeout;
  std::size_t max_request_body = kDefaultMaxHttpClientBody;
  std::size_t max_response_body = kDefaultMaxHttpClientBody;
};

struct JsonRpcCallError {
  enum class Kind : std::uint8_t {
    Transport,        // the HTTP exchange failed (see `transport`)
    RequestTooLarge,  // the request body is over max_request_body
    HttpStatus,       // a non-200 answer without a JSON-RPC error object
    Rpc,              // the answer carries an error object
    InvalidResponse,  // the answer is not a JSON-RPC response
  };
  Kind kind = Kind::Transport;
  std::optional<HttpClientError::Kind> transport;
  unsigned http_status = 0;
  std::optional<ErrorObject> rpc;
  std::string message;  // the display text
};

// One call with positional parameters (`params_json` is a JSON array text) and a fresh numeric id;
// returns the "result" member.
[[nodiscard]] platform::Result<json::JsonValue, JsonRpcCallError> json_rpc_call(const JsonRpcClientSettings& settings,
                                                                                std::string_view method,
                                                                                std::string_view params_json);
// The same call over a kept-alive connection to `settings.url`. Any failure may leave the connection spent:
// ask `reusable` before the next call.
[[nodiscard]] platform::Result<json::JsonValue, JsonRpcCallError> json_rpc_call(HttpConnection& connection,
                                                                                const JsonRpcClientSettings& settings,
                                                                                std::string_view method,
                                                                                std::string_view params_json);

}  // namespace platform::jsonrpc
