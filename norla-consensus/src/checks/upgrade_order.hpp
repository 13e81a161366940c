#pragma once
// Network upgrades compared by activation order, for the checks that apply from an upgrade on.
#include "norla_chain/parameters/network_upgrade.hpp"

namespace norla_consensus::checks {

inline bool at_least(norla_chain::parameters::NetworkUpgrade u, norla_chain::parameters::NetworkUpgrade from) {
  return static_cast<int>(u) >= static_cast<int>(from);
}

}  // namespace norla_consensus::checks
