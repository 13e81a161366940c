/*
 * Implements unkeyed BLAKE2b as a buffered state over a scalar compression, plus a batch finisher
 * for many 4-byte suffixes of one midstate. Updating compresses a full buffer only when more input
 * arrives, and finalizing works on local copies, so a state can be finished repeatedly or fed
 * further. The batch path prepares the shared last block once, patches each number into it and
 * sends groups of four to the AVX2 kernel if the process-wide switch is on; the scalar compression
 * takes what is left.
 */
#include "equihash/blake2b.hpp"

#include <cstring>

#include "blake2b_kernels.hpp"
#include "platform/panic.hpp"

namespace equihash {

namespace detail {

namespace {
// n must be 1 to 63: with 0, the left shift by 64 would be undefined.
inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
}  // namespace

void compress_scalar(std::uint64_t h[8], const std::uint64_t m[16], std::uint64_t t0, std::uint64_t t1,
                     std::uint64_t f0) {
  std::uint64_t v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i];
  for (int i = 0; i < 8; ++i) v[8 + i] = kBlake2bIv[i];
  // t0 and t1 are the low and high words of the message byte count up to and including this block,
  // without padding; f0 is all ones for the last block and 0 before it.
  v[12] ^= t0;
  v[13] ^= t1;
  v[14] ^= f0;
  auto g = [&v](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
  };
#pragma GCC unroll 12
  for (int r = 0; r < 12; ++r) {
    const std::uint8_t* s = kBlake2bSigma[r];
    // The first four mixes work on disjoint columns and the next four on disjoint diagonals, so
    // order is free within each group, but the diagonals must follow the columns.
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[8 + i];
}

}  // namespace detail

namespace {

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);  // x86-64 is little-endian, as BLAKE2b's words are
  return x;
}

void block_words(const std::uint8_t* block, std::uint64_t m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = load64(block + 8 * i);
}

// len may end inside a word: 50 bytes are six words and two bytes of the seventh.
void write_digest(const std::uint64_t h[8], std::uint8_t* out, std::size_t len) {
  std::uint8_t full[64];
  std::memcpy(full, h, 64);
  std::memcpy(out, full, len);
}

bool detect_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The order of these two definitions matters: initialisation within a file follows it, and the
// switch copies the detected value.
const bool kHaveAvx2 = detect_avx2();
bool g_use_avx2 = kHaveAvx2;

}  // namespace

bool Blake2bState::simd_available() { return g_use_avx2; }

bool Blake2bState::set_simd_enabled(bool enabled) {
  const bool before = g_use_avx2;
  g_use_avx2 = enabled && kHaveAvx2;
  return before;
}

// The digest length is mixed into word 0 (0x01010032 for 50 bytes), so a 50-byte digest is not a
// prefix of the 64-byte one.
Blake2bState::Blake2bState(std::size_t out_len, std::span<const std::uint8_t> personal) : out_len_(out_len) {
  BRELM_ASSERT(out_len >= 1 && out_len <= kMaxDigest, "BLAKE2b digest length out of range");
  BRELM_ASSERT(personal.empty() || personal.size() == 16, "BLAKE2b personalisation must be 16 bytes");
  for (int i = 0; i < 8; ++i) h_[i] = detail::kBlake2bIv[i];
  // Parameter block: digest length, key length 0, fanout 1, depth 1; personalisation in words 6, 7.
  h_[0] ^= 0x01010000ULL ^ static_cast<std::uint64_t>(out_len);
  if (!personal.empty()) {
    h_[6] ^= load64(personal.data());
    h_[7] ^= load64(personal.data() + 8);
  }
}

Blake2bState& Blake2bState::update(const void* data, std::size_t len) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  // For example, 140 bytes into an empty state fill the buffer with 128, which are then compressed
  // with t0_ = 128, and the last 12 stay buffered.
  while (len > 0) {
    // The last block stays buffered until finalize, which must flag it.
    if (buflen_ == kBlockBytes) {
      t0_ += kBlockBytes;
      // A sum smaller than the amount added means the low word wrapped, so carry into the high
      // one.
      if (t0_ < kBlockBytes) ++t1_;
      std::uint64_t m[16];
      block_words(buf_, m);
      detail::compress_scalar(h_.data(), m, t0_, t1_, 0);
      buflen_ = 0;
    }
    const std::size_t take = std::min(len, kBlockBytes - buflen_);
    std::memcpy(buf_ + buflen_, in, take);
    buflen_ += take;
    in += take;
    len -= take;
  }
  return *this;
}

Blake2bState& Blake2bState::update(std::span<const std::uint8_t> data) { return update(data.data(), data.size()); }

void Blake2bState::finalize(std::uint8_t* out, std::size_t len) const {
  BRELM_ASSERT(len <= out_len_, "BLAKE2b finalize longer than the digest");
  std::uint64_t h[8];
  std::memcpy(h, h_.data(), sizeof h);
  // Only real bytes are counted, not the zero padding; an empty message still compresses one zero
  // block with count 0.
  std::uint64_t t0 = t0_ + buflen_;
  const std::uint64_t t1 = t1_ + (t0 < t0_ ? 1 : 0);
  std::uint8_t block[kBlockBytes] = {0};
  std::memcpy(block, buf_, buflen_);
  std::uint64_t m[16];
  block_words(block, m);
  detail::compress_scalar(h, m, t0, t1, ~0ULL);
  write_digest(h, out, len);
}

void Blake2bState::finalize_words(const std::uint32_t* words, std::size_t count, std::uint8_t* out,
                                  std::size_t stride) const {
  if (stride == 0) stride = out_len_;
  BRELM_ASSERT(stride >= out_len_, "finalize_words: stride below the digest length");
  // With room for the whole chaining value, store all 64 bytes: a fixed-size copy.
  auto store = [&](const std::uint64_t hv[8], std::size_t i) {
    // This applies to the last digest too, so out needs 64 bytes of room from that digest's start.
    if (stride >= 64)
      std::memcpy(out + i * stride, hv, 64);
    else
      write_digest(hv, out + i * stride, out_len_);
  };
  // Bring the state to a point where the 4 extra bytes and the final flag fit in one block.
  std::uint64_t h[8];
  std::memcpy(h, h_.data(), sizeof h);
  std::uint64_t t0 = t0_, t1 = t1_;
  std::size_t buflen = buflen_;
  // A full buffer is the same for every number, so it is compressed once here, into the local h.
  if (buflen == kBlockBytes) {
    t0 += kBlockBytes;
    if (t0 < kBlockBytes) ++t1;
    std::uint64_t m[16];
    block_words(buf_, m);
    detail::compress_scalar(h, m, t0, t1, 0);
    buflen = 0;
  }
  if (buflen + 4 > kBlockBytes) {
    // The number would straddle two blocks: rare enough to take the plain route.
    for (std::size_t i = 0; i < count; ++i) {
      Blake2bState s = *this;
      std::uint8_t le[4];
      std::memcpy(le, &words[i], 4);
      s.update(le, 4);
      s.finalize(out + i * stride, out_len_);
    }
    return;
  }
  const std::uint64_t ft0 = t0 + buflen + 4;
  const std::uint64_t ft1 = t1 + (ft0 < t0 ? 1 : 0);
  std::uint8_t block[kBlockBytes] = {0};
  std::memcpy(block, buf_, buflen);
  std::uint64_t base[16];
  block_words(block, base);
  // The number lands in message word w at byte offset sh (possibly across two words).
  const std::size_t w = buflen / 8, sh = buflen % 8;
  // With buflen 12, w is 1 and sh is 4, so the number fills the upper half of word 1. With buflen
  // 14, sh is 6: its low 16 bits end word 1 and its high 16 bits start word 2.
  auto word_lo = [&](std::uint32_t x) { return base[w] | (static_cast<std::uint64_t>(x) << (8 * sh)); };
  auto word_hi = [&](std::uint32_t x) {
    // The test also keeps the shift below 64 when sh is 0. A spanning number starts at byte 119 at
    // the latest, so w + 1 is at most 15.
    return sh > 4 ? base[w + 1] | (static_cast<std::uint64_t>(x) >> (64 - 8 * sh)) : base[w + 1];
  };
  const bool spans = sh > 4;
  // The block is zero after the number.
  const int nonzero = static_cast<int>(w) + (spans ? 2 : 1);
  std::size_t i = 0;
  if (g_use_avx2) {
    alignas(32) std::uint64_t mt[16][4];
    // All lanes start with the shared block; each group of four then rewrites just the one or two
    // words that hold the number.
    for (int j = 0; j < 16; ++j)
      for (int l = 0; l < 4; ++l) mt[j][l] = base[j];
    std::uint64_t hv[4][8];
    for (; i + 4 <= count; i += 4) {
      for (int l = 0; l < 4; ++l) {
        mt[w][l] = word_lo(words[i + l]);
        if (spans) mt[w + 1][l] = word_hi(words[i + l]);
      }
      detail::compress4_avx2(h, mt, ft0, ft1, ~0ULL, hv, nonzero);
      for (int l = 0; l < 4; ++l) store(hv[l], i + l);
    }
  }
  // Takes the 0 to 3 numbers left after the groups of four, or all of them with AVX2 off. h is
  // copied each time because the compression overwrites it.
  for (; i < count; ++i) {
    std::uint64_t m[16];
    std::memcpy(m, base, sizeof m);
    m[w] = word_lo(words[i]);
    if (spans) m[w + 1] = word_hi(words[i]);
    std::uint64_t hh[8];
    std::memcpy(hh, h, sizeof hh);
    detail::compress_scalar(hh, m, ft0, ft1, ~0ULL);
    store(hh, i);
  }
}

}  // namespace equihash
