#pragma once
// `generate`: the example configuration file, a comment header followed by the defaults as TOML.
#include <ostream>
#include <string>

#include "norlad/commands/entry_point.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

// The 41 comment lines and the empty line that open the generated file.
std::string generated_config_header();
// The header and the default configuration, sections and keys in ascending byte order.
std::string generated_config_text();
// Writes the text to `out` (with one more line break) or to the command's output file; the error names
// the failed step and the system's reason.
[[nodiscard]] platform::Status<std::string> run_generate(const GenerateCmd& cmd, std::ostream& out);

}  // namespace norlad::commands
