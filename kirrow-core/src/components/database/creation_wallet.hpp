#pragma once
// The wallet's creation interface for transaction and PCDT creation: the store's own creation reads and
// writes, and the address reservations through the wallet's write operations. It runs inside the write
// lock that the creating caller holds for the whole creation.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "wallet/creation_store.hpp"
#include "wallet/wallet_db.hpp"

namespace kirrow_core::database {

class CreationWallet final : public dravo_client_backend::data_api::WalletWrite {
 public:
  explicit CreationWallet(dravo_client_sqlite::WalletDb& db) : db_(db), store_(db) {}

  using AccountUuid = dravo_client_backend::data_api::AccountUuid;
  using StoreError = dravo_client_backend::StoreError;
  template <class T>
  using Result = platform::Result<T, StoreError>;

  Result<std::optional<AccountUuid>> read_wallet_account_by_key(const dravo_keys::UnifiedFullViewingKey& ufvk) override;
  Result<std::vector<dravo_client_backend::data_api::WalletSpendNote<velmont_crypto::Note>>> velmont_spend_notes(
      const AccountUuid& account, std::uint32_t target_height,
      std::span<const dravo_client_backend::SpendableNote> notes) override;
  Result<std::vector<dravo_client_backend::data_api::WalletSpendNote<tesmara::Note>>> action_spend_notes(
      const AccountUuid& account, dravo_client_backend::ShieldedProtocol pool, std::uint32_t target_height,
      std::span<const dravo_client_backend::SpendableNote> notes) override;
  Result<std::optional<dravo_client_backend::data_api::AnchorWitnesses<velmont_crypto::Node>>> velmont_witnesses(
      std::uint32_t anchor_height, std::span<const std::uint64_t> positions) override;
  Result<std::optional<dravo_client_backend::data_api::AnchorWitnesses<tesmara::MerkleHashTesmara>>> action_witnesses(
      dravo_client_backend::ShieldedProtocol pool, std::uint32_t anchor_height,
      std::span<const std::uint64_t> positions) override;
  Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>> transparent_address_metadata(
      const AccountUuid& account, const dravo_transparent::TransparentAddress& address) override;
  // `write_wallet_reserve_ephemeral` and `write_wallet_reserve_internal`.
  Result<std::vector<dravo_client_backend::data_api::ReservedAddress>> reserve_ephemeral_addresses(
      const AccountUuid& account, std::uint32_t n) override;
  Result<std::vector<dravo_client_backend::data_api::ReservedAddress>> reserve_internal_addresses(
      const AccountUuid& account, std::uint32_t n) override;
  platform::Status<StoreError> store_sent_transactions(
      std::span<const dravo_client_backend::data_api::OutgoingTransaction> transactions) override;

 private:
  dravo_client_sqlite::WalletDb& db_;
  dravo_client_sqlite::wallet::CreationStore store_;
};

}  // namespace kirrow_core::database
