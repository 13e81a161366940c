// Compiled with -mavx2; only called after a runtime CPU check.
#include <immintrin.h>

#include <utility>

#include "blake2b_kernels.hpp"

namespace equihash::detail {

namespace {

// Swapping the 32-bit halves of each 64-bit word rotates it by 32.
inline __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m256i rotr24(__m256i x) {
  // Result byte i comes from byte i + 3 of the same 64-bit word, wrapping around, which is a right
  // rotation by 24 bits. The shuffle indexes within each 128-bit half, so the pattern is given
  // twice.
  const __m256i r = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0,
                                     1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, r);
}
inline __m256i rotr16(__m256i x) {
  const __m256i r = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7,
                                     0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, r);
}
// A right rotation by 63 is a left rotation by 1: x + x shifts left by one, and the old top bit
// comes back as bit 0.
inline __m256i rotr63(__m256i x) { return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x)); }

// Message words from N on are zero (the padding of a final block), so their additions are left
// out at compile time.
template <int N, int X, int Y>
[[gnu::always_inline]] inline void g(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m256i* m) {
  a = _mm256_add_epi64(a, b);
  // The test is needed for correctness as well as speed: compress4 leaves m[N] and later entries
  // unset, so they must not be read.
  if constexpr (X < N) a = _mm256_add_epi64(a, m[X]);
  d = rotr32(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = rotr24(_mm256_xor_si256(b, c));
  a = _mm256_add_epi64(a, b);
  if constexpr (Y < N) a = _mm256_add_epi64(a, m[Y]);
  d = rotr16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = rotr63(_mm256_xor_si256(b, c));
}

template <int N, int R>
[[gnu::always_inline]] inline void round(__m256i* v, const __m256i* m) {
  // The schedule row must be a compile-time constant, because its entries become template
  // arguments of g.
  constexpr const std::uint8_t* s = kBlake2bSigma[R];
  // Each vector holds one state word for all four lanes, so the diagonal mixes just name other
  // vectors and need no shuffling.
  g<N, s[0], s[1]>(v[0], v[4], v[8], v[12], m);
  g<N, s[2], s[3]>(v[1], v[5], v[9], v[13], m);
  g<N, s[4], s[5]>(v[2], v[6], v[10], v[14], m);
  g<N, s[6], s[7]>(v[3], v[7], v[11], v[15], m);
  g<N, s[8], s[9]>(v[0], v[5], v[10], v[15], m);
  g<N, s[10], s[11]>(v[1], v[6], v[11], v[12], m);
  g<N, s[12], s[13]>(v[2], v[7], v[8], v[13], m);
  g<N, s[14], s[15]>(v[3], v[4], v[9], v[14], m);
}

template <int N, std::size_t... R>
[[gnu::always_inline]] inline void rounds(__m256i* v, const __m256i* m, std::index_sequence<R...>) {
  (round<N, static_cast<int>(R)>(v, m), ...);
}

template <int N>
void compress4(const std::uint64_t h[8], const std::uint64_t mt[16][4], std::uint64_t t0, std::uint64_t t1,
               std::uint64_t f0, std::uint64_t out[4][8]) {
  __m256i m[16];
  for (int j = 0; j < N; ++j) m[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mt[j]));
  __m256i v[16];
  for (int j = 0; j < 8; ++j) v[j] = _mm256_set1_epi64x(static_cast<long long>(h[j]));
  for (int j = 0; j < 4; ++j) v[8 + j] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[j]));
  // Counter and flag are shared by all lanes, so the four messages must have the same length and
  // differ only in their message words.
  v[12] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[4] ^ t0));
  v[13] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[5] ^ t1));
  v[14] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[6] ^ f0));
  v[15] = _mm256_set1_epi64x(static_cast<long long>(kBlake2bIv[7]));
  rounds<N>(v, m, std::make_index_sequence<12>{});
  // Transpose the 8 result vectors into per-lane chaining values.
  alignas(32) std::uint64_t tmp[8][4];
  // tmp[j] gathers chaining word j of all four lanes; the aligned store relies on its 32-byte
  // alignment.
  for (int j = 0; j < 8; ++j) {
    const __m256i hj = _mm256_set1_epi64x(static_cast<long long>(h[j]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp[j]), _mm256_xor_si256(hj, _mm256_xor_si256(v[j], v[j + 8])));
  }
  for (int lane = 0; lane < 4; ++lane)
    for (int j = 0; j < 8; ++j) out[lane][j] = tmp[j][lane];
}

}  // namespace

void compress4_avx2(const std::uint64_t h[8], const std::uint64_t mt[16][4], std::uint64_t t0, std::uint64_t t1,
                    std::uint64_t f0, std::uint64_t out[4][8], int nonzero_words) {
  // Rounds the count up to the next size built: 2 nonzero words use the 2-word kernel, while 3 use
  // the 4-word one, which also loads the zero word after them. The words of mt up to the chosen
  // size must therefore be set.
  if (nonzero_words <= 2) return compress4<2>(h, mt, t0, t1, f0, out);
  if (nonzero_words <= 4) return compress4<4>(h, mt, t0, t1, f0, out);
  if (nonzero_words <= 8) return compress4<8>(h, mt, t0, t1, f0, out);
  return compress4<16>(h, mt, t0, t1, f0, out);
}

}  // namespace equihash::detail
