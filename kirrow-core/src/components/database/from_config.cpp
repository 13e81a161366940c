#include "kirrow_core/database/from_config.hpp"

#include "kirrow_core/config/paths.hpp"

namespace kirrow_core::database {

DatabaseSettings database_settings(const config::KirrowConfig& config) {
  DatabaseSettings s;
  s.network_type = config.consensus.network;
  s.brelm_pow = config.consensus.brelm_pow;
  s.has_regtest_nuparams = !config.consensus.regtest_nuparams.empty();
  s.datadir = config.datadir;
  s.wallet_file = config.database.wallet;
  s.network = config::consensus_network(config);
  return s;
}

}  // namespace kirrow_core::database
