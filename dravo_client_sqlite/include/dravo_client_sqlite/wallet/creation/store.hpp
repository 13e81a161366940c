#pragma once
// The store side of transaction creation: the reads it needs (accounts, spent notes, transparent address
// metadata) and the store record of a created transaction. The wallet's creation interface runs the
// reads under its connection helpers and does every write through its own write operations.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "dravo_client_sqlite/wallet/transactions/created.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

namespace backend = dravo_client_backend::data_api;

class CreationStore final {
 public:
  explicit CreationStore(WalletDb& db) : db_(db) {}

  platform::Result<std::optional<backend::AccountUuid>, dravo_client_backend::StoreError> read_wallet_account_by_key(
      const dravo_keys::UnifiedFullViewingKey& ufvk);
  platform::Result<std::vector<backend::WalletSpendNote<velmont_crypto::Note>>, dravo_client_backend::StoreError>
  velmont_spend_notes(const backend::AccountUuid& account, std::uint32_t target_height,
                      std::span<const dravo_client_backend::SpendableNote> notes);
  platform::Result<std::vector<backend::WalletSpendNote<tesmara::Note>>, dravo_client_backend::StoreError>
  action_spend_notes(const backend::AccountUuid& account, dravo_client_backend::ShieldedProtocol pool,
                     std::uint32_t target_height, std::span<const dravo_client_backend::SpendableNote> notes);
  platform::Result<std::optional<backend::TransparentAddressRef>, dravo_client_backend::StoreError>
  transparent_address_metadata(const backend::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address);

 private:
  WalletDb& db_;
};

// The store's record of one transaction that creation built; the transaction stays borrowed.
platform::Result<CreatedTransaction, dravo_client_backend::StoreError> created_transaction_of(
    const backend::OutgoingTransaction& t);

}  // namespace dravo_client_sqlite::wallet
