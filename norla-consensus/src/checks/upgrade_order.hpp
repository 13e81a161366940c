#pragma once
// Network upgrades compared by activation order, for the checks that apply from an upgrade on.
#include <cstdint>

#include "norla_chain/parameters/network_upgrade.hpp"

namespace norla_consensus::checks {

inline bool at_least(norla_chain::parameters::NetworkUpgrade u, norla_chain::parameters::NetworkUpgrade from) {
  return static_cast<int>(u) >= static_cast<int>(from);
}

// The upgrades under which a transaction version (4 and later) is valid: 4 from Velmont until Nu7, 5 from
// Nu5, 6 from Nu6_3; no later version yet.
inline bool version_valid_under(std::uint32_t version, norla_chain::parameters::NetworkUpgrade u) {
  using norla_chain::parameters::NetworkUpgrade;
  switch (version) {
    case 4: return at_least(u, NetworkUpgrade::Velmont) && !at_least(u, NetworkUpgrade::Nu7);
    case 5: return at_least(u, NetworkUpgrade::Nu5);
    case 6: return at_least(u, NetworkUpgrade::Nu6_3);
    default: return false;
  }
}

}  // namespace norla_consensus::checks
