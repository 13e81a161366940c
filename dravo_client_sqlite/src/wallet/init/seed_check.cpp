/*
 * Passes or fails a migrated wallet by how the seed matches its stored accounts. The match itself
 * is made by seed_match_for_accounts; only its outcome is judged here.
 */
#include "wallet/init/seed_check.hpp"

#include <variant>

#include "wallet/init/store_error_conversion.hpp"
#include "wallet/accounts/seed_relevance.hpp"

namespace dravo_client_sqlite::wallet::init {

MigrationResult check_seed_relevance(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                     std::span<const std::uint8_t> seed) {
  auto m = seed_match_for_accounts(conn, network, seed);
  if (!m) return platform::err(seed_check_error_to_migration_error(m.error()));
  // Every seed fits a wallet without accounts.
  if (std::holds_alternative<seed_match::Matched>(*m) || std::holds_alternative<seed_match::EmptyWallet>(*m))
    return platform::Unit{};
  // Any outcome besides the two above lands here, so a new seed_match alternative is refused until
  // it is listed.
  return platform::err(MigrationError::seed_not_relevant());
}

}  // namespace dravo_client_sqlite::wallet::init
