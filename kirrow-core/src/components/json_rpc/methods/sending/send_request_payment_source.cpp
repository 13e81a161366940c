// The paying account of a send, found by its from-address.
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "send_request.hpp"
#include "dravo_client_sqlite/wallet/addresses/queries.hpp"

namespace kirrow_core::json_rpc::send {

ErrorObject account_not_found_error() {
  return legacy_rpc_error(LegacyCode::BadParameter, i18n::localize("err-account-not-found"));
}

ErrorObject no_payment_source_error() {
  return legacy_rpc_error(LegacyCode::AddressOrKeyRejected, i18n::localize("err-from-address-no-payment-source"));
}

ErrorObject account_no_payment_source_error() {
  return legacy_rpc_error(LegacyCode::AddressOrKeyRejected, i18n::localize("err-account-no-payment-source"));
}

ErrorObject account_no_payment_source_error(const AccountUuid& account) {
  return legacy_rpc_error(LegacyCode::AddressOrKeyRejected,
                          "No payment source found for account " + account_uuid_text(account) + ".");
}

// Looks in two stages: first the store's owner of the address's receivers, then, if there is none,
// a scan of the addresses each account has exposed. Both stages end in account_of, so the result
// is built the same way.
platform::Result<PaymentAccount, ErrorObject> resolve_payment_source(database::DbConnection& conn,
                                                                     const dravo_keys::WalletAddress& from) {
  namespace store = dravo_client_sqlite::wallet;
  // Loads the account behind an id and copies out its seed fingerprint and account index; an
  // account without a derivation leaves that field empty.
  auto account_of = [&](const AccountUuid& uuid) -> platform::Result<PaymentAccount, ErrorObject> {
    auto account = database::get_account(conn, uuid);
    if (!account.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, account.error().text()));
    // The id came from the store itself, so a missing account means inconsistent data, not bad
    // input, and gets no RPC error.
    if (!account.value()) platform::panic("an address of the store names an account it does not hold");
    PaymentAccount out{uuid, std::nullopt};
    if (const auto* d = account.value()->derivation()) out.derivation.emplace(d->seed_fingerprint.bytes, d->account_index);
    return out;
  };
  auto owner = database::find_account_for_address(conn, from);
  if (!owner.ok())
    return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, "Wallet backend error: " + owner.error().text()));
  switch (owner.value().kind) {
    case store::AddressOwner::Kind::Account: return account_of(owner.value().account);
    // Answered at once instead of falling through to the scan, which could pick one of several
    // owners.
    case store::AddressOwner::Kind::ReceiversInDifferentAccounts:
      return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure,
                                            "Receivers of the provided Unified Address map to different wallet accounts."));
    // No owner is not yet an error; the scan below may still find the address.
    case store::AddressOwner::Kind::NoAccount: break;
  }
  auto ids = database::get_account_ids(conn);
  if (!ids.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, ids.error().text()));
  std::optional<AccountUuid> holder;
  for (const auto& id : ids.value()) {
    auto exposed = database::account_addresses(conn, id);
    if (!exposed.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, exposed.error().text()));
    // Compares whole addresses, so an address that merely shares a receiver with an exposed one
    // does not match here.
    for (const auto& e : exposed.value())
      if (e.address == from) {
        holder = id;
        break;
      }
    // The inner break leaves just the address loop; this one ends the account loop, so the first
    // holder in the order of ids wins and no further accounts are read.
    if (holder) break;
  }
  // An empty holder becomes the -5 error here.
  auto found = from_address_source_or_error(holder);
  if (!found.ok()) return platform::err(std::move(found).error());
  return account_of(found.value());
}

}  // namespace kirrow_core::json_rpc::send
