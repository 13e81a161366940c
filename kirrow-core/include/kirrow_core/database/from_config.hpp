#pragma once
// The opening's settings from the loaded configuration.
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/database/database.hpp"

namespace kirrow_core::database {

DatabaseSettings database_settings(const config::KirrowConfig& config);

// `open_wallet_database` over the loaded configuration.
inline platform::Result<Database, WalletError> open_wallet_database(const config::KirrowConfig& config) {
  return open_wallet_database(database_settings(config));
}

}  // namespace kirrow_core::database
