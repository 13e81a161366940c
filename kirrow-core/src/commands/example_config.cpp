#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/config/example_config.hpp"
#include "kirrow_core/config/paths.hpp"

namespace kirrow_core::commands {

using application::error_from_errno;
using application::error_localized;

CommandResult example_config(const application::ExampleConfigCmd& cmd, const Config& config) {
  if (!cmd.this_is_beta_code_and_you_will_need_to_recreate_the_example_later) {
    return platform::err(error_localized(ErrorKind::Generic, "example-beta-code"));
  }
  const std::string text = config::write_example_config();
  if (cmd.output && *cmd.output == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return platform::Unit{};
  }
  const std::filesystem::path dest = cmd.output ? std::filesystem::path(*cmd.output)
                                                : config::datadir_path(config) / "kirrow.toml";
  // Only a target named on the command line may be replaced; the default file never is.
  const bool replace = cmd.output.has_value() && cmd.force;
  const int flags = replace ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_RDWR | O_CREAT | O_EXCL);
  const int fd = ::open(dest.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return platform::err(error_localized(ErrorKind::Generic, "err-config-output-exists", {{"path", dest.string()}}));
    return platform::err(error_from_errno(ErrorKind::Generic, errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n == 0 ? EIO : errno;
      ::close(fd);
      if (n == 0) return platform::err(application::error_with_message(ErrorKind::Generic, "failed to write whole buffer"));
      return platform::err(error_from_errno(ErrorKind::Generic, e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return platform::err(error_from_errno(ErrorKind::Generic, errno));
  std::printf("%s\n", i18n::localize("migrate-config-written", {{"conf", dest.string()}}).c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
