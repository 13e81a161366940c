#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>

#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/config/example_config.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/publish.hpp"

namespace kirrow_core::commands {

using application::error_from_errno;
using application::error_localized;

std::optional<std::filesystem::path> example_config_output(const std::filesystem::path& datadir,
                                                           const std::optional<std::string>& output) {
  if (output && *output == "-") return std::nullopt;
  if (output) return std::filesystem::path(*output);
  return datadir / "kirrow.toml";
}

CommandResult example_config(const application::ExampleConfigCmd& cmd, const Config& config) {
  if (!cmd.this_is_beta_code_and_you_will_need_to_recreate_the_example_later) {
    return platform::err(error_localized(ErrorKind::Generic, "example-beta-code"));
  }
  const std::string text = config::write_example_config();
  const auto place = example_config_output(config::datadir_path(config), cmd.output);
  if (!place) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return platform::Unit{};
  }
  const std::filesystem::path& dest = *place;
  // Only a target named on the command line may be replaced; the default file never is. The text goes to
  // a fresh file of mode 0600 beside the target, moved into place: a link planted at the path is replaced
  // (named with --force) or refused, and what it points at is never written.
  const bool replace = cmd.output.has_value() && cmd.force;
  const auto exists = [&] {
    return platform::err(error_localized(ErrorKind::Generic, "err-config-output-exists", {{"path", dest.string()}}));
  };
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0) {
    if (!replace) return exists();
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return platform::err(error_from_errno(ErrorKind::Generic, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto mode = platform::files::TwinMode::random();
  auto written = replace ? platform::files::replace_bytes(dest, mode, bytes) : platform::files::publish_bytes(dest, mode, bytes);
  if (!written.ok()) {
    if (written.error().kind == platform::files::PublishError::Kind::Exists) return exists();
    return platform::err(error_from_errno(ErrorKind::Generic, written.error().error.value()));
  }
  std::printf("%s\n", i18n::localize("migrate-config-written", {{"conf", dest.string()}}).c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
