#include "dravo_client_sqlite/wallet/accounts/key_import.hpp"

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

namespace dravo_client_sqlite::wallet {

std::string standalone_key_account_name(std::string_view label) {
  // The label is the key's default address text, plain ASCII.
  return "Imported Velmont key " + std::string(label.substr(0, 16));
}

StoreResult<platform::Unit> import_key_account(sql::Connection& conn, const WalletNetwork& network,
                                               const TransparentGapLimits& gap_limits,
                                               const std::optional<AccountBirthday>& birthday,
                                               const UnifiedFullViewingKey& ufvk, std::string_view label,
                                               const ChainStateSteps& steps) {
  const ImportedAccount source{ImportedSpending{}, std::nullopt};
  const UnifiedIncomingViewingKey uivk = dravo_keys::ufvk_to_uivk(ufvk);
  BRELM_TRY(existing, find_account_by_uivk(conn, network, uivk));
  if (existing) {
    // The stored account learns the spending key only when it is the same account: its key must be
    // covered by this one. Any other match is left untouched.
    const UnifiedIncomingViewingKey stored_uivk = account_uivk(existing->viewing_key);
    const auto* stored_full = std::get_if<UnifiedFullViewingKey>(&existing->viewing_key);
    if (!ufvk_covers_uivk(ufvk, stored_uivk)) return platform::Unit{};
    if (stored_full && !unified_viewing_key_eq(*stored_full, ufvk)) return platform::Unit{};
    if (!stored_full) {
      // The upgrade path of account creation: the birthday, addresses and scan state of the stored
      // account stay, so the birthday given here is not used.
      BRELM_TRY_VOID(add_account(conn, network, gap_limits, standalone_key_account_name(label), source, ufvk,
                                 birthday.value_or(AccountBirthday{}), steps));
    }
    BRELM_TRY_VOID(conn.execute("UPDATE accounts SET has_spend_key = 1 WHERE id = :id", {{":id", existing->id}}));
    return platform::Unit{};
  }
  if (!birthday) return platform::Unit{};
  BRELM_TRY_VOID(add_account(conn, network, gap_limits, standalone_key_account_name(label), source, ufvk, *birthday, steps));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
