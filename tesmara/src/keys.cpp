/*
 * Derives the key hierarchy from a 32-byte spending key: authorizing key, validating key, full
 * viewing key, then the incoming and outgoing viewing keys of each scope. Most steps expand a
 * secret under a domain of their own and reduce the 64 bytes to a scalar or field element.
 * Decoding from bytes returns an empty optional for a bad key, and it also tests that the
 * commitments of both scopes exist. Later derivations rely on that test and panic if it does not
 * hold.
 */
#include "tesmara/keys.hpp"

#include <algorithm>

#include "corvantile/util.hpp"
#include "dravo_protocol/prf_expand.hpp"
#include "marso_curves/ctmul.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"

namespace tesmara {

namespace {

// A 64-byte expansion wiped when it leaves scope.
using Wide = platform::SecretBytes<64>;
using Secret32 = platform::SecretBytes<32>;
// Field values and tables that hold secrets are wiped in place; they are not byte strings.
template <class T>
void wipe(T& v) noexcept {
  // Clears only the object's own bytes. A container with heap storage needs its elements wiped
  // through data(), as the PreparedIncomingViewingKey destructor does for wnaf.
  platform::secure_wipe(&v, sizeof(v));
}

Fq ask_scalar(const Bytes32& sk) {
  const Wide e(dravo_protocol::prf_expand(sk, prf_domain::kAsk));
  return tesmara_to_scalar(e.expose());
}
Fp nk_of(const Bytes32& sk) {
  const Wide e(dravo_protocol::prf_expand(sk, prf_domain::kNk));
  return tesmara_to_base(e.expose());
}
Fq rivk_of(const Bytes32& sk) {
  const Wide e(dravo_protocol::prf_expand(sk, prf_domain::kRivk));
  return tesmara_to_scalar(e.expose());
}

// Every spend validating key encodes with y even (decoding refuses the sign bit, a spending key's is
// made even), so the sign bit of ak is always clear; the check is on the public key, not on rivk.
Fq internal_rivk(const SpendValidatingKey& ak, const Fp& nk, const Fq& rivk) {
  const Bytes32 ak_bytes = ak.to_bytes();
  if ((ak_bytes[31] & 0x80) != 0) platform::panic("assertion failed: b[31] & 0x80 == 0");
  const Secret32 k(rivk.to_bytes()), nk_bytes(nk.to_bytes());
  // The old rivk is the expansion key, with ak and nk as input, so the internal scope can be
  // derived from a full viewing key without the spending key.
  const Wide e(dravo_protocol::prf_expand_ext(k.expose(), prf_domain::kRivkInternal, {ak_bytes, nk_bytes.expose()}));
  return tesmara_to_scalar(e.expose());
}

// x(ak) without decoding the point again: the key is already valid, its bytes hold x.
Fp ak_x(const SpendValidatingKey& ak) noexcept {
  Bytes32 b = ak.to_bytes();
  b[31] &= 0x7f;
  return Fp::from_bytes(b).value;
}

// Both commitments of a key must exist: for the stored rivk and for the internal one.
bool both_commitments_exist(const SpendValidatingKey& ak, const Fp& nk, const Fq& rivk) {
  Fq internal = internal_rivk(ak, nk, rivk);
  const Fp x = ak_x(ak);
  // The & evaluates both commitments whatever the first one gives, and the internal scalar is
  // wiped before the function returns.
  const Choice ok = tesmara_commit_ivk(x, nk, rivk).present & tesmara_commit_ivk(x, nk, internal).present;
  wipe(internal);
  return ok.to_bool_vartime();
}

}  // namespace

// ---- Spending keys ----

std::optional<SpendingKey> SpendingKey::from_bytes(const Bytes32& b) {
  Fq ask = ask_scalar(b);
  const bool zero = ask.is_zero().to_bool_vartime();
  wipe(ask);
  // Must come before the full viewing key is built, because SpendAuthorizingKey::from_spending_key
  // panics on a zero scalar.
  if (zero) return std::nullopt;
  const SpendingKey sk(b);
  const FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  if (!both_commitments_exist(fvk.ak(), fvk.nk(), fvk.rivk())) return std::nullopt;
  return sk;
}

SpendAuthorizingKey SpendAuthorizingKey::from_spending_key(const SpendingKey& sk) {
  Fq ask = ask_scalar(sk.to_bytes());
  if (ask.is_zero().to_bool_vartime()) platform::panic("assertion failed: !bool::from(ask.is_zero())");
  const auto first = reddsa::redmoravi::SpendAuthSigningKey::from_scalar(ask);
  // ak must encode with y even: otherwise use -ask, whose key is -ak.
  const Choice odd = Choice::from_bit(static_cast<std::uint8_t>(first.verification_key().bytes().bytes[31] >> 7));
  Fq chosen = Fq::conditional_select(ask, -ask, odd);
  const auto key = odd.to_bool_vartime() ? reddsa::redmoravi::SpendAuthSigningKey::from_scalar(chosen) : first;
  wipe(ask);
  wipe(chosen);
  return SpendAuthorizingKey(key);
}

// ---- Validating keys ----
std::optional<SpendValidatingKey> SpendValidatingKey::from_bytes(const Bytes32& b) {
  // The sign bit is refused here because internal_rivk panics on a key that has it set.
  if (b == Bytes32{} || (b[31] & 0x80) != 0) return std::nullopt;
  auto vk = reddsa::redmoravi::SpendAuthVerificationKey::from_bytes(b);
  if (!vk.ok()) return std::nullopt;
  return SpendValidatingKey(vk.value());
}

// Performs no check, so the caller must supply a key whose y is even.
// FullViewingKey::from_spending_key gets one by going through SpendAuthorizingKey.
SpendValidatingKey SpendValidatingKey::from_verification_key(const reddsa::redmoravi::SpendAuthVerificationKey& vk) {
  return SpendValidatingKey(vk);
}

IncomingViewingKey::~IncomingViewingKey() { wipe(ivk_); }

// ---- Incoming viewing keys ----
Fq tesmara_ivk_scalar(const Fp& x) {
  if (x.is_zero().to_bool_vartime()) platform::panic("assertion failed: !bool::from(ivk.is_zero())");
  return tesmara_base_as_scalar(x);
}

// The first 32 bytes are dk and the last 32 are the ivk, read as a base field element. A
// non-canonical or zero value is refused before it is turned into a scalar.
std::optional<IncomingViewingKey> IncomingViewingKey::from_bytes(std::span<const std::uint8_t, 64> b) {
  const Secret32 dk(b.first<32>()), ivk_bytes(b.last<32>());
  const CtOption<Fp> x = Fp::from_bytes(ivk_bytes.expose());
  const bool ok = (x.present & !x.value.is_zero()).to_bool_vartime();
  std::optional<IncomingViewingKey> out;
  if (ok) out.emplace(DiversifierKey(dk.expose()), tesmara_base_as_scalar(x.value));
  return out;
}

std::array<std::uint8_t, 64> IncomingViewingKey::to_bytes() const {
  std::array<std::uint8_t, 64> out;
  std::copy(dk_.to_bytes().begin(), dk_.to_bytes().end(), out.begin());
  const Bytes32 i = ivk_.to_bytes();
  std::copy(i.begin(), i.end(), out.begin() + 32);
  return out;
}

TesmaraAddress IncomingViewingKey::address(const Diversifier& d) const {
  const MoraviPoint g_d = tesmara_diversify_hash(d.bytes);
  return TesmaraAddress(d, marso_curves::moravi_point_mul(g_d, ivk_));
}

TesmaraAddress IncomingViewingKey::address_at(const DiversifierIndex& j) const {
  // The address being derived shows d and g_d.
  const Diversifier d = dk_.diversifier(j);
  const MoraviPoint g_d = tesmara_diversify_hash_public(d.bytes);
  return TesmaraAddress(d, marso_curves::moravi_point_mul(g_d, ivk_));
}

// Stores three recodings of the same scalar so that repeated multiplications need not redo them.
// Each one reveals ivk, so the destructor wipes them along with it.
PreparedIncomingViewingKey::PreparedIncomingViewingKey(const IncomingViewingKey& k) : ivk(k.ivk()) {
  const Secret32 b(ivk.to_bytes());
  corvantile::wnaf_recode(wnaf, b.expose());
  glv = marso_curves::moravi_glv_wnaf(ivk);
  recoded = marso_curves::moravi_recode_scalar(ivk);
}

PreparedIncomingViewingKey::~PreparedIncomingViewingKey() {
  if (!wnaf.empty()) platform::secure_wipe(wnaf.data(), wnaf.size() * sizeof(wnaf[0]));
  wipe(ivk);
  wipe(glv);
  wipe(recoded);
}

// ---- Full viewing keys ----
FullViewingKey::~FullViewingKey() {
  wipe(nk_);
  wipe(rivk_);
}

// The validating key is taken from the authorizing key, not straight from the expanded scalar, so
// that it carries the sign correction made there.
FullViewingKey FullViewingKey::from_spending_key(const SpendingKey& sk) {
  const SpendAuthorizingKey ask = SpendAuthorizingKey::from_spending_key(sk);
  const SpendValidatingKey ak = SpendValidatingKey::from_verification_key(ask.signing_key().verification_key());
  return FullViewingKey(ak, nk_of(sk.to_bytes()), rivk_of(sk.to_bytes()));
}

std::optional<FullViewingKey> FullViewingKey::from_bytes(std::span<const std::uint8_t, 96> b) {
  Bytes32 ak_bytes;
  std::copy(b.begin(), b.begin() + 32, ak_bytes.begin());
  const Secret32 nk_bytes(b.subspan<32, 32>()), rivk_bytes(b.subspan<64, 32>());
  const auto ak = SpendValidatingKey::from_bytes(ak_bytes);
  const CtOption<Fp> nk = Fp::from_bytes(nk_bytes.expose());
  const CtOption<Fq> rivk = Fq::from_bytes(rivk_bytes.expose());
  // Must precede the commitment test, which uses the decoded values.
  if (!ak || !(nk.present & rivk.present).to_bool_vartime()) return std::nullopt;
  if (!both_commitments_exist(*ak, nk.value, rivk.value)) return std::nullopt;
  return FullViewingKey(*ak, nk.value, rivk.value);
}

std::array<std::uint8_t, 96> FullViewingKey::to_bytes() const {
  std::array<std::uint8_t, 96> out;
  const Bytes32& a = ak_.to_bytes();
  const Bytes32 n = nk_.to_bytes(), r = rivk_.to_bytes();
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(n.begin(), n.end(), out.begin() + 32);
  std::copy(r.begin(), r.end(), out.begin() + 64);
  return out;
}

Bytes32 FullViewingKey::fingerprint() const {
  // The encoding contains nk and rivk, so it is held in a buffer that wipes itself.
  const platform::SecretBytes<96> enc(to_bytes());
  platform::Blake2b h = blake2b256_with_personal("DravoTesmaraFVFP");
  h.update(enc.expose());
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

Fq FullViewingKey::scope_rivk(TesmaraKeyScope scope) const {
  if (scope == TesmaraKeyScope::External) return rivk_;
  return internal_rivk(ak_, nk_, rivk_);
}

IncomingViewingKey FullViewingKey::ivk_with(const Fq& rivk) const {
  const Secret32 k(rivk.to_bytes()), nk_bytes(nk_.to_bytes());
  // One expansion yields two keys: its first 32 bytes are dk here, and its last 32 are the
  // outgoing key in ovk. Both functions must keep the same domain and inputs.
  const Wide r(dravo_protocol::prf_expand_ext(k.expose(), prf_domain::kDkOvk, {ak_.to_bytes(), nk_bytes.expose()}));
  const Secret32 dk(r.span().first<32>());
  const CtOption<Fp> c = tesmara_commit_ivk(ak_x(ak_), nk_, rivk);
  // Cannot fail for a key that passed both_commitments_exist, which covers the stored rivk and the
  // internal one.
  if (!c.has_value_vartime()) platform::panic("the incoming viewing key of a validated key exists");
  // The presence checked above includes a nonzero value: the scalar needs no second, secret branch.
  return IncomingViewingKey(DiversifierKey(dk.expose()), tesmara_base_as_scalar(c.value));
}

IncomingViewingKey FullViewingKey::ivk() const { return ivk_with(rivk_); }

IncomingViewingKey FullViewingKey::scoped_ivk(TesmaraKeyScope scope) const {
  Fq r = scope_rivk(scope);
  IncomingViewingKey out = ivk_with(r);
  wipe(r);
  return out;
}

// Repeats the expansion of ivk_with for the chosen scope, without computing the commitment.
OutgoingViewingKey FullViewingKey::ovk(TesmaraKeyScope scope) const {
  Fq rivk = scope_rivk(scope);
  const Secret32 k(rivk.to_bytes()), nk_bytes(nk_.to_bytes());
  const Wide r(dravo_protocol::prf_expand_ext(k.expose(), prf_domain::kDkOvk, {ak_.to_bytes(), nk_bytes.expose()}));
  wipe(rivk);
  const Secret32 ovk(r.span().last<32>());
  return OutgoingViewingKey(ovk.expose());
}

// An index is hardened when bit 31 is set. One plain index rejects the entire path: 0x80000020
// followed by 5 fails at the 5. An empty path gives an empty vector.
platform::Result<std::vector<std::uint32_t>, DerivationPathError> tesmara_hardened_path_collect(
    std::span<const std::uint32_t> indices) {
  std::vector<std::uint32_t> out;
  out.reserve(indices.size());
  for (std::uint32_t i : indices) {
    if ((i & 0x80000000u) == 0) return platform::err(DerivationPathError::InvalidDerivation);
    out.push_back(i);
  }
  return out;
}

}  // namespace tesmara
