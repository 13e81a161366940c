/*
 * Runs the batch decryptor on one pooled database connection and turns its failure into a Sync
 * wallet error. The decryptor gets a reader that fetches the accounts' viewing keys over that
 * connection whenever it is called, so the connection must stay held until the run is over.
 */
#include "components/sync/batch_decryptor.hpp"

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::components::sync {

platform::Result<decryptor::ViewingKeys, dravo_client_backend::StoreError> read_wallet_viewing_keys(
    database::DbConnection& connection) {
  auto keys = database::with_wallet_read(connection, [](database::WalletDb& db) {
    return dravo_client_sqlite::wallet::account_viewing_keys(db.conn(), db.network());
  });
  // Just the text of the wallet error survives, since the decryptor expects its reader to fail
  // with a StoreError.
  if (!keys) return platform::err(dravo_client_backend::StoreError{keys.error().text()});
  return std::move(keys).value();
}

platform::Result<platform::Unit, WalletError> run_batch_decryptor_task(decryptor::BatchDecryptor decryptor,
                                                                        const dravo_protocol::WalletNetwork& network,
                                                                        database::PooledConnection connection,
                                                                        std::stop_token stop,
                                                                        decryptor::RunOptions options) {
  const platform::log::Span span = platform::log::info_span("kirrow_core::components::sync", "batch_decryptor");
  const platform::log::SpanGuard entered = span.enter();
  database::PooledConnection held = std::move(connection);
  // Borrows held by reference, so held must not be moved from until run_batch_decryptor has
  // returned.
  const decryptor::ViewingKeyReader read = [&held] { return read_wallet_viewing_keys(*held); };
  auto run = decryptor::run_batch_decryptor(std::move(decryptor), network, read, std::move(stop), std::move(options));
  {
    // Back to the pool before the task reports its end.
    database::PooledConnection returned = std::move(held);
  }
  // Looked at after the connection is back, so a failed run returns it as well.
  if (!run) return platform::err(WalletError::with_source(ErrorKind::Sync, ErrorSource{ErrorSource::Type::Other, run.error().text}));
  return platform::Unit{};
}

}  // namespace kirrow_core::components::sync
