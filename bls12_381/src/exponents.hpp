#pragma once
// Public exponents of the base field's square roots, shared by Fp, Fp2 and the G2 decoder.
#include <cstdint>

namespace bls12_381 {

// (p + 1) / 4: p = 3 mod 4, so a^((p+1)/4) is a square root of a square a.
inline constexpr std::uint64_t kPPlus1Over4[6] = {0xee7fbfffffffeaabULL, 0x07aaffffac54ffffULL,
                                                  0xd9cc34a83dac3d89ULL, 0xd91dd2e13ce144afULL,
                                                  0x92c6e9ed90d2eb35ULL, 0x0680447a8e5ff9a6ULL};
// (p - 3) / 4, for the Fp2 square root.
inline constexpr std::uint64_t kPMinus3Over4[6] = {0xee7fbfffffffeaaaULL, 0x07aaffffac54ffffULL,
                                                   0xd9cc34a83dac3d89ULL, 0xd91dd2e13ce144afULL,
                                                   0x92c6e9ed90d2eb35ULL, 0x0680447a8e5ff9a6ULL};

}  // namespace bls12_381
