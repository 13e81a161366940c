/*
 * Derives keys, nullifiers and note randomness with personalised BLAKE2 hashes, and multiplies
 * curve points by secret scalars through precomputed tables. velmont_prepare_scalar recodes a
 * scalar once into signed odd digits, in narrow and wide windows, and the prepare functions for
 * bases build matching tables of odd multiples. The multiplication routines then add one table
 * entry per digit, reading the whole table each time so that memory access does not depend on the
 * digit. Recoding needs an odd number, so an even scalar is raised by one and each routine ends by
 * selecting a result with one base point taken off.
 */
#include "velmont_crypto/primitives.hpp"


#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/blake2.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/random.hpp"

namespace velmont_crypto {

using bls12_381::Choice;
using bls12_381::scalar_conditional_select;

namespace {
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

#if defined(__x86_64__)
// The same scan 256 bits at a time: the mask of each entry is one lane compare against the index, so a
// 16-entry table costs about a third of the word-by-word form. Chosen once by CPU feature, not by data.
const bool kHaveAvx2 = [] {
  // Fills the feature data that __builtin_cpu_supports reads. This initialiser runs during static
  // initialisation, so making the call here removes any dependence on startup order.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Call only after kHaveAvx2 has been checked, since the body is compiled for AVX2 whatever the
// build target. kVecs is the number of 32-byte fields in an entry: three for the affine form, four
// when z is present.
template <std::size_t kVecs, std::size_t N>
[[gnu::target("avx2")]] void masked_pick_avx2(const std::uint64_t* words, std::uint64_t index, std::uint64_t swap,
                                              std::uint64_t* out) {
  __m256i acc[kVecs];
  for (auto& a : acc) a = _mm256_setzero_si256();
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
  const __m256i step = _mm256_set1_epi64x(1);
  __m256i j = _mm256_setzero_si256();
  for (std::size_t e = 0; e < N; ++e) {
    // The mask is all ones for the one entry whose number equals index and zero for the others, so
    // OR-ing the masked words leaves just that entry. An index of N or more would leave all zeros.
    const __m256i m = _mm256_cmpeq_epi64(j, want);
    for (std::size_t l = 0; l < kVecs; ++l) {
      // Unaligned load, because the table's type only promises 8-byte alignment.
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + (e * kVecs + l) * 4));
      acc[l] = _mm256_or_si256(acc[l], _mm256_and_si256(w, m));
    }
    j = _mm256_add_epi64(j, step);
  }
  const __m256i neg = _mm256_set1_epi64x(static_cast<long long>(swap));
  // Exchange without a branch: d is the XOR of the two fields when swap is all ones and zero
  // otherwise, so applying it to both either swaps them or leaves them alone.
  const __m256i d = _mm256_and_si256(_mm256_xor_si256(acc[0], acc[1]), neg);
  acc[0] = _mm256_xor_si256(acc[0], d);
  acc[1] = _mm256_xor_si256(acc[1], d);
  // The last element (2 d t) negated under the same mask; the result leaves in 32-byte stores, which the
  // addition's 8-byte loads forward from.
  alignas(32) std::uint64_t t[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), acc[kVecs - 1]);
  // The negation is computed whether or not it is needed; only the mask below decides if it is
  // used.
  const ternak::TernakBase n = -ternak::TernakBase{{t[0], t[1], t[2], t[3]}};
  const __m256i nv = _mm256_set_epi64x(static_cast<long long>(n.l[3]), static_cast<long long>(n.l[2]),
                                       static_cast<long long>(n.l[1]), static_cast<long long>(n.l[0]));
  acc[kVecs - 1] = _mm256_xor_si256(acc[kVecs - 1], _mm256_and_si256(_mm256_xor_si256(acc[kVecs - 1], nv), neg));
  for (std::size_t l = 0; l < kVecs; ++l) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + l * 4), acc[l]);
}
#endif

// The entry at a secret index, negated where `swap` is all ones: -Q in Niels form exchanges v + u and
// v - u, which lead both forms, and negates 2 d t, which ends them. Every entry is read and masked word by
// word (full-width masks, no branch or address depending on the index or the sign).
template <class P, std::size_t N>
P masked_pick(const std::array<P, N>& table, std::uint64_t index, std::uint64_t swap) {
  // The points are arrays of limbs: read them as words in place (a copy per entry costs as much as the scan).
  static_assert(std::is_trivially_copyable_v<P> && sizeof(P) % 8 == 0 && alignof(P) == alignof(std::uint64_t));
  // The swap works on the first eight words and the negation on the last four. Reordering the
  // fields would give wrong points, so it stops the build here instead.
  static_assert(offsetof(P, v_plus_u) == 0 && offsetof(P, v_minus_u) == 32 && offsetof(P, t2d) == sizeof(P) - 32);
  constexpr std::size_t kWords = sizeof(P) / 8;
  const auto* words = reinterpret_cast<const std::uint64_t*>(table.data());
#if defined(__x86_64__)
  if constexpr (kWords % 4 == 0) {
    if (kHaveAvx2) {
      P r;
      masked_pick_avx2<kWords / 4, N>(words, index, swap, reinterpret_cast<std::uint64_t*>(&r));
      return r;
    }
  }
#endif
  std::uint64_t acc[kWords] = {};
  for (std::size_t j = 0; j < N; ++j) {
    const std::uint64_t m = bls12_381::ct_eq_u64(index, j).mask();
    for (std::size_t l = 0; l < kWords; ++l) acc[l] |= words[j * kWords + l] & m;
  }
  for (std::size_t l = 0; l < 4; ++l) {
    const std::uint64_t d = (acc[l] ^ acc[l + 4]) & swap;
    acc[l] ^= d;
    acc[l + 4] ^= d;
  }
  P r;
  std::memcpy(&r, acc, sizeof(P));
  // Narrows the full-width mask to a single bit for Choice. As in the vector path, both signs are
  // computed before one is selected.
  r.t2d = scalar_conditional_select(r.t2d, -r.t2d, Choice::from_bit(static_cast<std::uint8_t>(swap & 1)));
  return r;
}

// The odd digit d's table index (|d| - 1) / 2 and its sign, without branches.
struct DigitIndex {
  std::uint64_t index;
  Choice negative;
};
// For d = -5 the byte is 251 and neg is 1; inverting and adding one gives abs = 5, and (5 - 1) >>
// 1 = 2 selects 5P, the third entry. The digit must be odd: 4 would select 3P, and 0 gives an
// index that matches no entry.
DigitIndex digit_index(std::int8_t d) {
  const std::uint8_t ud = static_cast<std::uint8_t>(d);
  const std::uint8_t neg = static_cast<std::uint8_t>(ud >> 7);
  const std::uint8_t abs = static_cast<std::uint8_t>((ud ^ (0u - neg)) + neg);
  return {static_cast<std::uint64_t>((abs - 1) >> 1), Choice::from_bit(neg)};
}

// table[(|d| - 1) / 2], negated for d < 0, scanning the whole table.
template <class P, std::size_t N>
P lookup(const std::array<P, N>& table, std::int8_t d) {
  const DigitIndex di = digit_index(d);
  return masked_pick(table, di.index, di.negative.mask());
}
}  // namespace

TernakScalar to_scalar(std::span<const std::uint8_t, 64> wide) { return ternak::ternak_scalar_from_wide(wide); }

TernakScalar velmont_crh_ivk(std::span<const std::uint8_t, 32> ak_bytes, std::span<const std::uint8_t, 32> nk_bytes) {
  platform::Blake2s h(32, as_bytes("Dravoivk"));
  h.update(ak_bytes);
  h.update(nk_bytes);
  platform::SecretBytes<32> d;
  h.finalize(d.data());
  // Keeps three bits of the last byte, leaving 31 * 8 + 3 = 251 bits.
  d.data()[31] &= 0x07;
  // A 251-bit value is below r, so the decoding always holds; its flag is not looked at (no branch on
  // the secret digest).
  return ternak::ternak_scalar_from_bytes(d.span()).value;
}

std::array<std::uint8_t, 32> velmont_prf_nf(const SubgroupPoint& nk, const SubgroupPoint& rho) {
  platform::Blake2s h(32, as_bytes("Dravo_nf"));
  auto a = ternak::ternak_point_to_bytes(nk.p);
  auto b = ternak::ternak_point_to_bytes(rho.p);
  h.update(a);
  h.update(b);
  std::array<std::uint8_t, 32> out;
  h.finalize(out.data());
  return out;
}

std::array<std::uint8_t, 32> velmont_prf_ock(std::span<const std::uint8_t, 32> ovk,
                                             std::span<const std::uint8_t, 32> cv_bytes,
                                             std::span<const std::uint8_t, 32> cmu,
                                             std::span<const std::uint8_t, 32> epk) {
  auto h = platform::Blake2b::with_personal(32, "Dravo_Derive_ock");
  // The order of these four inputs is part of the result. Each is exactly 32 bytes, so no length
  // marks are needed between them.
  h.update(ovk);
  h.update(cv_bytes);
  h.update(cmu);
  h.update(epk);
  std::array<std::uint8_t, 32> out;
  h.finalize(out.data());
  return out;
}

std::array<std::uint8_t, 32> velmont_prf_ock(std::span<const std::uint8_t, 32> ovk, const ExtendedPoint& cv,
                                             std::span<const std::uint8_t, 32> cmu,
                                             std::span<const std::uint8_t, 32> epk) {
  auto cvb = ternak::ternak_point_to_bytes(cv);
  return velmont_prf_ock(ovk, cvb, cmu, epk);
}

namespace {
// Shared by the projective and affine entry points, so both hash the same layout: the encoded
// secret first, then epk.
std::array<std::uint8_t, 32> kdf_of_encoding(const platform::SecretBytes<32>& s, std::span<const std::uint8_t, 32> epk) {
  auto h = platform::Blake2b::with_personal(32, "Dravo_VelmontKDF");
  h.update(s.span());
  h.update(epk);
  std::array<std::uint8_t, 32> out;
  h.finalize(out.data());
  return out;
}
}  // namespace

std::array<std::uint8_t, 32> velmont_kdf(const ExtendedPoint& shared_secret, std::span<const std::uint8_t, 32> epk) {
  return kdf_of_encoding(platform::SecretBytes<32>(ternak::ternak_point_to_bytes(shared_secret)), epk);
}

std::array<std::uint8_t, 32> velmont_kdf_affine(const ternak::TernakAffinePoint& shared_secret,
                                                std::span<const std::uint8_t, 32> epk) {
  return kdf_of_encoding(platform::SecretBytes<32>(ternak::ternak_affine_to_bytes(shared_secret)), epk);
}

PreparedScalar::~PreparedScalar() {
  // size() is passed as a byte count, which covers the arrays because a digit takes one byte. A
  // wider digit type would need sizeof here.
  platform::secure_wipe(digits.data(), digits.size());
  platform::secure_wipe(wide.data(), wide.size());
  platform::secure_wipe(&even, sizeof even);
}

namespace {
// The same recoding in wider windows: k_i = 2^w k_(i+1) + d_i with d_i = (k_i mod 2^(w+1)) - 2^w and
// k_(i+1) = (k_i >> w) | 1, w = 4 for the two lowest digits and 5 above. k <= r < 2^252 leaves k_50 odd
// and at most 2^4 + 1, within the table's 31; the two narrow windows save a doubling each.
std::array<std::int8_t, PreparedScalar::kWideDigits> recode_wide(const TernakScalar& s, std::uint64_t even) {
  auto limbs = ternak::ternak_scalar_to_canonical(s);
  // even must be the flag velmont_prepare_scalar stored, so that both recodings describe the same
  // k and share one correction.
  std::uint64_t carry = even;
  for (auto& l : limbs) {
    std::uint64_t v = l + carry;
    // The sum wraps only when a limb of all ones meets a carry of 1. It then becomes 0, which is
    // below the carry, and the carry moves to the next limb.
    carry = static_cast<std::uint64_t>(v < carry);
    l = v;
  }
  std::array<std::int8_t, PreparedScalar::kWideDigits> d{};
  for (std::size_t i = 0; i + 1 < PreparedScalar::kWideDigits; ++i) {
    const unsigned w = PreparedScalar::wide_window(i);
    const std::uint64_t half = std::uint64_t{1} << w;
    // Worked step with w = 5: k = 7 gives d = 7 - 32 = -25, and the next k is (7 >> 5) | 1 = 1, so
    // 32 * 1 - 25 = 7.
    d[i] = static_cast<std::int8_t>(static_cast<std::int64_t>(limbs[0] & (2 * half - 1)) - static_cast<std::int64_t>(half));
    // Shifts the 256-bit number right as a whole. Going upwards matters, because each limb takes
    // its high bits from the neighbour that has not been shifted yet.
    for (int j = 0; j < 3; ++j) limbs[j] = (limbs[j] >> w) | (limbs[j + 1] << (64 - w));
    limbs[3] >>= w;
    // If bit w of k was clear, the shifted value is even and this adds 1 to it. The digit is then
    // negative and makes up for the extra 2^w.
    limbs[0] |= 1;
  }
  // What remains is the top digit. It is stored as it stands, without subtracting a half window,
  // so it is positive.
  d[PreparedScalar::kWideDigits - 1] = static_cast<std::int8_t>(limbs[0]);
  platform::secure_wipe(limbs.data(), sizeof limbs);
  return d;
}
}  // namespace

// Fills both recodings of one scalar: digits for velmont_mul_fixed and wide for the table walks
// with doublings. For s = 6, even is 1 and k is 7, so digits starts with 7 - 16 = -9, continues
// with -15 and ends in 1. For s = 0, k is 1 and the final correction brings the product back to
// the identity.
PreparedScalar velmont_prepare_scalar(const TernakScalar& s) {
  // k = s + 1 when s is even, so k is odd; then k_i = 16 k_(i+1) + d_i with d_i = (k_i mod 32) - 16 and
  // k_(i+1) = (k_i >> 4) | 1, every d_i odd. s < r < 2^252 leaves k_63 = 1.
  auto limbs = ternak::ternak_scalar_to_canonical(s);
  PreparedScalar out;
  std::uint64_t even = (limbs[0] & 1) ^ 1;
  out.even = static_cast<std::uint8_t>(even);
  std::uint64_t carry = even;
  for (auto& l : limbs) {
    std::uint64_t v = l + carry;
    carry = static_cast<std::uint64_t>(v < carry);
    l = v;
  }
  for (std::size_t i = 0; i + 1 < PreparedScalar::kDigits; ++i) {
    out.digits[i] = static_cast<std::int8_t>(static_cast<int>(limbs[0] & 31) - 16);
    for (int j = 0; j < 3; ++j) limbs[j] = (limbs[j] >> 4) | (limbs[j + 1] << 60);
    limbs[3] >>= 4;
    limbs[0] |= 1;
  }
  out.digits[PreparedScalar::kDigits - 1] = static_cast<std::int8_t>(limbs[0]);
  platform::secure_wipe(limbs.data(), sizeof limbs);
  // Starts again from s, because the loop above has consumed the limbs and they are now wiped.
  out.wide = recode_wide(s, even);
  return out;
}


namespace {
// The overloads let the templated walk accept either entry form without knowing which one its
// table holds.
ExtendedPoint add_entry(const ExtendedPoint& a, const NielsPoint& b) { return ternak::ternak_point_add_niels(a, b); }
ExtendedPoint add_entry(const ExtendedPoint& a, const ternak::AffineNielsPoint& b) {
  return ternak::ternak_point_add_affine_niels(a, b);
}

// identity + b without the products by the identity's zeros and ones: the completed sum is (U, V, e, e)
// with U = (v + u) - (v - u), V = (v + u) + (v - u) and e = 2 z. The same point, limb for limb.
ExtendedPoint first_entry(const NielsPoint& b) {
  const ternak::TernakBase U = b.v_plus_u - b.v_minus_u, V = b.v_plus_u + b.v_minus_u;
  const ternak::TernakBase e = bls12_381::scalar_double(b.z);
  return {U * e, V * e, e * e, U, V};
}
ExtendedPoint first_entry(const ternak::AffineNielsPoint& b) {
  using bls12_381::scalar_double;
  const ternak::TernakBase U = b.v_plus_u - b.v_minus_u, V = b.v_plus_u + b.v_minus_u;
  const ternak::TernakBase two = scalar_double(ternak::TernakBase::one());
  // With z = 1, e is 2, so the products by e turn into doublings and e * e is 2 doubled, which is
  // 4.
  return {scalar_double(U), scalar_double(V), scalar_double(two), U, V};
}

// Where wide digit i stands: the sum of the windows below it.
constexpr unsigned wide_position(std::size_t i) {
  unsigned p = 0;
  for (std::size_t j = 0; j < i; ++j) p += PreparedScalar::wide_window(j);
  return p;
}

// The split product's walk: every wide digit at its position less its part's first bit, highest first,
// with the doublings from the previous digit's position. Fixed, so it is the same for every scalar.
struct SplitStep {
  std::uint8_t digit;
  std::uint8_t doublings;
  std::uint8_t part;
};
constexpr std::uint8_t split_part(std::size_t digit) {
  // Counts the parts whose first digit is at or below this one; digits below the first split
  // belong to part 0.
  std::uint8_t part = 0;
  for (const std::size_t first : PreparedSplitAffineBase::kSplitDigits)
    part = static_cast<std::uint8_t>(part + (digit >= first));
  return part;
}
constexpr unsigned split_offset(std::uint8_t part) {
  return part == 0 ? 0 : PreparedSplitAffineBase::kSplitBits[part - 1];
}
// Digits of different parts can end up at the same relative position. They then share the
// accumulator's doublings, and the later ones carry a doubling count of 0.
constexpr std::array<SplitStep, PreparedScalar::kWideDigits> split_schedule() {
  constexpr std::size_t n = PreparedScalar::kWideDigits;
  std::array<unsigned, n> pos{};
  std::array<std::uint8_t, n> order{};
  for (std::size_t i = 0; i < n; ++i) {
    // Cannot wrap below zero: a digit never lies under its part's first digit, whose position
    // equals the part's offset, as split_schedule_is_sound checks.
    pos[i] = wide_position(i) - split_offset(split_part(i));
    order[i] = static_cast<std::uint8_t>(i);
  }
  // The strict comparison keeps digits at equal positions in index order.
  for (std::size_t i = 1; i < n; ++i)  // insertion sort, highest position first
    for (std::size_t j = i; j > 0 && pos[order[j - 1]] < pos[order[j]]; --j) std::swap(order[j - 1], order[j]);
  std::array<SplitStep, n> out{};
  for (std::size_t k = 0; k < n; ++k)
    out[k] = {order[k], static_cast<std::uint8_t>(k == 0 ? 0 : pos[order[k - 1]] - pos[order[k]]),
              split_part(order[k])};
  return out;
}
constexpr auto kSplitSchedule = split_schedule();
constexpr unsigned split_doublings() {
  unsigned total = 0;
  for (const auto& st : kSplitSchedule) total += st.doublings;
  return total;
}
// Each upper part starts at its digit's position, and the walk ends at bit 0.
constexpr bool split_schedule_is_sound() {
  using S = PreparedSplitAffineBase;
  for (std::size_t p = 0; p + 1 < S::kParts; ++p)
    if (wide_position(S::kSplitDigits[p]) != S::kSplitBits[p] ||
        (p > 0 && S::kSplitDigits[p] <= S::kSplitDigits[p - 1]))
      return false;
  const SplitStep& top = kSplitSchedule[0];
  // The doublings are differences between neighbouring positions, so they add up to the first
  // position minus the last. Equality with the first position therefore proves that the last one
  // is 0.
  return split_doublings() == wide_position(top.digit) - split_offset(top.part);
}
// Pins the cost of a split product. Changing the split constants or the windows changes the total,
// and this number has to follow.
static_assert(split_schedule_is_sound() && split_doublings() == 80);

// Horner's scheme from the top digit down: acc becomes 2^w acc + d_i P, where w is the window of
// the digit being added, not of the one before it.
template <class Table>
ExtendedPoint mul_windows(const PreparedScalar& s, const Table& p) {
  ExtendedPoint acc = first_entry(lookup(p.odd, s.wide[PreparedScalar::kWideDigits - 1]));
  for (std::size_t i = PreparedScalar::kWideDigits - 1; i-- > 0;)
    acc = add_entry(ternak::ternak_point_double_n(acc, PreparedScalar::wide_window(i)), lookup(p.odd, s.wide[i]));
  // Always computed, then kept only if the scalar was even. For s = 6 the walk yields 7P and this
  // gives 6P.
  ExtendedPoint corrected = add_entry(acc, p.base_neg);
  return ternak::ternak_point_select(acc, corrected, Choice::from_bit(s.even));
}

// P, 3P, ..., 31P.
std::array<ExtendedPoint, 16> odd_multiples(const ExtendedPoint& p) {
  std::array<ExtendedPoint, 16> m;
  const NielsPoint two = ternak::ternak_point_to_niels(ternak::ternak_point_double(p));
  m[0] = p;
  // Each entry is the previous one plus 2P, so entry i is (2i + 1)P, the layout digit_index
  // expects.
  for (std::size_t i = 1; i < m.size(); ++i) m[i] = ternak::ternak_point_add_niels(m[i - 1], two);
  return m;
}
}  // namespace

PreparedBase velmont_prepare_base(const ExtendedPoint& p) {
  PreparedBase t;
  const auto m = odd_multiples(p);
  for (std::size_t i = 0; i < t.odd.size(); ++i) t.odd[i] = ternak::ternak_point_to_niels(m[i]);
  const NielsPoint& b = t.odd[0];
  // -P in Niels form: the first two fields trade places, 2 d t changes sign and z stays.
  t.base_neg = NielsPoint{b.v_minus_u, b.v_plus_u, b.z, -b.t2d};
  return t;
}

ExtendedPoint velmont_mul_prepared(const PreparedScalar& s, const PreparedBase& p) { return mul_windows(s, p); }
ExtendedPoint velmont_mul_prepared(const PreparedScalar& s, const PreparedAffineBase& p) { return mul_windows(s, p); }

std::vector<PreparedAffineBase> velmont_prepare_affine_bases(std::span<const ExtendedPoint> points) {
  // Must equal the 16 entries odd_multiples returns, since the rows are found again below at i *
  // kEntries.
  constexpr std::size_t kEntries = std::tuple_size_v<decltype(PreparedAffineBase::odd)>;
  std::vector<ExtendedPoint> multiples;
  multiples.reserve(points.size() * kEntries);
  for (const auto& p : points) {
    const auto m = odd_multiples(p);
    multiples.insert(multiples.end(), m.begin(), m.end());
  }
  std::vector<ternak::TernakAffinePoint> affine(multiples.size());
  ternak::ternak_point_batch_normalize(multiples, affine);
  std::vector<PreparedAffineBase> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < kEntries; ++j) out[i].odd[j] = ternak::ternak_affine_to_niels(affine[i * kEntries + j]);
    const auto& b = out[i].odd[0];
    out[i].base_neg = ternak::AffineNielsPoint{b.v_minus_u, b.v_plus_u, -b.t2d};
  }
  return out;
}

// Part 0 holds odd multiples of P, and each later part holds those of 2^b P, with b its entry in
// kSplitBits. All the points are normalised in one batch, so the rows lie flat in the order point,
// part, multiple.
std::vector<PreparedSplitAffineBase> velmont_prepare_split_affine_bases(std::span<const ExtendedPoint> points) {
  using S = PreparedSplitAffineBase;
  constexpr std::size_t kEntries = 16;
  std::vector<ExtendedPoint> multiples;
  multiples.reserve(points.size() * S::kParts * kEntries);
  for (const auto& p : points) {
    ExtendedPoint base = p;
    unsigned at = 0;
    for (std::size_t part = 0; part < S::kParts; ++part) {
      if (part > 0) {
        // at is the number of doublings already applied, so only the difference to this part's
        // offset is added.
        base = ternak::ternak_point_double_n(base, S::kSplitBits[part - 1] - at);
        at = S::kSplitBits[part - 1];
      }
      const auto m = odd_multiples(base);
      multiples.insert(multiples.end(), m.begin(), m.end());
    }
  }
  std::vector<ternak::TernakAffinePoint> affine(multiples.size());
  ternak::ternak_point_batch_normalize(multiples, affine);
  std::vector<S> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t part = 0; part < S::kParts; ++part) {
      const ternak::TernakAffinePoint* a = affine.data() + (i * S::kParts + part) * kEntries;
      for (std::size_t j = 0; j < kEntries; ++j) out[i].parts[part][j] = ternak::ternak_affine_to_niels(a[j]);
    }
    // Entry 0 of part 0 is P itself, so the correction takes off one P and not a shifted multiple.
    const auto& b = out[i].parts[0][0];
    out[i].base_neg = ternak::AffineNielsPoint{b.v_minus_u, b.v_plus_u, -b.t2d};
  }
  return out;
}

// Same result as mul_windows with fewer doublings: each part's table already contains its power of
// two, so one accumulator serves all the parts at once. The order of steps comes from
// kSplitSchedule and is the same for every scalar.
ExtendedPoint velmont_mul_prepared(const PreparedScalar& s, const PreparedSplitAffineBase& p) {
  const SplitStep& top = kSplitSchedule[0];
  ExtendedPoint acc = first_entry(lookup(p.parts[top.part], s.wide[top.digit]));
  for (std::size_t k = 1; k < kSplitSchedule.size(); ++k) {  // the fixed walk: branches on public data only
    const SplitStep& st = kSplitSchedule[k];
    if (st.doublings > 0) acc = ternak::ternak_point_double_n(acc, st.doublings);
    acc = add_entry(acc, lookup(p.parts[st.part], s.wide[st.digit]));
  }
  ExtendedPoint corrected = add_entry(acc, p.base_neg);
  return ternak::ternak_point_select(acc, corrected, Choice::from_bit(s.even));
}

// Entry j of window i is (2j + 1) 16^i P; for example, entry 2 of window 1 is 5 * 16 P = 80P.
// Eight entries are enough because narrow digits are odd and lie between -15 and 15.
PreparedFixedBase velmont_prepare_fixed_base(const ExtendedPoint& p) {
  constexpr std::size_t kWindows = PreparedScalar::kDigits;
  std::vector<ExtendedPoint> multiples;
  multiples.reserve(kWindows * 8);
  ExtendedPoint q = p;  // 16^i P
  for (std::size_t i = 0; i < kWindows; ++i) {
    const NielsPoint two = ternak::ternak_point_to_niels(ternak::ternak_point_double(q));
    ExtendedPoint m = q;
    multiples.push_back(m);
    for (int j = 1; j < 8; ++j) {
      m = ternak::ternak_point_add_niels(m, two);
      multiples.push_back(m);
    }
    for (int k = 0; k < 4; ++k) q = ternak::ternak_point_double(q);
  }
  std::vector<ternak::TernakAffinePoint> affine(multiples.size());
  ternak::ternak_point_batch_normalize(multiples, affine);
  PreparedFixedBase t;
  t.windows.resize(kWindows);
  for (std::size_t i = 0; i < kWindows; ++i)
    for (int j = 0; j < 8; ++j) t.windows[i][j] = ternak::ternak_affine_to_niels(affine[8 * i + j]);
  const auto& b = t.windows[0][0];
  t.base_neg = ternak::AffineNielsPoint{b.v_minus_u, b.v_plus_u, -b.t2d};
  return t;
}

// Needs no doublings, because the powers of 16 are in the table: the sum of d_i 16^i P is already
// k P. The table has to come from velmont_prepare_fixed_base, with one window per narrow digit.
ExtendedPoint velmont_mul_fixed(const PreparedScalar& s, const PreparedFixedBase& t) {
  ExtendedPoint acc = ExtendedPoint::identity();
  for (std::size_t i = 0; i < PreparedScalar::kDigits; ++i)
    acc = ternak::ternak_point_add_affine_niels(acc, lookup(t.windows[i], s.digits[i]));
  ExtendedPoint corrected = ternak::ternak_point_add_affine_niels(acc, t.base_neg);
  return ternak::ternak_point_select(acc, corrected, Choice::from_bit(s.even));
}

ExtendedPoint velmont_mul(const ExtendedPoint& p, const TernakScalar& s) {
  return velmont_mul_prepared(velmont_prepare_scalar(s), velmont_prepare_base(p));
}

// Writes s as digits that are 0 or odd from -7 to 7, lowest first, with at least three zeros after
// each nonzero digit. For s = 15 the first digit is -1 with a carry, and the digit at position 4
// is 1: 16 - 1 = 15. Branches and output length depend on s, so the running time does too.
std::vector<std::int8_t> velmont_wnaf4_digits_vartime(const TernakScalar& s) {
  auto b = ternak::ternak_scalar_to_bytes(s);
  auto bit = [&](std::size_t p) -> unsigned { return p < 256 ? (b[p >> 3] >> (p & 7)) & 1u : 0u; };
  std::vector<std::int8_t> out;
  out.reserve(260);
  std::size_t pos = 0;
  unsigned carry = 0;
  while (pos < 256) {
    unsigned w = bit(pos) | (bit(pos + 1) << 1) | (bit(pos + 2) << 2) | (bit(pos + 3) << 3);
    unsigned v = carry + w;
    if ((v & 1) == 0) {
      // The carry stays as it is: a carry of 1 meeting a set bit gives 0 here and is still owed at
      // the next position.
      out.push_back(0);
      ++pos;
      continue;
    }
    // Values from 8 up become v - 16, and the carry repays the 16 at the next window, four
    // positions higher.
    out.push_back(static_cast<std::int8_t>(v < 8 ? static_cast<int>(v) : static_cast<int>(v) - 16));
    out.insert(out.end(), 3, 0);
    carry = v >= 8 ? 1 : 0;
    pos += 4;
  }
  return out;
}

ExtendedPoint velmont_ka_derive_public(const TernakScalar& esk, const ExtendedPoint& g_d) {
  return velmont_mul(g_d, esk);
}

// The cofactor multiplication sends any small-order component of p to the identity, so it cannot
// influence the shared point.
ExtendedPoint velmont_ka_agree(const TernakScalar& sk, const ExtendedPoint& p) {
  return ternak::ternak_point_mul_by_cofactor(velmont_mul(p, sk));
}

ExtendedPoint velmont_ka_agree_prepared(const PreparedScalar& sk, const PreparedBase& p) {
  return ternak::ternak_point_mul_by_cofactor(velmont_mul_prepared(sk, p));
}

Rseed::~Rseed() {
  // Both fields are wiped whichever kind is set, so the destructor does not depend on kind.
  platform::secure_wipe(&rcm, sizeof rcm);
  platform::secure_wipe(seed.data(), seed.size());
}

// Empty for the older kind, which has no seed to derive from; velmont_note_esk then draws a random
// scalar.
std::optional<TernakScalar> velmont_rseed_derive_esk(const Rseed& rseed) {
  if (rseed.kind != Rseed::Kind::AfterDrp212) return std::nullopt;
  return to_scalar(platform::SecretBytes<64>(prf_expand(rseed.seed, prf_domain::kEsk)).span());
}

TernakScalar velmont_rseed_rcm(const Rseed& rseed) {
  if (rseed.kind == Rseed::Kind::BeforeDrp212) return rseed.rcm;
  // Uses the same seed as the esk derivation; the separate domain value is what keeps the two
  // outputs apart.
  return to_scalar(platform::SecretBytes<64>(prf_expand(rseed.seed, prf_domain::kRcm)).span());
}

TernakScalar velmont_note_esk(const Rseed& rseed, RandomSource& rng) {
  if (auto esk = velmont_rseed_derive_esk(rseed)) {
    // Copied out first, because the wipe on the next line clears the optional's own storage. rng
    // is not touched on this path.
    const TernakScalar derived = *esk;
    platform::secure_wipe(&*esk, sizeof *esk);
    return derived;
  }
  return velmont_random_scalar(rng);
}

void velmont_os_random(std::span<std::uint8_t> out) { platform::os_random_bytes(out); }

TernakScalar velmont_random_scalar(RandomSource& rng) {
  // Draws 512 bits for a scalar below 2^252, so that reducing them leaves only a negligible bias
  // towards some values.
  platform::SecretBytes<64> w;
  rng.fill(w.span_mut());
  return to_scalar(w.span());
}

ternak::TernakBase velmont_random_base(RandomSource& rng) {
  platform::SecretBytes<64> w;
  rng.fill(w.span_mut());
  return bls12_381::scalar_from_bytes_wide(w.span());
}

}  // namespace velmont_crypto
