#pragma once
// Why the legacy node's process could not be started: the output pipes could not be made, or the spawn
// itself failed. Both show the same text; the supervisor logs it and retries after its backoff.
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/os_error_text.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat::supervisor {

namespace spawn_error {
inline std::string text(int os_error) {
  return "failed to spawn dravod-compat dravod process: " + dravod_compat::detail::os_error_text(os_error);
}

struct Pipe {
  static constexpr std::string_view kName = "Pipe";
  int os_error = 0;
  std::string message() const { return text(os_error); }
  std::string debug() const { return "Pipe { os_error: " + std::to_string(os_error) + " }"; }
};
// posix_spawn (or posix_spawnp for a name looked up in PATH) refused; `os_error` is its return value.
struct Spawn {
  static constexpr std::string_view kName = "Spawn";
  int os_error = 0;
  std::string message() const { return text(os_error); }
  std::string debug() const { return "Spawn { os_error: " + std::to_string(os_error) + " }"; }
};
}  // namespace spawn_error

using SpawnError = platform::ErrorKinds<spawn_error::Pipe, spawn_error::Spawn>;

}  // namespace norlad::components::dravod_compat::supervisor
