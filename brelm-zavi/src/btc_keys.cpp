/*
 * Derives private keys from a seed by chaining platform BIP 32 calls: seed to master, then three
 * hardened children. Platform failures collapse into InvalidKey, and a failed result passes
 * through the chain unchanged.
 */
#include "brelm_zavi/btc_keys.hpp"

namespace brelm_zavi {

std::string_view name(BtcKeyError e) {
  static constexpr std::string_view n[] = {"SeedLength", "InvalidKey", "AccountNotHardenable"};
  return n[static_cast<std::size_t>(e)];
}

platform::Result<platform::ExtendedPrivateKey, BtcKeyError> master_key_from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != 16 && seed.size() != 32 && seed.size() != 64) return platform::err(BtcKeyError::SeedLength);
  auto m = platform::bip32_master_key(seed);
  if (!m.ok()) return platform::err(BtcKeyError::InvalidKey);
  return std::move(m).value();
}

platform::Result<platform::ExtendedPrivateKey, BtcKeyError> derive_child_private(const platform::ExtendedPrivateKey& parent,
                                                                                std::uint32_t child) {
  auto k = platform::bip32_derive_private_child(parent, child);
  if (!k.ok()) return platform::err(BtcKeyError::InvalidKey);
  return std::move(k).value();
}

platform::Result<platform::ExtendedPrivateKey, BtcKeyError> derive_btc_account_key(std::span<const std::uint8_t> seed,
                                                                                  std::uint32_t account) {
  // Without this check the OR below would make account 0x80000001 share the key of account 1.
  if (account >= platform::kBip32Hardened) return platform::err(BtcKeyError::AccountNotHardenable);
  auto key = master_key_from_seed(seed);
  for (std::uint32_t child : {44u, 1u, account}) {
    // Catches a failed master key or earlier step before it is dereferenced; a failure in the
    // final step is returned after the loop.
    if (!key.ok()) return key;
    key = derive_child_private(*key, child | platform::kBip32Hardened);
  }
  return key;
}

}  // namespace brelm_zavi
