#include "platform/jsonrpc/cookie.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/base64.hpp"
#include "platform/log.hpp"
#include "platform/publish.hpp"
#include "platform/random.hpp"
#include "platform/hex.hpp"
#include "platform/secure.hpp"
#include "platform/sha256.hpp"
#include "platform/wipe.hpp"

namespace platform::jsonrpc {

namespace {

std::error_code sys(int e) { return std::error_code(e, std::generic_category()); }

bool is_link_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each missing directory of `dir` is made with mode 0700, whatever the umask: the cookie's folder is no
// place where another user may rename or plant a file. Existing directories are left as they are.
std::error_code make_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      if (::chmod(prefix.c_str(), 0700) != 0) return sys(errno);
      continue;
    }
    if (errno != EEXIST) return sys(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return sys(errno);
  if (!S_ISDIR(st.st_mode)) return sys(ENOTDIR);
  return {};
}

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// One line of "__cookie__:" and a secret of printable ASCII without spaces, of a cookie's length at most.
bool is_cookie_line(std::string_view t) {
  if (!t.starts_with(kCookiePrefix)) return false;
  const std::string_view secret = t.substr(kCookiePrefix.size());
  if (secret.empty() || secret.size() > kMaxCookieSecretLength) return false;
  for (const char c : secret)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// The line that ties a list of addresses to one cookie: the SHA-256 of its credential, in hex.
std::string cookie_tie(std::string_view credential) {
  const auto digest = platform::sha256(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(credential.data()), credential.size()));
  return platform::hex_encode(digest);
}

// Unlinks `path` when it is still the file open at `fd`, then closes `fd`.
std::error_code remove_if_ours(const std::filesystem::path& path, int& fd) noexcept {
  if (fd < 0) return {};
  std::error_code error;
  struct stat ours {}, there {};
  if (::fstat(fd, &ours) == 0 && ::lstat(path.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
      ours.st_ino == there.st_ino) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) error = sys(errno);
  }
  ::close(fd);
  fd = -1;
  return error;
}

// Writes all of `text` to `fd`.
std::error_code write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sys(n == 0 ? EIO : errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The checks a client makes of a file its server wrote: not through a link, a regular file its owner alone
// (this user or root) can write. Reads at most kMaxCookieFileBytes + 1 bytes into `buf`; the open file's
// descriptor is given back for the lock check, to be closed by the caller.
struct OwnFile {
  int fd = -1;
  ~OwnFile() {
    if (fd >= 0) ::close(fd);
  }
};
platform::Status<CookieError> open_own_file(const std::filesystem::path& file, OwnFile& out) {
  auto fail = [&](CookieError::Kind kind, int e, std::string detail = {}) {
    return platform::err(CookieError{kind, file, e != 0 ? sys(e) : std::error_code(), std::move(detail)});
  };
  // Never through a link (planted, it could lead to any file this user may read), and without blocking
  // on a FIFO put in its place.
  out.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (out.fd < 0) {
    const int e = errno;
    if (e == ELOOP && is_link_at(file)) return fail(CookieError::Kind::Unsafe, 0, "a symbolic link, not followed");
    return fail(CookieError::Kind::Read, e);
  }
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) return fail(CookieError::Kind::Read, errno);
  if (S_ISDIR(st.st_mode)) return fail(CookieError::Kind::Read, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(CookieError::Kind::Unsafe, 0, "not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return fail(CookieError::Kind::Unsafe, 0, "owned by another user (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(CookieError::Kind::Unsafe, 0, "mode " + octal_mode(st.st_mode) + " lets other users write it");
  return {};
}

// Up to kMaxCookieFileBytes + 1 bytes of `fd` (one past the limit tells a long file from one of exactly it).
platform::Result<std::size_t, int> read_capped(int fd, std::array<char, kMaxCookieFileBytes + 1>& buf) {
  std::size_t len = 0;
  while (len < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::err(errno);
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  return len;
}

}  // namespace

std::filesystem::path cookie_addresses_path(const std::filesystem::path& cookie_file) {
  std::filesystem::path p = cookie_file;
  p += std::string(kCookieAddressesSuffix);
  return p;
}

platform::Status<CookieError> check_cookie_folder(const std::filesystem::path& dir_in) {
  const std::filesystem::path dir = dir_in.empty() ? std::filesystem::path(".") : dir_in;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return platform::err(CookieError{CookieError::Kind::Read, dir, sys(errno), {}});
  if (!S_ISDIR(st.st_mode)) return platform::err(CookieError{CookieError::Kind::Read, dir, sys(ENOTDIR), {}});
  const std::string mode = octal_mode(st.st_mode);
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return platform::err(CookieError{CookieError::Kind::UnsafeFolder, dir, {},
                                     "owned by another user (uid " + std::to_string(st.st_uid) + "), mode " + mode});
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return platform::err(CookieError{CookieError::Kind::UnsafeFolder, dir, {},
                                     "mode " + mode + " lets other users rename or plant files in it"});
  return {};
}

Cookie::Cookie() {
  auto bytes = platform::os_random_array<32>();
  const platform::WipeOnExit wipe(bytes);
  secret_ = SecretString(platform::base64_encode(bytes));
}

std::string CookieError::message() const {
  switch (kind) {
    case Kind::Symlink: return "cookie path " + path.string() + " is a symlink, refusing to write";
    case Kind::CreateDir: return "creating cookie directory " + path.string() + ": " + source.message();
    case Kind::Open: return "opening cookie file " + path.string() + ": " + source.message();
    case Kind::Write: return "writing cookie file " + path.string() + ": " + source.message();
    case Kind::Read: return "reading cookie file " + path.string() + ": " + source.message();
    case Kind::Format: return "Invalid cookie file format";
    case Kind::Unsafe: return "refusing cookie file " + path.string() + ": " + detail;
    case Kind::Stale: return "cookie file " + path.string() + " was left by a process that no longer runs";
    case Kind::UnsafeFolder: return "refusing cookie folder " + path.string() + ": " + detail;
    case Kind::Unpublished: return "no addresses published with cookie file " + path.string() + ": " + detail;
  }
  return {};
}

PublishedCookie::PublishedCookie(PublishedCookie&& o) noexcept
    : path_(std::exchange(o.path_, {})), fd_(std::exchange(o.fd_, -1)), addresses_fd_(std::exchange(o.addresses_fd_, -1)) {}

PublishedCookie& PublishedCookie::operator=(PublishedCookie&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
    fd_ = std::exchange(o.fd_, -1);
    addresses_fd_ = std::exchange(o.addresses_fd_, -1);
  }
  return *this;
}

std::error_code PublishedCookie::remove() noexcept {
  // Only the files written: one a later run put there (or someone else's) is not ours to remove. The
  // cookie first (closing it releases the lock): without it the list names no server.
  std::error_code error = remove_if_ours(path_, fd_);
  const std::error_code listed = remove_if_ours(cookie_addresses_path(path_), addresses_fd_);
  return error ? error : listed;
}

platform::Result<PublishedCookie, CookieError> write_cookie_file(const std::filesystem::path& file,
                                                                 std::string_view secret,
                                                                 std::span<const std::string> addresses) {
  const std::filesystem::path dir = file.parent_path();
  if (!dir.empty()) {
    if (const std::error_code ec = make_private_directories(dir))
      return platform::err(CookieError{CookieError::Kind::CreateDir, dir, ec, {}});
  }
  if (auto safe = check_cookie_folder(dir); !safe.ok()) return platform::err(std::move(safe).error());
  if (is_link_at(file)) return platform::err(CookieError{CookieError::Kind::Symlink, file, {}, {}});
  // Only our own cookie can be there (each program's data directory lock keeps a second instance out);
  // it is removed so that the publication below never replaces anything. So is its list of addresses.
  const std::filesystem::path list = cookie_addresses_path(file);
  for (const auto& p : {file, list})
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      return platform::err(CookieError{CookieError::Kind::Open, p, sys(errno), {}});

  SecretString content(std::string(kCookiePrefix) + std::string(secret));
  const std::string_view text = content.view();

  // The list first: a reader that finds the cookie finds the addresses it was written for.
  int listed = -1;
  if (!addresses.empty()) {
    std::string lines = cookie_tie(text) + "\n";
    for (const auto& a : addresses) lines += a + "\n";
    auto published = platform::files::publish_file(
        list, platform::files::TwinMode::random(), [&](const std::filesystem::path& twin) -> std::error_code {
          const int fd = ::open(twin.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
          if (fd < 0) return sys(errno);
          if (const std::error_code e = write_all(fd, lines)) {
            ::close(fd);
            return e;
          }
          listed = fd;
          return {};
        });
    if (!published.ok()) {
      if (listed >= 0) ::close(listed);
      if (published.error().kind == platform::files::PublishError::Kind::Exists && is_link_at(list))
        return platform::err(CookieError{CookieError::Kind::Symlink, list, {}, {}});
      return platform::err(CookieError{CookieError::Kind::Write, list, published.error().error, {}});
    }
  }
  // From here on a failure takes the list away again.
  struct DropList {
    const std::filesystem::path& path;
    int& fd;
    ~DropList() { (void)remove_if_ours(path, fd); }
  } drop_list{list, listed};
  // The twin is locked before it is moved into place, so no reader ever sees the cookie unlocked while
  // its writer runs; the lock goes with the inode through the move.
  int held = -1;
  auto published = platform::files::publish_file(
      file, platform::files::TwinMode::random(), [&](const std::filesystem::path& twin) -> std::error_code {
        const int fd = ::open(twin.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return sys(errno);
        if (const std::error_code e = write_all(fd, text)) {
          ::close(fd);
          return e;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
          const int e = errno;
          ::close(fd);
          return sys(e);
        }
        held = fd;
        return {};
      });
  if (published.ok()) return PublishedCookie(file, held, std::exchange(listed, -1));
  if (held >= 0) ::close(held);
  const platform::files::PublishError& e = published.error();
  using Kind = platform::files::PublishError::Kind;
  switch (e.kind) {
    case Kind::Exists:
      // Created between the removal and the move: a link planted there is named as one.
      if (is_link_at(file)) return platform::err(CookieError{CookieError::Kind::Symlink, file, {}, {}});
      return platform::err(CookieError{CookieError::Kind::Write, file, e.error, {}});
    case Kind::Create: return platform::err(CookieError{CookieError::Kind::Open, e.twin, e.error, {}});
    case Kind::Write:
    case Kind::Publish:
    case Kind::PostPublication: break;
  }
  return platform::err(CookieError{CookieError::Kind::Write, file, e.error, {}});
}

platform::Result<PublishedCookie, CookieError> write_cookie_to_disk(std::string_view secret,
                                                                    const std::filesystem::path& cookie_dir,
                                                                    std::string_view log_target,
                                                                    std::span<const std::string> addresses) {
  auto written = write_cookie_file(cookie_dir / kCookieFileName, secret, addresses);
  if (written.ok()) platform::log::info(log_target, "RPC auth cookie written to disk");
  return written;
}

std::string_view trim_cookie_text(std::string_view t) noexcept {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return t;
}

platform::Result<SecretString, CookieError> read_cookie_file(const std::filesystem::path& file) {
  auto fail = [&](CookieError::Kind kind, int e) {
    return platform::err(CookieError{kind, file, e != 0 ? sys(e) : std::error_code(), {}});
  };
  OwnFile own;
  if (auto opened = open_own_file(file, own); !opened.ok()) return platform::err(std::move(opened).error());
  // In a folder another user may change, the file there now need not be the one its server wrote.
  if (auto safe = check_cookie_folder(file.parent_path()); !safe.ok()) return platform::err(std::move(safe).error());
  std::array<char, kMaxCookieFileBytes + 1> buf{};
  const platform::WipeOnExit wipe(buf);
  auto len = read_capped(own.fd, buf);
  if (!len.ok()) return fail(CookieError::Kind::Read, len.error());
  if (len.value() > kMaxCookieFileBytes) return fail(CookieError::Kind::Format, 0);
  const std::string_view text = trim_cookie_text(std::string_view(buf.data(), len.value()));
  if (!is_cookie_line(text)) return fail(CookieError::Kind::Format, 0);

  // A running writer holds an exclusive lock on the file: a shared one we can take means it has gone.
  if (::flock(own.fd, LOCK_SH | LOCK_NB) == 0) {
    (void)::flock(own.fd, LOCK_UN);
    return fail(CookieError::Kind::Stale, 0);
  }
  if (errno != EWOULDBLOCK) return fail(CookieError::Kind::Read, errno);
  return SecretString(text);
}

platform::Result<CookieEndpoint, CookieError> read_cookie_endpoint(const std::filesystem::path& file) {
  auto credential = read_cookie_file(file);
  if (!credential.ok()) return platform::err(std::move(credential).error());
  const std::filesystem::path list = cookie_addresses_path(file);
  auto unpublished = [&](std::string detail) {
    return platform::err(CookieError{CookieError::Kind::Unpublished, file, {}, std::move(detail)});
  };
  OwnFile own;
  if (auto opened = open_own_file(list, own); !opened.ok()) return unpublished(opened.error().message());
  std::array<char, kMaxCookieFileBytes + 1> buf{};
  auto len = read_capped(own.fd, buf);
  if (!len.ok()) return unpublished("reading " + list.string() + ": " + sys(len.error()).message());
  if (len.value() > kMaxCookieFileBytes) return unpublished(list.string() + " is no list of addresses");
  std::vector<std::string> lines;
  std::string_view rest(buf.data(), len.value());
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return unpublished(list.string() + " is no list of addresses");
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.empty() || lines.front() != cookie_tie(credential.value().view()))
    return unpublished(list.string() + " was written for another cookie");
  CookieEndpoint out{std::move(credential).value(), {}};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& a = lines[i];
    if (a.empty() || a.size() > 256 || std::any_of(a.begin(), a.end(), [](char c) { return c <= ' ' || c > '~'; }))
      return unpublished(list.string() + " is no list of addresses");
    out.addresses.push_back(a);
  }
  if (out.addresses.empty()) return unpublished(list.string() + " names no address");
  return out;
}

namespace {

// The host and port of "host:port" or "[v6]:port"; the host as an IP address when it is one.
struct HostPort {
  std::string host;
  std::string port;
  std::optional<std::array<std::uint8_t, 16>> ip;  // IPv4 mapped into IPv6
};
std::optional<HostPort> split_host_port(std::string_view text) {
  HostPort out;
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    out.port = std::string(text.substr(close + 2));
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(0, colon));
    out.port = std::string(text.substr(colon + 1));
  }
  if (out.port.empty() || out.port.size() > 5 || !std::all_of(out.port.begin(), out.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  out.port = std::to_string(std::stoul(out.port));
  std::array<std::uint8_t, 16> ip{};
  in_addr v4{};
  if (::inet_pton(AF_INET, out.host.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    out.ip = ip;
  } else if (::inet_pton(AF_INET6, out.host.c_str(), ip.data()) == 1) {
    out.ip = ip;
  }
  return out;
}

bool is_wildcard(const std::array<std::uint8_t, 16>& ip) {
  static constexpr std::array<std::uint8_t, 16> kAny6{};
  static constexpr std::array<std::uint8_t, 16> kAny4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  return ip == kAny6 || ip == kAny4;
}

}  // namespace

bool is_published_address(std::string_view target, std::span<const std::string> published) {
  const auto t = split_host_port(target);
  if (!t) return false;
  for (const auto& p : published) {
    const auto q = split_host_port(p);
    if (!q || q->port != t->port) continue;
    if (q->ip && is_wildcard(*q->ip)) return true;
    if (q->ip && t->ip ? *q->ip == *t->ip : q->host == t->host) return true;
  }
  return false;
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ct_equal(a.data(), b.data(), a.size());
}

}  // namespace platform::jsonrpc
