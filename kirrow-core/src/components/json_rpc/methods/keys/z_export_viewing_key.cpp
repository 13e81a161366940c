// z_exportviewingkey: the Velmont extended full viewing key (rebuilt from the account's seed and checked
// against the stored key), or the account's unified full or incoming viewing key.
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;

namespace {

ErrorObject not_held() {
  return legacy_rpc_error(LegacyCode::WalletFailure, "Wallet does not hold private key or viewing key for this zaddr");
}
using method_errors::database_error_to_rpc;

// The store's text of the key (revision 0, else revision 1); -1 with the encoding error otherwise.
OperationResult viewing_key_text(platform::Result<std::string, dravo_address::UnifiedParseError> text) {
  if (text.ok()) return JsonValue(json_string(std::move(text).value()));
  return platform::err(legacy_rpc_error(LegacyCode::General, "Cannot encode the viewing key: " + text.error().message()));
}

OperationResult encode_ufvk(const dravo_keys::UnifiedFullViewingKey& k, const dravo_protocol::WalletNetwork& n) {
  return viewing_key_text(store::encode_ufvk_string(k, n));
}
OperationResult encode_uivk(const dravo_keys::UnifiedIncomingViewingKey& k, const dravo_protocol::WalletNetwork& n) {
  return viewing_key_text(store::encode_uivk_string(k, n));
}

bool is_imported_spending(const store::Account& a) {
  const auto* i = std::get_if<store::ImportedAccount>(&a.kind);
  return i && std::holds_alternative<store::ImportedSpending>(i->purpose);
}

}  // namespace

// The first account (in the map's order) whose Velmont key recognises the address in either scope.
std::optional<std::pair<store::AccountUuid, const dravo_keys::UnifiedFullViewingKey*>> find_account_for_velmont_address(
    const std::map<store::AccountUuid, dravo_keys::UnifiedFullViewingKey>& keys,
    const velmont_crypto::PaymentAddress& address) {
  for (const auto& [uuid, ufvk] : keys) {
    if (!ufvk.velmont) continue;
    if (velmont_crypto::velmont_dfvk_decrypt_diversifier(*ufvk.velmont, address)) return std::pair{uuid, &ufvk};
  }
  return std::nullopt;
}

OperationResult z_exportviewingkey(keystore::KeyStore& ks, database::DbConnection& conn, std::string_view zaddr, bool ivk) {
  // Asked of every call, also for keys that need no secret.
  if (auto u = keystore::ensure_wallet_unlocked(ks); !u.ok())
    return platform::err(legacy_rpc_error(LegacyCode::LockedWallet, u.error().message));
  const auto& network = conn.network();
  const auto decoded = dravo_keys::decode_address_for_network(network, zaddr);
  if (!decoded) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Invalid zaddr"));

  if (std::holds_alternative<dravo_keys::UnifiedAddress>(*decoded)) {
    // The same owner as a send from this address would have; only "no account holds it" reads as not held.
    auto owner = send::resolve_payment_source(conn, *decoded);
    if (!owner.ok()) {
      if (owner.error().code == static_cast<int>(LegacyCode::AddressOrKeyRejected)) return platform::err(not_held());
      return platform::err(std::move(owner).error());
    }
    auto account = database_error_to_rpc(database::get_account(conn, owner.value().uuid));
    if (!account) return platform::err(std::move(account).error());
    if (!*account) return platform::err(not_held());
    const auto* ufvk = std::get_if<dravo_keys::UnifiedFullViewingKey>(&(*account)->viewing_key);
    if (!ufvk) return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Account does not have a unified full viewing key"));
    if (ivk) return encode_uivk(dravo_keys::ufvk_to_uivk(*ufvk), network);
    return encode_ufvk(*ufvk, network);
  }
  const auto* velmont = std::get_if<velmont_crypto::PaymentAddress>(&*decoded);
  if (!velmont)
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "z_exportviewingkey only supports Velmont and unified addresses"));

  auto keys = database_error_to_rpc(database::unified_full_viewing_keys(conn));
  if (!keys) return platform::err(std::move(keys).error());
  const auto found = find_account_for_velmont_address(*keys, *velmont);
  if (!found) return platform::err(not_held());
  // The whole account's incoming key, not a Velmont-only one.
  if (ivk) return encode_uivk(dravo_keys::ufvk_to_uivk(*found->second), network);

  auto account = database_error_to_rpc(database::get_account(conn, found->first));
  if (!account) return platform::err(std::move(account).error());
  if (!*account) return platform::err(not_held());
  const auto hrp = dravo_keys::velmont_extended_full_viewing_key_hrp(network.network_type());
  const auto derivation = account_key_derivation(**account);
  if (!derivation) {
    // An account made by z_importkey: its key is the key store's standalone key.
    if (is_imported_spending(**account)) {
      auto key = find_standalone_velmont_key(ks, conn, *velmont);
      if (!key) return platform::err(key.error());
      if (*key) return JsonValue(json_string(dravo_keys::encode_extended_full_viewing_key(hrp, velmont_crypto::velmont_extended_fvk(**key))));
    }
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Cannot export viewing key for an imported view-only account"));
  }
  auto usk = account_spending_key(ks, conn, *derivation);
  if (!usk) return platform::err(usk.error());
  const auto derived = velmont_crypto::velmont_to_dfvk(velmont_crypto::velmont_full_viewing_key(usk->velmont));
  const auto* stored = std::get_if<dravo_keys::UnifiedFullViewingKey>(&(*account)->viewing_key);
  if (!stored || !stored->velmont || velmont_crypto::velmont_to_dfvk(*stored->velmont) != derived)
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Wallet key derivation does not match the stored viewing key"));
  return JsonValue(json_string(dravo_keys::encode_extended_full_viewing_key(hrp, velmont_crypto::velmont_extended_fvk(usk->velmont))));
}

}  // namespace kirrow_core::json_rpc
