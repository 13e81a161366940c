#include "components/database/creation_store.hpp"

#include <vector>

#include "components/database/spend_witnesses.hpp"
#include "components/database/write_ops.hpp"
#include "dravo_client_sqlite/wallet/creation/store.hpp"
#include "dravo_client_sqlite/wallet/creation/pcdt_accounts.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::database {

namespace {

namespace da = dravo_client_backend::data_api;
using dravo_client_backend::StoreError;
using StoreReads = dravo_client_sqlite::wallet::CreationStore;

template <class F>
auto read(DbConnection& c, F&& f) {
  return with_wallet_read(c, [&](WalletDb& w) {
    StoreReads store(w);
    return f(store);
  });
}

template <class H>
platform::Result<std::optional<da::AnchorWitnesses<H>>, StoreError> anchor_witnesses(
    platform::Result<SpendWitnesses<H>, SpendWitnessError> r) {
  // The creation step reports a missing anchor itself, with its height.
  if (!r.ok()) {
    if (r.error().kind == SpendWitnessError::Kind::MissingAnchor) return std::optional<da::AnchorWitnesses<H>>{};
    return platform::err(StoreError{r.error().message()});
  }
  da::AnchorWitnesses<H> out{std::move(r.value().anchor), {}};
  out.paths.reserve(r.value().paths.size());
  for (auto& p : r.value().paths) out.paths.push_back(std::move(p.path));
  return std::optional(std::move(out));
}

std::vector<incrementalmerkletree::Position> positions_of(std::span<const std::uint64_t> positions) {
  std::vector<incrementalmerkletree::Position> out;
  out.reserve(positions.size());
  for (const auto p : positions) out.emplace_back(p);
  return out;
}

platform::Result<std::vector<da::ReservedAddress>, StoreError> reserved_addresses(StoreResult<ReservedAddresses> r) {
  if (!r) return platform::err(StoreError{r.error().text()});
  std::vector<da::ReservedAddress> out;
  out.reserve(r->size());
  for (const auto& [address, info] : *r) out.push_back({address, info.child_index.value()});
  return out;
}

}  // namespace

platform::Result<std::optional<da::AccountUuid>, StoreError> WalletCreationStore::read_wallet_account_by_key(
    const dravo_keys::UnifiedFullViewingKey& ufvk) {
  return read(c_, [&](StoreReads& s) { return s.read_wallet_account_by_key(ufvk); });
}

platform::Result<std::vector<da::WalletSpendNote<velmont_crypto::Note>>, StoreError>
WalletCreationStore::velmont_spend_notes(const da::AccountUuid& account, std::uint32_t target_height,
                                         std::span<const dravo_client_backend::SpendableNote> notes) {
  return read(c_, [&](StoreReads& s) { return s.velmont_spend_notes(account, target_height, notes); });
}

platform::Result<std::vector<da::WalletSpendNote<tesmara::Note>>, StoreError> WalletCreationStore::action_spend_notes(
    const da::AccountUuid& account, dravo_client_backend::ShieldedProtocol pool, std::uint32_t target_height,
    std::span<const dravo_client_backend::SpendableNote> notes) {
  return read(c_, [&](StoreReads& s) { return s.action_spend_notes(account, pool, target_height, notes); });
}

platform::Result<std::optional<da::AnchorWitnesses<velmont_crypto::Node>>, StoreError>
WalletCreationStore::velmont_witnesses(std::uint32_t anchor_height, std::span<const std::uint64_t> positions) {
  const auto p = positions_of(positions);
  return anchor_witnesses(write_wallet_velmont_spend_witnesses(c_, anchor_height, p));
}

platform::Result<std::optional<da::AnchorWitnesses<tesmara::MerkleHashTesmara>>, StoreError>
WalletCreationStore::action_witnesses(dravo_client_backend::ShieldedProtocol pool, std::uint32_t anchor_height,
                                      std::span<const std::uint64_t> positions) {
  using dravo_client_backend::ShieldedProtocol;
  if (pool == ShieldedProtocol::Velmont) return platform::err(StoreError{"The Velmont tree holds no action notes."});
  const auto p = positions_of(positions);
  return anchor_witnesses(pool == ShieldedProtocol::Tesmara ? write_wallet_tesmara_spend_witnesses(c_, anchor_height, p)
                                                            : write_wallet_harvenel_spend_witnesses(c_, anchor_height, p));
}

platform::Result<std::optional<da::TransparentAddressRef>, StoreError> WalletCreationStore::transparent_address_metadata(
    const da::AccountUuid& account, const dravo_transparent::TransparentAddress& address) {
  return read(c_, [&](StoreReads& s) { return s.transparent_address_metadata(account, address); });
}

platform::Result<std::vector<da::ReservedAddress>, StoreError> WalletCreationStore::reserve_ephemeral_addresses(
    const da::AccountUuid& account, std::uint32_t n) {
  return reserved_addresses(write_wallet_reserve_ephemeral(c_, account, n));
}

platform::Result<std::vector<da::ReservedAddress>, StoreError> WalletCreationStore::reserve_internal_addresses(
    const da::AccountUuid& account, std::uint32_t n) {
  return reserved_addresses(write_wallet_reserve_internal(c_, account, n));
}

platform::Status<StoreError> WalletCreationStore::store_sent_transactions(
    std::span<const da::OutgoingTransaction> transactions) {
  std::vector<store::CreatedTransaction> created;
  created.reserve(transactions.size());
  for (const auto& t : transactions) {
    auto c = dravo_client_sqlite::wallet::created_transaction_of(t);
    if (!c.ok()) return platform::err(c.error());
    created.push_back(std::move(c).value());
  }
  auto r = write_wallet_sent_txs(c_, created);
  if (!r) return platform::err(StoreError{r.error().text()});
  return {};
}

platform::Result<std::optional<da::PcdtAccount>, StoreError> WalletPcdtAccounts::get_account(
    const da::AccountUuid& account) {
  return with_wallet_read(c_, [&](WalletDb& w) {
    if (load_) return load_(w, account);
    return dravo_client_sqlite::wallet::PcdtAccounts(w).get_account(account);
  });
}

}  // namespace kirrow_core::database
