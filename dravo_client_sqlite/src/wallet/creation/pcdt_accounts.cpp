/*
 * Looks up one account by uuid and reshapes the stored row into the backend's account type, giving
 * an empty optional when no account matches and an error only when the lookup itself fails.
 */
#include "dravo_client_sqlite/wallet/creation/pcdt_accounts.hpp"

#include "dravo_client_sqlite/wallet/accounts/queries.hpp"

namespace dravo_client_sqlite::wallet {

namespace backend = dravo_client_backend::data_api;

platform::Result<std::optional<backend::PcdtAccount>, dravo_client_backend::StoreError> PcdtAccounts::get_account(
    const backend::AccountUuid& uuid) {
  // The wallet:: qualifier picks the free function; a bare get_account would find this member
  // instead.
  auto a = wallet::get_account(db_.conn(), db_.network(), uuid);
  if (!a) return platform::err(dravo_client_backend::StoreError{a.error().text()});
  if (!*a) return std::optional<backend::PcdtAccount>{};
  const Account& account = **a;
  backend::PcdtAccount out;
  out.uuid = account.uuid;
  if (const auto* ufvk = std::get_if<UnifiedFullViewingKey>(&account.viewing_key)) out.ufvk = *ufvk;
  const Drp32Derivation* d = account.derivation();
  // An imported account's spending derivation, when present, replaces whatever derivation()
  // returned.
  if (const auto* imported = std::get_if<ImportedAccount>(&account.kind)) {
    if (const auto* spending = std::get_if<ImportedSpending>(&imported->purpose); spending && spending->derivation)
      d = &*spending->derivation;
  }
  if (d) out.derivation = backend::AccountDerivation{d->seed_fingerprint.bytes, d->account_index};
  return std::optional<backend::PcdtAccount>(std::move(out));
}

}  // namespace dravo_client_sqlite::wallet
