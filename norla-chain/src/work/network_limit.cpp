#include "norla_chain/work/network_limit.hpp"

namespace norla_chain::work {

ExpandedDifficulty target_difficulty_limit(const parameters::Network& network) {
  if (const parameters::Parameters* p = network.parameters())
    return ExpandedDifficulty(U256::from_be_bytes(p->target_difficulty_limit().be));
  return mainnet_target_difficulty_limit();
}

double relative_difficulty(CompactDifficulty compact, const parameters::Network& network) {
  return compact.relative_to(target_difficulty_limit(network));
}

}  // namespace norla_chain::work
