/*
 * Backs the send check with the wallet database and records a node's refusal after a failed send.
 * Both reads turn a store error into a SendCheckError that carries the error's text, so the check
 * never sees database error types. The recording half takes its own connection and runs apart from
 * the reads, once a failure is known.
 */
#include "wallet_send_check_store.hpp"

#include "components/database/write_ops.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/creation/store.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"

namespace kirrow_core::payments {

platform::Result<std::optional<dravo_primitives::Transaction>, SendCheckError> WalletSendCheckStore::read_transaction(
    const dravo_primitives::TxId& txid) {
  auto r = dravo_client_sqlite::wallet::read_stored_transaction(db_.conn(), db_.network(), txid.bytes);
  if (!r) return platform::err(SendCheckError(send_check_error::TransactionUnreadable{r.error().text()}));
  // A transaction the store does not hold is a success with an empty optional, so a caller has to
  // test the result first and then the optional inside it.
  if (!*r) return std::optional<dravo_primitives::Transaction>{};
  return std::optional<dravo_primitives::Transaction>((*r)->second);
}

platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, SendCheckError>
WalletSendCheckStore::transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                                                   const dravo_transparent::TransparentAddress& address) {
  dravo_client_sqlite::wallet::CreationStore store(db_);
  auto r = store.transparent_address_metadata(account, address);
  if (!r.ok()) return platform::err(SendCheckError(send_check_error::AddressUnreadable{r.error().message()}));
  return r.value();
}

void record_node_refusal(database::DbConnection& conn, const PaymentRpcError& failure) {
  // A failure that names no refused transaction leaves the database untouched.
  if (!failure.refused) return;
  const auto& refusal = *failure.refused;
  auto recorded = database::write_wallet_broadcast_rejection(conn, refusal.txid.bytes, refusal.reason);
  if (!recorded.ok()) {
    platform::log::warn("kirrow_core::payments", "could not record the node's refusal of transaction " +
                                                     refusal.txid.to_string() + ": " + recorded.error().text());
    return;
  }
  // Reached only after the write succeeded, because the message tells the user that the inputs can
  // be spent again.
  platform::log::info("kirrow_core::payments", "the node refused transaction " + refusal.txid.to_string() +
                                                   "; its inputs are spendable again: " + refusal.reason);
}

}  // namespace kirrow_core::payments
