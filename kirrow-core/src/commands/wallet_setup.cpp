/*
 * Opens a stopped wallet step by step, each step relying on the one before; the first failure
 * returns its error and releases what was opened until then.
 */
#include "wallet_setup.hpp"

#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/from_config.hpp"
#include "wallet_evidence.hpp"

namespace kirrow_core::commands {

platform::Result<OpenWallet, WalletError> open_wallet(const Config& config) {
  auto lock = config::lock_configured_datadir(config);
  if (!lock.ok()) return platform::err(std::move(lock).error());
  // Has to come before the opening, while a missing or empty database file can still be recognised
  // as lost.
  if (auto kept = refuse_lost_database(config); !kept.ok()) return platform::err(std::move(kept).error());
  auto db = database::open_wallet_database(config);
  if (!db.ok()) return platform::err(std::move(db).error());
  auto store = keystore::KeyStore::create(config, db.value());
  if (!store.ok()) return platform::err(std::move(store).error());
  return OpenWallet{std::move(lock).value(), std::move(db).value(), std::move(store).value()};
}

}  // namespace kirrow_core::commands
