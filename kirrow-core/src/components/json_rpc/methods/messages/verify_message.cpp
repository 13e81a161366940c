// verifymessage: recovers the signer's compressed key from a compact signature over the signed-message
// hash and compares its P2PKH hash with the address. Needs no key store.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/base64.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;

// Input that cannot be judged is an error: an undecodable address, a script-hash address, bad
// Base64, or a header of the uncompressed form. A signature that merely fails to verify, whether
// by wrong length, unknown header or a key of another address, returns false.
platform::Result<bool, platform::jsonrpc::ErrorObject> verify_message_signature(
    const dravo_protocol::WalletNetwork& network, std::string_view address_text, std::string_view signature,
    std::string_view message) {
  auto address = dravo_transparent::decode_transparent_address(network, address_text);
  if (!address) return platform::err(legacy_rpc_error(LegacyCode::BadValue, "Invalid address"));
  if (address->kind == dravo_transparent::TransparentAddress::Kind::ScriptHash)
    return platform::err(legacy_rpc_error(LegacyCode::BadValue, "Address does not refer to key"));
  const auto bytes = platform::base64_decode(signature);
  if (!bytes) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Malformed base64 encoding"));
  const bool no = false;
  // One header byte, then the 64-byte compact signature. The length is settled before the header
  // is read, so an empty decode never reaches index 0.
  if (bytes->size() != 65) return no;
  const std::uint8_t header = (*bytes)[0];
  if (header >= 27 && header <= 30)
    return platform::err(legacy_rpc_error(LegacyCode::BadValue, "Uncompressed key signatures are not supported."));
  if (header < 31 || header > 34) return no;
  // No signature can frame a message past the hash writer's bound.
  const auto hash = signed_message_hash(message);
  if (!hash) return no;

  // Verification touches no secret: the static context serves.
  const secp256k1_context* ctx = secp256k1_context_static;
  secp256k1_ecdsa_recoverable_signature sig;
  // The header checks above leave 31 to 34, so the recovery id is 0 to 3; header 33 gives 2.
  // libsecp256k1 treats an id outside that range as an illegal argument, not as a parse failure,
  // so the range check has to come first.
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, bytes->data() + 1, header - 31)) return no;
  secp256k1_pubkey pubkey;
  if (!secp256k1_ecdsa_recover(ctx, &pubkey, &sig, hash->data())) return no;
  std::array<std::uint8_t, 33> compressed{};
  std::size_t len = compressed.size();
  secp256k1_ec_pubkey_serialize(ctx, compressed.data(), &len, &pubkey, SECP256K1_EC_COMPRESSED);
  // Recovery yields some key for almost any well-formed signature, so its success proves nothing
  // yet; only this match ties the signature to the address.
  return dravo_transparent::pubkey_to_p2pkh_hash(compressed) == *address;
}

OperationResult verifymessage(const dravo_protocol::WalletNetwork& network, std::string_view address,
                              std::string_view signature, std::string_view message) {
  auto verified = verify_message_signature(network, address, signature, message);
  if (!verified) return platform::err(verified.error());
  return JsonValue(json_bool(*verified));
}

}  // namespace kirrow_core::json_rpc
