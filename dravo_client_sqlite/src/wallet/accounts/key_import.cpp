#include "dravo_client_sqlite/wallet/accounts/key_import.hpp"

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

namespace dravo_client_sqlite::wallet {

std::string standalone_key_account_name(std::string_view label) {
  // The label is the key's default address text, plain ASCII.
  return "Imported Velmont key " + std::string(label.substr(0, 16));
}

namespace detail {

StoreResult<Account> write_imported_account(sql::Connection& conn, const WalletNetwork& network,
                                            const TransparentGapLimits& gap_limits, const ImportedKeyAccount& data,
                                            const ChainStateSteps& steps) {
  BRELM_TRY(existing, find_account_by_uivk(conn, network, dravo_keys::ufvk_to_uivk(data.ufvk)));
  if (!existing) {
    // The caller builds a birthday only for a key no account held; without one there is nothing to scan from.
    if (!data.birthday) return platform::err(WalletStoreError::bad_account_data("the imported key's account has no birthday"));
    const ImportedAccount source{ImportedSpending{}, std::nullopt};
    return add_account(conn, network, gap_limits, standalone_key_account_name(data.label), source, data.ufvk,
                       *data.birthday, steps);
  }
  // An account that only receives with the key gains its full key, and with it the nullifiers and the
  // outgoing key. A stored full key, or incoming items the key does not have, would be lost by replacing
  // them, so such an account keeps its keys.
  if (!std::holds_alternative<UnifiedFullViewingKey>(existing->viewing_key) &&
      ufvk_covers_uivk(data.ufvk, account_uivk(existing->viewing_key)))
    return set_full_viewing_key(conn, network, *existing, data.ufvk);
  return std::move(*existing);
}

}  // namespace detail
}  // namespace dravo_client_sqlite::wallet
