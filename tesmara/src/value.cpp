/*
 * Commits to signed value sums as [v] V + [rcv] R and turns trapdoors and commitments into the
 * keys of the binding signature. Both generators and their multiplication tables are built on
 * first use and shared by later calls. Value sums are held in 128 bits, but their magnitude must
 * fit 64 bits, and the conversions here panic when it does not.
 */
#include "tesmara/value.hpp"

#include "corvantile/util.hpp"
#include "fixed_base.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/hashtocurve.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace tesmara {

// For example, -5 gives (5, Negative), while zero counts as Positive. This branches on the sign,
// unlike value_commitment_derive.
std::pair<std::uint64_t, Sign> ValueSum::magnitude_sign() const {
  const bool negative = v_ < 0;
  const i128 m = negative ? -v_ : v_;
  if (m > static_cast<i128>(UINT64_MAX)) platform::panic("ValueSum magnitude is in range for u64 by construction");
  return {static_cast<std::uint64_t>(m), negative ? Sign::Negative : Sign::Positive};
}

// The sign becomes the field element 1 or -1, so the product of the pair is the value: -5 gives
// (5, -1). An absent sum stays absent.
std::optional<std::pair<Fp, Fp>> value_sum_circuit_form(const std::optional<ValueSum>& v) {
  if (!v) return std::nullopt;
  const auto [magnitude, sign] = v->magnitude_sign();
  return std::pair{Fp::from_u64(magnitude), sign == Sign::Negative ? -Fp::one() : Fp::one()};
}

ValueCommitTrapdoor::~ValueCommitTrapdoor() { platform::secure_wipe(&s_, sizeof(s_)); }

// The trapdoor is filled in even when the bytes are rejected, so callers must test the presence
// flag before using it.
CtOption<ValueCommitTrapdoor> ValueCommitTrapdoor::from_bytes(const Bytes32& b) noexcept {
  const CtOption<Fq> s = Fq::from_bytes(b);
  return {ValueCommitTrapdoor(s.value), s.present};
}

namespace {
struct Generators {
  MoraviPoint v, r;
  detail::FixedBase v_mul, r_mul;
  Generators(const MoraviPoint& v_, const MoraviPoint& r_) : v(v_), r(r_), v_mul(v_), r_mul(r_) {}
};
// Built once: the two hashes and their comb tables.
const Generators& generators() {
  static const Generators g = [] {
    const auto h = marso_curves::moravi_hash_to_curve(kValueCommitDomain);
    const MoraviPoint v = h("v");
    const MoraviPoint r = h("r");
    return Generators(v, r);
  }();
  return g;
}
}  // namespace

const MoraviPoint& value_commit_v() { return generators().v; }
const MoraviPoint& value_commit_r() { return generators().r; }

ValueCommitment value_commitment_derive(ValueSum value, const ValueCommitTrapdoor& rcv) {
  const i128 v = value.inner();
  // Branch-free |v| and sign: the value is as secret as the trapdoor. [-|v|] V = -[|v|] V.
  const std::uint64_t neg = static_cast<std::uint64_t>(static_cast<unsigned __int128>(v) >> 127);
  // Two's complement negation under a mask: for v = -5, neg is 1, the xor with all ones gives 4,
  // and adding 1 gives 5. For v >= 0 the mask and the addend are both zero and v passes unchanged.
  i128 mag = (v ^ -static_cast<i128>(neg)) + static_cast<i128>(neg);
  // Must come before the cast below, which would silently drop the high bits and commit to a
  // different value.
  if ((mag >> 64) != 0) platform::panic("value must be in valid range");
  const Generators& g = generators();
  MoraviPoint vv = g.v_mul.mul_u64(static_cast<std::uint64_t>(mag));
  // The negated point is computed for either sign, and the selection hides which one is kept.
  vv = MoraviPoint::conditional_select(vv, -vv, Choice::from_bit(static_cast<std::uint8_t>(neg)));
  const MoraviPoint cv = vv + g.r_mul.mul(rcv.inner());
  platform::secure_wipe(&mag, sizeof(mag));
  return ValueCommitment(cv);
}

CtOption<ValueCommitment> ValueCommitment::from_bytes(const Bytes32& b) noexcept {
  const CtOption<MoraviPoint> p = marso_curves::moravi_point_from_bytes(b);
  return {ValueCommitment(p.value), p.present};
}

std::pair<Fp, Fp> ValueCommitment::coordinates() const noexcept {
  const MoraviAffine a = marso_curves::moravi_point_to_affine(p_);
  return {a.x, a.y};
}

reddsa::redmoravi::BindingSigningKey into_bsk(const ValueCommitTrapdoor& rcv) {
  Bytes32 b = rcv.to_bytes();
  auto key = reddsa::redmoravi::BindingSigningKey::from_bytes(b);
  // The copy holds the secret trapdoor, so it is wiped before the check that may panic.
  platform::secure_wipe(b.data(), b.size());
  if (!key.ok()) platform::panic("a trapdoor's canonical encoding is a valid signing key");
  return std::move(key).value();
}

// The commitment's point itself serves as the key, so its encoding is reparsed under the signature
// scheme's type.
reddsa::redmoravi::BindingVerificationKey into_bvk(const ValueCommitment& cv) {
  auto key = reddsa::redmoravi::BindingVerificationKey::from_bytes(cv.to_bytes());
  if (!key.ok()) platform::panic("a commitment's encoding is a valid verification key");
  return std::move(key).value();
}

bool operator==(const ValueCommitment& a, const ValueCommitment& b) noexcept {
  return corvantile::moravi_point_ct_eq(a.p_, b.p_).to_bool_vartime();
}

}  // namespace tesmara
