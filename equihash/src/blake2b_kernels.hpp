#pragma once
// BLAKE2b compression kernels shared by the scalar state and the batch finalizer.
#include <cstdint>

namespace equihash::detail {

inline constexpr std::uint64_t kBlake2bIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

inline constexpr std::uint8_t kBlake2bSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// One compression of a single block: h is updated in place.
void compress_scalar(std::uint64_t h[8], const std::uint64_t m[16], std::uint64_t t0, std::uint64_t t1,
                     std::uint64_t f0);

// Four compressions that start from the same chaining value h and counters: mt[j][lane] is message
// word j of each lane, and words from nonzero_words on must be zero in every lane (they are not
// read); out[lane][0..8) receives that lane's new chaining value. Needs AVX2.
void compress4_avx2(const std::uint64_t h[8], const std::uint64_t mt[16][4], std::uint64_t t0,
                    std::uint64_t t1, std::uint64_t f0, std::uint64_t out[4][8], int nonzero_words = 16);

}  // namespace equihash::detail
