#include "tesmara/primitives.hpp"

#include "corvantile/corvantile.hpp"
#include "fixed_base.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace tesmara {

CtOption<Fq> tesmara_nonzero_scalar_from_bytes(const Bytes32& b) noexcept {
  const CtOption<Fq> s = Fq::from_bytes(b);
  return {s.value, s.present & !s.value.is_zero()};
}

namespace {
// p with 1/z given; the identity comes out as (0, 0) without a branch.
MoraviAffine affine_with(const MoraviPoint& p, const Fp& zinv) noexcept {
  const Fp zinv2 = zinv.square();
  const Choice id = p.z.is_zero();
  return {Fp::conditional_select(p.x * zinv2, Fp::zero(), id),
          Fp::conditional_select(p.y * (zinv2 * zinv), Fp::zero(), id)};
}
}  // namespace

MoraviAffine tesmara_point_to_affine(const MoraviPoint& p) noexcept { return affine_with(p, p.z.invert().value); }

Bytes32 tesmara_affine_to_bytes(const MoraviAffine& a) noexcept {
  Bytes32 out = a.x.to_bytes();
  out[31] |= static_cast<std::uint8_t>(a.y.is_odd().unwrap_u8() << 7);
  const std::uint8_t keep = static_cast<std::uint8_t>(~a.is_identity().mask());
  for (auto& byte : out) byte &= keep;
  return out;
}

Bytes32 tesmara_point_to_bytes(const MoraviPoint& p) noexcept { return tesmara_affine_to_bytes(tesmara_point_to_affine(p)); }

std::array<Bytes32, 2> tesmara_point_pair_to_bytes(const MoraviPoint& a, const MoraviPoint& b) noexcept {
  // An identity's z stands in as 1 so that the other point still inverts.
  const Fp za = Fp::conditional_select(a.z, Fp::one(), a.z.is_zero());
  const Fp zb = Fp::conditional_select(b.z, Fp::one(), b.z.is_zero());
  const Fp inv = (za * zb).invert().value;
  return {tesmara_affine_to_bytes(affine_with(a, inv * zb)), tesmara_affine_to_bytes(affine_with(b, inv * za))};
}

Bytes32 tesmara_point_to_bytes_vartime(const MoraviPoint& p) noexcept {
  return marso_curves::moravi_point_to_affine(p).to_bytes();
}

std::vector<Bytes32> tesmara_points_to_bytes_vartime(std::span<const MoraviPoint> points) {
  std::vector<MoraviAffine> affine(points.size());
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(points, affine);
  std::vector<Bytes32> out;
  out.reserve(points.size());
  for (const auto& a : affine) out.push_back(a.to_bytes());
  return out;
}

Fp extract_p(const MoraviPoint& p) noexcept { return tesmara_point_to_affine(p).x; }

Fq tesmara_base_as_scalar(const Fp& x) noexcept { return Fq::from_limbs(x.to_canonical()); }

namespace {
// The fallback, the empty message's hash, depends on nothing: hashed once per process, and selected without
// a branch on every call, so the cost never depends on d.
const MoraviPoint& diversify_hash_fallback() {
  static const MoraviPoint fallback =
      marso_curves::moravi_hash_to_curve(kDiversifyHashDomain)(std::span<const std::uint8_t>{});
  return fallback;
}
}  // namespace

MoraviPoint tesmara_diversify_hash(std::span<const std::uint8_t, 11> d) {
  const auto h = marso_curves::moravi_hash_to_curve(kDiversifyHashDomain);
  const MoraviPoint g = h.hash_secret(std::span<const std::uint8_t>(d.data(), d.size()));
  return MoraviPoint::conditional_select(g, diversify_hash_fallback(), g.is_identity());
}

MoraviPoint tesmara_diversify_hash_public(std::span<const std::uint8_t, 11> d) {
  const auto h = marso_curves::moravi_hash_to_curve(kDiversifyHashDomain);
  const MoraviPoint g = h(std::span<const std::uint8_t>(d.data(), d.size()));
  return MoraviPoint::conditional_select(g, diversify_hash_fallback(), g.is_identity());
}

namespace {
// The CommitIvk domain with a comb of its blinding base, built once.
struct CommitIvkDomain {
  corvantile::CommitDomain d;
  detail::FixedBase r_mul;
  explicit CommitIvkDomain(const corvantile::CommitDomain& cd) : d(cd), r_mul(cd.r) {}
};
const CommitIvkDomain& commit_ivk_domain() {
  static const CommitIvkDomain d(corvantile::new_commit_domain(kCommitIvkDomain));
  return d;
}
}  // namespace

namespace {
// x(ak) of an encoded point and whether it decodes, without the table-driven square root: the
// encoding is valid when x is canonical and x^3 + 5 is a square (Euler's criterion, a fixed public
// exponent), or when it is the identity's 32 zero bytes. The same acceptance as point decoding.
CtOption<Fp> ak_x_from_bytes(const Bytes32& ak_bytes) noexcept {
  Bytes32 b = ak_bytes;
  const Choice sign = Choice::from_bit(static_cast<std::uint8_t>(b[31] >> 7));
  b[31] &= 0x7f;
  const CtOption<Fp> xo = Fp::from_bytes(b);
  const Fp x = Fp::conditional_select(Fp::zero(), xo.value, xo.present);
  const Fp t = x.square() * x + marso_curves::MoraviCurve::b();
  static constexpr marso_curves::Limbs kHalf = [] {
    const marso_curves::Limbs& m = marso_curves::FpParams::modulus;
    return marso_curves::Limbs{(m[0] >> 1) | (m[1] << 63), (m[1] >> 1) | (m[2] << 63), (m[2] >> 1) | (m[3] << 63),
                               m[3] >> 1};
  }();
  const Choice square = t.is_zero() | t.pow_vartime(kHalf).ct_eq(Fp::one());
  return {x, xo.present & ((x.is_zero() & !sign) | square)};
}
}  // namespace

CtOption<Fp> tesmara_commit_ivk(const Bytes32& ak_bytes, const Fp& nk, const Fq& rivk) {
  const CtOption<Fp> ak_x = ak_x_from_bytes(ak_bytes);
  if (!ak_x.has_value_vartime()) platform::panic("ak of a full viewing key decodes to a point");
  return tesmara_commit_ivk(ak_x.value, nk, rivk);
}

CtOption<Fp> tesmara_commit_ivk(const Fp& ak_x, const Fp& nk, const Fq& rivk) noexcept {
  // x(ak) (255 bits) || nk (255 bits), committed with rivk: the x-coordinate of hash + [rivk] R.
  corvantile::Message m;
  m.push_fp(ak_x);
  m.push_fp(nk);
  const CommitIvkDomain& dom = commit_ivk_domain();
  const corvantile::FlaggedPoint h = corvantile::hash_to_point_ct(dom.d.m, m);
  platform::secure_wipe(&m, sizeof m);  // the words hold nk
  const Choice present = Choice::from_bit(h.present);
  const Fp x = extract_p(marso_curves::moravi_point_add_ct(h.point, dom.r_mul.mul(rivk)));
  return {Fp::conditional_select(Fp::zero(), x, present), present & !x.is_zero()};
}

platform::Blake2b blake2b256_with_personal(std::string_view personal16) {
  if (personal16.size() != platform::Blake2b::kPersonalLen) platform::panic("personalisation is 16 bytes");
  return platform::Blake2b::with_personal(32, personal16);
}

}  // namespace tesmara
