/*
 * Finds the user's state and data directories and reads path settings. An XDG variable counts only
 * when it holds an absolute path; otherwise the directory is built under the home directory, taken
 * from HOME or else from the password database. Without a home the result is empty.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "config/sections.hpp"

namespace norlad::config {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no size to suggest, hence the fixed fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // getpwuid_r can return 0 and still find no entry, so `result` is checked as well.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return std::filesystem::path(result->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> state_dir() {
  if (auto p = absolute_env("XDG_STATE_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "state";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

ConfigResult<std::optional<std::filesystem::path>> read_opt_path(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  return std::optional<std::filesystem::path>(**s);
}

}  // namespace norlad::config
