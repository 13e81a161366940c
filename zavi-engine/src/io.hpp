#pragma once
// The engine's standard-stream helpers, shared by light and one-shot mode.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace zavi_engine::io {

// The system's text for an error number, as the engine reports it: "Broken pipe (os error 32)".
inline std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

namespace write_error {
// `code` is the system's error number.
struct Os {
  static constexpr std::string_view kName = "Os";
  int code = 0;
  std::string message() const { return os_error(code); }
  std::string debug() const { return "Os { code: " + std::to_string(code) + " }"; }
};
}  // namespace write_error
using WriteError = platform::ErrorKinds<write_error::Os>;

// All of `data`, or the first write error (EPIPE for a closed output: SIGPIPE is ignored).
inline platform::Status<WriteError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::err(WriteError(write_error::Os{errno}));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zavi_engine::io
