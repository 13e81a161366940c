/*
 * Parses stored PCDT bytes and wraps a parser failure twice, as a finalize error inside a store
 * error, keeping the parser's message.
 */
#include "wallet/pool_migration/stored_pcdt.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

PmResult<pcdt::Pcdt> parse_stored_pcdt(std::span<const std::uint8_t> bytes) {
  auto parsed = pcdt::parse(bytes);
  if (!parsed) return platform::err(PoolMigrationStoreError::finalize(FinalizeError::parse(std::move(parsed).error())));
  return std::move(*parsed);
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
