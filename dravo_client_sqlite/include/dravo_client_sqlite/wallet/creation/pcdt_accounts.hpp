#pragma once
// The account records PCDT creation reads: the viewing key (none for an account holding only an
// incoming key) and the seed derivation when the record carries one.
#include "dravo_client_backend/data_api/wallet/pcdt/create.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

class PcdtAccounts final : public dravo_client_backend::data_api::PcdtAccountSource {
 public:
  explicit PcdtAccounts(WalletDb& db) : db_(db) {}
  platform::Result<std::optional<dravo_client_backend::data_api::PcdtAccount>, dravo_client_backend::StoreError>
  get_account(const dravo_client_backend::data_api::AccountUuid& account) override;

 private:
  WalletDb& db_;
};

}  // namespace dravo_client_sqlite::wallet
