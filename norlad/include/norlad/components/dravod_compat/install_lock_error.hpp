#pragma once
// Why the managed legacy-node installation lock could not be taken: one struct per step that failed, with
// the lock's path and the system error, and the wait that ran out. `message()` is the text the managed
// install has always reported.
#include <cstdint>
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/os_error_text.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::managed {

namespace install_lock_error {
namespace detail {
inline std::string step_text(std::string_view step, const std::string& path, int os_error) {
  return "failed to " + std::string(step) + " managed dravod installation lock " + path + ": " +
         dravod_compat::detail::os_error_text(os_error);
}
inline std::string step_debug(std::string_view name, const std::string& path, int os_error) {
  return std::string(name) + " { path: \"" + path + "\", os_error: " + std::to_string(os_error) + " }";
}
}  // namespace detail

struct Create {
  static constexpr std::string_view kName = "Create";
  std::string path;
  int os_error = 0;
  std::string message() const { return detail::step_text("create", path, os_error); }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct Write {
  static constexpr std::string_view kName = "Write";
  std::string path;
  int os_error = 0;
  std::string message() const { return detail::step_text("write", path, os_error); }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct Sync {
  static constexpr std::string_view kName = "Sync";
  std::string path;
  int os_error = 0;
  std::string message() const { return detail::step_text("sync", path, os_error); }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct Read {
  static constexpr std::string_view kName = "Read";
  std::string path;
  int os_error = 0;
  std::string message() const { return detail::step_text("read", path, os_error); }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct Inspect {
  static constexpr std::string_view kName = "Inspect";
  std::string path;
  int os_error = 0;
  std::string message() const { return detail::step_text("inspect", path, os_error); }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct RemoveStale {
  static constexpr std::string_view kName = "RemoveStale";
  std::string path;
  int os_error = 0;
  std::string message() const { return detail::step_text("remove stale", path, os_error); }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};

// Another live process held the lock for the whole wait.
struct TimedOut {
  static constexpr std::string_view kName = "TimedOut";
  std::int64_t seconds = 0;
  std::string path;
  std::string message() const {
    return "timed out after " + std::to_string(seconds) +
           " seconds waiting for managed dravod installation lock: " + path;
  }
  std::string debug() const { return "TimedOut { seconds: " + std::to_string(seconds) + ", path: \"" + path + "\" }"; }
};
}  // namespace install_lock_error

using InstallLockError =
    platform::ErrorKinds<install_lock_error::Create, install_lock_error::Write, install_lock_error::Sync,
                         install_lock_error::Read, install_lock_error::Inspect, install_lock_error::RemoveStale,
                         install_lock_error::TimedOut>;

}  // namespace norlad::components::dravod_compat::managed
