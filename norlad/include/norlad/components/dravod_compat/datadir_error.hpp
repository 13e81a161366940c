#pragma once
// Why the legacy node's data directory or configuration could not be prepared: one struct per step that
// failed, with the path and the system error. `message()` is the text the preparation has always reported.
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/os_error_text.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::datadir {

namespace datadir_error {
namespace detail {
inline std::string step_text(std::string_view step, const std::string& path, const std::string& cause) {
  return "failed to " + std::string(step) + " " + path + ": " + cause;
}
inline std::string step_debug(std::string_view name, const std::string& path, int os_error) {
  return std::string(name) + " { path: \"" + path + "\", os_error: " + std::to_string(os_error) + " }";
}
}  // namespace detail

// The existing configuration could not be read.
struct ReadConf {
  static constexpr std::string_view kName = "ReadConf";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("read dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct CreateTemp {
  static constexpr std::string_view kName = "CreateTemp";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("create temporary dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct WriteTemp {
  static constexpr std::string_view kName = "WriteTemp";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("write temporary dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct SyncTemp {
  static constexpr std::string_view kName = "SyncTemp";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("sync temporary dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
// The temporary file stayed after the configuration was published (or found).
struct RemoveTemp {
  static constexpr std::string_view kName = "RemoveTemp";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("remove temporary dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
// The minimal configuration could not be published under its name.
struct CreateConf {
  static constexpr std::string_view kName = "CreateConf";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("create dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct CreateDatadir {
  static constexpr std::string_view kName = "CreateDatadir";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("create dravod datadir", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct CreateConfParent {
  static constexpr std::string_view kName = "CreateConfParent";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("create dravod config parent directory", path,
                             dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
struct InspectConf {
  static constexpr std::string_view kName = "InspectConf";
  std::string path;
  int os_error = 0;
  std::string message() const {
    return detail::step_text("inspect dravod config", path, dravod_compat::detail::os_error_text(os_error));
  }
  std::string debug() const { return detail::step_debug(kName, path, os_error); }
};
// The existing configuration is not UTF-8 text.
struct ConfNotUtf8 {
  static constexpr std::string_view kName = "ConfNotUtf8";
  std::string path;
  std::string message() const {
    return detail::step_text("read dravod config", path, "stream did not contain valid UTF-8");
  }
  std::string debug() const { return "ConfNotUtf8 { path: \"" + path + "\" }"; }
};
// The configuration path is a root (for example -conf=/).
struct NoParent {
  static constexpr std::string_view kName = "NoParent";
  std::string path;
  std::string message() const { return "dravod config path has no parent directory: " + path; }
  std::string debug() const { return "NoParent { path: \"" + path + "\" }"; }
};
}  // namespace datadir_error

using DatadirError =
    platform::ErrorKinds<datadir_error::ReadConf, datadir_error::CreateTemp, datadir_error::WriteTemp,
                         datadir_error::SyncTemp, datadir_error::RemoveTemp, datadir_error::CreateConf,
                         datadir_error::CreateDatadir, datadir_error::CreateConfParent, datadir_error::InspectConf,
                         datadir_error::ConfNotUtf8, datadir_error::NoParent>;

}  // namespace norlad::components::dravod_compat::datadir
