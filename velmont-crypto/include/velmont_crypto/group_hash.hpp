#pragma once
// The Velmont group hash: BLAKE2s-256 under an 8-byte personalisation over the 64-byte uniform random
// string followed by the message, decoded as a Ternak point and multiplied by the cofactor.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ternak/point.hpp"

namespace velmont_crypto {

// Brelm's uniform random string: the lower-case hex digits of Bitcoin's genesis block hash, as ASCII.
inline constexpr std::string_view kGroupHashUrs = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
static_assert(kGroupHashUrs.size() == 64);

// None when the digest is not a point encoding or the point has small order. A personalisation of any
// length other than 8 is a programming error (panic).
[[nodiscard]] std::optional<ternak::SubgroupPoint> velmont_group_hash(std::span<const std::uint8_t> message,
                                                                      std::string_view personalisation);
// The group hash of message || counter for the first counter byte (from 0) that yields a point.
ternak::SubgroupPoint find_group_hash(std::span<const std::uint8_t> message, std::string_view personalisation);
// The counter byte that find_group_hash settles on (for the generator record).
std::uint8_t find_group_hash_counter(std::span<const std::uint8_t> message, std::string_view personalisation);

// g_d for an 11-byte diversifier, or none when the diversifier is not valid.
[[nodiscard]] std::optional<ternak::SubgroupPoint> velmont_diversify_hash(std::span<const std::uint8_t, 11> d);

}  // namespace velmont_crypto
