// The constant-time hash to point: the generators read by full scans of S, the walk in co-Z form. A file of
// its own, compiled without SLP vectorisation (see CMakeLists.txt), which slowed the walk's field code.
#include <algorithm>
#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "corvantile/corvantile.hpp"
#include "marso_curves/ctmul.hpp"
#include "platform/secure.hpp"

namespace corvantile {
namespace {
const MoraviPoint kIdentity{};
}  // namespace

namespace {
// S(w) by a full scan of the table: every entry is read and masked, whatever w is.
MoraviAffine select_generator(std::span<const MoraviAffine, kWordCount> s, std::uint16_t w) noexcept {
  // One barrier for the word, plain arithmetic per entry (w ^ j < 2^10, so the shift is 1 only for
  // j = w): the loop has no branch. An entry is four 128-bit lanes, masked and or-ed as such.
  using Lane = std::uint64_t __attribute__((vector_size(16)));
  using TableLane = std::uint64_t __attribute__((vector_size(16), aligned(alignof(MoraviAffine)), may_alias));
  static_assert(sizeof(MoraviAffine) == 4 * sizeof(Lane));
  const std::uint64_t wv = marso_curves::ct_barrier_u64(w);
  Lane acc[4] = {};
  for (std::size_t j = 0; j < kWordCount; ++j) {
    const std::uint64_t t = 0 - (((wv ^ j) - 1) >> 63);
    const Lane take = {t, t};
    const auto* e = reinterpret_cast<const TableLane*>(&s[j]);
    for (std::size_t k = 0; k < 4; ++k) acc[k] |= e[k] & take;
  }
  MoraviAffine out;
  std::memcpy(&out, acc, sizeof out);
  return out;
}

#if defined(__x86_64__)
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// One pass of the 256-bit scan for up to four words, run in chunks: each entry is loaded once as two 256-bit
// halves and blended into a word's result under a lane compare of its index with the word (no branch, no
// address depending on a word). Between chunks the four partial results and the next index wait here, so
// that the walk's products can run between them (see hash_to_point_ct). A missing word asks for 2^K, which no
// entry has.
struct alignas(32) WidePass {
  std::uint64_t want[4][4];
  std::uint64_t index[4];
  MoraviAffine got[4];
  const MoraviAffine* table;
  const MoraviAffine* e;
  const MoraviAffine* end;
  std::size_t words;
};
static_assert(sizeof(MoraviAffine) == 64);

void wide_pass_start(WidePass& p, std::span<const MoraviAffine, kWordCount> s,
                     std::span<const std::uint16_t> words) noexcept {
  p.words = std::min<std::size_t>(4, words.size());
  for (std::size_t k = 0; k < 4; ++k)
    for (auto& l : p.want[k]) l = k < p.words ? words[k] : kWordCount;
  for (auto& l : p.index) l = 0;
  std::memset(static_cast<void*>(p.got), 0, sizeof p.got);
  p.table = s.data();
  p.e = s.data();
  p.end = s.data() + kWordCount;
}

// The next n entries of the pass (fewer where it ends; the count depends on nothing secret). The loop is written
// out so that the eight partial results stay in registers through it. The instructions are AVX2 whatever the
// compiler targets; only a CPU that has them gets here.
[[gnu::always_inline]] inline void wide_pass_chunk(WidePass& p, std::size_t n) noexcept {
  const std::size_t left = static_cast<std::size_t>(p.end - p.e);
  if (n > left) n = left;
  if (n == 0) return;
  alignas(32) static constexpr std::uint64_t kOne[4] = {1, 1, 1, 1};
  const MoraviAffine* e = p.e;
  const MoraviAffine* const stop = e + n;
  asm volatile(
      "vmovdqa (%[w]), %%ymm12\n\t"
      "vmovdqa 32(%[w]), %%ymm13\n\t"
      "vmovdqa 64(%[w]), %%ymm14\n\t"
      "vmovdqa 96(%[w]), %%ymm15\n\t"
      "vmovdqa (%[idx]), %%ymm10\n\t"
      "vmovdqa (%[g]), %%ymm0\n\t"
      "vmovdqa 32(%[g]), %%ymm1\n\t"
      "vmovdqa 64(%[g]), %%ymm2\n\t"
      "vmovdqa 96(%[g]), %%ymm3\n\t"
      "vmovdqa 128(%[g]), %%ymm4\n\t"
      "vmovdqa 160(%[g]), %%ymm5\n\t"
      "vmovdqa 192(%[g]), %%ymm6\n\t"
      "vmovdqa 224(%[g]), %%ymm7\n\t"
      "1:\n\t"
      "vmovdqu (%[e]), %%ymm8\n\t"
      "vmovdqu 32(%[e]), %%ymm9\n\t"
      "vpcmpeqq %%ymm12, %%ymm10, %%ymm11\n\t"
      "vpblendvb %%ymm11, %%ymm8, %%ymm0, %%ymm0\n\t"
      "vpblendvb %%ymm11, %%ymm9, %%ymm1, %%ymm1\n\t"
      "vpcmpeqq %%ymm13, %%ymm10, %%ymm11\n\t"
      "vpblendvb %%ymm11, %%ymm8, %%ymm2, %%ymm2\n\t"
      "vpblendvb %%ymm11, %%ymm9, %%ymm3, %%ymm3\n\t"
      "vpcmpeqq %%ymm14, %%ymm10, %%ymm11\n\t"
      "vpblendvb %%ymm11, %%ymm8, %%ymm4, %%ymm4\n\t"
      "vpblendvb %%ymm11, %%ymm9, %%ymm5, %%ymm5\n\t"
      "vpcmpeqq %%ymm15, %%ymm10, %%ymm11\n\t"
      "vpblendvb %%ymm11, %%ymm8, %%ymm6, %%ymm6\n\t"
      "vpblendvb %%ymm11, %%ymm9, %%ymm7, %%ymm7\n\t"
      "vpaddq (%[one]), %%ymm10, %%ymm10\n\t"
      "add $64, %[e]\n\t"
      "cmp %[stop], %[e]\n\t"
      "jne 1b\n\t"
      "vmovdqa %%ymm10, (%[idx])\n\t"
      "vmovdqa %%ymm0, (%[g])\n\t"
      "vmovdqa %%ymm1, 32(%[g])\n\t"
      "vmovdqa %%ymm2, 64(%[g])\n\t"
      "vmovdqa %%ymm3, 96(%[g])\n\t"
      "vmovdqa %%ymm4, 128(%[g])\n\t"
      "vmovdqa %%ymm5, 160(%[g])\n\t"
      "vmovdqa %%ymm6, 192(%[g])\n\t"
      "vmovdqa %%ymm7, 224(%[g])\n\t"
      "vzeroupper"
      : [e] "+r"(e), "+m"(p.got), "+m"(p.index)
      : [stop] "r"(stop), [w] "r"(p.want), [one] "r"(kOne), [g] "r"(p.got), [idx] "r"(p.index), "m"(p.want),
        "m"(kOne), "m"(*reinterpret_cast<const std::array<MoraviAffine, kWordCount>*>(p.table))
      : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  p.e = e;
}

void select_generators_avx2(std::span<const MoraviAffine, kWordCount> s, std::span<const std::uint16_t> words,
                            MoraviAffine* out) noexcept {
  WidePass p;
  for (std::size_t base = 0; base < words.size(); base += 4) {
    wide_pass_start(p, s, words.subspan(base));
    wide_pass_chunk(p, kWordCount);
    std::memcpy(&out[base], p.got, p.words * sizeof(MoraviAffine));
  }
  ::platform::secure_wipe(&p, sizeof p);
}
#endif

}  // namespace

namespace detail {
bool have_wide_select() noexcept {
#if defined(__x86_64__)
  return kHaveAvx2;
#else
  return false;
#endif
}

void select_generators(std::span<const std::uint16_t> words, MoraviAffine* out, bool wide) noexcept {
  const auto s = s_table();
#if defined(__x86_64__)
  if (wide && kHaveAvx2) return select_generators_avx2(s, words, out);
#endif
  for (std::size_t i = 0; i < words.size(); ++i) out[i] = select_generator(s, words[i]);
}
}  // namespace detail

namespace {
// One step of the walk, Acc <- (Acc + S(w)) + Acc, in Jacobian co-Z form: S(w) is lifted to Acc's Z, one
// co-Z addition gives R = Acc + S(w) with Acc rescaled to R's Z, and a second co-Z addition gives R + Acc.
// 13 products and 5 squares, against 20 products and three small ones for the complete doubling and mixed
// addition. The formulas fail exactly where the step-wise path has an exceptional case, and then only by a
// zero Z: Z' = Z (X - x(S) Z^2) (X_R - X'), zero iff Acc = 0, x(Acc) = x(S(w)) or x(R) = x(Acc) (2 Acc =
// -S(w), as R = Acc needs S(w) = 0). A zero Z stays zero, so the flag is read from the last Z (see
// hash_to_point_ct). tick() runs between the products.
template <class Tick>
[[gnu::flatten]] void walk_step(MoraviPoint& acc, const MoraviAffine& sa, Tick&& tick) noexcept {
  const Fp zz = acc.z.square();
  tick();
  const Fp sx = sa.x * zz;
  tick();
  const Fp zzz = zz * acc.z;
  tick();
  const Fp sy = sa.y * zzz;
  tick();
  // R = Acc + S(w), and Acc at R's Z as (w1, a1).
  const Fp e = acc.x - sx;
  const Fp c = e.square();
  tick();
  const Fp f = acc.y - sy;
  const Fp dd = f.square();
  tick();
  const Fp w1 = acc.x * c;
  tick();
  const Fp w2 = sx * c;
  tick();
  const Fp zr = acc.z * e;
  tick();
  const Fp a1 = acc.y * (w1 - w2);
  tick();
  const Fp xr = dd - w1 - w2;
  const Fp yr = f * (w1 - xr) - a1;
  tick();
  // R + Acc.
  const Fp e2 = xr - w1;
  const Fp c2 = e2.square();
  tick();
  const Fp f2 = yr - a1;
  const Fp d2 = f2.square();
  tick();
  const Fp v1 = xr * c2;
  tick();
  const Fp v2 = w1 * c2;
  tick();
  acc.z = zr * e2;
  tick();
  const Fp b1 = yr * (v1 - v2);
  tick();
  acc.x = d2 - v1 - v2;
  acc.y = f2 * (v1 - acc.x) - b1;
  tick();
}
}  // namespace

FlaggedPoint hash_to_point_ct(const HashDomain& d, const Message& m) noexcept { return hash_to_point_ct(d, m, {}); }

namespace {
#if defined(__x86_64__)
// The scans of the secret words, four a pass, run ahead of the walk in chunks between its products: the walk
// waits on the latency of its products, the scan on the vector units, so they overlap. Which pass is in flight
// and when it ends depend only on the positions of the secret words, never on the words.
struct AheadScan {
  std::span<const MoraviAffine, kWordCount> s;
  const std::uint16_t* words;   // the secret words, in message order
  const std::uint16_t* at;      // their positions in the message
  std::size_t count;
  std::size_t next = 0;         // the first secret word of the pass in flight
  bool active = false;
  MoraviAffine* gens;           // every position's generator
  WidePass pass;

  void start() noexcept {
    active = next < count;
    if (active) wide_pass_start(pass, s, std::span(words + next, std::min<std::size_t>(4, count - next)));
  }
  // Out of line: the walk's step inlines its ticks, and this runs once a pass.
  [[gnu::noinline]] void finish() noexcept {
    for (std::size_t k = 0; k < pass.words; ++k) gens[at[next + k]] = pass.got[k];
    next += pass.words;
    start();
  }
  void tick(std::size_t n) noexcept {
    if (!active) return;
    wide_pass_chunk(pass, n);
    if (pass.e == pass.end) finish();
  }
  // The generator of position i is in gens once this returns.
  [[gnu::noinline]] void need(std::size_t i) noexcept {
    while (active && at[next] <= i) {
      wide_pass_chunk(pass, kWordCount);
      finish();
    }
  }
};
#endif
}  // namespace

FlaggedPoint hash_to_point_ct(const HashDomain& d, const Message& m, PublicWords pub) noexcept {
  const auto words = m.words();
  const auto s = s_table();
  pub.last = std::min(pub.last, words.size());
  pub.first = std::min(pub.first, pub.last);
  const auto is_public = [&](std::size_t i) { return i >= pub.first && i < pub.last; };
  MoraviPoint acc = d.q;
  // Every position's generator: the public words' by index, the others by full scans.
  std::array<MoraviAffine, kMaxWords> gens;
  for (std::size_t i = pub.first; i < pub.last; ++i) gens[i] = s[words[i]];
  std::array<std::uint16_t, kMaxWords> secret_words, secret_at;
  std::size_t secret_count = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!is_public(i)) {
      secret_words[secret_count] = words[i];
      secret_at[secret_count++] = static_cast<std::uint16_t>(i);
    }
#if defined(__x86_64__)
  if (kHaveAvx2) {
    // The first pass before the walk; 18 chunks a step of 16 entries cover a pass of 1024 entries in 3.6 steps, so
    // the scan gains on the walk (10 or 12 entries measured about 3% slower, 8 entries 30%; 20 or more slower).
    constexpr std::size_t kChunk = 16;
    AheadScan scan{s, secret_words.data(), secret_at.data(), secret_count, 0, false, gens.data(), {}};
    scan.start();
    for (std::size_t i = 0; i < words.size(); ++i) {
      scan.need(i);
      walk_step(acc, gens[i], [&] { scan.tick(kChunk); });
    }
    ::platform::secure_wipe(&scan.pass, sizeof scan.pass);
  } else
#endif
  {
    std::array<MoraviAffine, kMaxWords> got;
    detail::select_generators(std::span(secret_words).first(secret_count), got.data(), false);
    for (std::size_t k = 0; k < secret_count; ++k) gens[secret_at[k]] = got[k];
    ::platform::secure_wipe(got.data(), secret_count * sizeof(MoraviAffine));
    for (std::size_t i = 0; i < words.size(); ++i) walk_step(acc, gens[i], [] {});
  }
  ::platform::secure_wipe(gens.data(), words.size() * sizeof(MoraviAffine));
  ::platform::secure_wipe(secret_words.data(), secret_count * sizeof(std::uint16_t));
  // A message of no words is Q, present, even the identity; otherwise a zero Z marks an exceptional step.
  const Choice present = Choice::from_bit(words.empty() ? 1 : 0) | !acc.z.is_zero();
  return {point_conditional_select(kIdentity, acc, present), present.unwrap_u8()};
}

}  // namespace corvantile
