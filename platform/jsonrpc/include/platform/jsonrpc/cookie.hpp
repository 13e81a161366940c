#pragma once
// The RPC cookie: a fresh random secret per server run, written to "<cookie_dir>/.cookie" as
// "__cookie__:<secret>" for local clients, and accepted as the HTTP Basic password.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.hpp"

namespace platform::jsonrpc {

inline constexpr const char* kCookieLogTarget = "platform::jsonrpc::cookie";
inline constexpr const char* kCookieFileName = ".cookie";
inline constexpr const char* kCookieUser = "__cookie__";
inline constexpr std::size_t kCookieSecretLength = 44;

// 32 bytes from the operating system's random source, in padded standard Base64 (44 characters). The
// secret is wiped when the cookie goes and is never logged.
class Cookie {
 public:
  Cookie();
  Cookie(const Cookie&) = default;
  Cookie& operator=(const Cookie&) = default;
  ~Cookie();
  const std::string& secret() const { return secret_; }

 private:
  std::string secret_;
};

struct CookieError {
  enum class Kind : std::uint8_t { CreateDir, Symlink, Open, Write };
  Kind kind = Kind::Open;
  std::filesystem::path path;
  std::error_code source;  // not for Symlink
  // "cookie path {path} is a symlink, refusing to write", or the file-system error with its path.
  std::string message() const;
};

// Creates the directory (and parents), refuses a symbolic link at the cookie path, and writes the file in
// place: created 0600, truncated when it exists (keeping its mode).
// The one event ("RPC auth cookie written to disk") goes to `log_target`.
[[nodiscard]] platform::Status<CookieError> write_cookie_to_disk(std::string_view secret,
                                                                 const std::filesystem::path& cookie_dir,
                                                                 std::string_view log_target = kCookieLogTarget);

// Equal lengths and equal bytes; the bytes are compared without an early exit.
bool constant_time_eq(std::string_view a, std::string_view b);

}  // namespace platform::jsonrpc
