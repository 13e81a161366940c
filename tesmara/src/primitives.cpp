#include "tesmara/primitives.hpp"

#include "corvantile/corvantile.hpp"
#include "fixed_base.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"

namespace tesmara {

CtOption<Fq> tesmara_nonzero_scalar_from_bytes(const Bytes32& b) noexcept {
  const CtOption<Fq> s = Fq::from_bytes(b);
  return {s.value, s.present & !s.value.is_zero()};
}

MoraviAffine tesmara_point_to_affine(const MoraviPoint& p) noexcept {
  // The inversion of zero yields zero, so the identity comes out as (0, 0) without a branch.
  const Fp zinv = p.z.invert().value;
  const Fp zinv2 = zinv.square();
  const Choice id = p.z.is_zero();
  return {Fp::conditional_select(p.x * zinv2, Fp::zero(), id),
          Fp::conditional_select(p.y * (zinv2 * zinv), Fp::zero(), id)};
}

namespace {
Bytes32 encode_affine_ct(const MoraviAffine& a) noexcept {
  Bytes32 out = a.x.to_bytes();
  out[31] |= static_cast<std::uint8_t>(a.y.is_odd().unwrap_u8() << 7);
  const std::uint8_t keep = static_cast<std::uint8_t>(~a.is_identity().mask());
  for (auto& byte : out) byte &= keep;
  return out;
}
}  // namespace

Bytes32 tesmara_point_to_bytes(const MoraviPoint& p) noexcept { return encode_affine_ct(tesmara_point_to_affine(p)); }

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

MoraviPoint tesmara_diversify_hash(std::span<const std::uint8_t, 11> d) {
  const auto h = marso_curves::moravi_hash_to_curve(kDiversifyHashDomain);
  // The fallback does not depend on d: hashed once, and selected without a branch.
  static const MoraviPoint fallback = h(std::span<const std::uint8_t>{});
  const MoraviPoint g = h(std::span<const std::uint8_t>(d.data(), d.size()));
  return MoraviPoint::conditional_select(g, fallback, g.is_identity());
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

CtOption<Fp> tesmara_commit_ivk(const Bytes32& ak_bytes, const Fp& nk, const Fq& rivk) {
  const CtOption<MoraviPoint> ak = marso_curves::moravi_point_from_bytes(ak_bytes);
  if (!ak.has_value_vartime()) platform::panic("ak of a full viewing key decodes to a point");
  // x(ak) (255 bits) || nk (255 bits), committed with rivk: the x-coordinate of hash + [rivk] R.
  corvantile::Message m;
  m.push_fp(extract_p(ak.value));
  m.push_fp(nk);
  const CommitIvkDomain& dom = commit_ivk_domain();
  const corvantile::FlaggedPoint h = corvantile::hash_to_point(dom.d.m, m);
  const Choice present = Choice::from_bit(h.present);
  const MoraviPoint hp = MoraviPoint::conditional_select(MoraviPoint{}, h.point, present);
  const Fp x = extract_p(hp + dom.r_mul.mul(rivk));
  return {Fp::conditional_select(Fp::zero(), x, present), present & !x.is_zero()};
}

platform::Blake2b blake2b256_with_personal(std::string_view personal16) {
  if (personal16.size() != platform::Blake2b::kPersonalLen) platform::panic("personalisation is 16 bytes");
  return platform::Blake2b::with_personal(32, personal16);
}

}  // namespace tesmara
