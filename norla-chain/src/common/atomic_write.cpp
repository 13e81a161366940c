#include "norla_chain/common/atomic_write.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/panic.hpp"

namespace norla_chain::common {

namespace fs = std::filesystem;

namespace detail {
FileOps& file_ops() {
  static FileOps ops{::fsync, ::rename};
  return ops;
}
}  // namespace detail

namespace {

IoError errno_error(int code, const fs::path& path) { return IoError::from_errno(code).with_path(path.string()); }

std::string random_suffix() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(6, 'A');
  for (char& c : s) c = alphabet[rng() % 62];
  return s;
}

bool has_file_name(const fs::path& p) {
  const fs::path name = p.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

fs::path default_cache_dir() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    if (home && *home) base = fs::path(home) / ".cache";
  }
  if (base.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) platform::panic("unable to read the current working directory");
    base = cwd / "cache";
  }
  return base / "norla";
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    this->~TempFile();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

TempFile::~TempFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

void TempFile::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

platform::Result<PersistResult, IoError> atomic_write(const fs::path& target, std::span<const std::uint8_t> data) {
  if (!has_file_name(target)) platform::panic("file path must have a file name");

  // A bare file name has the empty relative parent: the current working directory. (Paths without any
  // parent, a root or the empty path, have no file name either and were refused above.)
  fs::path dir = target.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);  // 0777, less the umask
    if (ec) return platform::err(errno_error(ec.value(), dir));
  }
  if (dir.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return platform::err(IoError::from_errno(ec.value()));
    dir = cwd / dir;
  }

  const std::string prefix = ".tmp." + target.filename().string();
  int fd = -1;
  fs::path temp;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 65536) return platform::err(IoError(IoErrorKind::AlreadyExists, "too many temporary files exist"));
    temp = dir / (prefix + random_suffix());
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    const int e = errno;
    if (e == EEXIST || e == EADDRINUSE || e == EINTR) continue;
    return platform::err(errno_error(e, temp));
  }
  TempFile file(fd, temp);

  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::err(errno_error(errno, temp));  // the temporary file is removed on return
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The contents must reach stable storage before the name does, or a power loss can leave the target
  // renamed onto an empty or partial file.
  if (detail::file_ops().fsync(fd) != 0) return platform::err(errno_error(errno, temp));

  if (detail::file_ops().rename(temp.c_str(), target.c_str()) != 0) {
    IoError e = errno_error(errno, temp);
    return PersistResult(platform::err(PersistError{std::move(e), std::move(file)}));
  }
  file.release();

  // The rename itself is durable only once the directory is flushed.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return platform::err(errno_error(errno, dir));
  const int rc = detail::file_ops().fsync(dfd);
  const int sync_errno = errno;
  ::close(dfd);
  if (rc != 0) return platform::err(errno_error(sync_errno, dir));
  return PersistResult(target);
}

}  // namespace norla_chain::common
