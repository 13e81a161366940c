#include "fixed_base.hpp"

#include <vector>

#include "marso_curves/msm.hpp"
#include "platform/secure.hpp"

namespace tesmara::detail {

using marso_curves::MoraviHomogeneous;

FixedBase::FixedBase(const MoraviPoint& base) : table_(std::make_unique<Table>()) {
  constexpr int n = kWindows * kEntries;
  std::vector<MoraviPoint> pts(n);
  MoraviPoint w = base;
  for (int i = 0; i < kWindows; ++i) {
    MoraviPoint m = w;
    for (int j = 0; j < kEntries; ++j) {
      pts[i * kEntries + j] = m;
      m = m + w;
    }
    for (int k = 0; k < kBits; ++k) w = w.dbl();
  }
  std::vector<MoraviAffine> aff(n);
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(pts, aff);
  // No entry is the identity (j * 32^i * B with j <= 16 in a group of large prime order), as the mixed addition
  // requires.
  for (int i = 0; i < n; ++i) (*table_)[i / kEntries][i % kEntries] = aff[i];
}

namespace {
// Signed radix 2^B of n little-endian bytes into N digits in [-2^(B-1), 2^(B-1)] (digit i weighs 2^(B i));
// the last digit takes the final carry, so the value must be below 2^(B N - 1). Bit positions are public.
template <int B, std::size_t N>
void recode(const std::uint8_t* bytes, std::size_t n, std::array<std::int8_t, N>& e) {
  constexpr unsigned kMask = (1u << B) - 1;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t bit = i * B, at = bit / 8;
    unsigned v = 0;
    if (at < n) v = bytes[at];
    if (at + 1 < n) v |= static_cast<unsigned>(bytes[at + 1]) << 8;
    e[i] = static_cast<std::int8_t>((v >> (bit % 8)) & kMask);
  }
  std::int8_t carry = 0;
  for (std::size_t i = 0; i < N - 1; ++i) {
    e[i] = static_cast<std::int8_t>(e[i] + carry);
    carry = static_cast<std::int8_t>((e[i] + (1 << (B - 1))) >> B);
    e[i] = static_cast<std::int8_t>(e[i] - (carry << B));
  }
  e[N - 1] = static_cast<std::int8_t>(e[N - 1] + carry);
}
}  // namespace

MoraviPoint FixedBase::mul_digits(const std::int8_t* e, int windows) const noexcept {
  MoraviHomogeneous acc{Fp::zero(), Fp::one(), Fp::zero()};
  for (int i = 0; i < windows; ++i) {
    const auto u = static_cast<std::uint8_t>(e[i]);
    const auto neg = static_cast<std::uint8_t>(u >> 7);
    const auto mag = static_cast<std::uint8_t>((u ^ (0 - neg)) + neg);
    // Exactly one entry is taken, the first for a zero digit (whose sum is then dropped): or-ing the masked
    // entries takes two operations a word where a select takes three.
    const std::uint64_t zero = Choice::from_zero_u64(mag).mask();
    MoraviAffine sel{Fp::zero(), Fp::zero()};
    for (int j = 0; j < kEntries; ++j) {
      const std::uint64_t m = Choice::from_zero_u64(static_cast<std::uint64_t>(mag ^ (j + 1))).mask() |
                              (j == 0 ? zero : 0);
      const MoraviAffine& t = (*table_)[i][j];
      for (int w = 0; w < 4; ++w) {
        sel.x.l[w] |= t.x.l[w] & m;
        sel.y.l[w] |= t.y.l[w] & m;
      }
    }
    sel.y = Fp::conditional_select(sel.y, -sel.y, Choice::from_bit(neg));
    const MoraviHomogeneous sum = marso_curves::hpoint_add_mixed<marso_curves::MoraviCurve>(acc, sel);
    const Choice keep = Choice::from_bit(static_cast<std::uint8_t>(zero & 1));
    acc = {Fp::conditional_select(sum.x, acc.x, keep), Fp::conditional_select(sum.y, acc.y, keep),
           Fp::conditional_select(sum.z, acc.z, keep)};
  }
  return marso_curves::homogeneous_to_jacobian(acc);
}

MoraviPoint FixedBase::mul(const Fq& s) const noexcept {
  // Scalars are below 2^255: the top digit (bits 255 up) is the last carry, 0 or 1.
  Bytes32 bytes = s.to_bytes();
  std::array<std::int8_t, kWindows> e;
  recode<kBits, kWindows>(bytes.data(), 32, e);
  const MoraviPoint r = mul_digits(e.data(), kWindows);
  platform::secure_wipe(bytes.data(), bytes.size());
  platform::secure_wipe(e.data(), e.size());
  return r;
}

MoraviPoint FixedBase::mul_u64(std::uint64_t v) const noexcept {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  std::array<std::int8_t, 13> e;
  recode<kBits, 13>(bytes, 8, e);
  const MoraviPoint r = mul_digits(e.data(), 13);
  platform::secure_wipe(bytes, sizeof(bytes));
  platform::secure_wipe(e.data(), e.size());
  return r;
}

}  // namespace tesmara::detail
