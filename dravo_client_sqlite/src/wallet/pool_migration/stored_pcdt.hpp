#pragma once
// The PCDT bytes a migration transaction stores, read back for finalizing. They came from the wallet's
// own writer, but the file may have been damaged: bytes that do not parse are an error, never a crash.
#include <cstdint>
#include <span>

#include "pcdt/pcdt.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/plan.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

// A parse failure is the finalize error "parsing the stored proven PCDT failed: {}".
[[nodiscard]] PmResult<pcdt::Pcdt> parse_stored_pcdt(std::span<const std::uint8_t> bytes);
[[nodiscard]] inline PmResult<pcdt::Pcdt> parse_stored_pcdt(const MigrationTransaction& tx) {
  return parse_stored_pcdt(std::span<const std::uint8_t>(tx.pcdt));
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
