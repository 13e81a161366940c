#include "wallet_send_check_store.hpp"

#include "wallet/creation_store.hpp"
#include "wallet/transactions_read.hpp"

namespace kirrow_core::payments {

platform::Result<std::optional<dravo_primitives::Transaction>, std::string> WalletSendCheckStore::read_transaction(
    const dravo_primitives::TxId& txid) {
  auto r = dravo_client_sqlite::wallet::read_stored_transaction(db_.conn(), db_.network(), txid.bytes);
  if (!r) return platform::err(r.error().text());
  if (!*r) return std::optional<dravo_primitives::Transaction>{};
  return std::optional<dravo_primitives::Transaction>((*r)->second);
}

platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, std::string>
WalletSendCheckStore::transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                                                   const dravo_transparent::TransparentAddress& address) {
  dravo_client_sqlite::wallet::CreationStore store(db_);
  auto r = store.transparent_address_metadata(account, address);
  if (!r.ok()) return platform::err(r.error().message());
  return r.value();
}

}  // namespace kirrow_core::payments
