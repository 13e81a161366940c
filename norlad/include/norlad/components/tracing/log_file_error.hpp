#pragma once
// Why the log file could not be opened: one struct per kind. `message()` is the operating system's text
// with its error number, the form start-up failures have always shown.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::components::tracing {

namespace log_file_error {
// The configured path names a directory.
struct IsDirectory {
  static constexpr std::string_view kName = "IsDirectory";
  std::string message() const { return "Is a directory (os error 21)"; }
};
// Opening for appending failed with `os_error` (errno).
struct Open {
  static constexpr std::string_view kName = "Open";
  int os_error = 0;
  std::string message() const {
    return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
  }
  std::string debug() const { return "Open { os_error: " + std::to_string(os_error) + " }"; }
};
}  // namespace log_file_error

using LogFileError = platform::ErrorKinds<log_file_error::IsDirectory, log_file_error::Open>;

}  // namespace norlad::components::tracing
