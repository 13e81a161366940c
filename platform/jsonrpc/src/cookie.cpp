#include "platform/jsonrpc/cookie.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/base64.hpp"
#include "platform/log.hpp"
#include "platform/publish.hpp"
#include "platform/random.hpp"
#include "platform/secure.hpp"
#include "platform/utf8.hpp"
#include "platform/wipe.hpp"

namespace platform::jsonrpc {

namespace {

std::error_code sys(int e) { return std::error_code(e, std::generic_category()); }

bool is_link_at(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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
  }
  return {};
}

platform::Status<CookieError> write_cookie_file(const std::filesystem::path& file, std::string_view secret) {
  const std::filesystem::path dir = file.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return platform::err(CookieError{CookieError::Kind::CreateDir, dir, ec});
  }
  if (is_link_at(file)) return platform::err(CookieError{CookieError::Kind::Symlink, file, {}});
  // Only our own cookie can be there (each program's data directory lock keeps a second instance out);
  // it is removed so that the publication below never replaces anything.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return platform::err(CookieError{CookieError::Kind::Open, file, sys(errno)});

  SecretString content(std::string(kCookiePrefix) + std::string(secret));
  const std::string_view text = content.view();
  auto published = platform::files::publish_bytes(
      file, platform::files::TwinMode::random(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (published.ok()) return {};
  const platform::files::PublishError& e = published.error();
  using Kind = platform::files::PublishError::Kind;
  switch (e.kind) {
    case Kind::Exists:
      // Created between the removal and the move: a link planted there is named as one.
      if (is_link_at(file)) return platform::err(CookieError{CookieError::Kind::Symlink, file, {}});
      return platform::err(CookieError{CookieError::Kind::Write, file, e.error});
    case Kind::Create: return platform::err(CookieError{CookieError::Kind::Open, e.twin, e.error});
    case Kind::Write:
    case Kind::Publish:
    case Kind::PostPublication: break;
  }
  return platform::err(CookieError{CookieError::Kind::Write, file, e.error});
}

platform::Status<CookieError> write_cookie_to_disk(std::string_view secret, const std::filesystem::path& cookie_dir,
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

platform::Result<SecretString, CookieError> read_cookie_text(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::err(CookieError{CookieError::Kind::Read, file, sys(errno)});
  // One read past the limit tells a long file from one of exactly the limit.
  std::array<char, kMaxCookieFileBytes + 1> buf{};
  const platform::WipeOnExit wipe(buf);
  std::size_t len = 0;
  int error = 0;
  while (len < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + len, buf.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (error != 0) return platform::err(CookieError{CookieError::Kind::Read, file, sys(error)});
  if (len > kMaxCookieFileBytes) return platform::err(CookieError{CookieError::Kind::Format, file, {}});
  return SecretString(trim_cookie_text(std::string_view(buf.data(), len)));
}

platform::Result<SecretString, CookieError> read_cookie_file(const std::filesystem::path& file) {
  auto text = read_cookie_text(file);
  if (!text.ok()) return text;
  const std::string_view t = text.value().view();
  if (!platform::is_valid_utf8(t) || !t.starts_with(kCookiePrefix))
    return platform::err(CookieError{CookieError::Kind::Format, file, {}});
  return text;
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::ct_equal(a.data(), b.data(), a.size());
}

}  // namespace platform::jsonrpc
