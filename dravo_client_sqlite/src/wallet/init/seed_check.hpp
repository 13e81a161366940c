#pragma once
// The runner's last step: whether the caller's seed belongs to the wallet it just migrated.
#include <cstdint>
#include <span>

#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init {

// Success when the seed derives a stored account or the wallet has none; SeedNotRelevant when no
// derived account is the seed's or every account is imported; a store error converted for the
// migration context otherwise. The seed is neither logged nor stored.
MigrationResult check_seed_relevance(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                     std::span<const std::uint8_t> seed);

}  // namespace dravo_client_sqlite::wallet::init
