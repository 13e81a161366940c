/*
 * Scrambles a message by splitting it into a left part of at most 64 bytes and a right part with
 * the rest, then XORing each with hashes of the other in turn. xor_g stretches the left part over
 * the right, and xor_h folds the right part back into the left. Each pass leaves its hash input
 * unchanged, so running it again undoes it, and the inverse is the same four passes in reverse
 * order. G hashes one short message many times, so it has its own BLAKE2b compression, four blocks
 * at a time with AVX2 and singly otherwise; both must give the same bytes.
 */
#include "f4tangle/f4tangle.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/blake2.hpp"

namespace f4tangle {
namespace {

// Both the size of one G digest and the largest left part. It is half of BLAKE2b's 128-byte input
// block.
constexpr std::size_t kBlock = 64;

// The array type admits only literals of 13 characters plus the terminating zero, which is not
// copied. The round goes in byte 13 and the block counter, low byte first, in bytes 14 and 15:
// block 0x0102 is stored as 02 01.
std::array<std::uint8_t, 16> personal(const char (&tag)[14], std::uint8_t round, std::uint16_t block) {
  std::array<std::uint8_t, 16> p{};
  std::copy(tag, tag + 13, p.begin());
  p[13] = round;
  p[14] = static_cast<std::uint8_t>(block);
  p[15] = static_cast<std::uint8_t>(block >> 8);
  return p;
}

// L ^= H_round(R), a BLAKE2b digest of |L| bytes.
void xor_h(std::span<std::uint8_t> left, std::span<const std::uint8_t> right, std::uint8_t round) {
  const auto p = personal("UA_F4Tangle_H", round, 0);
  std::array<std::uint8_t, kBlock> h;
  // BLAKE2b mixes the digest length into its state, so a 19-byte digest is not the start of a
  // 64-byte one; the length must be that of the left part. Only that many bytes of h are written,
  // and the loop reads no further.
  platform::Blake2b(left.size(), p).update(right).finalize(h.data());
  for (std::size_t i = 0; i < left.size(); ++i) left[i] ^= h[i];
}

// G's hashes: BLAKE2b-512 of L (at most 64 bytes, so one compression) under a personalisation whose last
// eight bytes carry the round and the block counter. L and the first half of the parameter block are the
// same for every block of a round, so the message words are loaded once and only h[7] changes per block.
constexpr std::uint64_t kIv[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                  0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                  0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
// BLAKE2b has twelve rounds but ten message orders, so the last two rows repeat the first two.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// n must be from 1 to 63; with 0 the left shift would be by 64, which is undefined.
inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Builds the word from the last byte down, so p[0] ends up lowest whatever the host's byte order.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The BLAKE2b mixing step. The first four arguments are each expanded several times and assigned
// to, so they must be plain variables or elements without side effects.
#define F4_G(a, b, c, d, x, y)   \
  do {                           \
    a = a + b + (x);             \
    d = rotr(d ^ a, 32);         \
    c = c + d;                   \
    b = rotr(b ^ c, 24);         \
    a = a + b + (y);             \
    d = rotr(d ^ a, 16);         \
    c = c + d;                   \
    b = rotr(b ^ c, 63);         \
  } while (0)

// One final compression of the message block m (length len) from the initial state h.
void compress_final(std::uint64_t h[8], const std::uint64_t m[16], std::uint64_t len) {
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i], v[i + 8] = kIv[i];
  // The byte count goes into the low counter word; the high one, v[13], needs no change because
  // len is at most 64 here.
  v[12] ^= len;
  // Inverting this word marks the last block, which is what makes this a final compression.
  v[14] = ~v[14];
  for (const auto& s : kSigma) {
    F4_G(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    F4_G(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    F4_G(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    F4_G(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    // The first four steps mix the columns of the 4 by 4 state, these four its diagonals.
    F4_G(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    F4_G(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    F4_G(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    F4_G(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
  // The result replaces the initial state in h, so a caller that needs that state again must pass
  // a copy.
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}
#undef F4_G

#if defined(__x86_64__)
// Four of G's blocks at once, one per 64-bit lane: same message and state except h[7].
__attribute__((target("avx2"))) void compress_final_x4(const std::uint64_t h0[8], const std::uint64_t h7[4],
                                                       const std::uint64_t m[16], std::uint64_t len,
                                                       std::uint64_t out[4][8]) {
  // Rotating right by 24 bits is moving bytes by three places, so result byte 0 comes from byte 3.
  // The shuffle works inside each 128-bit half, hence the pattern given twice; rot16 does the same
  // with two places.
  const __m256i rot24 = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2,
                                         11, 12, 13, 14, 15, 8, 9, 10);
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1,
                                         10, 11, 12, 13, 14, 15, 8, 9);
  __m256i v[16], mm[16];
  for (int i = 0; i < 16; ++i) mm[i] = _mm256_set1_epi64x(static_cast<long long>(m[i]));
  for (int i = 0; i < 7; ++i) v[i] = _mm256_set1_epi64x(static_cast<long long>(h0[i]));
  v[7] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h7));
  for (int i = 0; i < 8; ++i) v[i + 8] = _mm256_set1_epi64x(static_cast<long long>(kIv[i]));
  v[12] = _mm256_xor_si256(v[12], _mm256_set1_epi64x(static_cast<long long>(len)));
  v[14] = _mm256_xor_si256(v[14], _mm256_set1_epi64x(-1));
// Same steps as F4_G, but a to d are indices into v. The 32-bit rotation swaps the halves of each
// word, and the rotation right by 63 is done as one to the left: t_ + t_ shifts up by one and the
// OR brings the top bit back to the bottom.
#define F4_G4(a, b, c, d, x, y)                                                              \
  do {                                                                                       \
    v[a] = _mm256_add_epi64(_mm256_add_epi64(v[a], v[b]), x);                                \
    v[d] = _mm256_shuffle_epi32(_mm256_xor_si256(v[d], v[a]), _MM_SHUFFLE(2, 3, 0, 1));      \
    v[c] = _mm256_add_epi64(v[c], v[d]);                                                     \
    v[b] = _mm256_shuffle_epi8(_mm256_xor_si256(v[b], v[c]), rot24);                         \
    v[a] = _mm256_add_epi64(_mm256_add_epi64(v[a], v[b]), y);                                \
    v[d] = _mm256_shuffle_epi8(_mm256_xor_si256(v[d], v[a]), rot16);                         \
    v[c] = _mm256_add_epi64(v[c], v[d]);                                                     \
    const __m256i t_ = _mm256_xor_si256(v[b], v[c]);                                         \
    v[b] = _mm256_or_si256(_mm256_srli_epi64(t_, 63), _mm256_add_epi64(t_, t_));              \
  } while (0)
  for (const auto& s : kSigma) {
    F4_G4(0, 4, 8, 12, mm[s[0]], mm[s[1]]);
    F4_G4(1, 5, 9, 13, mm[s[2]], mm[s[3]]);
    F4_G4(2, 6, 10, 14, mm[s[4]], mm[s[5]]);
    F4_G4(3, 7, 11, 15, mm[s[6]], mm[s[7]]);
    F4_G4(0, 5, 10, 15, mm[s[8]], mm[s[9]]);
    F4_G4(1, 6, 11, 12, mm[s[10]], mm[s[11]]);
    F4_G4(2, 7, 8, 13, mm[s[12]], mm[s[13]]);
    F4_G4(3, 4, 9, 14, mm[s[14]], mm[s[15]]);
  }
#undef F4_G4
  // Vectors hold one state word for four blocks, so the results are stored by word and then turned
  // round to give each block its own eight words. The aligned store needs the 32-byte alignment.
  alignas(32) std::uint64_t lanes[8][4];
  for (int i = 0; i < 8; ++i) {
    // The initial state is needed once more for the final XOR, with word 7 again different in each
    // lane.
    const __m256i hi = i == 7 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h7))
                              : _mm256_set1_epi64x(static_cast<long long>(h0[i]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[i]), _mm256_xor_si256(hi, _mm256_xor_si256(v[i], v[i + 8])));
  }
  for (int lane = 0; lane < 4; ++lane)
    for (int i = 0; i < 8; ++i) out[lane][i] = lanes[i][lane];
}

// compress_final_x4 is built for AVX2 whatever the flags of the rest, so it may be called only
// when this returns true. The answer is kept after the first call.
bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

static_assert(std::endian::native == std::endian::little, "the digest words are XORed in host order");

// R ^= G_round(L), the j-th 64-byte hash XORed at 64 j, the last block cut short.
void xor_g(std::span<std::uint8_t> right, std::span<const std::uint8_t> left, std::uint8_t round) {
  // The left part fills at most 64 bytes, and the rest must be zero because BLAKE2b pads a short
  // block with zeros.
  std::array<std::uint8_t, 128> block{};
  std::copy(left.begin(), left.end(), block.begin());
  std::uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load64(block.data() + 8 * i);
  const auto p = personal("UA_F4Tangle_G", round, 0);
  std::uint64_t h0[8];
  for (int i = 0; i < 8; ++i) h0[i] = kIv[i];
  h0[0] ^= 0x01010000ull ^ kBlock;  // digest length 64, no key, fanout 1, depth 1
  // The personalisation is the last 16 bytes of the parameter block, so it falls on words 6 and 7;
  // this half holds only tag letters and is the same for each block.
  h0[6] ^= load64(p.data());
  // h0[7] is set per block below.
  const std::uint64_t p7 = load64(p.data() + 8);  // the block counter sits in its top two bytes (zero here)
  // Rounded up, so 100 bytes take 2 blocks. The longest right part, 4194304 bytes, takes 65536,
  // and the last counter, 65535, still fits in 16 bits.
  const std::size_t blocks = (right.size() + kBlock - 1) / kBlock;
  const std::uint64_t h7 = kIv[7] ^ p7;
  // j must be below blocks; past the end, the subtraction for n would wrap round.
  auto xor_block = [&](std::size_t j, const std::uint64_t h[8]) {
    const std::size_t off = j * kBlock;
    const std::size_t n = std::min(kBlock, right.size() - off);
    std::uint8_t* r = right.data() + off;
    if (n == kBlock) {
      for (int w = 0; w < 8; ++w) {
        std::uint64_t x;
        std::memcpy(&x, r + 8 * w, 8);
        x ^= h[w];  // the digest is little-endian, as is the host
        std::memcpy(r + 8 * w, &x, 8);
      }
    } else {
      // Takes the digest bytes in little-endian order: byte 10 is word 1 shifted right by 16.
      for (std::size_t i = 0; i < n; ++i) r[i] ^= static_cast<std::uint8_t>(h[i / 8] >> (8 * (i % 8)));
    }
  };
  // Both loops share j: with 7 blocks the AVX2 loop does 0 to 3 and the single loop goes on with 4
  // to 6.
  std::size_t j = 0;
#if defined(__x86_64__)
  if (have_avx2()) {
    std::uint64_t out[4][8];
    for (; j + 4 <= blocks; j += 4) {
      // Shifting by 48 puts the counter in bytes 14 and 15, as personal() would. XOR can insert it
      // because p7 was built with block 0 and has zeros there.
      const std::uint64_t h7s[4] = {h7 ^ (std::uint64_t{j} << 48), h7 ^ (std::uint64_t{j + 1} << 48),
                                    h7 ^ (std::uint64_t{j + 2} << 48), h7 ^ (std::uint64_t{j + 3} << 48)};
      compress_final_x4(h0, h7s, m, left.size(), out);
      for (int k = 0; k < 4; ++k) xor_block(j + static_cast<std::size_t>(k), out[k]);
    }
  }
#endif
  for (; j < blocks; ++j) {
    std::uint64_t h[8];
    // compress_final overwrites its state, so each block starts from a fresh copy of h0.
    std::copy(h0, h0 + 8, h);
    h[7] = h7 ^ (static_cast<std::uint64_t>(j) << 48);
    compress_final(h, m, left.size());
    xor_block(j, h);
  }
}

bool length_ok(std::size_t n) { return n >= kMinLength && n <= kMaxLength; }

// 38 bytes split into 19 and 19, 100 into 50 and 50, and from 128 bytes on the left part stays at
// 64. The right part is thus at least as long as the left.
std::size_t left_len(std::size_t n) { return std::min<std::size_t>(kBlock, n / 2); }

}  // namespace

std::string InvalidLength::message() const {
  return "Message length must be in interval (" + std::to_string(kMinLength) + "..=" + std::to_string(kMaxLength) +
         ")";
}

platform::Result<std::vector<std::uint8_t>, InvalidLength> tangle_forward(std::span<const std::uint8_t> message) {
  if (!length_ok(message.size())) return platform::err(InvalidLength{});
  std::vector<std::uint8_t> out(message.begin(), message.end());
  // The two parts are views into out, so the passes change the returned vector directly and it
  // must not be resized in between.
  std::span<std::uint8_t> all(out);
  const std::size_t ll = left_len(out.size());
  auto left = all.first(ll);
  auto right = all.subspan(ll);
  xor_g(right, left, 0);
  xor_h(left, right, 0);
  xor_g(right, left, 1);
  xor_h(left, right, 1);
  return out;
}

platform::Status<InvalidLength> tangle_inverse_in_place(std::span<std::uint8_t> message) {
  // Checked before the first write, which is what leaves the bytes untouched on error.
  if (!length_ok(message.size())) return platform::err(InvalidLength{});
  const std::size_t ll = left_len(message.size());
  auto left = message.first(ll);
  auto right = message.subspan(ll);
  // The last forward pass changed only the left part, so the right part still holds the exact
  // input of that hash and the XOR cancels. Each following pass finds its hash input restored in
  // the same way; another order would not.
  xor_h(left, right, 1);
  xor_g(right, left, 1);
  xor_h(left, right, 0);
  xor_g(right, left, 0);
  return {};
}

}  // namespace f4tangle
