// Compiled with -mavx2; only called after a runtime CPU check.
#include <immintrin.h>

#include "blake2b_kernels.hpp"

namespace equihash::detail {

namespace {

inline __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m256i rotr24(__m256i x) {
  const __m256i r = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0,
                                     1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, r);
}
inline __m256i rotr16(__m256i x) {
  const __m256i r = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7,
                                     0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, r);
}
inline __m256i rotr63(__m256i x) { return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x)); }

#define EQH_G(a, b, c, d, x, y)                  \
  do {                                           \
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), x); \
    d = rotr32(_mm256_xor_si256(d, a));          \
    c = _mm256_add_epi64(c, d);                  \
    b = rotr24(_mm256_xor_si256(b, c));          \
    a = _mm256_add_epi64(_mm256_add_epi64(a, b), y); \
    d = rotr16(_mm256_xor_si256(d, a));          \
    c = _mm256_add_epi64(c, d);                  \
    b = rotr63(_mm256_xor_si256(b, c));          \
  } while (0)

}  // namespace

void compress4_avx2(const std::uint64_t h[8], const std::uint64_t mt[16][4], std::uint64_t t0,
                    std::uint64_t t1, std::uint64_t f0, std::uint64_t out[4][8]) {
  __m256i m[16];
  for (int j = 0; j < 16; ++j) m[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mt[j]));
  __m256i v[16];
  for (int j = 0; j < 8; ++j) v[j] = _mm256_set1_epi64x(static_cast<long long>(h[j]));
  for (int j = 0; j < 4; ++j) v[8 + j] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[j]));
  v[12] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[4] ^ t0));
  v[13] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[5] ^ t1));
  v[14] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[6] ^ f0));
  v[15] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[7]));
  for (int r = 0; r < 12; ++r) {
    const std::uint8_t* s = kBlake2bSigma[r];
    EQH_G(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    EQH_G(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    EQH_G(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    EQH_G(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    EQH_G(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    EQH_G(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    EQH_G(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    EQH_G(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
  // Transpose the 8 result vectors into per-lane chaining values.
  alignas(32) std::uint64_t tmp[8][4];
  for (int j = 0; j < 8; ++j) {
    const __m256i hj = _mm256_set1_epi64x(static_cast<long long>(h[j]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp[j]),
                       _mm256_xor_si256(hj, _mm256_xor_si256(v[j], v[j + 8])));
  }
  for (int lane = 0; lane < 4; ++lane)
    for (int j = 0; j < 8; ++j) out[lane][j] = tmp[j][lane];
}

#undef EQH_G

}  // namespace equihash::detail
