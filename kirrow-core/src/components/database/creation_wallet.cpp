#include "components/database/creation_wallet.hpp"

#include "components/database/write_ops.hpp"

namespace kirrow_core::database {

namespace da = dravo_client_backend::data_api;
using dravo_client_backend::SpendableNote;
using dravo_client_backend::StoreError;

namespace {

template <class Reserved>
platform::Result<std::vector<da::ReservedAddress>, StoreError> reserved_addresses(Reserved reserved) {
  if (!reserved) return platform::err(StoreError{reserved.error().text()});
  std::vector<da::ReservedAddress> out;
  out.reserve(reserved->size());
  for (const auto& [address, info] : *reserved) out.push_back({address, info.child_index.value()});
  return out;
}

}  // namespace

CreationWallet::Result<std::optional<CreationWallet::AccountUuid>> CreationWallet::read_wallet_account_by_key(
    const dravo_keys::UnifiedFullViewingKey& ufvk) {
  return store_.read_wallet_account_by_key(ufvk);
}

CreationWallet::Result<std::vector<da::WalletSpendNote<velmont_crypto::Note>>> CreationWallet::velmont_spend_notes(
    const AccountUuid& account, std::uint32_t target_height, std::span<const SpendableNote> notes) {
  return store_.velmont_spend_notes(account, target_height, notes);
}

CreationWallet::Result<std::vector<da::WalletSpendNote<tesmara::Note>>> CreationWallet::action_spend_notes(
    const AccountUuid& account, dravo_client_backend::ShieldedProtocol pool, std::uint32_t target_height,
    std::span<const SpendableNote> notes) {
  return store_.action_spend_notes(account, pool, target_height, notes);
}

CreationWallet::Result<std::optional<da::AnchorWitnesses<velmont_crypto::Node>>> CreationWallet::velmont_witnesses(
    std::uint32_t anchor_height, std::span<const std::uint64_t> positions) {
  return store_.velmont_witnesses(anchor_height, positions);
}

CreationWallet::Result<std::optional<da::AnchorWitnesses<tesmara::MerkleHashTesmara>>> CreationWallet::action_witnesses(
    dravo_client_backend::ShieldedProtocol pool, std::uint32_t anchor_height, std::span<const std::uint64_t> positions) {
  return store_.action_witnesses(pool, anchor_height, positions);
}

CreationWallet::Result<std::optional<da::TransparentAddressRef>> CreationWallet::transparent_address_metadata(
    const AccountUuid& account, const dravo_transparent::TransparentAddress& address) {
  return store_.transparent_address_metadata(account, address);
}

CreationWallet::Result<std::vector<da::ReservedAddress>> CreationWallet::reserve_ephemeral_addresses(
    const AccountUuid& account, std::uint32_t n) {
  return reserved_addresses(write_wallet_reserve_ephemeral(db_, account, n));
}

CreationWallet::Result<std::vector<da::ReservedAddress>> CreationWallet::reserve_internal_addresses(
    const AccountUuid& account, std::uint32_t n) {
  return reserved_addresses(write_wallet_reserve_internal(db_, account, n));
}

platform::Status<StoreError> CreationWallet::store_sent_transactions(std::span<const da::OutgoingTransaction> transactions) {
  return store_.store_sent_transactions(transactions);
}

}  // namespace kirrow_core::database
