/*
 * Decides whether a seed belongs to the wallet by deriving keys from it and comparing them with
 * what each account stores. The wallet-level function lists the account ids, loads each account
 * and runs the per-account test on those that have a derivation. That test requires two
 * independent signs, the seed fingerprint and an address receiver, to agree. An error from one
 * account ends the whole walk, so a result is given only when all tested accounts are consistent.
 */
#include "wallet/accounts/seed_relevance.hpp"

#include <string>
#include <utility>

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

namespace dravo_client_sqlite::wallet {

namespace {

// At least one receiver kind present in both addresses, and equal in both.
bool shares_a_receiver(const UnifiedAddress& a, const UnifiedAddress& b) {
  // A kind missing on either side is passed over rather than counted as a difference; with no kind
  // in common the answer is false.
  if (a.tesmara && b.tesmara && a.tesmara->to_raw_bytes() == b.tesmara->to_raw_bytes()) return true;
  if (a.velmont && b.velmont && *a.velmont == *b.velmont) return true;
  if (a.transparent && b.transparent && *a.transparent == *b.transparent) return true;
  return false;
}

}  // namespace

StoreResult<bool> seed_matches_derived_account(const WalletNetwork& network, std::span<const std::uint8_t> seed,
                                               const Drp32Derivation& derivation,
                                               const UnifiedIncomingViewingKey& account_uivk) {
  const auto fingerprint = drp32::seed_fingerprint_from_seed(seed);
  if (!fingerprint)
    return platform::err(WalletStoreError::bad_account_data("Seed must be between 32 and 252 bytes in length."));
  const bool fingerprint_match = *fingerprint == derivation.seed_fingerprint;

  // Keys are derived even when the fingerprint already differs, since the cross-check below needs
  // both answers.
  auto usk = dravo_keys::usk_from_seed(network, seed, derivation.account_index);
  if (!usk) return platform::err(WalletStoreError::key_derivation(derivation.account_index, usk.error().message()));
  const UnifiedIncomingViewingKey derived_uivk = dravo_keys::ufvk_to_uivk(dravo_keys::usk_to_ufvk(usk.value()));

  auto derived_address = uivk_default_address(derived_uivk, all_available_request());
  if (!derived_address) return platform::err(address_generation_error(derived_address.error()));
  auto stored_address = uivk_default_address(account_uivk, all_available_request());
  if (!stored_address) return platform::err(address_generation_error(stored_address.error()));
  const bool uivk_match = shares_a_receiver(derived_address.value().first, stored_address.value().first);

  // A fingerprint that matches while the receivers differ, or the reverse, means the stored
  // derivation and viewing key do not describe the same seed. Returning either answer alone would
  // hide that, so true with false becomes an error and only true with true or false with false
  // gets through.
  if (fingerprint_match != uivk_match)
    return platform::err(WalletStoreError::corrupted_data(
        std::string("Seed fingerprint match: ") + (fingerprint_match ? "true" : "false") +
        ", uivk match: " + (uivk_match ? "true" : "false")));
  return fingerprint_match;
}

StoreResult<SeedMatch> seed_match_for_accounts(sql::Connection& conn, const WalletNetwork& network,
                                               std::span<const std::uint8_t> seed) {
  auto ids = get_account_ids(conn);
  if (!ids) return platform::err(std::move(ids).error());
  if (ids->empty()) return SeedMatch(seed_match::EmptyWallet{});

  std::vector<AccountUuid> relevant;
  bool saw_derived = false;
  for (const AccountUuid& uuid : *ids) {
    auto account = get_account(conn, network, uuid);
    if (!account) return platform::err(std::move(account).error());
    // The id was just read from the same table, so a missing account is a broken assumption, not a
    // normal outcome.
    if (!*account) platform::panic("account ID exists");
    const Drp32Derivation* derivation = (*account)->derivation();
    if (!derivation) continue;  // imported, whatever derivation it stores
    saw_derived = true;
    auto matches = seed_matches_derived_account(network, seed, *derivation, account_uivk((*account)->viewing_key));
    if (!matches) return platform::err(std::move(matches).error());
    if (*matches) relevant.push_back(uuid);
  }
  if (!relevant.empty()) {
    // The list is not empty here, so front and begin() + 1 are valid. With matches A and C, first
    // is A and rest holds C; with A alone, rest is empty.
    seed_match::Matched matched{relevant.front(), {}};
    matched.rest.assign(relevant.begin() + 1, relevant.end());
    return SeedMatch(std::move(matched));
  }
  // One derived account that fails the test is enough for Unmatched, even if the other accounts
  // are imported.
  if (saw_derived) return SeedMatch(seed_match::Unmatched{});
  return SeedMatch(seed_match::OnlyImportedAccounts{});
}

}  // namespace dravo_client_sqlite::wallet
