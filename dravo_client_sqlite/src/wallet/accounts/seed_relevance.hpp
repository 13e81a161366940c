#pragma once
// Whether a seed the user supplies belongs to the wallet: at least one derived account must be its own.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

namespace seed_match {
// The seed derives these accounts, in the order of get_account_ids: never empty, so held as the first and
// the rest.
struct Matched {
  AccountUuid first;
  std::vector<AccountUuid> rest;
};
// There are derived accounts, and the seed derives none of them.
struct Unmatched {};
// There are accounts, all of them imported.
struct OnlyImportedAccounts {};
// There are no accounts.
struct EmptyWallet {};
}  // namespace seed_match
using SeedMatch =
    std::variant<seed_match::Matched, seed_match::Unmatched, seed_match::OnlyImportedAccounts, seed_match::EmptyWallet>;

// Walks every account. The seed is only computed with: never logged, stored or copied into an error.
[[nodiscard]] StoreResult<SeedMatch> seed_match_for_accounts(sql::Connection& conn, const WalletNetwork& network,
                                                             std::span<const std::uint8_t> seed);

// The per-account test: the stored fingerprint and the address the seed derives at the account's index
// must agree (CorruptedData when they do not).
[[nodiscard]] StoreResult<bool> seed_matches_derived_account(const WalletNetwork& network,
                                                             std::span<const std::uint8_t> seed,
                                                             const Drp32Derivation& derivation,
                                                             const UnifiedIncomingViewingKey& account_uivk);

}  // namespace dravo_client_sqlite::wallet
