#pragma once
// The send check's reads over a wallet file: stored transactions and transparent address metadata.
#include "verify_and_broadcast.hpp"
#include "wallet/wallet_db.hpp"

namespace kirrow_core::payments {

class WalletSendCheckStore final : public SendCheckStore {
 public:
  explicit WalletSendCheckStore(dravo_client_sqlite::WalletDb& db) : db_(db) {}
  platform::Result<std::optional<dravo_primitives::Transaction>, std::string> read_transaction(
      const dravo_primitives::TxId& txid) override;
  platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, std::string>
  transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address) override;

 private:
  dravo_client_sqlite::WalletDb& db_;
};

}  // namespace kirrow_core::payments
