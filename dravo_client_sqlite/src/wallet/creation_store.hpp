#pragma once
// The store side of transaction creation: the parts of the backend's creation interface that are the
// store's own reads and writes, each call in a database transaction of its own. The wallet's creation
// interface forwards to these and adds the address reservations of its write operations.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

namespace backend = dravo_client_backend::data_api;

class CreationStore {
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
  platform::Result<std::optional<backend::AnchorWitnesses<velmont_crypto::Node>>, dravo_client_backend::StoreError>
  velmont_witnesses(std::uint32_t anchor_height, std::span<const std::uint64_t> positions);
  platform::Result<std::optional<backend::AnchorWitnesses<tesmara::MerkleHashTesmara>>,
                   dravo_client_backend::StoreError>
  action_witnesses(dravo_client_backend::ShieldedProtocol pool, std::uint32_t anchor_height,
                   std::span<const std::uint64_t> positions);
  platform::Result<std::optional<backend::TransparentAddressRef>, dravo_client_backend::StoreError>
  transparent_address_metadata(const backend::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address);
  platform::Status<dravo_client_backend::StoreError> store_sent_transactions(
      std::span<const backend::OutgoingTransaction> transactions);

 private:
  WalletDb& db_;
};

}  // namespace dravo_client_sqlite::wallet
