#pragma once
// The wallet's JSON-RPC endpoint: salted HMAC credentials with the cookie user, the HTTP layer that
// authorises each request (a 250 ms held-back refusal for presented credentials), bridges the legacy 1.0
// and version-less dialects and caps bodies at 10 MiB, the cookie file that lives as long as the endpoint,
// and the start with its checks (one bind address, loopback unless opted out, the reserved user).
// The HTTP engine stays in the platform layer's source files.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/json_rpc/rpc_auth_error.hpp"
#include "kirrow_core/json_rpc/rpc_start_error.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/jsonrpc/http_compat.hpp"
#include "platform/result.hpp"

namespace platform::jsonrpc {
class HttpHandler;
class HttpServer;
}

namespace kirrow_core::json_rpc {

inline constexpr const char* kAuthorizationTarget = "kirrow_core::components::json_rpc::server::authorization";
inline constexpr const char* kCookieTarget = "kirrow_core::components::json_rpc::server::cookie";
inline constexpr const char* kRpcModuleTarget = "kirrow_core::components::json_rpc";
using platform::jsonrpc::kCookieUser;
inline constexpr std::size_t kMaxBodyBytes = 10'485'760;
inline constexpr std::size_t kMaxBatchCalls = 1'000;
inline constexpr std::chrono::milliseconds kRefusalDelay{250};

// ---- credentials ----

// The stored form of one password: HMAC-SHA256 keyed with the salt text's bytes over the password.
struct PasswordHash {
  std::string salt;
  std::array<std::uint8_t, 32> hash{};
  // "salt$" and 64 lower-case hex digits: the `pwhash` form.
  std::string to_text() const;
  // Constant time in the digest bytes.
  [[nodiscard]] bool verify(std::string_view password) const;
};

// A fresh 32-hex-digit salt from the operating system's random source.
PasswordHash hash_password(std::string_view password);
// "salt$hex": the salt before the first "$" (possibly empty), then exactly 64 hex digits of either case.
[[nodiscard]] std::optional<PasswordHash> parse_pwhash(std::string_view text);

// User name (exact bytes) to credential; built once per start, read-only afterwards.
class CredentialTable {
 public:
  // Each entry: not "__cookie__", exactly one of password and pwhash, no empty password, a well-formed
  // pwhash that is not the empty password's; a later entry of the same user replaces the earlier one. The
  // failure names no entry. The cookie credential goes in last, under "__cookie__".
  friend platform::Result<CredentialTable, RpcAuthError> build_credentials(
      const std::vector<config::RpcAuthSection>& auth, std::optional<PasswordHash> cookie);
  const PasswordHash* find(std::string_view user) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, PasswordHash, std::less<>> entries_;
};

[[nodiscard]] platform::Result<CredentialTable, RpcAuthError> build_credentials(
    const std::vector<config::RpcAuthSection>& auth, std::optional<PasswordHash> cookie);

enum class AuthDecision : std::uint8_t { Admit, RefuseNow, RefuseDelayed };
// The decision for an Authorization header value (none: no header). The decoded credential is wiped.
AuthDecision authorize_request(const CredentialTable& table, std::optional<std::string_view> authorization);

// ---- the cookie ----

// Owns ".cookie" in the data directory: releasing it removes the file (a missing file is no warning).
class CookieFile {
 public:
  explicit CookieFile(platform::jsonrpc::PublishedCookie file) : file_(std::move(file)) {}
  CookieFile(CookieFile&& o) noexcept = default;
  CookieFile& operator=(CookieFile&&) = delete;
  CookieFile(const CookieFile&) = delete;
  ~CookieFile();
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  platform::jsonrpc::PublishedCookie file_;
};

// Writes "__cookie__:" and the secret to "<datadir>/.cookie" with the platform's cookie writer (a cookie
// left by an earlier run removed, the new one published whole at mode 0600 and locked while the wallet
// runs), with `bound`, the addresses the server listens on, beside it. A data directory another user owns
// or may write is refused. Clients read it with `read_cookie`.
[[nodiscard]] platform::Result<std::unique_ptr<CookieFile>, platform::jsonrpc::CookieError> create_cookie(
    const std::filesystem::path& datadir, const platform::jsonrpc::Cookie& secret, std::span<const std::string> bound);

// The credentials of "<datadir>/.cookie" with surrounding white space removed ("__cookie__:" and the
// secret) and the addresses published with them, as platform::jsonrpc::read_cookie_endpoint checks them (a
// cookie whose wallet has stopped is Stale; one without its list is Unpublished).
[[nodiscard]] platform::Result<platform::jsonrpc::CookieEndpoint, platform::jsonrpc::CookieError> read_cookie(
    const std::filesystem::path& datadir);

// ---- the HTTP layer ----

enum class RequestDialect : std::uint8_t { NoVersion, Version1, Version2, Untouched };

struct UpgradedRequest {
  RequestDialect dialect = RequestDialect::Untouched;
  std::optional<std::string> body;  // none: forward as received
};
// Reads the body as a request record and writes the 2.0 form for the three recognised dialects.
UpgradedRequest upgrade_request(std::string_view body);

struct AdaptedResponse {
  std::optional<unsigned> status;  // the legacy status, when it replaces the framework's
  std::string body;
};
// Reshapes a framework answer for the request's dialect; a body that is not a response record is kept.
AdaptedResponse adapt_response(std::string_view body, RequestDialect dialect);

// "application/json" for none or a visible "text/plain..." value, else the value unchanged.
std::optional<std::string> normalised_content_type(std::optional<std::string_view> value);

// ---- the server ----

struct RpcServerInputs {
  config::RpcSection rpc;
  std::filesystem::path datadir;
  // The two groups' method sets (WalletRpc merged into BaseRpc at start).
  MethodSet base_rpc;
  MethodSet wallet_rpc;
};

// The endpoint's HTTP service without its transport: authorisation over `table` before the body, then the
// content-type fix, the dialects, the time limit (`timeout_secs`, 0: none, the work runs on the caller's
// thread) and the framework over `methods`. `start_rpc_server` serves it; tests and the fuzz target call it
// directly.
std::shared_ptr<const platform::jsonrpc::HttpHandler> make_wallet_rpc_service(CredentialTable table,
                                                                             std::shared_ptr<const MethodSet> methods,
                                                                             std::uint64_t timeout_secs);

// A running endpoint, or the idle stand-in of an empty `bind` list. Stopping (or destroying) it closes the
// listener and removes the cookie file.
class RpcServerHandle {
 public:
  ~RpcServerHandle();
  // The bound address; none when no server runs.
  std::optional<config::SocketAddr> local_addr() const;
  void stop();
  // Blocks until stopped or the token asks to stop waiting.
  void wait(std::stop_token stop);

  struct Impl;
  explicit RpcServerHandle(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The start checks, cookie, credentials, bind and method merge; every failure is an initialisation error
// (its message) and leaves no cookie file. The `start` command calls this once and supervises the handle.
[[nodiscard]] platform::Result<std::unique_ptr<RpcServerHandle>, RpcStartError> start_rpc_server(RpcServerInputs inputs);

// The answers of a request that runs past `rpc.timeout` (HTTP 408): -32000 when none of its bodies had
// announced a transaction, else -32001 naming the recorded transactions (data {"txids":[...]}), which the
// wallet goes on sending. A limit of 0 seconds is no limit.
inline constexpr std::int32_t kRequestTimedOut = -32000;
inline constexpr std::int32_t kRequestTimedOutAfterRecording = -32001;
platform::jsonrpc::ErrorObject request_timeout_error(std::uint64_t timeout_secs, const std::vector<std::string>& txids);

// An IPv4 address whose first octet is 127, or ::1 exactly (an IPv4-mapped address is not loopback).
bool is_loopback_bind(const config::SocketAddr& addr);

// "kirrow-worker-{n}", n counting from 0 across the process: the runtime's thread-name function.
std::string worker_thread_name();

// WARN "Config option '{option}' is not yet implemented in kirrow; ignoring its value."
void warn_unused_option(std::string_view option);

}  // namespace kirrow_core::json_rpc
