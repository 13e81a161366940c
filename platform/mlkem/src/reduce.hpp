#pragma once
// Arithmetic modulo q = 3329 without a division instruction. The values reduced here derive from the
// decapsulation key and the decrypted message, and a hardware divide takes a time that depends on its
// operands, so every quotient by q is a Barrett multiply-and-shift: floor(n / q) = (n * M) >> 36 with
// M = ceil(2^36 / q), exact for every n below 2^24 (the error n * (M - 2^36 / q) / 2^36 stays below 1/q).
#include <cstdint>

namespace platform::mlkem768::detail {

inline constexpr std::uint32_t kQ = 3329;
inline constexpr int kBarrettShift = 36;
inline constexpr std::uint64_t kBarrettM = ((std::uint64_t{1} << kBarrettShift) + kQ - 1) / kQ;
// Largest operand (exclusive) for which barrett_quotient is exact.
inline constexpr std::uint32_t kBarrettLimit = 1u << 24;

// floor(n / q) for n < 2^24.
constexpr std::uint32_t barrett_quotient(std::uint32_t n) noexcept {
  return static_cast<std::uint32_t>((std::uint64_t{n} * kBarrettM) >> kBarrettShift);
}
// n mod q for n < 2^24.
constexpr std::uint32_t barrett_reduce(std::uint32_t n) noexcept { return n - kQ * barrett_quotient(n); }

// Compress_d(x) = round(2^d / q * x) mod 2^d for x < q and 1 <= d <= 11.
constexpr std::uint16_t compress(std::uint32_t x, int d) noexcept {
  return static_cast<std::uint16_t>(barrett_quotient((x << d) + kQ / 2) & ((1u << d) - 1));
}

}  // namespace platform::mlkem768::detail
