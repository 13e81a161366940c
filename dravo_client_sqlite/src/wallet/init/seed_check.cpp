#include "wallet/init/seed_check.hpp"

namespace dravo_client_sqlite::wallet::init {

MigrationResult check_seed_relevance(sql::Connection&, const dravo_protocol::WalletNetwork&,
                                     std::span<const std::uint8_t>) {
  // Pending the store's seed-relevance query: refuse rather than pass an unchecked seed.
  return platform::err(MigrationError::seed_not_relevant());
}

}  // namespace dravo_client_sqlite::wallet::init
