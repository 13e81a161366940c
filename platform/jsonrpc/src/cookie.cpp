#include "platform/jsonrpc/cookie.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/base64.hpp"
#include "platform/random.hpp"

namespace platform::jsonrpc {

Cookie::Cookie() {
  auto bytes = platform::os_random_array<32>();
  secret_ = platform::base64_encode(bytes);
  platform::secure_wipe(bytes.data(), bytes.size());
}

Cookie::~Cookie() {
  if (!secret_.empty()) platform::secure_wipe(secret_.data(), secret_.size());
}

std::string CookieError::message() const {
  switch (kind) {
    case Kind::Symlink: return "cookie path " + path.string() + " is a symlink, refusing to write";
    case Kind::CreateDir: return "creating cookie directory " + path.string() + ": " + source.message();
    case Kind::Open: return "opening cookie file " + path.string() + ": " + source.message();
    case Kind::Write: return "writing cookie file " + path.string() + ": " + source.message();
  }
  return {};
}

platform::Status<CookieError> write_cookie_to_disk(std::string_view secret, const std::filesystem::path& cookie_dir,
                                                   std::string_view log_target) {
  std::error_code ec;
  std::filesystem::create_directories(cookie_dir, ec);
  if (ec) return platform::err(CookieError{CookieError::Kind::CreateDir, cookie_dir, ec});
  const auto path = cookie_dir / kCookieFileName;

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return platform::err(CookieError{CookieError::Kind::Symlink, path, {}});

  // O_NOFOLLOW closes the gap between the look-up and the open: a link placed there meanwhile fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) return platform::err(CookieError{CookieError::Kind::Symlink, path, {}});
    return platform::err(CookieError{CookieError::Kind::Open, path, std::error_code(e, std::generic_category())});
  }
  std::string content = std::string(kCookieUser) + ":" + std::string(secret);
  std::size_t done = 0;
  platform::Status<CookieError> result;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      result = platform::err(CookieError{CookieError::Kind::Write, path, std::error_code(e, std::generic_category())});
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  platform::secure_wipe(content.data(), content.size());
  if (result.ok()) platform::log::info(log_target, "RPC auth cookie written to disk");
  ::close(fd);
  return result;
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  // Keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char sink = diff;
  return sink == 0;
}

}  // namespace platform::jsonrpc
