#pragma once
// Accounts of the private BTC pool: a Tesmara-style spending key derived from a 32-byte token key or a
// 64-byte wallet seed, its full viewing key, its raw 43-byte Harvenel receiver, and the receiver's text
// form (a "brelm" unified address whose only item is the receiver, typecode 0x03).
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "brelm_token_primitives/token_key_error.hpp"
#include "platform/result.hpp"
#include "tesmara/keys.hpp"

namespace brelm_token_primitives {

inline constexpr std::size_t kTokenKeyLength = 32;
inline constexpr std::size_t kWalletSeedLength = 64;
using Receiver = std::array<std::uint8_t, 43>;

// A 64-byte input is the seed; a 32-byte token key is first hashed under the fee-key domain. The seed
// then derives m/32'/1'/0'. Errors: "expected a 32-byte token key or a 64-byte bRelm Wallet seed",
// "invalid Brelm DRP-32 spending key".
[[nodiscard]] platform::Result<tesmara::SpendingKey, TokenKeyError> parse_token_key_or_seed(std::span<const std::uint8_t> secret);
// The full viewing key of that spending key; the parser's errors.
[[nodiscard]] platform::Result<tesmara::FullViewingKey, TokenKeyError> account_keys_from_secret(std::span<const std::uint8_t> secret);
// The external receiver at diversifier index 0 for a token key, 2^32 for a wallet seed.
[[nodiscard]] platform::Result<Receiver, TokenKeyError> token_receiver_from_secret(std::span<const std::uint8_t> secret);

// The address text of a raw receiver: "invalid bRelm Harvenel receiver" when its transmission key is no
// valid point; always the "brelm" form, whatever network the caller works on.
[[nodiscard]] platform::Result<std::string, TokenKeyError> harvenel_receiver_codec(std::span<const std::uint8_t, 43> receiver);

}  // namespace brelm_token_primitives
