#include "platform/jsonrpc/cookie.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/base64.hpp"
#include "platform/log.hpp"
#include "platform/publish.hpp"
#include "platform/random.hpp"
#include "platform/secure.hpp"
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

}  // namespace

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
  }
  return {};
}

PublishedCookie::PublishedCookie(PublishedCookie&& o) noexcept
    : path_(std::exchange(o.path_, {})), fd_(std::exchange(o.fd_, -1)) {}

PublishedCookie& PublishedCookie::operator=(PublishedCookie&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::exchange(o.path_, {});
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::error_code PublishedCookie::remove() noexcept {
  if (fd_ < 0) return {};
  std::error_code error;
  struct stat ours {}, there {};
  // Only the file written: one a later run put there (or someone else's) is not ours to remove.
  if (::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
      ours.st_ino == there.st_ino) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) error = sys(errno);
  }
  ::close(fd_);  // releases the lock
  fd_ = -1;
  return error;
}

platform::Result<PublishedCookie, CookieError> write_cookie_file(const std::filesystem::path& file,
                                                                 std::string_view secret) {
  const std::filesystem::path dir = file.parent_path();
  if (!dir.empty()) {
    if (const std::error_code ec = make_private_directories(dir))
      return platform::err(CookieError{CookieError::Kind::CreateDir, dir, ec, {}});
  }
  if (is_link_at(file)) return platform::err(CookieError{CookieError::Kind::Symlink, file, {}, {}});
  // Only our own cookie can be there (each program's data directory lock keeps a second instance out);
  // it is removed so that the publication below never replaces anything.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return platform::err(CookieError{CookieError::Kind::Open, file, sys(errno), {}});

  SecretString content(std::string(kCookiePrefix) + std::string(secret));
  const std::string_view text = content.view();
  // The twin is locked before it is moved into place, so no reader ever sees the cookie unlocked while
  // its writer runs; the lock goes with the inode through the move.
  int held = -1;
  auto published = platform::files::publish_file(
      file, platform::files::TwinMode::random(), [&](const std::filesystem::path& twin) -> std::error_code {
        const int fd = ::open(twin.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return sys(errno);
        std::size_t done = 0;
        while (done < text.size()) {
          const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            const int e = n == 0 ? EIO : errno;
            ::close(fd);
            return sys(e);
          }
          done += static_cast<std::size_t>(n);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
          const int e = errno;
          ::close(fd);
          return sys(e);
        }
        held = fd;
        return {};
      });
  if (published.ok()) return PublishedCookie(file, held);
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
                                                                    std::string_view log_target) {
  auto written = write_cookie_file(cookie_dir / kCookieFileName, secret);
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
  auto fail = [&](CookieError::Kind kind, int e, std::string detail = {}) {
    return platform::err(CookieError{kind, file, e != 0 ? sys(e) : std::error_code(), std::move(detail)});
  };
  // Never through a link (planted, it could lead to any file this user may read), and without blocking
  // on a FIFO put in its place.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP && is_link_at(file)) return fail(CookieError::Kind::Unsafe, 0, "a symbolic link, not followed");
    return fail(CookieError::Kind::Read, e);
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(CookieError::Kind::Read, errno);
  if (S_ISDIR(st.st_mode)) return fail(CookieError::Kind::Read, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(CookieError::Kind::Unsafe, 0, "not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return fail(CookieError::Kind::Unsafe, 0, "owned by another user (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(CookieError::Kind::Unsafe, 0, "mode " + octal_mode(st.st_mode) + " lets other users write it");

  // One read past the limit tells a long file from one of exactly the limit.
  std::array<char, kMaxCookieFileBytes + 1> buf{};
  const platform::WipeOnExit wipe(buf);
  std::size_t len = 0;
  while (len < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CookieError::Kind::Read, errno);
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  if (len > kMaxCookieFileBytes) return fail(CookieError::Kind::Format, 0);
  const std::string_view text = trim_cookie_text(std::string_view(buf.data(), len));
  if (!is_cookie_line(text)) return fail(CookieError::Kind::Format, 0);

  // A running writer holds an exclusive lock on the file: a shared one we can take means it has gone.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
    return fail(CookieError::Kind::Stale, 0);
  }
  if (errno != EWOULDBLOCK) return fail(CookieError::Kind::Read, errno);
  return SecretString(text);
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ct_equal(a.data(), b.data(), a.size());
}

}  // namespace platform::jsonrpc
