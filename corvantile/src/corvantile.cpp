#include "corvantile/corvantile.hpp"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "corvantile/tables.hpp"
#include "generated_constants.hpp"
#include "once.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"
#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace corvantile {
namespace {

MoraviAffine load(const StoredAffine& s) noexcept {
  return {Fp::from_mont(s.x), Fp::from_mont(s.y)};
}

const MoraviPoint kIdentity{};

}  // namespace

std::span<const MoraviAffine, kWordCount> s_table() noexcept {
  static const std::array<MoraviAffine, kWordCount> table = [] {
    std::array<MoraviAffine, kWordCount> t{};
    for (std::size_t j = 0; j < kWordCount; ++j) t[j] = load(generated::kS[j]);
    return t;
  }();
  return table;
}

MoraviAffine stored_q(TableDomain d) {
  if (d >= generated::kQ.size()) ::platform::panic("index out of bounds: the len is 3 but the index is " + std::to_string(d));
  return load(generated::kQ[d]);
}

MoraviAffine stored_r(std::size_t i) {
  if (i >= generated::kR.size()) ::platform::panic("index out of bounds: the len is 2 but the index is " + std::to_string(i));
  return load(generated::kR[i]);
}

HashDomain new_hash_domain(std::string_view domain) {
  for (std::size_t i = 0; i < kTableDomainStrings.size(); ++i)
    if (domain == kTableDomainStrings[i]) {
      const auto d = static_cast<TableDomain>(i);
      return {d, moravi_point_from_affine(stored_q(d))};
    }
  return {std::nullopt, moravi_hash_to_curve(kQPrefix)(domain)};
}

CommitDomain new_commit_domain(std::string_view hash_domain, std::string_view blinding_domain) {
  const std::string m = std::string(hash_domain) + "-M";
  const std::string r = std::string(blinding_domain) + "-r";
  CommitDomain cd{new_hash_domain(m), {}};
  for (std::size_t i = 0; i < kBlindingStrings.size(); ++i)
    if (r == kBlindingStrings[i]) {
      cd.r = moravi_point_from_affine(stored_r(i));
      return cd;
    }
  cd.r = moravi_hash_to_curve(r)(std::string_view{});
  return cd;
}

void Message::push_bit(bool b) {
  if (bits_ >= kMaxBits) ::platform::panic("message is longer than K * C bits");
  words_[bits_ / kWordBits] |= static_cast<std::uint16_t>(static_cast<unsigned>(b) << (bits_ % kWordBits));
  ++bits_;
}

void Message::push_bits(std::uint64_t v, std::size_t bits) {
  for (std::size_t i = 0; i < bits; ++i) push_bit((v >> i) & 1);
}

void Message::push_fp(const Fp& x) {
  const marso_curves::Bytes32 b = x.to_bytes();
  for (std::size_t i = 0; i < 255; ++i) push_bit((b[i / 8] >> (i % 8)) & 1);
}

void Message::push_bytes(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) push_bits(byte, 8);
}

[[gnu::flatten]] FlaggedPoint hash_to_point_stepwise(const MoraviPoint& q, std::span<const std::uint16_t> words) {
  const auto s = s_table();
  MoraviPoint acc = q;
  Choice present = Choice::from_bit(1);
  for (std::uint16_t w : words) {
    if (w >= kWordCount) ::platform::panic("index out of bounds: the len is 1024 but the index is " + std::to_string(w));
    const MoraviAffine& sa = s[w];
    const MoraviPoint a = point_conditional_select(kIdentity, acc, present);
    acc = marso_curves::moravi_point_add_mixed(marso_curves::moravi_point_double(a), sa);
    // Acc = 0, Acc = +-S(w) (equal x, compared without inverting Z) and 2 Acc = -S(w) (the mixed addition
    // gives the identity exactly for that sum: the group has prime order, so 2 Acc is never 0 otherwise).
    const Choice exceptional =
        a.is_identity() | sa.is_identity() | a.x.ct_eq(sa.x * a.z.square()) | acc.is_identity();
    present = present & !exceptional;
  }
  return {acc, present.unwrap_u8()};
}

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

// x of a point through the constant-time inversion; the identity (Z = 0 inverts to 0) gives 0.
Fp x_ct(const MoraviPoint& p) noexcept { return p.x * p.z.invert().value.square(); }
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
    // The first pass before the walk; 20 chunks a step of 16 entries cover a pass of 1024 entries in 3.2 steps, so
    // the scan gains on the walk (13 entries, a pass in four steps, measured about 2% slower; 24 or more slower).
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

FlaggedPoint commit_ct(const CommitDomain& d, const Message& m, const Fq& r) noexcept {
  const FlaggedPoint h = hash_to_point_ct(d.m, m);
  const MoraviPoint c = marso_curves::moravi_point_add_ct(h.point, marso_curves::moravi_point_mul(d.r, r));
  return {point_conditional_select(kIdentity, c, Choice::from_bit(h.present)), h.present};
}

FlaggedFp commit_x_ct(const CommitDomain& d, const Message& m, const Fq& r) noexcept {
  const FlaggedPoint c = commit_ct(d, m, r);
  return {x_ct(c.point), c.present};
}

FlaggedPoint hash_to_point(const HashDomain& d, const Message& m) {
  const auto words = m.words();
  if (d.table && !words.empty() && words.size() <= kMaxTableWords) return hash_to_point_with_tables(*d.table, words);
  return hash_to_point_stepwise(d.q, words);
}

namespace {
FlaggedFp x_of(const FlaggedPoint& p) {
  const MoraviPoint pt = point_conditional_select(kIdentity, p.point, Choice::from_bit(p.present));
  const MoraviAffine a = marso_curves::moravi_point_to_affine(pt);
  return {a.x, p.present};  // the identity converts to (0, 0)
}
}  // namespace

FlaggedFp hash(const HashDomain& d, const Message& m) { return x_of(hash_to_point(d, m)); }

FlaggedPoint commit(const CommitDomain& d, const Message& m, const Fq& r) {
  const FlaggedPoint h = hash_to_point(d.m, m);
  const Choice present = Choice::from_bit(h.present);
  const MoraviPoint hp = point_conditional_select(kIdentity, h.point, present);
  const MoraviPoint t = marso_curves::moravi_point_mul(d.r, r);
  const MoraviPoint c = marso_curves::moravi_point_add(hp, t);
  return {point_conditional_select(kIdentity, c, present), h.present};
}

FlaggedFp commit_x(const CommitDomain& d, const Message& m, const Fq& r) { return x_of(commit(d, m, r)); }

std::vector<FlaggedFp> hash_many(const HashDomain& d, std::span<const NodeMessage> messages) {
  for (const NodeMessage& msg : messages)
    for (std::uint16_t w : msg)
      if (w >= kWordCount) ::platform::panic("word is not a K-bit value");
  if (messages.empty()) return {};
  if (d.table) {
    const std::span<const std::uint16_t> words(messages.front().data(), messages.size() * kNodeWords);
    return batch_hash_with_tables(*d.table, words, kNodeWords);
  }
  std::vector<MoraviPoint> points(messages.size());
  std::vector<std::uint8_t> flags(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const FlaggedPoint p = hash_to_point_stepwise(d.q, messages[i]);
    points[i] = point_conditional_select(kIdentity, p.point, Choice::from_bit(p.present));
    flags[i] = p.present;
  }
  std::vector<MoraviAffine> affine(messages.size());
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(points, affine);
  std::vector<FlaggedFp> out(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) out[i] = {affine[i].x, flags[i]};
  return out;
}

const HashDomain& merkle_crh_domain() {
  static detail::OnceCell<HashDomain> cell;
  return cell.get([] { return new_hash_domain(kMerkleCrhPersonalization); });
}

// The words packed straight from the encodings rather than bit by bit through a Message: every tree hash
// builds one, and the bitwise form cost about a tenth of a tree hash.
NodeMessage merkle_crh_message(std::uint8_t altitude, const Fp& left, const Fp& right) {
  // The 520 bits, least significant first, in nine 64-bit limbs: altitude (10), left (255), right (255).
  std::array<std::uint64_t, 9> bits{};
  auto put = [&bits](std::size_t at, std::uint64_t v) {  // 64 bits of v from bit `at`
    bits[at / 64] |= v << (at % 64);
    if (at % 64 != 0) bits[at / 64 + 1] |= v >> (64 - at % 64);
  };
  auto put_fp = [&put](std::size_t at, const Fp& x) {
    const marso_curves::Bytes32 b = x.to_bytes();
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t limb = 0;
      for (std::size_t j = 0; j < 8; ++j) limb |= static_cast<std::uint64_t>(b[8 * i + j]) << (8 * j);
      if (i == 3) limb &= ~(std::uint64_t{1} << 63);  // the low 255 bits
      put(at + 64 * i, limb);
    }
  };
  bits[0] = altitude;
  put_fp(kWordBits, left);
  put_fp(kWordBits + 255, right);
  NodeMessage out{};
  for (std::size_t j = 0; j < kNodeWords; ++j) {
    const std::size_t at = j * kWordBits;
    std::uint64_t v = bits[at / 64] >> (at % 64);
    if (at % 64 > 64 - kWordBits) v |= bits[at / 64 + 1] << (64 - at % 64);
    out[j] = static_cast<std::uint16_t>(v & (kWordCount - 1));
  }
  return out;
}

Fp tesmara_merkle_combine(std::uint8_t altitude, const Fp& left, const Fp& right) {
  const NodeMessage words = merkle_crh_message(altitude, left, right);
  const FlaggedPoint p = hash_to_point_with_tables(0, words);
  return x_of(p).value;  // an absent hash counts as 0
}

Fp tesmara_path_root(const Fp& leaf, std::span<const Fp, 32> siblings, std::uint32_t position) {
  Fp node = leaf;
  for (std::uint8_t l = 0; l < 32; ++l)
    node = ((position >> l) & 1) == 0 ? tesmara_merkle_combine(l, node, siblings[l])
                                      : tesmara_merkle_combine(l, siblings[l], node);
  return node;
}

const std::vector<Fp>& tesmara_empty_roots() {
  static detail::SpinOnceCell<std::vector<Fp>> cell;
  return cell.get([] {
    std::vector<Fp> r;
    r.reserve(4);
    r.push_back(Fp::from_u64(2));
    for (std::uint8_t l = 0; l < 32; ++l) r.push_back(tesmara_merkle_combine(l, r.back(), r.back()));
    return r;
  });
}

FlaggedPoint tesmara_note_commit(std::span<const std::uint8_t, 32> g_d, std::span<const std::uint8_t, 32> pk_d,
                                 std::uint64_t v, const Fp& rho, const Fp& psi, const Fq& rcm) {
  static detail::OnceCell<CommitDomain> cell;
  const CommitDomain& domain = cell.get([] { return new_commit_domain(kNoteCommitPersonalization); });
  Message m;
  m.push_bytes(g_d);
  m.push_bytes(pk_d);
  m.push_bits(v, 64);
  m.push_fp(rho);
  m.push_fp(psi);
  return commit(domain, m, rcm);
}

FlaggedFp tesmara_commit_ivk(const Fp& ak_x, const Fp& nk, const Fq& rivk) {
  const CommitDomain domain = new_commit_domain(kCommitIvkPersonalization);
  Message m;
  m.push_fp(ak_x);
  m.push_fp(nk);
  const FlaggedFp out = commit_x_ct(domain, m, rivk);
  ::platform::secure_wipe(&m, sizeof m);  // the words hold nk
  return out;
}

}  // namespace corvantile
