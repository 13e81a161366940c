/*
 * Prepares the store's transaction listing from the filter inside a transaction on the write
 * connection, hands it to the caller's render function and turns each SQL or rendering failure
 * into an RPC error.
 */
#include "components/database/listing.hpp"

#include "components/database/read_ops.hpp"
#include "sqlite/sqlite.hpp"

namespace kirrow_core::database {

platform::Result<platform::Unit, RpcError> list_transactions(
    DbConnection& c, const ListingFilter& filter,
    const std::function<dravo_client_sqlite::StoreResult<platform::Unit>(dravo_client_sqlite::wallet::TransactionListing&)>&
        render) {
  return run_in_blocking_context([&] {
    return with_connection_write(c, [&](SqlConnection& conn) -> platform::Result<platform::Unit, RpcError> {
      auto tx = conn.transaction();  // ended by its guard: always rolled back
      if (!tx) return platform::err(RpcError{-20, tx.error().text()});
      auto listing = store::prepare_transaction_listing(tx->conn(), filter.account, filter.start_height,
                                                        filter.end_height, filter.offset, filter.limit);
      if (!listing) return platform::err(RpcError{-20, listing.error().text()});
      // Rendering happens while the transaction is still open, because the listing was prepared on
      // its connection; render must not keep a reference to the listing after it returns.
      if (auto r = render(*listing); !r) return platform::err(RpcError{-20, r.error().text()});
      return platform::Unit{};
    });
  });
}

}  // namespace kirrow_core::database
