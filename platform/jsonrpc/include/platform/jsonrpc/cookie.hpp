#pragma once
// The RPC cookie: a fresh random secret per server run, written to "<cookie_dir>/.cookie" as
// "__cookie__:<secret>" for local clients, and accepted as the HTTP Basic password. The one writer and
// the one reader of that file for every program (the node, the wallet, the wallet's node client).
#include <filesystem>
#include <string>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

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
// The longest secret a reader passes on: a generous bound over our own 44 characters, so that whatever
// else a path may lead to never goes out as a credential.
inline constexpr std::size_t kMaxCookieSecretLength = 128;
// Beside the cookie, "<cookie>.addresses": the addresses its server listens on, one a line after a line
// that ties them to that cookie (the SHA-256 of its credential in hex). A client sends the cookie only to
// one of them: whoever holds a configured port while the server starts, stops or serves elsewhere never
// gets it.
inline constexpr std::string_view kCookieAddressesSuffix = ".addresses";
std::filesystem::path cookie_addresses_path(const std::filesystem::path& cookie_file);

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
  enum class Kind : std::uint8_t { CreateDir, Symlink, Open, Write, Read, Format, Unsafe, Stale, UnsafeFolder, Unpublished };
  Kind kind = Kind::Open;
  std::filesystem::path path;
  std::error_code source;  // not for Symlink, Format, Unsafe, Stale and UnsafeFolder
  std::string detail;      // Unsafe, UnsafeFolder, Unpublished: what is wrong
  // "cookie path {path} is a symlink, refusing to write", "Invalid cookie file format", "refusing cookie
  // file {path}: {detail}", "cookie file {path} was left by a process that no longer runs", "refusing
  // cookie folder {path}: {detail}" (the folder's mode in the detail), "no addresses published with cookie
  // file {path}: {detail}", or the file-system error with its path.
  std::string message() const;
};

// A published cookie: while this handle lives its file carries a lock that tells readers the writer still
// runs; when it goes, the file is removed (when it is still the one written), so that no credential of a
// stopped server stays behind for whoever takes its port.
class PublishedCookie {
 public:
  PublishedCookie() = default;
  PublishedCookie(std::filesystem::path path, int fd, int addresses_fd = -1)
      : path_(std::move(path)), fd_(fd), addresses_fd_(addresses_fd) {}
  PublishedCookie(PublishedCookie&& o) noexcept;
  PublishedCookie& operator=(PublishedCookie&& o) noexcept;
  PublishedCookie(const PublishedCookie&) = delete;
  PublishedCookie& operator=(const PublishedCookie&) = delete;
  ~PublishedCookie() { remove(); }
  const std::filesystem::path& path() const { return path_; }
  // Removes the file now, then its list of addresses (a file that is gone or was replaced by another is
  // left alone). Idempotent. Returns the error of a removal that failed.
  std::error_code remove() noexcept;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int addresses_fd_ = -1;
};

// Publishes "__cookie__:<secret>" (no line end) at `file`, creating its missing directories with mode 0700:
// an existing folder another user owns, or one others may write that is not sticky, is refused
// (UnsafeFolder: another user could move the cookie away or plant one); a symbolic link at `file` is refused
// and left alone, a cookie left by an earlier run is removed, and the new file is written to a random twin
// created with mode 0600, locked, synced and moved into place without replacing, so that a reader sees the
// whole cookie or none and a link planted meanwhile is never followed. `addresses` (the server's bound
// addresses, as "host:port") are published the same way at cookie_addresses_path(file) first; none: no list.
[[nodiscard]] platform::Result<PublishedCookie, CookieError> write_cookie_file(
    const std::filesystem::path& file, std::string_view secret, std::span<const std::string> addresses = {});

// write_cookie_file at "<cookie_dir>/.cookie"; the one event ("RPC auth cookie written to disk") goes to
// `log_target`.
[[nodiscard]] platform::Result<PublishedCookie, CookieError> write_cookie_to_disk(
    std::string_view secret, const std::filesystem::path& cookie_dir, std::string_view log_target = kCookieLogTarget,
    std::span<const std::string> addresses = {});

// Whether `dir` may hold a cookie: owned by this user or root, and writable by no one else unless sticky.
// The refusal (UnsafeFolder) names the folder and its mode.
[[nodiscard]] platform::Status<CookieError> check_cookie_folder(const std::filesystem::path& dir);

// The text with ASCII white space (space, tab, CR, LF, VT, FF) removed at both ends: a line end added by
// an editor or `echo` is not part of the credential.
std::string_view trim_cookie_text(std::string_view text) noexcept;

// The credential "__cookie__:<secret>" of a cookie file, for a client to send. Its folder must pass
// check_cookie_folder (UnsafeFolder). The file is opened without following a symbolic link (Read) and must
// be a regular file that only its owner, this user or root, can write (Unsafe); its trimmed text must be one line of "__cookie__:" and a secret of 1 to
// kMaxCookieSecretLength printable ASCII characters without spaces (Format); and its writer must still run,
// holding the lock of PublishedCookie (Stale otherwise: the server has stopped, and its port may now be
// anyone's).
[[nodiscard]] platform::Result<SecretString, CookieError> read_cookie_file(const std::filesystem::path& file);

// A live cookie with the addresses its server published with it: the only places a client may send it (or
// any other credential meant for that server).
struct CookieEndpoint {
  SecretString credential;             // "__cookie__:<secret>"
  std::vector<std::string> addresses;  // "host:port", at least one
};
// read_cookie_file, then its list of addresses, held to the cookie file's rules; a list that is missing,
// malformed, empty or written for another cookie is Unpublished (the server is starting or stopping, or
// publishes none).
[[nodiscard]] platform::Result<CookieEndpoint, CookieError> read_cookie_endpoint(const std::filesystem::path& file);

// Whether a client's target "host:port" is one of the published addresses: the same port, and the same
// IP address or a published wildcard one (0.0.0.0, ::). Host names are compared as written.
bool is_published_address(std::string_view target, std::span<const std::string> published);

// Equal lengths and equal bytes; the bytes are compared without an early exit.
bool constant_time_eq(std::string_view a, std::string_view b);

}  // namespace platform::jsonrpc
