#pragma once
// Why a whole file given to the wallet (its config, its encryption identity) could not be read. The
// message is the system's text, shown after the path by the caller.
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error_kinds.hpp"

namespace kirrow_core::config {

namespace file_read_error {
// Opening or reading failed with this errno.
struct Os {
  static constexpr std::string_view kName = "Os";
  int err = 0;
  std::string message() const { return std::generic_category().message(err); }
  std::string debug() const { return "Os { err: " + std::to_string(err) + " }"; }
};
// The size could not be taken after the file was opened.
struct SizeUnknown {
  static constexpr std::string_view kName = "SizeUnknown";
  std::error_code code;
  std::string message() const { return code.message(); }
  std::string debug() const { return "SizeUnknown { code: " + std::to_string(code.value()) + " }"; }
};
// Fewer bytes arrived than the file's size.
struct ShortRead {
  static constexpr std::string_view kName = "ShortRead";
  std::string message() const { return "failed to read the whole file"; }
};
}  // namespace file_read_error

using FileReadError =
    platform::ErrorKinds<file_read_error::Os, file_read_error::SizeUnknown, file_read_error::ShortRead>;

}  // namespace kirrow_core::config
