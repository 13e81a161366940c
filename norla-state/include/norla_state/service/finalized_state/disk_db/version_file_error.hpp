#pragma once
// Why a database's format version file could not be read or written: one struct per kind. `message()` is
// the text the state has always reported (the start-up panics and the node's version report carry it).
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_state::service::finalized_state {

std::string quoted_path(const std::filesystem::path& p);

namespace version_file_error {
// Opening the file failed for a reason other than its absence; `reason` is the system's text.
struct OpenFailed {
  static constexpr std::string_view kName = "OpenFailed";
  std::filesystem::path path;
  std::string reason;
  std::string message() const;
  std::string debug() const;
};
// The file is absent and whether its database directory exists could not be told.
struct DirectoryCheckFailed {
  static constexpr std::string_view kName = "DirectoryCheckFailed";
  std::filesystem::path path;
  std::string reason;
  std::string message() const;
  std::string debug() const;
};
struct ReadFailed {
  static constexpr std::string_view kName = "ReadFailed";
  std::filesystem::path path;
  std::string reason;
  std::string message() const;
  std::string debug() const;
};
struct NotUtf8 {
  static constexpr std::string_view kName = "NotUtf8";
  std::filesystem::path path;
  std::string message() const;
  std::string debug() const;
};
// Neither the full text nor major + "." + text is a version; each field is the version reader's refusal.
struct Unparsable {
  static constexpr std::string_view kName = "Unparsable";
  std::string full_form;
  std::string short_form;
  std::filesystem::path path;  // the file, when known
  std::string message() const {
    return "failed to parse format version" + (path.empty() ? std::string() : " in " + quoted_path(path)) + ": " +
           full_form + ", " + short_form;
  }
  std::string debug() const {
    return "Unparsable { full_form: \"" + full_form + "\", short_form: \"" + short_form + "\" }";
  }
};
// Replacing the file failed; `cause` is the I/O error's text, naming the file it failed on.
struct StoreFailed {
  static constexpr std::string_view kName = "StoreFailed";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "StoreFailed { cause: \"" + cause + "\" }"; }
};
}  // namespace version_file_error

using VersionFileError =
    platform::ErrorKinds<version_file_error::OpenFailed, version_file_error::DirectoryCheckFailed,
                         version_file_error::ReadFailed, version_file_error::NotUtf8, version_file_error::Unparsable,
                         version_file_error::StoreFailed>;

}  // namespace norla_state::service::finalized_state
