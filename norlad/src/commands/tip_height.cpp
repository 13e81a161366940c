/*
 * Looks up the height of the best chain tip in the stored state, opened read-only, and prints it
 * on a line of its own. read_tip_height does the lookup and gives a typed error when the state
 * does not open or holds no tip; run_tip_height turns that result into output or a log entry.
 */
#include "norlad/commands/tip_height.hpp"

#include "norla_chain/parameters/network.hpp"
#include "norla_state/service/read_only.hpp"
#include "platform/log.hpp"

namespace norlad::commands {

namespace {
// The state's folder is named after the network, so each choice must give the network the node itself runs.
norla_chain::parameters::Network network_of(const TipHeightCmd& cmd) {
  using norla_chain::parameters::Network;
  using norla_chain::parameters::NetworkKind;
  // The flag is tested first, so it overrides whatever `network` holds.
  if (cmd.brelm) return Network::brelm();
  switch (cmd.network) {
    case NetworkKind::Mainnet: return Network::mainnet();
    case NetworkKind::Testnet: return Network::default_testnet();
    case NetworkKind::Regtest: return Network::default_regtest();
  }
  return Network::mainnet();
}
}  // namespace

platform::Result<std::uint32_t, TipHeightError> read_tip_height(const TipHeightCmd& cmd,
                                                                const components::state::Config& state) {
  // The caller's configuration is const, so the command's cache_dir override goes into a copy.
  components::state::Config copy = state;
  if (cmd.cache_dir) copy.cache_dir = *cmd.cache_dir;
  auto opened = norla_state::service::init_read_only(copy.state_config(), network_of(cmd));
  if (!opened.ok()) return platform::err(TipHeightError(tip_height_error::StateOpen{opened.error().message()}));
  const auto tip = opened.value().read_service.latest_best_tip();
  // A state without a tip is an error of its own, not height 0.
  if (!tip) return platform::err(TipHeightError(tip_height_error::NoChainTip{}));
  return tip->height.value;
}

bool run_tip_height(const TipHeightCmd& cmd, const components::state::Config& state, std::ostream& out) {
  auto h = read_tip_height(cmd, state);
  if (!h.ok()) {
    platform::log::error(kTipHeightTarget, "Failed to read chain tip height from state: " + h.error().message());
    return false;
  }
  out << h.value() << '\n';
  return true;
}

}  // namespace norlad::commands
