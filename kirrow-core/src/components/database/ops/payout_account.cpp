/*
 * Finds or creates the account that receives mining payouts and turns its spending key into an
 * address string. The check functions stand alone: each returns Unit or an error, and
 * find_or_create_payout_account runs none of them, so the caller has to run those its mode needs
 * first. The key that function returns is the input of payout_address, which does not touch the
 * database.
 */
#include "components/database/ops/payout_account.hpp"

#include "components/database/ops/balances.hpp"

#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"

namespace kirrow_core::database::ops {

namespace {

WalletError init(std::string text) { return WalletError::literal(ErrorKind::Init, std::move(text)); }
WalletError generic(std::string text) { return WalletError::literal(ErrorKind::Generic, std::move(text)); }
// The caller picks the kind: Init for reads that judge the wallet's state, Generic for the account
// lookup. The store's own text travels along as the source.
WalletError store_source(ErrorKind kind, const dravo_client_sqlite::WalletStoreError& e) {
  return WalletError::with_source(kind, ErrorSource{ErrorSource::Type::Other, e.text()});
}

// Prior chain state at height 0 with every tree empty. The store keeps no block hash with the
// birthday, so the pinned genesis hash and the regtest zero hash end up alike.
const store::AccountBirthday kPayoutBirthday{0, 0, 0, std::nullopt};

platform::Result<dravo_keys::UnifiedSpendingKey, WalletError> create(DbConnection& c,
                                                                     std::span<const std::uint8_t> seed) {
  auto created = write_wallet_create_account(c, std::string(kPayoutAccountName), seed, kPayoutBirthday, std::nullopt);
  if (!created) return platform::err(generic("Failed to generate miner address: " + created.error().text()));
  return std::move(created->usk);
}

}  // namespace

platform::Result<platform::Unit, WalletError> check_payout_chain(PayoutMode mode, const DatabaseSettings& settings) {
  bool matches = false;
  // brelm_pow is tested before the network type, so with it set a regtest network accepts Pinned
  // and refuses Regtest.
  if (settings.brelm_pow)
    matches = mode == PayoutMode::Pinned;
  else
    matches = settings.network_type == dravo_protocol::NetworkType::Regtest && mode == PayoutMode::Regtest;
  if (!matches) return platform::err(init("Command does not match the configured wallet chain"));
  return platform::Unit{};
}

platform::Result<platform::Unit, WalletError> require_fresh_wallet(DbConnection& c) {
  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when no tip is recorded. Accounts are not looked at here.
  auto tip = chain_height(c);
  if (!tip) return platform::err(store_source(ErrorKind::Init, tip.error()));
  if (*tip) return platform::err(init("Command only works on a fresh wallet"));
  return platform::Unit{};
}

platform::Result<platform::Unit, WalletError> require_single_seed(std::size_t seed_count) {
  if (seed_count == 0) return platform::err(init("Need to call generate-mnemonic or import-mnemonic first"));
  if (seed_count > 1) return platform::err(init("This command requires exactly one seed"));
  return platform::Unit{};
}

platform::Result<platform::Unit, WalletError> require_confirmed_backup(bool require_backup,
                                                                      const std::function<bool()>& is_backup_confirmed) {
  // Short-circuiting means an empty function may be passed when require_backup is false; with true
  // it would throw when called.
  if (require_backup && !is_backup_confirmed())
    return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-not-confirmed"));
  return platform::Unit{};
}

platform::Result<store::Drp32Derivation, WalletError> account_payment_source(const store::Account& account) {
  if (auto d = account_derivation(account)) return *d;
  return platform::err(WalletError::localised(ErrorKind::Generic, "err-account-no-payment-source"));
}

platform::Result<dravo_keys::UnifiedSpendingKey, WalletError> find_or_create_payout_account(
    DbConnection& c, PayoutMode mode, std::span<const std::uint8_t> seed) {
  // Regtest mode creates without looking for an existing account, so it relies on
  // require_fresh_wallet having passed before.
  if (mode == PayoutMode::Regtest) return create(c, seed);
  auto fingerprint = drp32::seed_fingerprint_from_seed(seed);
  if (!fingerprint) return platform::err(generic("Cannot derive payout key: DRP 32 seeds MUST be at least 32 bytes"));
  auto existing = derived_account(c, *fingerprint, 0, std::nullopt);
  if (!existing) return platform::err(store_source(ErrorKind::Generic, existing.error()));
  if (*existing) {
    // The spending key is derived again from the seed instead of being read from the store. Its
    // index 0 must stay equal to the index in the lookup above, or the key would belong to another
    // account.
    auto usk = dravo_keys::usk_from_seed(c.network(), seed, 0);
    if (!usk) return platform::err(generic("Cannot derive payout key: " + usk.error().message()));
    return std::move(*usk);
  }
  // No account matches the seed at this point. One account from a different seed is enough to
  // refuse, so a payout account is not added to a wallet already in use.
  auto ids = get_account_ids(c);
  if (!ids) return platform::err(store_source(ErrorKind::Init, ids.error()));
  if (!ids->empty()) return platform::err(init("Brelm payout account missing from existing wallet"));
  // An empty account list is not sufficient: a wallet without accounts may still have recorded a
  // tip, and it is refused too.
  auto tip = chain_height(c);
  if (!tip) return platform::err(store_source(ErrorKind::Init, tip.error()));
  if (*tip) return platform::err(init("Brelm payout account missing from existing wallet"));
  return create(c, seed);
}

platform::Result<std::string, WalletError> payout_address(const dravo_keys::UnifiedSpendingKey& usk,
                                                          const dravo_protocol::WalletNetwork& network) {
  // The private key is needed for this first step only; the rest works on public and viewing key
  // material. Of the steps, only the viewing key derivation reports failure.
  const auto pubkey = dravo_transparent::to_account_pubkey(usk.transparent);
  auto ivk = dravo_transparent::derive_transparent_internal_ivk(pubkey);
  if (!ivk) return platform::err(generic("Failed to generate miner address: " + std::string(ivk.error().message())));
  const auto address = dravo_transparent::transparent_default_address(*ivk).first;
  return dravo_transparent::encode_transparent_address(address, network);
}

}  // namespace kirrow_core::database::ops
