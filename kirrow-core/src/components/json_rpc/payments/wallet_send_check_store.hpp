#pragma once
// The send check's reads over a wallet file: stored transactions and transparent address metadata.
#include "kirrow_core/database/database.hpp"
#include "verify_and_broadcast.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::payments {

class WalletSendCheckStore final : public SendCheckStore {
 public:
  explicit WalletSendCheckStore(dravo_client_sqlite::WalletDb& db) : db_(db) {}
  platform::Result<std::optional<dravo_primitives::Transaction>, SendCheckError> read_transaction(
      const dravo_primitives::TxId& txid) override;
  platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, SendCheckError>
  transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address) override;

 private:
  dravo_client_sqlite::WalletDb& db_;
};

// After a failed send: records the node's refusal the failure names, if any, so that the refused transaction
// stays stored but no longer holds its inputs. The send's error stays the answer; a failure to record is
// logged.
void record_node_refusal(database::DbConnection& conn, const PaymentRpcError& failure);

}  // namespace kirrow_core::payments
