/*
 * Picks the default cache directory by trying an absolute XDG_CACHE_HOME, then .cache under the
 * home directory, then cache under the working directory, and appends norla to the winner.
 */
#include "norla_chain/common/cache_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/panic.hpp"

namespace norla_chain::common {

namespace fs = std::filesystem;

fs::path default_cache_dir() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // pw_dir points into storage owned by the C library, so it is copied into base right away.
      if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    if (home && *home) base = fs::path(home) / ".cache";
  }
  if (base.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) platform::panic("unable to read the current working directory");
    base = cwd / "cache";
  }
  return base / "norla";
}

}  // namespace norla_chain::common
