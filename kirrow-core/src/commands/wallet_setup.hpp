#pragma once
// What the commands that work on a stopped wallet share: the data-directory lock, the database and the
// key store, opened in that order and released in reverse.
#include <memory>

#include "kirrow_core/application/datadir_lock.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_core::commands {

struct OpenWallet {
  application::DatadirLock lock;
  database::Database db;
  std::shared_ptr<keystore::KeyStore> store;
};

[[nodiscard]] platform::Result<OpenWallet, WalletError> open_wallet(const Config& config);

}  // namespace kirrow_core::commands
