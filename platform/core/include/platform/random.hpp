#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace platform {

// Fills `out` from the operating system's random source (getrandom, retried on interruption). Without it no
// key, nonce or identifier can be drawn safely, so a failure ends the process.
void os_random_bytes(std::span<std::uint8_t> out);

// The same for a caller that can fail with an error of its own instead: 0, or the errno of the failure.
[[nodiscard]] int try_os_random_bytes(std::span<std::uint8_t> out) noexcept;

template <std::size_t N>
std::array<std::uint8_t, N> os_random_array() {
  std::array<std::uint8_t, N> out{};
  os_random_bytes(out);
  return out;
}

// A 64-bit value from the same source: seeds and names that need no more than that.
std::uint64_t os_random_u64();

// Uniform over 0..n-1 (n > 0): draws from the top of the range that would favour small values are redrawn.
std::uint64_t os_random_below(std::uint64_t n);

// A random (version 4, RFC 4122 variant) UUID in its 16-byte binary form.
std::array<std::uint8_t, 16> uuid_v4();

}  // namespace platform
