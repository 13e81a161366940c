// The paying account of a send, found by its from-address.
#include "components/database/read_ops.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "send_request.hpp"
#include "wallet/addresses_queries.hpp"

namespace kirrow_core::json_rpc::send {

ErrorObject no_payment_source_error() {
  return legacy_rpc_error(LegacyCode::AddressOrKeyRejected, i18n::localize("err-from-address-no-payment-source"));
}

// The scan over exposed addresses runs only when the owner lookup reports no account, so receivers
// split between accounts end the call with an error instead of being settled by the scan. Both
// successful paths finish in account_of.
platform::Result<PaymentAccount, ErrorObject> resolve_payment_source(database::DbConnection& conn,
                                                                     const dravo_keys::WalletAddress& from) {
  namespace store = dravo_client_sqlite::wallet;
  auto account_of = [&](const AccountUuid& uuid) -> platform::Result<PaymentAccount, ErrorObject> {
    auto account = database::get_account(conn, uuid);
    if (!account.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, account.error().text()));
    // Both callers pass a uuid the store has just returned, so a missing account means the store
    // contradicts itself; that panics instead of becoming an RPC error.
    if (!account.value()) platform::panic("an address of the store names an account it does not hold");
    PaymentAccount out{uuid, std::nullopt};
    // Stays empty for an account without a derivation, which callers must expect.
    if (const auto* d = account.value()->derivation()) out.derivation.emplace(d->seed_fingerprint.bytes, d->account_index);
    return out;
  };
  auto owner = database::find_account_for_address(conn, from);
  if (!owner.ok())
    return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, "Wallet backend error: " + owner.error().text()));
  switch (owner.value().kind) {
    case store::AddressOwner::Kind::Account: return account_of(owner.value().account);
    case store::AddressOwner::Kind::ReceiversInDifferentAccounts:
      return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure,
                                            "Receivers of the provided Unified Address map to different wallet accounts."));
    case store::AddressOwner::Kind::NoAccount: break;
  }
  auto ids = database::get_account_ids(conn);
  if (!ids.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, ids.error().text()));
  // Whole addresses are compared, and the order of the ids decides which account wins if several
  // have exposed the same one. A failed read ends the scan at once, even if a later account holds
  // the address.
  for (const auto& id : ids.value()) {
    auto exposed = database::account_addresses(conn, id);
    if (!exposed.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, exposed.error().text()));
    for (const auto& e : exposed.value())
      if (e.address == from) return account_of(id);
  }
  return platform::err(no_payment_source_error());
}

}  // namespace kirrow_core::json_rpc::send
