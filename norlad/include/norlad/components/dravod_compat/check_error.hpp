#pragma once
// Why the [dravod_compat] section is refused at start or when the supervisor starts the legacy node: one
// struct per rule. `message()` is the start-up failure text, naming the configuration fields involved.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::components::dravod_compat {

namespace check_error {
// The argument as a quoted, escaped text (not named `quoted`: argument lookup would also find std::quoted).
inline std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// An extra argument would choose the sidecar's peers (`arg` as configured).
struct PeerSelectionArg {
  static constexpr std::string_view kName = "PeerSelectionArg";
  std::string arg;
  std::string message() const {
    return "dravod_compat.dravod_extra_args contains " + quote_text(arg) +
           ": peer-selection options are not allowed because the dravod P2P sidecar must connect only to the local "
           "Norla node";
  }
  std::string debug() const { return "PeerSelectionArg { arg: " + quote_text(arg) + " }"; }
};
// Gossip peers are listed while the mode is off.
struct GossipPeersWithoutMode {
  static constexpr std::string_view kName = "GossipPeersWithoutMode";
  std::string message() const { return "dravod_compat.block_gossip_peer_ips requires dravod_compat.enabled = true"; }
};
// The configured program is not an executable file, or not found in PATH.
struct UnresolvedProgram {
  static constexpr std::string_view kName = "UnresolvedProgram";
  std::filesystem::path path;
  std::string message() const { return "dravod-compat mode could not resolve dravod_path=" + path.string(); }
  std::string debug() const { return "UnresolvedProgram { path: " + quote_text(path.string()) + " }"; }
};
// The program is to come from a path that is not configured.
struct PathSourceWithoutPath {
  static constexpr std::string_view kName = "PathSourceWithoutPath";
  std::string message() const {
    return "dravod_compat.dravod_source=path requires dravod_compat.dravod_path to be set";
  }
};
// A restart wait of zero would restart a failing legacy node in a hot loop.
struct ZeroRestartBackoff {
  static constexpr std::string_view kName = "ZeroRestartBackoff";
  std::string message() const {
    return "dravod_compat.restart_backoff and dravod_compat.restart_backoff_max must both be greater than zero to "
           "avoid a hot dravod restart loop";
  }
};
}  // namespace check_error

using LegacyCheckError =
    platform::ErrorKinds<check_error::PeerSelectionArg, check_error::GossipPeersWithoutMode,
                         check_error::UnresolvedProgram, check_error::PathSourceWithoutPath,
                         check_error::ZeroRestartBackoff>;

}  // namespace norlad::components::dravod_compat
