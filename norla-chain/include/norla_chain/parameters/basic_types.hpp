#pragma once
// The few chain types the network parameters are written against. They stay aliases of plain values
// so that the parameters compile on their own; the chain model's own types convert to and from them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "norla_chain/parameters/text_error.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

// A block height, 0 ..= 2^31 - 1.
using Height = std::uint32_t;
inline constexpr Height kMaxHeight = 0x7FFF'FFFF;

// A drib amount; MAX_MONEY is 21,000,000 coins.
using Amount = std::int64_t;
inline constexpr Amount kMaxMoney = platform::kMaxMoney;
inline constexpr Amount kCoin = 100'000'000;

// A block hash, in the byte order in which it is computed (shown reversed).
using BlockHash = std::array<std::uint8_t, 32>;

// Reads the 64-digit display (byte-reversed) form of a block hash. The error's text is the hex
// decoder's ("Odd number of digits", "Invalid character 'x' at position n", "Invalid string length").
platform::Result<BlockHash, BlockHashHexError> block_hash_from_hex(std::string_view text);
std::string block_hash_to_hex(const BlockHash& hash);

// A 256-bit proof-of-work target, big-endian bytes.
struct Target256 {
  std::array<std::uint8_t, 32> be{};
  friend bool operator==(const Target256&, const Target256&) = default;
  bool is_zero() const;
  std::string to_hex() const;  // 64 lower-case digits
};

// The compact (nBits) round trip used for difficulty limits. `to_compact` must not be given zero;
// `from_compact` is none for a negative, overflowing or zero value.
std::uint32_t target_to_compact(const Target256& target);
bool target_from_compact(std::uint32_t compact, Target256& out);

}  // namespace norla_chain::parameters
