/*
 * Renders the default configuration as commented TOML and writes it to a stream or to a file. The
 * text is complete before the destination is looked at, so a failed rendering leaves an existing
 * file alone. For a file, a look at the path gives early, specific refusals, and the publishing
 * call then has the final word; its errors are mapped to the command's own kinds.
 */
#include "norlad/commands/generate.hpp"

#include <toml++/toml.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <sstream>

#include "norlad/config/norlad_config.hpp"
#include "platform/panic.hpp"
#include "platform/publish.hpp"

namespace norlad::commands {

namespace {

// Pads the cells to 8, 37 and 46 characters, the widths of the table head in
// `generated_config_header`. "macOS" gets 3 spaces and its 27-character value gets 10. Longer text
// is not cut and would push the bars out of line, so a longer entry needs wider columns in both
// places.
std::string row(std::string_view platform, std::string_view value, std::string_view example) {
  auto pad = [](std::string_view s, std::size_t w) {
    std::string out(s);
    // Without this test the unsigned subtraction would wrap for text wider than the column.
    if (out.size() < w) out.append(w - out.size(), ' ');
    return out;
  };
  return "# | " + pad(platform, 8) + " | " + pad(value, 37) + " | " + pad(example, 46) + " |\n";
}

}  // namespace

std::string generated_config_header() {
  std::string h;
  for (const char* line : {
           "# Default configuration for norlad.",
           "#",
           "# This file can be used as a skeleton for custom configs.",
           "#",
           "# Unspecified fields use default values. Optional fields are Some(field) if the",
           "# field is present and None if it is absent.",
           "#",
           "# This file is generated as an example using norlad's current defaults.",
           "# You should set only the config options you want to keep, and delete the rest.",
           "# Only a subset of fields are present in the skeleton, since optional values",
           "# whose default is None are omitted.",
           "#",
           "# The config format (including a complete list of sections and fields) is",
           "# documented here:",
           "# norlad/include/norlad/components/<section>/config.hpp in the Brelm source tree",
           "#",
           "# CONFIGURATION SOURCES (in order of precedence, highest to lowest):",
           "#",
           "# 1. Environment variables with NORLA_ prefix (highest precedence)",
           "#    - Format: NORLA_SECTION__KEY (double underscore for nested keys)",
           "#    - Examples:",
           "#      - NORLA_NETWORK__NETWORK=Brelm",
           "#      - NORLA_RPC__LISTEN_ADDR=127.0.0.1:8232",
           "#      - NORLA_STATE__CACHE_DIR=/path/to/cache",
           "#      - NORLA_TRACING__FILTER=debug",
           "#      - NORLA_METRICS__ENDPOINT_ADDR=0.0.0.0:9999",
           "#",
           "# 2. Configuration file (TOML format)",
           "#    - At the path specified via -c flag, e.g. `norlad -c myconfig.toml start`, or",
           "#    - At the default path in the user's preference directory (platform-dependent, see below)",
           "#",
           "# 3. Hard-coded defaults (lowest precedence)",
           "#",
           "# The user's preference directory and the default path to the `norlad` config are platform dependent,",
           "# based on `default_config_file`, see norlad/src/commands/entry_point.cpp in the source tree :",
           "#",
           "# | Platform | Value                                 | Example                                        |",
           "# | -------- | ------------------------------------- | ---------------------------------------------- |",
       }) {
    h += line;
    h += '\n';
  }
  h += row("Linux", "`$XDG_CONFIG_HOME` or `$HOME/.config`", "`/home/alice/.config/norlad.toml`");
  h += row("macOS", "`$HOME/Library/Preferences`", "`/Users/Alice/Library/Preferences/norlad.toml`");
  h += row("Windows", "`{FOLDERID_RoamingAppData}`", "`C:\\Users\\Alice\\AppData\\Roaming\\norlad.toml`");
  // The lines above all start with `#`, so TOML reads the header as comments; this blank line
  // parts it from the first key.
  h += '\n';
  return h;
}

std::string generated_config_text() {
  auto unsorted = config::NorladConfig{}.to_toml();
  // The input is the program's own default and not the user's, so a failure here is a broken
  // invariant and panics instead of becoming a `GenerateError`.
  if (!unsorted.ok()) platform::panic("default config should be serializable: " + unsorted.error().to_string());
  // The table of the TOML library keeps keys in byte order, and its writer puts plain keys before
  // sub-tables: re-reading our own rendering gives the sorted form.
  toml::table doc;
  try {
    doc = toml::parse(unsorted.value());
  } catch (const toml::parse_error& e) {
    platform::panic(std::string("default config should be serializable: ") + std::string(e.description()));
  }
  std::ostringstream body;
  body << toml::toml_formatter(doc, toml::format_flags::none);
  std::string text = body.str();
  // Guarantees a final newline for a body that has any text; an empty body stays empty.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return generated_config_header() + text;
}

platform::Status<GenerateError> run_generate(const GenerateCmd& cmd, std::ostream& out) {
  auto write_failed = [](int e) {
    return platform::Status<GenerateError>(platform::err(GenerateError(generate_error::WriteOutput{e})));
  };
  const std::string text = generated_config_text();
  if (!cmd.output_file) {
    out << text << '\n';
    out.flush();
    // Tested after the flush, so that an error held back by buffering is seen. The stream gives no
    // error number, hence the general EIO.
    if (!out) return write_failed(EIO);
    return {};
  }
  const std::filesystem::path& dest = *cmd.output_file;
  struct stat st {};
  // Looks at a link itself and not at its target. A directory or a special file such as a pipe is
  // refused even with `force`; a regular file or a link is refused only without it. If the call
  // fails, a missing path being the usual case, the write below decides.
  if (::lstat(dest.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return platform::err(GenerateError(generate_error::OpenOutput{EISDIR}));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return platform::err(GenerateError(generate_error::NotAFile{dest.string()}));
    if (!cmd.force) return platform::err(GenerateError(generate_error::OutputExists{dest.string()}));
  }
  // A link planted at the path is replaced by the move (with -f) or refused, and what it points at is
  // never written.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto mode = platform::files::TwinMode::random();
  // Another process can create the path after the look above; without `force` that comes back as
  // `Kind::Exists` and gives the same answer as the early test.
  auto written = cmd.force ? platform::files::replace_bytes(dest, mode, bytes) : platform::files::publish_bytes(dest, mode, bytes);
  if (!written.ok()) {
    const platform::files::PublishError& e = written.error();
    using Kind = platform::files::PublishError::Kind;
    switch (e.kind) {
      case Kind::Exists: return platform::err(GenerateError(generate_error::OutputExists{dest.string()}));
      case Kind::Create: return platform::err(GenerateError(generate_error::OpenOutput{e.error.value()}));
      case Kind::Write:
      case Kind::Publish:
      case Kind::PostPublication: return write_failed(e.error.value());
    }
  }
  // The file is already in place, so a failure to print this line does not change the result.
  out << "norlad config written to " << dest.string() << '\n';
  out.flush();
  return {};
}

}  // namespace norlad::commands
