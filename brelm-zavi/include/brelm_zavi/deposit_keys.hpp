#pragma once
// The key schedule of private BTC deposit receivers: a root key bound to the compiled policy record, an
// FF1 index cipher and a deposit secret per private deposit policy, the 43-byte receiver of an index
// (11-byte FF1 tag of the index, then the secret's public value) and its recognition. Pure functions;
// every HMAC result, cipher key and secret is wiped when released.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "brelm_zavi/deposit_field_error.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace brelm_zavi {

using DepositRootKey = platform::SecretBytes<32>;
using DepositReceiver = std::array<std::uint8_t, 43>;
using DepositSecret = platform::SecretBytes<32>;

// The Bitcoin main-network genesis block hash in display order (leading zero bytes first).
extern const Hash32 kBitcoinGenesisDisplayHash;

// HMAC-SHA-512 (128-byte block) of the plain concatenation of the parts.
platform::SecretBytes<64> hmac_sha512_parts(std::span<const std::uint8_t> key,
                                            std::initializer_list<std::span<const std::uint8_t>> parts);

// The first 32 bytes of HMAC(seed, "Brelm/BTC/deposit-keys/v1\0" || policy record id || genesis hash).
DepositRootKey derive_deposit_root_key(std::span<const std::uint8_t> seed, const Hash32& policy_record_id);

// Poseidon(0x50425201, secret) in canonical form: "noncanonical deposit-right field" or
// "zero deposit-right secret".
[[nodiscard]] platform::Result<Hash32, DepositFieldError> deposit_right_public(const DepositSecret& secret);

// The first non-zero reduction of HMAC(root, "right\0" || policy id || index || counter) over the
// counters 0, 1, ...: "failed to derive a nonzero deposit secret" when every counter gives zero.
[[nodiscard]] platform::Result<DepositSecret, DepositFieldError> derive_deposit_secret(const DepositRootKey& root,
                                                                               const Hash32& policy_id,
                                                                               std::uint32_t index);

[[nodiscard]] platform::Result<DepositReceiver, DepositFieldError> deposit_receiver_at(const DepositRootKey& root,
                                                                               const Hash32& policy_id,
                                                                               std::uint32_t index);
// The index when the receiver is this root key's under this policy id; nothing when it is not.
[[nodiscard]] platform::Result<std::optional<std::uint32_t>, DepositFieldError> recognize_deposit_receiver(
    const DepositRootKey& root, const Hash32& policy_id, const DepositReceiver& receiver);

}  // namespace brelm_zavi
