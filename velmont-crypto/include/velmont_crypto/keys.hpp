#pragma once
// The Velmont key tree below a spending key: the expanded spending key (ask, nsk, ovk), the spend
// authorising and validating keys with their re-randomisation, the proof generation key, the viewing key
// with its incoming viewing key, the full viewing key, and the 64-byte raw incoming viewing key.
//
// Secret records (ask, nsk, ovk, dk) overwrite themselves with zeros when released. Every scalar
// multiplication by a secret is constant time (velmont_mul); the only data-dependent decisions are the
// final "is this key valid" answers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/result.hpp"
#include "platform/secure.hpp"
#include "reddsa/reddsa.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/primitives.hpp"

// The key readers use the parameter files' byte source and error, only declared here: a caller that
// reads keys includes groth16/params.hpp, every other key user stays clear of the proving system.
namespace groth16 {
class ByteReader;
struct ReadError;
}  // namespace groth16

namespace velmont_crypto {

struct VelmontKeyError {
  enum class Kind : std::uint8_t { LengthInvalid, InvalidAsk, InvalidNsk, ZeroIvk, UnsupportedChildIndex };
  Kind kind = Kind::InvalidAsk;
  std::size_t expected = 0, actual = 0;  // LengthInvalid only

  static VelmontKeyError length_invalid(std::size_t expected, std::size_t actual) {
    return {Kind::LengthInvalid, expected, actual};
  }
  // "LengthInvalid { expected: 96, actual: 95 }", "InvalidAsk", ...
  std::string debug_string() const;
  friend bool operator==(const VelmontKeyError&, const VelmontKeyError&) = default;
};

using groth16::ByteReader;
using groth16::ReadError;

// RedTernak keys of the spend-authorisation kind: B = GEN_SPENDING_KEY. The signing key wipes its scalar.
using RedTernakSigningKey = reddsa::redternak::SpendAuthSigningKey;
using RedTernakVerificationKey = reddsa::redternak::SpendAuthVerificationKey;

// ak: a verification key of the prime-order subgroup other than the identity.
using SpendValidatingKey = RedTernakVerificationKey;

// ask: a non-zero scalar with its verification key. Built only by velmont_ask_from_bytes/_from_scalar.
class SpendAuthorizingKey {
 public:
  const RedTernakSigningKey& signing_key() const { return key_; }
  const SpendValidatingKey& validating_key() const { return key_.verification_key(); }

 private:
  explicit SpendAuthorizingKey(const RedTernakSigningKey& k) : key_(k) {}
  friend std::optional<SpendAuthorizingKey> velmont_ask_from_scalar(const TernakScalar& s);
  RedTernakSigningKey key_;
};

// 32 bytes of key material for the diversifier cipher. Wiped on release.
struct DiversifierKey {
  std::array<std::uint8_t, 32> bytes{};
  DiversifierKey() = default;
  explicit DiversifierKey(const std::array<std::uint8_t, 32>& b) : bytes(b) {}
  DiversifierKey(const DiversifierKey&) = default;
  DiversifierKey& operator=(const DiversifierKey&) = default;
  ~DiversifierKey();
  // No operator==: a secret is compared in constant time.
  bool ct_equal(const DiversifierKey& o) const noexcept { return platform::ct_equal(bytes.data(), o.bytes.data(), 32); }
};

// (ak, nk) with a non-zero ivk, which is kept.
class ViewingKey {
 public:
  const SpendValidatingKey& ak() const { return ak_; }
  const SubgroupPoint& nk() const { return nk_; }
  const std::array<std::uint8_t, 32>& nk_bytes() const { return nk_bytes_; }
  const IncomingViewingKey& ivk() const { return ivk_; }

 private:
  ViewingKey(const SpendValidatingKey& ak, const SubgroupPoint& nk, const std::array<std::uint8_t, 32>& nkb,
             const IncomingViewingKey& ivk)
      : ak_(ak), nk_(nk), nk_bytes_(nkb), ivk_(ivk) {}
  friend std::optional<ViewingKey> velmont_viewing_key_from_parts(const SpendValidatingKey&, const SubgroupPoint&);
  SpendValidatingKey ak_;
  SubgroupPoint nk_;
  std::array<std::uint8_t, 32> nk_bytes_;
  IncomingViewingKey ivk_;
};

// ak || nk || ovk. ovk is wiped on release.
struct FullViewingKey {
  ViewingKey vk;
  std::array<std::uint8_t, 32> ovk{};
  FullViewingKey(const ViewingKey& v, const std::array<std::uint8_t, 32>& o) : vk(v), ovk(o) {}
  FullViewingKey(const FullViewingKey&) = default;
  FullViewingKey& operator=(const FullViewingKey&) = default;
  ~FullViewingKey();
  friend bool operator==(const FullViewingKey& a, const FullViewingKey& b);
};

// (ask, nsk, ovk) whose ivk is non-zero; its full viewing key is computed once, at construction.
class ExpandedSpendingKey {
 public:
  const SpendAuthorizingKey& ask() const { return ask_; }
  const TernakScalar& nsk() const { return nsk_; }
  const std::array<std::uint8_t, 32>& ovk() const { return ovk_; }
  const FullViewingKey& fvk() const { return fvk_; }
  ExpandedSpendingKey(const ExpandedSpendingKey&) = default;
  ExpandedSpendingKey& operator=(const ExpandedSpendingKey&) = default;
  ~ExpandedSpendingKey();

 private:
  ExpandedSpendingKey(const SpendAuthorizingKey& a, const TernakScalar& n, const std::array<std::uint8_t, 32>& o,
                      const FullViewingKey& f)
      : ask_(a), nsk_(n), ovk_(o), fvk_(f) {}
  friend std::optional<ExpandedSpendingKey> velmont_expanded_key_from_parts(const SpendAuthorizingKey&,
                                                                            const TernakScalar&,
                                                                            const std::array<std::uint8_t, 32>&);
  SpendAuthorizingKey ask_;
  TernakScalar nsk_;
  std::array<std::uint8_t, 32> ovk_;
  FullViewingKey fvk_;
};

// (ak, nsk) whose viewing key has a non-zero ivk. nsk is wiped on release.
struct ProofGenerationKey {
  SpendValidatingKey ak;
  TernakScalar nsk = TernakScalar::zero();
  ProofGenerationKey(const SpendValidatingKey& a, const TernakScalar& n) : ak(a), nsk(n) {}
  ProofGenerationKey(const ProofGenerationKey&) = default;
  ProofGenerationKey& operator=(const ProofGenerationKey&) = default;
  ~ProofGenerationKey();
};

// The 64-byte raw incoming viewing key: dk then ivk.
struct VelmontIncomingViewingKey {
  DiversifierKey dk;
  IncomingViewingKey ivk;
};

// The fixed-base table of GEN_PROOF_KEY, built once: nk = [nsk] GEN_PROOF_KEY without doublings.
const PreparedFixedBase& velmont_proof_key_table();
// [s] GEN_PROOF_KEY, constant time in s.
ExtendedPoint velmont_proof_key_mul(const TernakScalar& s);

// --- spend authorisation ---------------------------------------------------------------------------------
// rsk: scalar ask + alpha with verification key [ask + alpha] B.
RedTernakSigningKey velmont_randomize_spend_auth_key(const SpendAuthorizingKey& ask, const TernakScalar& alpha);
// rk: ak + [alpha] B.
RedTernakVerificationKey velmont_randomize_spend_validating_key(const SpendValidatingKey& ak, const TernakScalar& alpha);
std::array<std::uint8_t, 32> velmont_ask_to_bytes(const SpendAuthorizingKey& ask);
TernakScalar velmont_ask_to_scalar(const SpendAuthorizingKey& ask);
// None unless ivk is canonical, non-zero and below 2^251; any 32 bytes are a valid dk.
[[nodiscard]] std::optional<VelmontIncomingViewingKey> velmont_ivk_from_bytes(std::span<const std::uint8_t, 64> b);
std::array<std::uint8_t, 64> velmont_ivk_to_bytes64(const VelmontIncomingViewingKey& k);

// --- spending-key side -----------------------------------------------------------------------------------
// The spending key is taken at any length. None when ask or ivk would be zero.
[[nodiscard]] std::optional<ExpandedSpendingKey> velmont_expand_spending_key(std::span<const std::uint8_t> sk);
// None when ivk = 0.
[[nodiscard]] std::optional<ExpandedSpendingKey> velmont_expanded_key_from_parts(
    const SpendAuthorizingKey& ask, const TernakScalar& nsk, const std::array<std::uint8_t, 32>& ovk);
// Errors in the order length, ask, nsk, ivk.
[[nodiscard]] platform::Result<ExpandedSpendingKey, VelmontKeyError> velmont_expanded_key_from_bytes(
    std::span<const std::uint8_t> b);
std::array<std::uint8_t, 96> velmont_expanded_key_to_bytes(const ExpandedSpendingKey& k);
// Exactly 96 bytes: "failed to fill whole buffer" when short, else "ask not in field", "nsk not in field",
// "ivk is zero".
[[nodiscard]] platform::Result<ExpandedSpendingKey, ReadError> velmont_expanded_key_read(ByteReader& r);

// None for any length but 32, a non-canonical encoding, or zero.
[[nodiscard]] std::optional<SpendAuthorizingKey> velmont_ask_from_bytes(std::span<const std::uint8_t> b);
[[nodiscard]] std::optional<SpendAuthorizingKey> velmont_ask_from_scalar(const TernakScalar& s);
// None for any length but 32, a non-point, a point outside the prime-order subgroup, or the identity.
[[nodiscard]] std::optional<SpendValidatingKey> velmont_ak_from_bytes(std::span<const std::uint8_t> b);
inline const ExtendedPoint& velmont_ak_point(const SpendValidatingKey& ak) { return ak.point(); }

[[nodiscard]] std::optional<ProofGenerationKey> velmont_proof_key_from_parts(const SpendValidatingKey& ak,
                                                                             const TernakScalar& nsk);
// (ak, [nsk] GEN_PROOF_KEY); the constructor made sure it exists.
ViewingKey velmont_proof_key_viewing_key(const ProofGenerationKey& pgk);
inline const FullViewingKey& velmont_fvk_from_expanded(const ExpandedSpendingKey& k) { return k.fvk(); }
ProofGenerationKey velmont_expanded_proof_key(const ExpandedSpendingKey& k);

// --- viewing side ----------------------------------------------------------------------------------------
[[nodiscard]] std::optional<ViewingKey> velmont_viewing_key_from_parts(const SpendValidatingKey& ak,
                                                                       const SubgroupPoint& nk);
inline const IncomingViewingKey& velmont_viewing_key_ivk(const ViewingKey& vk) { return vk.ivk(); }
// The first 96 bytes (more are ignored): "ak not of prime order", "nk not in prime-order subgroup",
// "ivk is zero" (invalid data), "failed to fill whole buffer" (short input).
[[nodiscard]] platform::Result<FullViewingKey, ReadError> velmont_fvk_from_bytes(std::span<const std::uint8_t> b);
[[nodiscard]] platform::Result<FullViewingKey, ReadError> velmont_fvk_read(ByteReader& r);
std::array<std::uint8_t, 96> velmont_fvk_to_bytes(const FullViewingKey& fvk);

[[nodiscard]] inline std::optional<PaymentAddress> velmont_fvk_address(const FullViewingKey& fvk, const Diversifier& d) {
  return velmont_ivk_address(fvk.vk.ivk(), d);
}

}  // namespace velmont_crypto
