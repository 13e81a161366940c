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
  // Without a birthday there is nothing to scan from, so only the key itself is stored.
  if (!birthday) return platform::Unit{};
  BRELM_TRY(existing, find_account_by_uivk(conn, network, dravo_keys::ufvk_to_uivk(ufvk)));
  // A stored account already receives this key's funds; it stays as it is.
  if (existing) return platform::Unit{};
  const ImportedAccount source{ImportedSpending{}, std::nullopt};
  BRELM_TRY_VOID(add_account(conn, network, gap_limits, standalone_key_account_name(label), source, ufvk, *birthday, steps));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet
