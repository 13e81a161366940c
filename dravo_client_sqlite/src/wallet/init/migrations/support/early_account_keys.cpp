/*
 * Derives the default addresses of a unified full viewing key, encodes the key as text and
 * converts diversifier indexes for the early account migrations. The functions hold no state.
 * Failures of encoding and unified address search come back as migration errors, while the
 * transparent helpers report a missing part as null or an empty optional.
 */
#include "wallet/init/migrations/support/early_account_keys.hpp"

#include <algorithm>
#include <variant>

#include "dravo_transparent/keys.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/wallet/accounts/viewing_keys.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::early {

using dravo_keys::ReceiverRequirement;

dravo_keys::ReceiverRequirements default_address_request() {
  return dravo_keys::new_receiver_requirements(ReceiverRequirement::Omit, ReceiverRequirement::Require,
                                               ReceiverRequirement::Require);
}

platform::Result<std::string, MigrationError> encode_ufvk_any_revision(const UnifiedFullViewingKey& ufvk,
                                                                       const WalletNetwork& network) {
  auto text = encode_ufvk_string(ufvk, network);
  if (text.ok()) return std::move(text).value();
  return platform::err(MigrationError::other(std::make_shared<const WalletStoreError>(
      WalletStoreError::unified_encoding(text.error().message(), text.error().debug()))));
}

platform::Result<std::pair<UnifiedAddress, DiversifierIndex>, MigrationError> default_unified_address(
    const UnifiedFullViewingKey& ufvk) {
  const auto uivk = dravo_keys::ufvk_to_uivk(ufvk);
  // The search goes through the incoming viewing key and starts at a default-constructed index;
  // the pair returned carries the index belonging to the address.
  auto found = dravo_keys::find_unified_address(uivk, DiversifierIndex{}, default_address_request());
  if (!found.ok()) return platform::err(MigrationError::address_generation(found.error().message()));
  return std::move(found).value();
}

// The pointer refers into `ufvk` and is valid only while that object lives and keeps its
// transparent part unchanged.
const dravo_transparent::TransparentAccountPubKey* transparent_account_key(const UnifiedFullViewingKey& ufvk) {
  return std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk.transparent);
}

std::optional<TransparentAddress> default_transparent_address(const UnifiedFullViewingKey& ufvk) {
  const auto* key = transparent_account_key(ufvk);
  if (key == nullptr) return std::nullopt;
  auto ivk = dravo_transparent::derive_transparent_external_ivk(*key);
  // A derivation failure looks the same to the caller as a key without a transparent part.
  if (!ivk.ok()) return std::nullopt;
  return dravo_transparent::transparent_default_address(ivk.value()).first;
}

std::string diversifier_index_debug(const DiversifierIndex& j) {
  std::string out = "DiversifierIndex([";
  for (std::size_t i = 0; i < j.bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(j.bytes[i]);
  }
  out += "])";
  return out;
}

// The bytes are little-endian, so the loop runs from byte 3 down to byte 0: bytes 1, 2, 0, 0 give
// 2 * 256 + 1 = 513. A nonzero byte from index 4 on yields none instead of a silently shortened
// number.
std::optional<std::uint32_t> diversifier_index_as_u32(const DiversifierIndex& j) {
  for (std::size_t k = 4; k < j.bytes.size(); ++k)
    if (j.bytes[k] != 0) return std::nullopt;
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | j.bytes[static_cast<std::size_t>(k)];
  return v;
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::early
