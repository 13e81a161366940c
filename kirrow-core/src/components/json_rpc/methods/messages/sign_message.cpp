// signmessage: a compact recoverable secp256k1 signature over the signed-message hash, made with the
// seed-derived key behind one of the wallet's transparent P2PKH addresses.
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <mutex>

#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "age_core/primitives.hpp"
#include "platform/base64.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/sha256.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;

namespace {

// Finds the account that owns a transparent address, rebuilds its spending key from the seed and
// signs a framed double hash of the message with the key of that one address. signmessage settles
// the address, owner, derivation and hash first, so that a request failing on these ends before
// the seed is decrypted. signed_message_hash does the framing, where this prefix keeps message
// signatures apart from signatures over other data. signing_context supplies the library context
// that the calls share.
constexpr std::string_view kMagic = "Dravo Signed Message:\n";
constexpr std::size_t kMaxMessage = 0x2000000;  // the CompactSize bound of the hash writer

// One signing context for the process, randomised once against side channels; signing only reads it.
const secp256k1_context* signing_context() {
  // A function-local static is initialised once even when several threads arrive together. The
  // context is not freed here, so the returned pointer stays valid for later calls.
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (!c) platform::panic("secp256k1 context creation failed");
    std::array<std::uint8_t, 32> seed{};
    age_core::random_bytes(seed);
    if (!secp256k1_context_randomize(c, seed.data())) platform::panic("secp256k1 context randomisation failed");
    platform::secure_wipe(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

using method_errors::store_failure;

}  // namespace

std::optional<std::array<std::uint8_t, 32>> signed_message_hash(std::string_view message) {
  if (message.size() > kMaxMessage) return std::nullopt;
  platform::Sha256 h;
  // The prefix is 22 bytes long, below 0xFD, so its own CompactSize length is this single byte.
  const std::uint8_t magic_len = static_cast<std::uint8_t>(kMagic.size());
  h.update(&magic_len, 1);
  h.update(kMagic.data(), kMagic.size());
  // Holds the message length as a CompactSize, lowest byte first: 252 gives FC, 253 gives FD FD
  // 00, 300 gives FD 2C 01 and 65536 gives FE 00 00 01 00. Five bytes are enough because the
  // kMaxMessage check above rules out lengths that need the nine-byte form.
  std::array<std::uint8_t, 5> len{};
  std::size_t n = 0;
  const std::uint64_t size = message.size();
  if (size < 0xFD) {
    len[n++] = static_cast<std::uint8_t>(size);
  } else if (size <= 0xFFFF) {
    len[n++] = 0xFD;
    for (int i = 0; i < 2; ++i) len[n++] = static_cast<std::uint8_t>(size >> (8 * i));
  } else {
    len[n++] = 0xFE;
    for (int i = 0; i < 4; ++i) len[n++] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  h.update(len.data(), n);
  h.update(message.data(), message.size());
  // The digest is hashed once more, and the second SHA-256 result is what gets signed.
  const auto first = h.finalize();
  return platform::sha256(first);
}

OperationResult signmessage(keystore::KeyStore& ks, database::DbConnection& conn, std::string_view t_addr,
                            std::string_view message) {
  const auto& network = conn.network();
  auto address = dravo_transparent::decode_transparent_address(network, t_addr);
  if (!address) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Invalid Dravo address"));
  if (address->kind == dravo_transparent::TransparentAddress::Kind::ScriptHash)
    return platform::err(legacy_rpc_error(LegacyCode::BadValue, "Address does not refer to key"));

  auto ids = database::get_account_ids(conn);
  if (!ids) return platform::err(store_failure(ids.error()));
  std::optional<std::pair<store::AccountUuid, store::TransparentAddressMetadata>> owner;
  // Accounts are asked in turn and the first that knows the address is taken. A store error ends
  // the search rather than counting as an unknown address.
  for (const auto& id : *ids) {
    auto meta = database::get_transparent_address_metadata(conn, id, *address);
    if (!meta) return platform::err(store_failure(meta.error()));
    if (*meta) {
      owner.emplace(id, **meta);
      break;
    }
  }
  if (!owner) return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Unknown address"));
  const auto scope = owner->second.scope;
  if (scope == dravo_transparent::TransparentKeyScope::EPHEMERAL)
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Private key not available"));
  auto account = database::get_account(conn, owner->first);
  if (!account) return platform::err(store_failure(account.error()));
  if (!*account) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, "Account not found"));
  const auto derivation = account_key_derivation(**account);
  // Covers view-only accounts and also imported spending keys with no recorded seed derivation.
  if (!derivation) return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Private key not available"));
  // Checked before the secret is touched: the wallet may be locked, the message may be unframeable.
  const auto hash = signed_message_hash(message);
  if (!hash) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Message is too long to sign"));

  auto usk = account_spending_key(ks, conn, *derivation, signing_error_to_rpc);
  if (!usk) return platform::err(usk.error());
  auto secret = dravo_transparent::derive_address_secret_key(usk->transparent, scope, owner->second.child_index);
  if (!secret) return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, std::string(secret.error().message())));
  const auto pubkey = platform::bip32_public_key(*secret).public_key;
  // Confirms that the derived key hashes back to the requested address, so that a mismatch ends in
  // an error and not in a signature by another key.
  if (dravo_transparent::pubkey_to_p2pkh_hash(pubkey) != *address)
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Sign failed"));

  const secp256k1_context* ctx = signing_context();
  secp256k1_ecdsa_recoverable_signature sig;
  // The default nonce function is RFC 6979: the same key and message always give the same signature.
  if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, hash->data(), secret->secret_key().data(), nullptr, nullptr))
    return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Sign failed"));
  // One header byte, then the 64-byte compact signature, which is why serialising starts at the
  // second byte.
  std::array<std::uint8_t, 65> out{};
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data() + 1, &recid, &sig);
  // The recovery id is 0 to 3, so the header is 31 to 34: the base 27, plus 4 for a compressed
  // public key, plus the id.
  out[0] = static_cast<std::uint8_t>(31 + recid);
  return JsonValue(json_string(platform::base64_encode(out)));
}

}  // namespace kirrow_core::json_rpc
