#pragma once
// Spend locks on notes and transparent outputs: clearing them once the spending transaction is stored,
// and the owner list a selection may override.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

// Unlocks every note of the three pools and every transparent output that `tx_ref` (a transactions row
// id) is recorded as spending, whoever holds the lock.
[[nodiscard]] StoreResult<platform::Unit> release_spent_input_locks(sql::Connection& conn, std::int64_t tx_ref);

// Appends `:overridable_owners` bound to the owners when given; nothing otherwise.
void bind_overridable_owners(std::vector<sql::NamedParam>& params, const std::optional<sql::BlobArray>& owners);

}  // namespace dravo_client_sqlite::wallet
