// z_exportkey: the Velmont extended spending key of an address, for keys imported with z_importkey only
// (the key store's standalone keys); seed-derived keys are not exported by it.
#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "velmont_crypto/address.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;

namespace {

ErrorObject wallet_failure(const WalletError& e) { return legacy_rpc_error(LegacyCode::WalletFailure, e.text()); }

}  // namespace

platform::Result<std::optional<velmont_crypto::ExtendedSpendingKey>, ErrorObject> find_standalone_velmont_key(
    keystore::KeyStore& ks, database::DbConnection& conn, const velmont_crypto::PaymentAddress& address) {
  using Out = std::optional<velmont_crypto::ExtendedSpendingKey>;
  // The identities stay held from the locked check until the key is decrypted and checked.
  const keystore::HeldIdentities held = ks.hold_identities();
  if (held.empty()) return platform::err(wallet_failure(keystore::wallet_locked_error()));
  auto rows = database::query_standalone_velmont_keys(conn);
  if (!rows) return platform::err(wallet_failure(rows.error()));
  for (const auto& [dfvk_bytes, ciphertext] : *rows) {
    // Rows that are not a well-formed viewing key cannot own the address: skipped, not reported.
    if (dfvk_bytes.size() != 128) continue;
    const auto dfvk = velmont_crypto::velmont_dfvk_decode(std::span<const std::uint8_t, 128>(dfvk_bytes.data(), 128));
    if (!dfvk || !velmont_crypto::velmont_dfvk_decrypt_diversifier(*dfvk, address)) continue;
    auto key = keystore::decrypt_standalone_velmont_key(held.identities(), ciphertext);
    if (!key) return platform::err(wallet_failure(key.error()));
    const auto derived = velmont_crypto::velmont_to_dfvk(velmont_crypto::velmont_full_viewing_key(*key));
    if (!std::equal(derived.begin(), derived.end(), dfvk_bytes.begin()))
      return platform::err(wallet_failure(keystore::key_material_mismatch_error()));
    return Out(std::move(key).value());
  }
  return Out{};
}

OperationResult z_exportkey(keystore::KeyStore& ks, database::DbConnection& conn, std::string_view address_text) {
  if (auto u = keystore::ensure_wallet_unlocked(ks); !u.ok())
    return platform::err(legacy_rpc_error(LegacyCode::LockedWallet, u.error().message));
  const auto network_type = conn.network().network_type();
  auto payload = dravo_keys::decode_key_payload(dravo_keys::velmont_payment_address_hrp(network_type), address_text);
  if (!payload) {
    // A transparent address fails the Bech32 reading on its letters ("mixed case"), which tells the caller
    // nothing; name what was given instead.
    const auto other = dravo_keys::decode_address_for_network(conn.network(), address_text);
    if (other && (std::holds_alternative<dravo_keys::TransparentAddress>(*other) ||
                  std::holds_alternative<dravo_keys::TexAddress>(*other)))
      return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected,
                              "Invalid Velmont address: a transparent address has no Velmont spending key"));
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Invalid Velmont address: " + payload.error().message()));
  }
  std::optional<velmont_crypto::PaymentAddress> address;
  if (payload->data.size() == 43)
    address = velmont_crypto::velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43>(payload->data.data(), 43));
  if (!address)
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected,
                            "Invalid Velmont address: Failed to decode address from its binary representation."));
  auto key = find_standalone_velmont_key(ks, conn, *address);
  if (!key) return platform::err(key.error());
  if (!*key)
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Wallet does not hold the spending key for this Velmont address"));
  return JsonValue(json_string(
      dravo_keys::encode_extended_spending_key(dravo_keys::velmont_extended_spending_key_hrp(network_type), **key)));
}

}  // namespace kirrow_core::json_rpc
