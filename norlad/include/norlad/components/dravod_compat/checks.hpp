#pragma once
// The rules of the [dravod_compat] section that apply when the node starts and when the supervisor
// starts the legacy node: the sidecar may connect only to this node.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network_kind.hpp"
#include "norlad/components/dravod_compat/check_error.hpp"
#include "norlad/components/dravod_compat/config.hpp"
#include "platform/result.hpp"

namespace norlad::components::dravod_compat {

// Refuses the first argument whose option name (leading '-' removed, cut at '=', ASCII lower case,
// one leading "no" removed) is "connect", "addnode" or "seednode".
[[nodiscard]] platform::Status<LegacyCheckError> check_extra_args_peer_options(const std::vector<std::string>& args);

// A path with a directory part resolves when it exists with an execute bit; a bare name when a
// directory of `path_env` (the PATH value; none means unresolved) holds such an entry.
[[nodiscard]] bool resolve_legacy_node_executable(const std::filesystem::path& program,
                                                  const std::optional<std::string>& path_env);

// resolve_legacy_node_executable against the process's own PATH.
[[nodiscard]] bool is_resolvable_executable(const std::filesystem::path& program);

// The start command's checks are the two steps below, in order; it runs its pool checks between them.
// The flag enables the mode; a gossip peer list needs the mode on.
[[nodiscard]] platform::Status<LegacyCheckError> check_legacy_mode_switch(Config& config, bool compat_flag);
// With the mode on and managed: the peer-selection refusal and the legacy program's resolution.
[[nodiscard]] platform::Status<LegacyCheckError> check_managed_legacy_node(const Config& config,
                                                                           const std::optional<std::string>& path_env);

// The supervisor refuses zero restart waits.
[[nodiscard]] platform::Status<LegacyCheckError> check_restart_backoff(const Config& config);

// The legacy node's command line (program name excluded).
std::vector<std::string> legacy_node_args(const Config& config, norla_chain::parameters::NetworkKind kind,
                                          const std::filesystem::path& datadir, const config::SocketAddr& connect);

}  // namespace norlad::components::dravod_compat
