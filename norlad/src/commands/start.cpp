#include "norlad/commands/start.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/checkpoint.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/log.hpp"

namespace norlad::commands {

platform::Status<std::string> pinned_profile_check(const config::NorladConfig& config) {
  namespace p = norla_chain::parameters;
  const p::Network& network = config.network.network;
  const bool regtest = p::network_is_regtest(network);
  const bool production = network.is_production();
  auto fail = [] { return platform::Status<std::string>(platform::err(std::string(kPinnedProfileError))); };
  if (!regtest && !production) return fail();
  if (production) {
    const p::Network canonical = p::brelm_network_parameters();
    if (!network.parameters() || !canonical.parameters() || !(*network.parameters() == *canonical.parameters()))
      return fail();
    if (!config.rpc.enable_cookie_auth) return fail();
    if (config.rpc.listen_addr) {
      const auto& a = *config.rpc.listen_addr;
      // Only 127.x.x.x and exactly ::1 count as loopback here.
      bool loopback = a.is_v6 ? (std::all_of(a.ip.begin(), a.ip.end() - 1, [](auto b) { return b == 0; }) &&
                                 a.ip[15] == 1)
                              : a.ip[0] == 127;
      if (!loopback) return fail();
    }
  }
  if (p::current_network_upgrade(network, 1) != p::NetworkUpgrade::Nu7) return fail();
  auto checkpoints = network.checkpoint_list();
  if (!checkpoints || checkpoints->max_height() != 0) return fail();
  if (config.dravod_compat.enabled) return fail();
  return {};
}

void tcp_slow_start_check(const std::optional<std::string>& contents) {
  if (!contents) return;
  std::string_view t = *contents;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t == "0") return;
  platform::log::warn(kStartTarget,
                      "TCP slow-start-after-idle is enabled, which resets TCP's congestion window between block "
                      "requests and significantly reduces single-peer throughput for block propagation. Hint: set "
                      "`net.ipv4.tcp_slow_start_after_idle=0` via sysctl. See "
                      "https://docs.brelm.invalid/troubleshooting/linux-tcp-tuning",
                      {{"setting", "net.ipv4.tcp_slow_start_after_idle"}});
}

platform::Status<std::string> run_start(const config::NorladConfig& config) {
  std::optional<std::string> sysctl;
  if (std::ifstream in("/proc/sys/net/ipv4/tcp_slow_start_after_idle"); in) {
    std::ostringstream s;
    s << in.rdbuf();
    sysctl = s.str();
  }
  tcp_slow_start_check(sysctl);
  if (auto s = pinned_profile_check(config); !s.ok()) return s;
  // The RPC servers, the syncer and the inbound service are not part of this build, so the node cannot run.
  platform::log::error(kStartTarget,
                       "the node's start-up is not assembled in this build: state, network, verifiers, syncer, "
                       "mempool and servers are not started");
  return platform::err(std::string("the start command cannot run the node in this build"));
}

}  // namespace norlad::commands
