#pragma once
// The RPC cookie: a fresh random secret per server run, written to "<cookie_dir>/.cookie" as
// "__cookie__:<secret>" for local clients, and accepted as the HTTP Basic password. The one writer and
// the one reader of that file for every program (the node, the wallet, the wallet's node client).
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace platform::jsonrpc {

inline constexpr const char* kCookieLogTarget = "platform::jsonrpc::cookie";
inline constexpr const char* kCookieFileName = ".cookie";
inline constexpr const char* kCookieUser = "__cookie__";
inline constexpr std::string_view kCookiePrefix = "__cookie__:";
inline constexpr std::size_t kCookieSecretLength = 44;
// A cookie is one short line; a longer file is not one.
inline constexpr std::size_t kMaxCookieFileBytes = 4096;

// 32 bytes from the operating system's random source, in padded standard Base64 (44 characters). The
// secret is wiped when the cookie goes and is never logged.
class Cookie {
 public:
  Cookie();
  const SecretString& secret() const { return secret_; }

 private:
  SecretString secret_;
};

struct CookieError {
  enum class Kind : std::uint8_t { CreateDir, Symlink, Open, Write, Read, Format };
  Kind kind = Kind::Open;
  std::filesystem::path path;
  std::error_code source;  // not for Symlink and Format
  // "cookie path {path} is a symlink, refusing to write", "Invalid cookie file format", or the
  // file-system error with its path.
  std::string message() const;
};

// Publishes "__cookie__:<secret>" (no line end) at `file`, creating its directory: a symbolic link there
// is refused and left alone, a cookie left by an earlier run is removed, and the new file is written to a
// random twin created with mode 0600, synced and moved into place without replacing, so that a reader sees
// the whole cookie or none and a link planted meanwhile is never followed.
[[nodiscard]] platform::Status<CookieError> write_cookie_file(const std::filesystem::path& file, std::string_view secret);

// write_cookie_file at "<cookie_dir>/.cookie"; the one event ("RPC auth cookie written to disk") goes to
// `log_target`.
[[nodiscard]] platform::Status<CookieError> write_cookie_to_disk(std::string_view secret,
                                                                 const std::filesystem::path& cookie_dir,
                                                                 std::string_view log_target = kCookieLogTarget);

// The text with ASCII white space (space, tab, CR, LF, VT, FF) removed at both ends: a line end added by
// an editor or `echo` is not part of the credential.
std::string_view trim_cookie_text(std::string_view text) noexcept;

// A cookie file's trimmed text (Read when it cannot be read, Format for a file over kMaxCookieFileBytes).
[[nodiscard]] platform::Result<SecretString, CookieError> read_cookie_text(const std::filesystem::path& file);

// The credential "__cookie__:<secret>" of a cookie file: its trimmed text, which must be UTF-8 and begin
// with "__cookie__:" (Format otherwise).
[[nodiscard]] platform::Result<SecretString, CookieError> read_cookie_file(const std::filesystem::path& file);

// Equal lengths and equal bytes; the bytes are compared without an early exit.
bool constant_time_eq(std::string_view a, std::string_view b);

}  // namespace platform::jsonrpc
