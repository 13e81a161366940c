#pragma once
// The HTTP layer of the JSON-RPC server: authorisation (static credentials kept only as a digest, or the
// cookie secret), the content-type fix, the request body limit, and the JSON-RPC 1.0 compatibility: 1.0
// and version-less requests go to the framework as 2.0 requests and their answers come back in the 1.0
// shape. Compact 2.0 calls take a fast way and are forwarded byte for byte.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret.hpp"

namespace platform::jsonrpc {

inline constexpr std::size_t MAX_REQUEST_BODY_BYTES = 4'001'024;
// Request bodies one server holds at once (64 MiB): six of the wallet's largest, sixteen of the node's.
inline constexpr std::size_t MAX_REQUEST_BODIES_TOTAL_BYTES = 64u << 20;

using CredentialsDigest = std::array<std::uint8_t, 32>;

// SHA-256 over user ":" password.
CredentialsDigest credentials_digest(std::string_view user, std::string_view password);

// How requests are authorised. Holds the cookie secret or the digest, never a password.
class RpcAuth {
 public:
  enum class Kind : std::uint8_t { Disabled, CookieSecret, StaticDigest };

  static RpcAuth disabled() { return RpcAuth(); }
  static RpcAuth cookie_secret(SecretString secret);
  static RpcAuth static_digest(const CredentialsDigest& digest);

  RpcAuth(const RpcAuth&) = default;
  RpcAuth& operator=(const RpcAuth&) = default;
  RpcAuth(RpcAuth&&) noexcept = default;
  RpcAuth& operator=(RpcAuth&&) noexcept = default;
  ~RpcAuth();

  Kind kind() const { return kind_; }
  const SecretString& secret() const { return secret_; }
  const CredentialsDigest& digest() const { return digest_; }

 private:
  RpcAuth() = default;
  Kind kind_ = Kind::Disabled;
  SecretString secret_;
  CredentialsDigest digest_{};
};

// Whether an `authorization` header value grants access (always true for Disabled; false for a missing
// header is the caller's check). Wrong and malformed credentials are not told apart.
[[nodiscard]] bool check_authorization(const RpcAuth& auth, std::string_view header_value);

// Only tab and bytes 32 to 126.
bool is_visible_header_value(std::string_view value);

// The content type to hand on: "application/json" for none or a "text/plain..." value, else none (keep).
std::optional<std::string> fixed_content_type(std::optional<std::string_view> value);

// The six content types the framework takes as JSON (ASCII case ignored).
bool is_json_content_type(std::string_view value);

enum class JsonRpcDialect : std::uint8_t { NoVersion, V1, V2, Untouched };
const char* dialect_name(JsonRpcDialect d);

// A compact 2.0 call that can go on unchanged.
[[nodiscard]] bool is_forwardable_v2_request(std::string_view body);
// "[]" or a list of plain strings, true, false, null and 64-bit integers, separated by "," only.
[[nodiscard]] bool is_simple_params_array(std::string_view raw);

struct RewrittenRequest {
  JsonRpcDialect dialect = JsonRpcDialect::Untouched;
  std::optional<std::string> body;  // none: forward the body as received
};

// Recognises the dialect and gives the 2.0 body to forward.
[[nodiscard]] RewrittenRequest rewrite_request_body(std::string_view body);

// The framework's answer in the 1.0 shape (NoVersion: id, result, error; V1: jsonrpc "1.0" first). A body
// that is not a readable response comes back unchanged; V2 and Untouched are never rewritten.
[[nodiscard]] std::string rewrite_response_body(std::string_view body, JsonRpcDialect dialect);

// One HTTP answer, as the server writes it.
struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides content type and length
  bool close = false;  // end the connection after it
  // Held back this long before it is sent (a refusal that slows guessing); the connection waits on a timer,
  // no thread is blocked.
  std::chrono::milliseconds delay{0};
};

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// The Retry-After of the answers that turn a client away for the server's limits: by then a burst has
// usually drained enough for it.
inline constexpr const char* kRetryAfterSecs = "1";

HttpAnswer unauthorized_answer();          // 401 with www-authenticate and the fixed JSON body
HttpAnswer too_many_connections_answer();  // 429 with Retry-After
// 503 with Retry-After: over a limit of the server other than its connections (the bodies it holds at once,
// a connection pushed out for others); the connection ends after it.
HttpAnswer overloaded_answer();
HttpAnswer body_too_large_answer();        // 413, then the connection ends
HttpAnswer bad_http_request_answer();      // 400 for HTTP that does not parse, then the connection ends
// 204 with no body and no content type: the answer to a body that holds only notifications.
HttpAnswer no_content_answer();
// 415 naming the coding, for a body sent with a content coding (gzip, say): bodies are read as they come,
// never decoded, so the client hears why rather than a bare parse error. None for no coding ("identity").
std::optional<HttpAnswer> content_coding_refusal(std::optional<std::string_view> content_encoding);

}  // namespace platform::jsonrpc
