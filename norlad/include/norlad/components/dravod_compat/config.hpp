#pragma once
// The [dravod_compat] section: the legacy node run beside this one as a peer-to-peer sidecar.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "norlad/config/values.hpp"

namespace norlad::components::dravod_compat {

enum class DravodBinarySource : std::uint8_t { Path, Embedded };  // "path", "embedded"

struct Config {
  bool enabled = false;
  bool manage_dravod = false;
  DravodBinarySource dravod_source = DravodBinarySource::Path;
  std::optional<std::filesystem::path> dravod_path;
  std::optional<std::filesystem::path> dravod_datadir;
  std::vector<std::string> dravod_extra_args;
  std::optional<config::SocketAddr> p2p_connect_addr;
  std::vector<config::IpAddr> block_gossip_peer_ips;  // empty: loopback only
  config::Duration startup_delay = std::chrono::seconds(1);
  config::Duration restart_backoff = std::chrono::seconds(2);
  config::Duration restart_backoff_max = std::chrono::seconds(300);
  config::Duration restart_reset_after = std::chrono::seconds(3600);
  config::Duration shutdown_grace_period = std::chrono::seconds(300);
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::dravod_compat
