/*
 * Hashes a byte message to a point on one of two curves. The message is expanded into two field
 * elements, each is mapped by simplified SWU to a point on an isogenous curve, the two points are
 * added there, and the isogeny carries the sum to the target curve. Points stay in Jacobian form
 * throughout, so these steps write out no field inversion. The hasher's two entry points share
 * this path and differ in the root and addition routines chosen at compile time.
 */
#include "marso_curves/hashtocurve.hpp"

#include <algorithm>
#include <cstring>

#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace marso_curves {

namespace {

// These 21 characters plus the "-" separator make up the 22 in the length sums of hash_to_field,
// so changing the text means changing that constant too.
constexpr std::string_view kSuite = "_XMD:BLAKE2b_SSWU_RO_";

// Left undefined on purpose for the general case: a curve without its own specialization fails to
// compile instead of running with wrong constants.
template <class C>
struct IsoConsts;
template <>
struct IsoConsts<MoraviCurve> {
  static constexpr const auto& k = detail::moravi_iso_k;
  static constexpr const Limbs& theta = detail::moravi_iso_theta;
  static constexpr const Limbs& z = detail::moravi_iso_z;
  static constexpr const Limbs& b = detail::moravi_iso_b;
};
template <>
struct IsoConsts<SornaCurve> {
  static constexpr const auto& k = detail::sorna_iso_k;
  static constexpr const Limbs& theta = detail::sorna_iso_theta;
  static constexpr const Limbs& z = detail::sorna_iso_z;
  static constexpr const Limbs& b = detail::sorna_iso_b;
};

void update(platform::Blake2b& h, std::span<const std::uint8_t> s) { h.update(s.data(), s.size()); }

}  // namespace

template <class C>
std::pair<typename C::Base, typename C::Base> hash_to_field(std::string_view curve_id,
                                                            std::span<const std::uint8_t> domain_prefix,
                                                            std::span<const std::uint8_t> message) {
  using F = typename C::Base;
  if (!(domain_prefix.size() < 256)) ::platform::panic("assertion failed: domain_prefix.len() < 256");
  // Keeps the narrowing cast below lossless, as the tag length must fit one byte. A 6-byte curve
  // id with a 10-byte prefix gives 22 + 6 + 10 = 38.
  if (!((22 + curve_id.size() + domain_prefix.size()) < 256))
    ::platform::panic("assertion failed: (22 + curve_id.len() + domain_prefix.len()) < 256");
  const std::uint8_t dst_len = static_cast<std::uint8_t>(22 + curve_id.size() + domain_prefix.size());
  // The same tag ends all three hashes: prefix, "-", curve id, suite, then the length byte, which
  // does not count itself. Any change in order or content changes every resulting point.
  auto feed_dst = [&](platform::Blake2b& h) {
    update(h, domain_prefix);
    h.update("-", 1);
    h.update(curve_id.data(), curve_id.size());
    h.update(kSuite.data(), kSuite.size());
    h.update(&dst_len, 1);
  };
  // One full BLAKE2b input block of 128 zero bytes, absorbed ahead of the message.
  static constexpr std::uint8_t kZeroPad[128] = {};
  std::uint8_t b0[64], b1[64], b2[64];
  {
    platform::Blake2b h(64);
    h.update(kZeroPad, sizeof kZeroPad);
    update(h, message);
    // The first two bytes are the output length in big-endian, 0x0080 = 128 bytes for b1 and b2
    // together; the last is the counter 0 that marks b0, followed by 1 and 2 below.
    const std::uint8_t tail[3] = {0x00, 0x80, 0x00};
    h.update(tail, 3);
    feed_dst(h);
    h.finalize(b0);
  }
  {
    platform::Blake2b h(64);
    h.update(b0, 64);
    const std::uint8_t one = 1;
    h.update(&one, 1);
    feed_dst(h);
    h.finalize(b1);
  }
  {
    std::uint8_t x[64];
    // Chaining b0 with b1 makes the second block depend on both earlier digests.
    for (int i = 0; i < 64; ++i) x[i] = b0[i] ^ b1[i];
    platform::Blake2b h(64);
    h.update(x, 64);
    const std::uint8_t two = 2;
    h.update(&two, 1);
    feed_dst(h);
    h.finalize(b2);
  }
  Bytes64 r1, r2;
  // Reversal turns the big-endian digests into little-endian order: b1[63] lands in r1[0].
  for (int i = 0; i < 64; ++i) {
    r1[i] = b1[63 - i];
    r2[i] = b2[63 - i];
  }
  return {F::from_uniform_bytes(r1), F::from_uniform_bytes(r2)};
}

// The simplified SWU map in two halves around its square root, so that a hash's two maps can share one
// lockstep exponentiation (table_sqrt_ratio_pair).
template <class C>
struct SwuStart {
  // The first candidate is x1 = num_x1 / div, with its curve value g(x1) = num_gx1 / div3. z_u2 is
  // kept because it turns x1 into the second candidate.
  typename C::Base z_u2, num_x1, div, div3, num_gx1;
};
template <class C>
SwuStart<C> swu_start(const typename C::Base& u, const typename C::Base& z) noexcept {
  using F = typename C::Base;
  const F a = C::iso_a();
  const F b = F::from_mont(IsoConsts<C>::b);
  const F z_u2 = z * u.square();
  const F ta = z_u2.square() + z_u2;
  const F num_x1 = b * (ta + F::one());
  // When ta is zero, as for u = 0, -ta would give a zero denominator, so z replaces it. Then x1 =
  // b / (a * z).
  const F div = a * F::conditional_select(-ta, z, ta.is_zero());
  const F num2_x1 = num_x1.square();
  const F div2 = div.square();
  const F div3 = div2 * div;
  // This is x^3 + a*x + b at x = num_x1 / div, multiplied through by div^3 to avoid dividing.
  const F num_gx1 = (num2_x1 + a * div2) * num_x1 + b * div3;
  return {z_u2, num_x1, div, div3, num_gx1};
}
template <class C>
IsoPoint<C> swu_finish(const typename C::Base& u, const typename C::Base& theta, const SwuStart<C>& s,
                       Choice gx1_square, const typename C::Base& y1) noexcept {
  using F = typename C::Base;
  // The second candidate is x2 = z * u^2 * x1 over the same denominator. Its y is derived from y1,
  // so no second root is needed, and both candidates are computed before the selection.
  const F num_x2 = s.z_u2 * s.num_x1;
  const F y2 = ((theta * s.z_u2) * u) * y1;
  const F num_x = F::conditional_select(num_x2, s.num_x1, gx1_square);
  F y = F::conditional_select(y2, y1, gx1_square);
  // Gives y the parity of u: for odd u and even nonzero y, -y is odd because the field modulus is
  // odd.
  y = F::conditional_select(y, -y, u.is_odd() ^ y.is_odd());
  // With Z = div, X / Z^2 = num_x / div and Y / Z^3 = y, so this is the affine result in Jacobian
  // form.
  return {num_x * s.div, y * s.div3, s.div};
}

// Maps a single element with its own root computation; hash_to_curve instead calls the two halves
// directly to pair the roots.
template <class C>
IsoPoint<C> map_to_curve_simple_swu(const typename C::Base& u, const typename C::Base& theta,
                                    const typename C::Base& z) noexcept {
  const SwuStart<C> s = swu_start<C>(u, z);
  auto [gx1_square, y1] = table_sqrt_ratio(sqrt_tables_for<typename C::Base>(), s.num_gx1, s.div3);
  return swu_finish<C>(u, theta, s, gx1_square, y1);
}

template <class C>
JacobianPoint<C> iso_map(const IsoPoint<C>& p) noexcept {
  using F = typename C::Base;
  F k[13];
  for (int i = 0; i < 13; ++i) k[i] = F::from_mont(IsoConsts<C>::k[i]);
  // Powers of z clear the denominators of x = X / z^2 and y = Y / z^3. Both x polynomials end up
  // scaled by z^6 and both y polynomials by z^9, so the factors cancel in each ratio.
  const F z2 = p.z.square();
  const F z3 = z2 * p.z;
  const F z4 = z2.square();
  const F z6 = z3.square();
  const F num_x = ((k[0] * p.x + k[1] * z2) * p.x + k[2] * z4) * p.x + k[3] * z6;
  const F div_x = (z2 * p.x + k[4] * z4) * p.x + k[5] * z6;
  const F num_y = (((k[6] * p.x + k[7] * z2) * p.x + k[8] * z4) * p.x + k[9] * z6) * p.y;
  const F div_y = (((p.x + k[10] * z2) * p.x + k[11] * z4) * p.x + k[12] * z6) * z3;
  // Taking Z = div_x * div_y gives X / Z^2 = num_x / div_x and Y / Z^3 = num_y / div_y without
  // inverting. An input with z = 0 makes both divisors zero, so the output also has Z = 0.
  const F zo = div_x * div_y;
  const F xo = (num_x * div_y) * zo;
  const F yo = (num_y * div_x) * zo.square();
  return {xo, yo, zo};
}

namespace {
// Both forms of the hash: the secret one takes the scanned roots and the branch-free addition.
template <class C, bool kSecret>
JacobianPoint<C> hash_to_curve(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message) {
  using F = typename C::Base;
  auto [u0, u1] = hash_to_field<C>(C::kId, prefix, message);
  const F theta = F::from_mont(IsoConsts<C>::theta);
  const F z = F::from_mont(IsoConsts<C>::z);
  const SwuStart<C> s0 = swu_start<C>(u0, z), s1 = swu_start<C>(u1, z);
  const auto roots = [&] {
    if constexpr (kSecret) return table_sqrt_ratio_pair_ct(sqrt_tables_for<F>(), s0.num_gx1, s0.div3, s1.num_gx1, s1.div3);
    else return table_sqrt_ratio_pair(sqrt_tables_for<F>(), s0.num_gx1, s0.div3, s1.num_gx1, s1.div3);
  }();
  const IsoPoint<C> q0 = swu_finish<C>(u0, theta, s0, roots[0].first, roots[0].second);
  const IsoPoint<C> q1 = swu_finish<C>(u1, theta, s1, roots[1].first, roots[1].second);
  // Adding before the isogeny is valid because an isogeny respects addition, and it means iso_map
  // is evaluated once rather than twice.
  if constexpr (kSecret) return iso_map<C>(iso_point_add_ct<C>(q0, q1));
  else return iso_map<C>(iso_point_add<C>(q0, q1));
}
}  // namespace

template <class C>
JacobianPoint<C> CurveHasher<C>::operator()(std::span<const std::uint8_t> message) const {
  return hash_to_curve<C, false>(prefix_, message);
}

template <class C>
JacobianPoint<C> CurveHasher<C>::hash_secret(std::span<const std::uint8_t> message) const {
  return hash_to_curve<C, true>(prefix_, message);
}

// The template bodies live in this source file, so other translation units can link just the
// instantiations listed here. A further curve needs its own lines as well as an IsoConsts
// specialization.
template class CurveHasher<MoraviCurve>;
template class CurveHasher<SornaCurve>;
template std::pair<Fp, Fp> hash_to_field<MoraviCurve>(std::string_view, std::span<const std::uint8_t>,
                                                      std::span<const std::uint8_t>);
template std::pair<Fq, Fq> hash_to_field<SornaCurve>(std::string_view, std::span<const std::uint8_t>,
                                                     std::span<const std::uint8_t>);
template MoraviIsoPoint map_to_curve_simple_swu<MoraviCurve>(const Fp&, const Fp&, const Fp&) noexcept;
template SornaIsoPoint map_to_curve_simple_swu<SornaCurve>(const Fq&, const Fq&, const Fq&) noexcept;
template MoraviPoint iso_map<MoraviCurve>(const MoraviIsoPoint&) noexcept;
template SornaPoint iso_map<SornaCurve>(const SornaIsoPoint&) noexcept;

}  // namespace marso_curves
