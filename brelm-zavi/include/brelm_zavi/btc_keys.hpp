#pragma once
// The wallet's Bitcoin signing keys: BIP 32 from the wallet seed, on the fixed account path
// m/44'/1'/account' (coin type 1 whatever the network).
#include <cstdint>
#include <span>

#include "platform/bip32.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

enum class BtcKeyError : std::uint8_t { SeedLength, InvalidKey, AccountNotHardenable };
std::string_view name(BtcKeyError e);

// A 16, 32 or 64-byte seed; an invalid master key is InvalidKey.
[[nodiscard]] platform::Result<platform::ExtendedPrivateKey, BtcKeyError> master_key_from_seed(std::span<const std::uint8_t> seed);
// CKDpriv; hardened at or above 2^31.
[[nodiscard]] platform::Result<platform::ExtendedPrivateKey, BtcKeyError> derive_child_private(
    const platform::ExtendedPrivateKey& parent, std::uint32_t child);
// m/44'/1'/account'; accounts at or above 2^31 cannot be hardened.
[[nodiscard]] platform::Result<platform::ExtendedPrivateKey, BtcKeyError> derive_btc_account_key(
    std::span<const std::uint8_t> seed, std::uint32_t account);

}  // namespace brelm_zavi
