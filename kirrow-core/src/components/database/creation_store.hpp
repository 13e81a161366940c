#pragma once
// Transaction and PCDT creation over one borrowed connection: every read runs under the shared lock and
// every write is the wallet's own write operation, each committed by itself, so no lock is held while
// a transaction is proven.
#include <functional>
#include <optional>

#include "dravo_client_backend/data_api/wallet/pcdt/create.hpp"
#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "kirrow_core/database/database.hpp"

namespace kirrow_core::database {

class WalletCreationStore final : public dravo_client_backend::data_api::WalletWrite {
 public:
  explicit WalletCreationStore(DbConnection& c) : c_(c) {}

  platform::Result<std::optional<dravo_client_backend::data_api::AccountUuid>, dravo_client_backend::StoreError>
  read_wallet_account_by_key(const dravo_keys::UnifiedFullViewingKey& ufvk) override;
  platform::Result<std::vector<dravo_client_backend::data_api::WalletSpendNote<velmont_crypto::Note>>,
                   dravo_client_backend::StoreError>
  velmont_spend_notes(const dravo_client_backend::data_api::AccountUuid& account, std::uint32_t target_height,
                      std::span<const dravo_client_backend::SpendableNote> notes) override;
  platform::Result<std::vector<dravo_client_backend::data_api::WalletSpendNote<tesmara::Note>>,
                   dravo_client_backend::StoreError>
  action_spend_notes(const dravo_client_backend::data_api::AccountUuid& account,
                     dravo_client_backend::ShieldedProtocol pool, std::uint32_t target_height,
                     std::span<const dravo_client_backend::SpendableNote> notes) override;
  // The spend witnesses of the pool; none when its tree has no checkpoint at the anchor height.
  platform::Result<std::optional<dravo_client_backend::data_api::AnchorWitnesses<velmont_crypto::Node>>,
                   dravo_client_backend::StoreError>
  velmont_witnesses(std::uint32_t anchor_height, std::span<const std::uint64_t> positions) override;
  platform::Result<std::optional<dravo_client_backend::data_api::AnchorWitnesses<tesmara::MerkleHashTesmara>>,
                   dravo_client_backend::StoreError>
  action_witnesses(dravo_client_backend::ShieldedProtocol pool, std::uint32_t anchor_height,
                   std::span<const std::uint64_t> positions) override;
  platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, dravo_client_backend::StoreError>
  transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address) override;
  platform::Result<std::vector<dravo_client_backend::data_api::ReservedAddress>, dravo_client_backend::StoreError>
  reserve_ephemeral_addresses(const dravo_client_backend::data_api::AccountUuid& account, std::uint32_t n) override;
  platform::Result<std::vector<dravo_client_backend::data_api::ReservedAddress>, dravo_client_backend::StoreError>
  reserve_internal_addresses(const dravo_client_backend::data_api::AccountUuid& account, std::uint32_t n) override;
  // The batch stored and classified by its kind, all or nothing.
  platform::Status<dravo_client_backend::StoreError> store_sent_transactions(
      std::span<const dravo_client_backend::data_api::OutgoingTransaction> transactions) override;

 private:
  DbConnection& c_;
};

// The PCDT accounts as a loader reads them from the store, each lookup under the shared lock.
using AccountLoader = std::function<platform::Result<std::optional<dravo_client_backend::data_api::PcdtAccount>,
                                                     dravo_client_backend::StoreError>(
    WalletDb&, const dravo_client_backend::data_api::AccountUuid&)>;
class WalletPcdtAccounts final : public dravo_client_backend::data_api::PcdtAccountSource {
 public:
  // Without a loader, the store's own account records.
  explicit WalletPcdtAccounts(DbConnection& c, AccountLoader load = {}) : c_(c), load_(std::move(load)) {}
  platform::Result<std::optional<dravo_client_backend::data_api::PcdtAccount>, dravo_client_backend::StoreError>
  get_account(const dravo_client_backend::data_api::AccountUuid& account) override;

 private:
  DbConnection& c_;
  AccountLoader load_;
};

}  // namespace kirrow_core::database
