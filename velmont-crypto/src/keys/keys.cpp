/*
 * Builds, encodes and decodes the key hierarchy: a seed or 96 bytes become ask, nsk and ovk, and
 * ak, nk and the viewing keys follow from those. The spending, proof and full viewing routes meet
 * in velmont_viewing_key_from_parts, which derives ivk and refuses zero; callers pass that refusal
 * on as an empty result, an error or a panic. Multiplications for nk share one fixed-base table.
 * Byte encodings are fixed concatenations of 32-byte fields, and readers and writers must agree on
 * their order.
 */
#include "velmont_crypto/keys.hpp"

#include <cstring>

#include "groth16/params.hpp"
#include "platform/panic.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"
#include "velmont_crypto/generators.hpp"

namespace velmont_crypto {

namespace {
ReadError eof() { return ReadError{ReadError::Kind::UnexpectedEof, "failed to fill whole buffer"}; }
ReadError invalid(const char* m) { return ReadError{ReadError::Kind::InvalidData, m}; }
ReadError invalid_input(const char* m) { return ReadError{ReadError::Kind::InvalidInput, m}; }

}  // namespace

const PreparedFixedBase& velmont_proof_key_table() {
  // Built on the first call and then kept, since each nk derivation multiplies this same base.
  static const PreparedFixedBase t = velmont_prepare_fixed_base(GEN_PROOF_KEY().p);
  return t;
}

ExtendedPoint velmont_proof_key_mul(const TernakScalar& s) {
  return velmont_mul_fixed(velmont_prepare_scalar(s), velmont_proof_key_table());
}

std::string VelmontKeyError::debug_string() const {
  switch (kind) {
    case Kind::LengthInvalid:
      return "LengthInvalid { expected: " + std::to_string(expected) + ", actual: " + std::to_string(actual) + " }";
    case Kind::InvalidAsk: return "InvalidAsk";
    case Kind::InvalidNsk: return "InvalidNsk";
    case Kind::ZeroIvk: return "ZeroIvk";
    case Kind::UnsupportedChildIndex: return "UnsupportedChildIndex";
  }
  return "";
}

DiversifierKey::~DiversifierKey() { platform::secure_wipe(bytes.data(), bytes.size()); }
FullViewingKey::~FullViewingKey() { platform::secure_wipe(ovk.data(), ovk.size()); }
ExpandedSpendingKey::~ExpandedSpendingKey() {
  platform::secure_wipe(&nsk_, sizeof nsk_);
  platform::secure_wipe(ovk_.data(), ovk_.size());
}
ProofGenerationKey::~ProofGenerationKey() { platform::secure_wipe(&nsk, sizeof nsk); }

bool operator==(const FullViewingKey& a, const FullViewingKey& b) {
  // ovk is secret, so it is compared in constant time. A difference in ak or nk ends the
  // comparison before ovk is looked at.
  return a.vk.ak() == b.vk.ak() && a.vk.nk_bytes() == b.vk.nk_bytes() && platform::ct_equal(a.ovk.data(), b.ovk.data(), 32);
}

// --- spend authorisation ---------------------------------------------------------------------------------

RedTernakSigningKey velmont_randomize_spend_auth_key(const SpendAuthorizingKey& ask, const TernakScalar& alpha) {
  // The signing and validating halves stay a matching pair only if both are randomized with the
  // same alpha.
  return reddsa::reddsa_randomize_signing_key(ask.signing_key(), alpha);
}

RedTernakVerificationKey velmont_randomize_spend_validating_key(const SpendValidatingKey& ak, const TernakScalar& alpha) {
  return reddsa::reddsa_randomize_verification_key(ak, alpha);
}

std::array<std::uint8_t, 32> velmont_ask_to_bytes(const SpendAuthorizingKey& ask) {
  // The canonical limbs are ask itself: they are wiped once written out, however this returns.
  std::array<std::uint64_t, 4> limbs = ternak::ternak_scalar_to_canonical(ask.signing_key().scalar());
  const platform::WipeOnExit wipe_limbs(limbs);
  std::array<std::uint8_t, 32> out{};
  // Limb i fills bytes 8i to 8i + 7, least significant first: with i = 1 and j = 2, bits 16 to 23
  // of limbs[1] go to out[10].
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(limbs[i] >> (8 * j));
  return out;
}

TernakScalar velmont_ask_to_scalar(const SpendAuthorizingKey& ask) {
  const platform::SecretBytes<32> b(velmont_ask_to_bytes(ask));
  auto s = ternak::ternak_scalar_from_bytes(b.expose());
  BRELM_ASSERT(s.has_value(), "a scalar's own encoding is canonical");
  TernakScalar out = s.value;
  // The decoded result still holds a second copy of the secret after out has been filled.
  platform::secure_wipe(&s.value, sizeof s.value);
  return out;
}

std::optional<VelmontIncomingViewingKey> velmont_ivk_from_bytes(std::span<const std::uint8_t, 64> b) {
  // dk occupies bytes 0 to 31 and ivk bytes 32 to 63. ivk is decoded first, so a refused one
  // returns before dk is copied.
  auto ivk = velmont_ivk_from_bytes32(b.subspan<32, 32>());
  if (!ivk) return std::nullopt;
  VelmontIncomingViewingKey out;
  std::memcpy(out.dk.bytes.data(), b.data(), 32);
  out.ivk = *ivk;
  return out;
}

std::array<std::uint8_t, 64> velmont_ivk_to_bytes64(const VelmontIncomingViewingKey& k) {
  std::array<std::uint8_t, 64> out;
  std::memcpy(out.data(), k.dk.bytes.data(), 32);
  auto i = velmont_ivk_to_bytes(k.ivk);
  std::memcpy(out.data() + 32, i.data(), 32);
  return out;
}

// --- spending-key side -----------------------------------------------------------------------------------

std::optional<SpendAuthorizingKey> velmont_ask_from_scalar(const TernakScalar& s) {
  // The validating key of a zero ask would be the identity, which velmont_ak_from_bytes refuses as
  // well.
  if (ternak::ternak_scalar_ct_eq(s, TernakScalar::zero()).to_bool_vartime()) return std::nullopt;
  return SpendAuthorizingKey(RedTernakSigningKey::from_scalar(s));
}

std::optional<SpendAuthorizingKey> velmont_ask_from_bytes(std::span<const std::uint8_t> b) {
  // The length must be tested first, because first<32>() on a shorter span is undefined behaviour.
  if (b.size() != 32) return std::nullopt;
  auto s = ternak::ternak_scalar_from_bytes(b.first<32>());
  std::optional<SpendAuthorizingKey> out;
  if (s.has_value()) out = velmont_ask_from_scalar(s.value);
  // The wipe comes after the key is built and runs for accepted and refused scalars alike.
  platform::secure_wipe(&s.value, sizeof s.value);
  return out;
}

std::optional<SpendValidatingKey> velmont_ak_from_bytes(std::span<const std::uint8_t> b) {
  if (b.size() != 32) return std::nullopt;
  auto p = ternak::ternak_subgroup_point_from_bytes(b.first<32>());
  // The identity is a member of the subgroup, so subgroup decoding alone does not rule it out as a
  // key.
  if (!p.has_value() || ternak::ternak_point_is_identity(p.value.p).to_bool_vartime()) return std::nullopt;
  // Decoding accepts canonical encodings only, so the key's bytes are the ones given.
  return SpendValidatingKey::from_point(p.value.p);
}

std::optional<ExpandedSpendingKey> velmont_expanded_key_from_parts(const SpendAuthorizingKey& ask,
                                                                   const TernakScalar& nsk,
                                                                   const std::array<std::uint8_t, 32>& ovk) {
  // A multiple of a prime-order generator stays in its subgroup, so nk can be wrapped without a
  // membership test.
  SubgroupPoint nk = SubgroupPoint::unchecked(velmont_proof_key_mul(nsk));
  auto vk = velmont_viewing_key_from_parts(ask.validating_key(), nk);
  if (!vk) return std::nullopt;
  // ovk is handed over twice, once for the spending key and once for its full viewing key, and
  // each destructor wipes its own copy.
  return ExpandedSpendingKey(ask, nsk, ovk, FullViewingKey(*vk, ovk));
}

std::optional<ExpandedSpendingKey> velmont_expand_spending_key(std::span<const std::uint8_t> sk) {
  using Wide = platform::SecretBytes<64>;
  // The same sk goes through three prf_expand calls told apart by their domain. ask and nsk turn
  // all 64 output bytes into a scalar, while ovk keeps the first 32 bytes as they are.
  TernakScalar ask_s = to_scalar(Wide(prf_expand(sk, prf_domain::kAsk)).expose());
  TernakScalar nsk = to_scalar(Wide(prf_expand(sk, prf_domain::kNsk)).expose());
  const platform::SecretBytes<32> ovk(Wide(prf_expand(sk, prf_domain::kOvk)).span().first<32>());
  std::optional<ExpandedSpendingKey> out;
  // A zero ask and a zero ivk both leave out empty instead of returning here, so the wipes below
  // still run.
  if (auto ask = velmont_ask_from_scalar(ask_s)) out = velmont_expanded_key_from_parts(*ask, nsk, ovk.expose());
  // Scalars are not byte strings: wiped in place.
  platform::secure_wipe(&ask_s, sizeof ask_s);
  platform::secure_wipe(&nsk, sizeof nsk);
  return out;
}

platform::Result<ExpandedSpendingKey, VelmontKeyError> velmont_expanded_key_from_bytes(std::span<const std::uint8_t> b) {
  using K = VelmontKeyError::Kind;
  // ask starts at byte 0, nsk at 32 and ovk at 64. They are checked in that order, so input with
  // both scalars bad reports InvalidAsk.
  if (b.size() != 96) return platform::err(VelmontKeyError::length_invalid(96, b.size()));
  auto ask = velmont_ask_from_bytes(b.first(32));
  if (!ask) return platform::err(VelmontKeyError{K::InvalidAsk});
  auto nsk = ternak::ternak_scalar_from_bytes(b.subspan<32, 32>());
  if (!nsk.has_value()) return platform::err(VelmontKeyError{K::InvalidNsk});
  const platform::SecretBytes<32> ovk(b.subspan<64, 32>());
  auto k = velmont_expanded_key_from_parts(*ask, nsk.value, ovk.expose());
  platform::secure_wipe(&nsk.value, sizeof nsk.value);
  // ask and nsk have been accepted by now, so a zero ivk is the one refusal left.
  if (!k) return platform::err(VelmontKeyError{K::ZeroIvk});
  return std::move(*k);
}

std::array<std::uint8_t, 96> velmont_expanded_key_to_bytes(const ExpandedSpendingKey& k) {
  std::array<std::uint8_t, 96> out;
  // Both scalars pass through self-wiping buffers, but the returned array is a plain one and its
  // wiping falls to the caller.
  const platform::SecretBytes<32> a(velmont_ask_to_bytes(k.ask())), n(ternak::ternak_scalar_to_bytes(k.nsk()));
  std::memcpy(out.data(), a.data(), 32);
  std::memcpy(out.data() + 32, n.data(), 32);
  std::memcpy(out.data() + 64, k.ovk().data(), 32);
  return out;
}

platform::Result<ExpandedSpendingKey, ReadError> velmont_expanded_key_read(ByteReader& r) {
  platform::SecretBytes<96> buf;  // wiped on every path, a short read's part included
  if (!r.read(buf.data(), buf.size())) return platform::err(eof());
  auto k = velmont_expanded_key_from_bytes(buf.span());
  if (k.ok()) return std::move(k).value();
  switch (k.error().kind) {
    case VelmontKeyError::Kind::InvalidAsk: return platform::err(invalid("ask not in field"));
    case VelmontKeyError::Kind::InvalidNsk: return platform::err(invalid("nsk not in field"));
    // The buffer is exactly 96 bytes, so LengthInvalid cannot occur and this case stands for
    // ZeroIvk.
    default: return platform::err(invalid("ivk is zero"));
  }
}

std::optional<ProofGenerationKey> velmont_proof_key_from_parts(const SpendValidatingKey& ak, const TernakScalar& nsk) {
  SubgroupPoint nk = SubgroupPoint::unchecked(velmont_proof_key_mul(nsk));
  // The viewing key is built only to learn whether ivk is zero, and is then dropped.
  if (!velmont_viewing_key_from_parts(ak, nk)) return std::nullopt;
  return ProofGenerationKey(ak, nsk);
}

ViewingKey velmont_proof_key_viewing_key(const ProofGenerationKey& pgk) {
  SubgroupPoint nk =
      SubgroupPoint::unchecked(velmont_proof_key_mul(pgk.nsk));
  auto vk = velmont_viewing_key_from_parts(pgk.ak, nk);
  // A key from velmont_proof_key_from_parts has already passed this test with the same ak and nk,
  // so a failure is a broken invariant and not bad input.
  if (!vk) platform::panic("ViewingKey constructors reject a zero ivk");
  return *vk;
}

ProofGenerationKey velmont_expanded_proof_key(const ExpandedSpendingKey& k) {
  // The ivk test is not repeated, since velmont_expanded_key_from_parts made it for this ak and
  // nsk.
  return ProofGenerationKey(k.ask().validating_key(), k.nsk());
}

// --- viewing side ----------------------------------------------------------------------------------------

std::optional<ViewingKey> velmont_viewing_key_from_parts(const SpendValidatingKey& ak, const SubgroupPoint& nk) {
  auto nkb = ternak::ternak_point_to_bytes(nk.p);
  // ivk is a hash of the two encodings, so a zero shows only after the derivation. The encoded nk
  // is stored in the key as well, which lets velmont_fvk_to_bytes copy it without encoding the
  // point again.
  TernakScalar ivk = velmont_crh_ivk(ak.bytes().bytes, nkb);
  if (ternak::ternak_scalar_ct_eq(ivk, TernakScalar::zero()).to_bool_vartime()) return std::nullopt;
  return ViewingKey(ak, nk, nkb, IncomingViewingKey{ivk});
}

platform::Result<FullViewingKey, ReadError> velmont_fvk_read(ByteReader& r) {
  std::array<std::uint8_t, 32> akb, nkb;
  platform::SecretBytes<32> ovk;  // wiped on every path, a short read's part included
  // Both points are read before either is judged, so truncated input is reported ahead of a bad
  // point. ovk is read last: 64 bytes with an invalid ak give InvalidInput, while 64 bytes with
  // valid points and a nonzero ivk give UnexpectedEof.
  if (!r.read(akb.data(), 32) || !r.read(nkb.data(), 32)) return platform::err(eof());
  auto ak = velmont_ak_from_bytes(akb);
  auto nk = ternak::ternak_subgroup_point_from_bytes(nkb);
  if (!ak) return platform::err(invalid_input("ak not of prime order"));
  if (!nk.has_value()) return platform::err(invalid_input("nk not in prime-order subgroup"));
  auto vk = velmont_viewing_key_from_parts(*ak, nk.value);
  if (!vk) return platform::err(invalid_input("ivk is zero"));
  if (!r.read(ovk.data(), 32)) return platform::err(eof());
  return FullViewingKey(*vk, ovk.expose());
}

platform::Result<FullViewingKey, ReadError> velmont_fvk_from_bytes(std::span<const std::uint8_t> b) {
  ByteReader r(b);
  return velmont_fvk_read(r);
}

std::array<std::uint8_t, 96> velmont_fvk_to_bytes(const FullViewingKey& fvk) {
  std::array<std::uint8_t, 96> out;
  // The order ak, nk, ovk is the one velmont_fvk_read consumes.
  std::memcpy(out.data(), fvk.vk.ak().bytes().bytes.data(), 32);
  std::memcpy(out.data() + 32, fvk.vk.nk_bytes().data(), 32);
  std::memcpy(out.data() + 64, fvk.ovk.data(), 32);
  return out;
}

}  // namespace velmont_crypto
