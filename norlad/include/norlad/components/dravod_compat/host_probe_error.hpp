#pragma once
// Why a preflight read of the host (CPU count, memory, cgroup limits, filesystem size) failed: one struct
// per kind. `message()` is the text a could-not-run finding quotes, so every text is fixed.
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/os_error_text.hpp"
#include "platform/error_kinds.hpp"
#include "platform/integer_text_error.hpp"

namespace norlad::components::dravod_compat {

// A host file that could not be read as text.
namespace read_text_error {
struct Os {
  static constexpr std::string_view kName = "Os";
  int os_error = 0;
  std::string message() const { return detail::os_error_text(os_error); }
  std::string debug() const { return "Os { os_error: " + std::to_string(os_error) + " }"; }
};
struct NotUtf8 {
  static constexpr std::string_view kName = "NotUtf8";
  std::string message() const { return "stream did not contain valid UTF-8"; }
};
}  // namespace read_text_error

using ReadTextError = platform::ErrorKinds<read_text_error::Os, read_text_error::NotUtf8>;

namespace host_probe_error {
// A system call failed (the CPU count, or the filesystem statistics).
struct Os {
  static constexpr std::string_view kName = "Os";
  int os_error = 0;
  std::string message() const { return detail::os_error_text(os_error); }
  std::string debug() const { return "Os { os_error: " + std::to_string(os_error) + " }"; }
};
// Neither the path nor any of its parents exists.
struct NoExistingAncestor {
  static constexpr std::string_view kName = "NoExistingAncestor";
  std::string path;
  std::string message() const { return "no existing ancestor path found for " + path; }
  std::string debug() const { return "NoExistingAncestor { path: \"" + path + "\" }"; }
};
// `source` is the file as the text names it ("/proc/meminfo", or a cgroup file's path).
struct ReadFailed {
  static constexpr std::string_view kName = "ReadFailed";
  std::string source;
  ReadTextError cause;
  std::string message() const { return "failed to read " + source + ": " + cause.message(); }
  std::string debug() const { return "ReadFailed { source: \"" + source + "\", cause: " + cause.debug() + " }"; }
};
// `field` is what was read ("MemTotal", "cgroup memory limit").
struct ParseFailed {
  static constexpr std::string_view kName = "ParseFailed";
  std::string field;
  std::string source;
  platform::IntegerTextError cause;
  std::string message() const { return "failed to parse " + field + " from " + source + ": " + cause.message(); }
  std::string debug() const {
    return "ParseFailed { field: \"" + field + "\", source: \"" + source + "\", cause: " + cause.debug() + " }";
  }
};
struct MemTotalMissing {
  static constexpr std::string_view kName = "MemTotalMissing";
  std::string message() const { return "MemTotal field missing in /proc/meminfo"; }
};
}  // namespace host_probe_error

using HostProbeError =
    platform::ErrorKinds<host_probe_error::Os, host_probe_error::NoExistingAncestor, host_probe_error::ReadFailed,
                         host_probe_error::ParseFailed, host_probe_error::MemTotalMissing>;

}  // namespace norlad::components::dravod_compat
