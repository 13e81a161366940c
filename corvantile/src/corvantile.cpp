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

// The same full scans, one pass of the table for four words: each entry is loaded once as two 256-bit
// halves and blended into a word's result under a lane compare of its index with the word (no branch, no
// address depending on a word), the eight results held in registers. The table is read 28 times for a
// note's 109 words instead of 109. The loop is written out: GCC spills the results of the intrinsic form.
[[gnu::target("avx2")]] void select_generators_avx2(std::span<const MoraviAffine, kWordCount> s,
                                                    std::span<const std::uint16_t> words, MoraviAffine* out) noexcept {
  static_assert(sizeof(MoraviAffine) == 64);
  constexpr std::size_t kBlock = 4;
  for (std::size_t base = 0; base < words.size(); base += kBlock) {
    const std::size_t n = std::min(kBlock, words.size() - base);
    // A missing word of the last block asks for 2^K, which no entry has.
    alignas(32) std::uint64_t want[kBlock][4];
    for (std::size_t k = 0; k < kBlock; ++k)
      for (auto& l : want[k]) l = k < n ? words[base + k] : kWordCount;
    alignas(32) static constexpr std::uint64_t kOne[4] = {1, 1, 1, 1};
    alignas(32) MoraviAffine got[kBlock];
    const MoraviAffine* e = s.data();
    const MoraviAffine* const end = e + kWordCount;
    asm volatile(
        "vmovdqa (%[w]), %%ymm12\n\t"
        "vmovdqa 32(%[w]), %%ymm13\n\t"
        "vmovdqa 64(%[w]), %%ymm14\n\t"
        "vmovdqa 96(%[w]), %%ymm15\n\t"
        "vpxor %%ymm10, %%ymm10, %%ymm10\n\t"
        "vpxor %%ymm0, %%ymm0, %%ymm0\n\t"
        "vpxor %%ymm1, %%ymm1, %%ymm1\n\t"
        "vpxor %%ymm2, %%ymm2, %%ymm2\n\t"
        "vpxor %%ymm3, %%ymm3, %%ymm3\n\t"
        "vpxor %%ymm4, %%ymm4, %%ymm4\n\t"
        "vpxor %%ymm5, %%ymm5, %%ymm5\n\t"
        "vpxor %%ymm6, %%ymm6, %%ymm6\n\t"
        "vpxor %%ymm7, %%ymm7, %%ymm7\n\t"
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
        "cmp %[end], %[e]\n\t"
        "jne 1b\n\t"
        "vmovdqa %%ymm0, (%[g])\n\t"
        "vmovdqa %%ymm1, 32(%[g])\n\t"
        "vmovdqa %%ymm2, 64(%[g])\n\t"
        "vmovdqa %%ymm3, 96(%[g])\n\t"
        "vmovdqa %%ymm4, 128(%[g])\n\t"
        "vmovdqa %%ymm5, 160(%[g])\n\t"
        "vmovdqa %%ymm6, 192(%[g])\n\t"
        "vmovdqa %%ymm7, 224(%[g])\n\t"
        "vzeroupper"
        : [e] "+r"(e)
        : [end] "r"(end), [w] "r"(want), [one] "r"(kOne), [g] "r"(got)
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    std::memcpy(&out[base], got, n * sizeof(MoraviAffine));
    ::platform::secure_wipe(got, sizeof got);
    ::platform::secure_wipe(want, sizeof want);
  }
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

FlaggedPoint hash_to_point_ct(const HashDomain& d, const Message& m) noexcept {
  using marso_curves::MoraviHomogeneous;
  // Every word's generator first (a Message's words are below 1024), then the walk in homogeneous form,
  // whose doubling and mixed addition are complete (no case to choose by mask; S(w) is never the identity).
  const auto words = m.words();
  std::array<MoraviAffine, kMaxWords> gens;
  detail::select_generators(words, gens.data(), true);
  const MoraviHomogeneous identity{Fp::zero(), Fp::one(), Fp::zero()};
  MoraviHomogeneous acc = marso_curves::jacobian_to_homogeneous(d.q);
  Choice present = Choice::from_bit(1);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const MoraviAffine& sa = gens[i];
    MoraviHomogeneous a;
    a.x = Fp::conditional_select(identity.x, acc.x, present);
    a.y = Fp::conditional_select(identity.y, acc.y, present);
    a.z = Fp::conditional_select(identity.z, acc.z, present);
    acc = marso_curves::hpoint_add_mixed<marso_curves::MoraviCurve>(marso_curves::moravi_homogeneous_double(a), sa);
    // The step-wise exceptional cases: Acc = 0, Acc = +-S(w) (equal x: X = x Z) and 2 Acc = -S(w) (a zero
    // sum).
    const Choice exceptional = a.z.is_zero() | a.x.ct_eq(sa.x * a.z) | acc.z.is_zero();
    present = present & !exceptional;
  }
  ::platform::secure_wipe(gens.data(), words.size() * sizeof(MoraviAffine));
  const MoraviPoint out = marso_curves::homogeneous_to_jacobian(acc);
  return {point_conditional_select(kIdentity, out, present), present.unwrap_u8()};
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

NodeMessage merkle_crh_message(std::uint8_t altitude, const Fp& left, const Fp& right) {
  Message m;
  m.push_bits(altitude, kWordBits);
  m.push_fp(left);
  m.push_fp(right);
  NodeMessage out{};
  const auto w = m.words();
  std::copy(w.begin(), w.end(), out.begin());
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
