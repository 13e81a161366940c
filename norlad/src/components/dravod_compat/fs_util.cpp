#include "components/dravod_compat/fs_util.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace norlad::components::dravod_compat::detail {

std::optional<std::string> read_file(const std::filesystem::path& p, int* error) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

int create_dirs(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return ec.value() != 0 ? ec.value() : EIO;
  return 0;
}

}  // namespace norlad::components::dravod_compat::detail
