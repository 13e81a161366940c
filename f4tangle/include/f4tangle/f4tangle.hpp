#pragma once
// F4Tangle: an unkeyed, length-preserving, invertible scrambling of a byte string (a four-round
// unbalanced Feistel network over BLAKE2b). Unified containers pass through it so that changing any
// byte of the items changes the whole encoded string.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace f4tangle {

inline constexpr std::size_t kMinLength = 38;
// 64 + 65536 * 64: the right half must fit in 65536 blocks of G (16-bit block counter).
inline constexpr std::size_t kMaxLength = 4194368;

// The only error: a message length outside kMinLength..=kMaxLength.
struct InvalidLength {
  // "Message length must be in interval (38..=4194368)"
  std::string message() const;
  std::string debug() const { return "InvalidLength"; }
  friend bool operator==(InvalidLength, InvalidLength) { return true; }
};

// The permutation of `message` as a new string of the same length; the input is not changed.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, InvalidLength> tangle_forward(
    std::span<const std::uint8_t> message);

// Replaces `message` by its inverse permutation without allocating; on error the bytes are untouched.
[[nodiscard]] platform::Status<InvalidLength> tangle_inverse_in_place(std::span<std::uint8_t> message);

}  // namespace f4tangle
