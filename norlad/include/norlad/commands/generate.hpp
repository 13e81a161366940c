#pragma once
// `generate`: the example configuration file, a comment header followed by the defaults as TOML.
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "norlad/commands/entry_point.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

// Why `generate` wrote no complete file: the step that failed and the system's reason (`os_error`, errno).
namespace generate_error {
struct OpenOutput {
  static constexpr std::string_view kName = "OpenOutput";
  int os_error = 0;
  std::string message() const { return std::string("must be able to open output file: ") + std::strerror(os_error); }
  std::string debug() const { return "OpenOutput { os_error: " + std::to_string(os_error) + " }"; }
};
struct WriteOutput {
  static constexpr std::string_view kName = "WriteOutput";
  int os_error = 0;
  std::string message() const { return std::string("must be able to write output: ") + std::strerror(os_error); }
  std::string debug() const { return "WriteOutput { os_error: " + std::to_string(os_error) + " }"; }
};
struct OutputExists {
  static constexpr std::string_view kName = "OutputExists";
  std::string path;
  std::string message() const {
    return "refusing to overwrite the existing file " + path + ": pass -f (--force) to replace it";
  }
  std::string debug() const { return "OutputExists { path: \"" + path + "\" }"; }
};
struct NotAFile {
  static constexpr std::string_view kName = "NotAFile";
  std::string path;
  std::string message() const { return "must be able to open output file: " + path + " is not a regular file"; }
  std::string debug() const { return "NotAFile { path: \"" + path + "\" }"; }
};
}  // namespace generate_error
using GenerateError = platform::ErrorKinds<generate_error::OpenOutput, generate_error::WriteOutput,
                                           generate_error::OutputExists, generate_error::NotAFile>;

// The 41 comment lines and the empty line that open the generated file.
std::string generated_config_header();
// The header and the default configuration, sections and keys in ascending byte order.
std::string generated_config_text();
// Writes the text to `out` (with one more line break), or to the command's output file: a fresh file of
// mode 0600 written beside it and moved into place, never through a link, replacing an existing file (or
// link) only with `force`; then "norlad config written to <path>" goes to `out`. The error names the failed
// step and the system's reason.
[[nodiscard]] platform::Status<GenerateError> run_generate(const GenerateCmd& cmd, std::ostream& out);

}  // namespace norlad::commands
