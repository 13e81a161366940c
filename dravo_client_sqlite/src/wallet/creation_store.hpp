#pragma once
// The store side of transaction creation: the backend's creation interface over the store's own
// operations, each call in a database transaction of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

namespace backend = dravo_client_backend::data_api;

class CreationStore final : public backend::WalletWrite {
 public:
  explicit CreationStore(WalletDb& db) : db_(db) {}

  platform::Result<std::optional<backend::AccountUuid>, dravo_client_backend::StoreError> read_wallet_account_by_key(
      const dravo_keys::UnifiedFullViewingKey& ufvk) override;
  platform::Result<std::vector<backend::WalletSpendNote<velmont_crypto::Note>>, dravo_client_backend::StoreError>
  velmont_spend_notes(const backend::AccountUuid& account, std::uint32_t target_height,
                      std::span<const dravo_client_backend::SpendableNote> notes) override;
  platform::Result<std::vector<backend::WalletSpendNote<tesmara::Note>>, dravo_client_backend::StoreError>
  action_spend_notes(const backend::AccountUuid& account, dravo_client_backend::ShieldedProtocol pool,
                     std::uint32_t target_height, std::span<const dravo_client_backend::SpendableNote> notes) override;
  platform::Result<std::optional<backend::AnchorWitnesses<velmont_crypto::Node>>, dravo_client_backend::StoreError>
  velmont_witnesses(std::uint32_t anchor_height, std::span<const std::uint64_t> positions) override;
  platform::Result<std::optional<backend::AnchorWitnesses<tesmara::MerkleHashTesmara>>,
                   dravo_client_backend::StoreError>
  action_witnesses(dravo_client_backend::ShieldedProtocol pool, std::uint32_t anchor_height,
                   std::span<const std::uint64_t> positions) override;
  platform::Result<std::optional<backend::TransparentAddressRef>, dravo_client_backend::StoreError>
  transparent_address_metadata(const backend::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address) override;
  platform::Result<std::vector<backend::ReservedAddress>, dravo_client_backend::StoreError> reserve_ephemeral_addresses(
      const backend::AccountUuid& account, std::uint32_t n) override;
  platform::Result<std::vector<backend::ReservedAddress>, dravo_client_backend::StoreError> reserve_internal_addresses(
      const backend::AccountUuid& account, std::uint32_t n) override;
  platform::Status<dravo_client_backend::StoreError> store_sent_transactions(
      std::span<const backend::OutgoingTransaction> transactions) override;

 private:
  platform::Result<std::vector<backend::ReservedAddress>, dravo_client_backend::StoreError> reserve(
      const backend::AccountUuid& account, std::uint32_t key_scope, std::uint32_t gap_limit, std::uint32_t n);
  WalletDb& db_;
};

}  // namespace dravo_client_sqlite::wallet
