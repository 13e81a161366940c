#pragma once
// The transaction listing of `z_listtransactions`: the store's listing statements inside a transaction
// that is always rolled back, under the exclusive lock, so the listing never changes the database.
#include <cstdint>
#include <functional>
#include <optional>

#include "components/database/pcdt_creation.hpp"
#include "error/wallet_store_error.hpp"
#include "kirrow_core/database/database.hpp"
#include "wallet/transactions_read.hpp"

namespace kirrow_core::database {

struct ListingFilter {
  std::optional<dravo_client_sqlite::wallet::AccountUuid> account;
  std::optional<std::uint32_t> start_height;
  std::optional<std::uint32_t> end_height;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
};

// `render` walks the bound statements; a failed begin or listing is RPC error -20 with its text.
platform::Result<platform::Unit, RpcError> list_transactions(
    DbConnection& c, const ListingFilter& filter,
    const std::function<dravo_client_sqlite::StoreResult<platform::Unit>(dravo_client_sqlite::wallet::TransactionListing&)>&
        render);

}  // namespace kirrow_core::database
