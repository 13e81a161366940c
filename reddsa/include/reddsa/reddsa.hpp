#pragma once
// RedDSA keys and signatures, one generic scheme over a curve (TernakCurve, MoraviCurve) and a key
// kind (spend authorisation, binding). Instances: RedTernak over Ternak, RedMoravi over Moravi.
//
// Signing: T = 80 bytes from the random source, r = H*(T || vk || M), R = [r] B,
// S = r + H*(R || vk || M) * sk. H* is BLAKE2b-512 under the curve's personalisation, reduced
// modulo the scalar order. Verification accepts when [h]([S] B - [c] vk - R) is the identity.
#include <span>
#include <string>

#include "platform/result.hpp"
#include "reddsa/curve.hpp"
#include "reddsa/error.hpp"
#include "reddsa/random.hpp"
#include "reddsa/signature.hpp"

namespace reddsa {

template <class C, KeyKind K>
class VerificationKey {
 public:
  using Curve = C;
  using Scalar = typename C::Scalar;
  using Point = typename C::Point;
  static constexpr KeyKind kKind = K;

  // Fails with MalformedVerificationKey when the bytes are not a point encoding; keeps the bytes.
  [[nodiscard]] static platform::Result<VerificationKey, RedDsaError> from_bytes(const Bytes32& b);
  // The key of a point; its bytes are the point's encoding.
  static VerificationKey from_point(const Point& p);

  const Point& point() const { return point_; }
  const VerificationKeyBytes& bytes() const { return bytes_; }

  // P + [alpha] B (spend authorisation only).
  VerificationKey randomize(const Scalar& alpha) const
    requires(K == KeyKind::SpendAuth);

  // Ok, or InvalidSignature (s not canonical, R not a point, or the equation fails).
  [[nodiscard]] platform::Status<RedDsaError> verify(std::span<const std::uint8_t> msg, const Signature& sig) const;

  // VerificationKey(VerificationKeyBytes { bytes: "<hex>" })
  std::string debug_string() const;
  friend bool operator==(const VerificationKey& a, const VerificationKey& b) { return a.bytes_ == b.bytes_; }

 private:
  VerificationKey(const Point& p, const VerificationKeyBytes& b) : point_(p), bytes_(b) {}
  Point point_{};
  VerificationKeyBytes bytes_{};
};

// A secret scalar with its verification key; the scalar is wiped when the key is released.
template <class C, KeyKind K>
class SigningKey {
 public:
  using Curve = C;
  using Scalar = typename C::Scalar;
  using VerKey = VerificationKey<C, K>;
  static constexpr KeyKind kKind = K;

  // Fails with MalformedSigningKey unless the bytes are a canonical scalar.
  [[nodiscard]] static platform::Result<SigningKey, RedDsaError> from_bytes(const Bytes32& b);
  static SigningKey from_scalar(const Scalar& sk);

  SigningKey(const SigningKey& o) : sk_(o.sk_), vk_(o.vk_) {}
  SigningKey& operator=(const SigningKey& o) {
    sk_ = o.sk_;
    vk_ = o.vk_;
    return *this;
  }
  ~SigningKey();

  const Scalar& scalar() const { return sk_; }
  const VerKey& verification_key() const { return vk_; }
  // The canonical little-endian scalar (secret: the caller wipes it).
  Bytes32 to_bytes() const { return C::scalar_to_bytes(sk_); }

  // sk + alpha with the verification key [sk + alpha] B (spend authorisation only).
  SigningKey randomize(const Scalar& alpha) const
    requires(K == KeyKind::SpendAuth);

  Signature sign(std::span<const std::uint8_t> msg, RandomSource& rng) const;
  Signature sign(std::span<const std::uint8_t> msg) const { return sign(msg, os_random()); }

  // Never shows the scalar.
  std::string debug_string() const { return "SigningKey { vk: " + vk_.debug_string() + " }"; }

 private:
  SigningKey(const Scalar& sk, const VerKey& vk) : sk_(sk), vk_(vk) {}
  Scalar sk_{};
  VerKey vk_;
};

// H*(a || b || c) under the curve's personalisation, reduced modulo the order.
template <class C>
typename C::Scalar hash_to_scalar(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                  std::span<const std::uint8_t> c);

// Verification straight from the wire forms: MalformedVerificationKey or InvalidSignature.
template <class C, KeyKind K>
[[nodiscard]] platform::Status<RedDsaError> verify_bytes(const VerificationKeyBytes& vk,
                                                         std::span<const std::uint8_t> msg, const Signature& sig) {
  auto key = VerificationKey<C, K>::from_bytes(vk.bytes);
  if (!key.ok()) return platform::err(key.error());
  return key.value().verify(msg, sig);
}

#define REDDSA_EXTERN_INSTANCES(C)                                \
  extern template class VerificationKey<C, KeyKind::SpendAuth>;   \
  extern template class VerificationKey<C, KeyKind::Binding>;     \
  extern template class SigningKey<C, KeyKind::SpendAuth>;        \
  extern template class SigningKey<C, KeyKind::Binding>;          \
  extern template C::Scalar hash_to_scalar<C>(std::span<const std::uint8_t>, std::span<const std::uint8_t>, \
                                              std::span<const std::uint8_t>);
REDDSA_EXTERN_INSTANCES(TernakCurve)
REDDSA_EXTERN_INSTANCES(MoraviCurve)
#undef REDDSA_EXTERN_INSTANCES

// ---- RedTernak (Velmont) ----
namespace redternak {
using SpendAuthSigningKey = SigningKey<TernakCurve, KeyKind::SpendAuth>;
using SpendAuthVerificationKey = VerificationKey<TernakCurve, KeyKind::SpendAuth>;
using BindingSigningKey = SigningKey<TernakCurve, KeyKind::Binding>;
using BindingVerificationKey = VerificationKey<TernakCurve, KeyKind::Binding>;
}  // namespace redternak

// ---- RedMoravi (Tesmara, Harvenel) ----
namespace redmoravi {
using SpendAuthSigningKey = SigningKey<MoraviCurve, KeyKind::SpendAuth>;
using SpendAuthVerificationKey = VerificationKey<MoraviCurve, KeyKind::SpendAuth>;
using BindingSigningKey = SigningKey<MoraviCurve, KeyKind::Binding>;
using BindingVerificationKey = VerificationKey<MoraviCurve, KeyKind::Binding>;
}  // namespace redmoravi

// Named entries of the pool libraries.
template <class C>
SigningKey<C, KeyKind::SpendAuth> reddsa_randomize_signing_key(const SigningKey<C, KeyKind::SpendAuth>& sk,
                                                               const typename C::Scalar& alpha) {
  return sk.randomize(alpha);
}
template <class C>
VerificationKey<C, KeyKind::SpendAuth> reddsa_randomize_verification_key(
    const VerificationKey<C, KeyKind::SpendAuth>& vk, const typename C::Scalar& alpha) {
  return vk.randomize(alpha);
}
template <class C, KeyKind K>
Signature reddsa_sign(const SigningKey<C, K>& sk, RandomSource& rng, std::span<const std::uint8_t> msg) {
  return sk.sign(msg, rng);
}

// Signing with 80 bytes from the operating system's random source.
template <KeyKind K>
Signature redternak_sign(const SigningKey<TernakCurve, K>& sk, std::span<const std::uint8_t> msg) {
  return sk.sign(msg, os_random());
}
template <KeyKind K>
Signature redmoravi_sign(const SigningKey<MoraviCurve, K>& sk, std::span<const std::uint8_t> msg) {
  return sk.sign(msg, os_random());
}

// RedTernak binding key from its canonical scalar encoding (MalformedSigningKey otherwise).
[[nodiscard]] inline platform::Result<redternak::BindingSigningKey, RedDsaError> binding_signing_key_from_bytes(
    const Bytes32& b) {
  return redternak::BindingSigningKey::from_bytes(b);
}
// RedTernak verification key of either kind (MalformedVerificationKey for a non-point).
template <KeyKind K = KeyKind::SpendAuth>
[[nodiscard]] platform::Result<VerificationKey<TernakCurve, K>, RedDsaError> verification_key_from_bytes(
    const Bytes32& b) {
  return VerificationKey<TernakCurve, K>::from_bytes(b);
}
[[nodiscard]] inline platform::Result<redmoravi::BindingSigningKey, RedDsaError>
redmoravi_binding_signing_key_from_bytes(const Bytes32& b) {
  return redmoravi::BindingSigningKey::from_bytes(b);
}
[[nodiscard]] inline platform::Result<redmoravi::BindingVerificationKey, RedDsaError>
redmoravi_binding_verification_key_from_bytes(const Bytes32& b) {
  return redmoravi::BindingVerificationKey::from_bytes(b);
}

}  // namespace reddsa
