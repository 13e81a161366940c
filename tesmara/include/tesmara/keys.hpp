#pragma once
// The key tree of the Tesmara pool, which the Harvenel pool uses unchanged: the 32-byte spending key
// with its validity rule, the spend-authorising key with its sign rule, the full viewing key (96
// bytes) with its two scopes, incoming and outgoing viewing keys, the diversifier key with its FF1
// diversifiers, addresses and their reverse lookup, and the full-viewing-key fingerprint.
//
// Secrets (spending keys, ask, rivk, dk, ovk and every expansion) are wiped on release.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "marso_curves/ctmul.hpp"
#include "marso_curves/glv.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "reddsa/reddsa.hpp"
#include "tesmara/address.hpp"
#include "tesmara/note.hpp"
#include "tesmara/primitives.hpp"

namespace tesmara {

enum class TesmaraKeyScope : std::uint8_t { External = 0, Internal = 1 };

class SpendingKey {
 public:
  // None unless ask is non-zero and both incoming-viewing-key commitments exist.
  [[nodiscard]] static std::optional<SpendingKey> from_bytes(const Bytes32& b);
  const Bytes32& to_bytes() const noexcept { return b_.expose(); }

 private:
  explicit SpendingKey(const Bytes32& b) : b_(b) {}
  platform::SecretBytes<32> b_;
};
[[nodiscard]] inline std::optional<SpendingKey> tesmara_spending_key_from_bytes(const Bytes32& b) {
  return SpendingKey::from_bytes(b);
}

// ask with its verification key ak = [ask] G; ask is negated when needed so that ak encodes with
// the top bit of byte 31 clear.
class SpendAuthorizingKey {
 public:
  static SpendAuthorizingKey from_spending_key(const SpendingKey& sk);
  const reddsa::redmoravi::SpendAuthSigningKey& signing_key() const noexcept { return key_; }
  // The randomised signing key sk + alpha (the caller releases it after signing).
  reddsa::redmoravi::SpendAuthSigningKey randomize(const Fq& alpha) const { return key_.randomize(alpha); }

 private:
  explicit SpendAuthorizingKey(const reddsa::redmoravi::SpendAuthSigningKey& k) : key_(k) {}
  reddsa::redmoravi::SpendAuthSigningKey key_;
};
inline SpendAuthorizingKey tesmara_ask_from_sk(const SpendingKey& sk) { return SpendAuthorizingKey::from_spending_key(sk); }
inline reddsa::redmoravi::SpendAuthSigningKey tesmara_randomize_spend_auth_key(const SpendAuthorizingKey& ask,
                                                                              const Fq& alpha) {
  return ask.randomize(alpha);
}

// ak: a point whose encoding has the top bit of byte 31 clear and is not the identity.
class SpendValidatingKey {
 public:
  [[nodiscard]] static std::optional<SpendValidatingKey> from_bytes(const Bytes32& b);
  // vk must encode with y even, as the key of a spending key does: the internal rivk and CommitIvk
  // take its bytes as they are.
  static SpendValidatingKey from_verification_key(const reddsa::redmoravi::SpendAuthVerificationKey& vk);
  const Bytes32& to_bytes() const noexcept { return vk_.bytes().bytes; }
  const MoraviPoint& point() const noexcept { return vk_.point(); }
  const reddsa::redmoravi::SpendAuthVerificationKey& verification_key() const noexcept { return vk_; }
  friend bool operator==(const SpendValidatingKey& a, const SpendValidatingKey& b) { return a.vk_ == b.vk_; }

 private:
  explicit SpendValidatingKey(const reddsa::redmoravi::SpendAuthVerificationKey& vk) : vk_(vk) {}
  reddsa::redmoravi::SpendAuthVerificationKey vk_;
};
// rk = ak + [alpha] G, with its freshly computed encoding: an action's randomised key.
inline reddsa::redmoravi::SpendAuthVerificationKey randomize_spend_validating_key(const SpendValidatingKey& ak,
                                                                                 const Fq& alpha) {
  return ak.verification_key().randomize(alpha);
}

// dk: the FF1-AES256 key of the diversifiers.
class DiversifierKey {
 public:
  explicit DiversifierKey(const Bytes32& b) : b_(b) {}
  const Bytes32& to_bytes() const noexcept { return b_.expose(); }
  bool ct_equal(const DiversifierKey& o) const noexcept { return b_.ct_equal(o.b_); }
  // FF1 encryption of the 88 index bits (radix 2, empty tweak).
  Diversifier diversifier(const DiversifierIndex& j) const;
  // FF1 decryption: the index a diversifier was made from (every diversifier has one).
  DiversifierIndex diversifier_index(const Diversifier& d) const;

 private:
  platform::SecretBytes<32> b_;
};

class OutgoingViewingKey {
 public:
  explicit OutgoingViewingKey(const Bytes32& b) : b_(b) {}
  const Bytes32& to_bytes() const noexcept { return b_.expose(); }
  bool ct_equal(const OutgoingViewingKey& o) const noexcept { return b_.ct_equal(o.b_); }

 private:
  platform::SecretBytes<32> b_;
};

// (dk, ivk); 64 bytes dk || ivk.
class IncomingViewingKey {
 public:
  IncomingViewingKey(const DiversifierKey& dk, const Fq& ivk) : dk_(dk), ivk_(ivk) {}
  IncomingViewingKey(const IncomingViewingKey&) = default;
  IncomingViewingKey& operator=(const IncomingViewingKey&) = default;
  ~IncomingViewingKey();
  // None unless ivk is a canonical non-zero base-field value.
  [[nodiscard]] static std::optional<IncomingViewingKey> from_bytes(std::span<const std::uint8_t, 64> b);
  std::array<std::uint8_t, 64> to_bytes() const;
  const DiversifierKey& dk() const noexcept { return dk_; }
  const Fq& ivk() const noexcept { return ivk_; }

  // The address (d, [ivk] g_d) of a diversifier; the multiplication is constant time, and so is g_d's hash:
  // d may be a received note's, which tells which address was paid.
  TesmaraAddress address(const Diversifier& d) const;
  // The address at an index, being derived to be shown: g_d by the faster table form.
  TesmaraAddress address_at(const DiversifierIndex& j) const;
  // The index of an address made by this key, or none.
  std::optional<DiversifierIndex> diversifier_index(const TesmaraAddress& a) const;
  // Constant time in dk; ivk is compared through its field equality.
  friend bool operator==(const IncomingViewingKey& a, const IncomingViewingKey& b) {
    return a.dk_.ct_equal(b.dk_) & (a.ivk_ == b.ivk_);
  }

 private:
  DiversifierKey dk_;
  Fq ivk_;
};

// ivk as a scalar: the same integer; zero is a broken invariant.
Fq tesmara_ivk_scalar(const Fp& x);

class FullViewingKey {
 public:
  FullViewingKey(const FullViewingKey&) = default;
  FullViewingKey& operator=(const FullViewingKey&) = default;
  ~FullViewingKey();
  static FullViewingKey from_spending_key(const SpendingKey& sk);
  [[nodiscard]] static std::optional<FullViewingKey> from_bytes(std::span<const std::uint8_t, 96> b);
  // ak || nk || rivk.
  std::array<std::uint8_t, 96> to_bytes() const;
  // BLAKE2b-256 "DravoTesmaraFVFP" over the 96-byte encoding.
  Bytes32 fingerprint() const;

  const SpendValidatingKey& ak() const noexcept { return ak_; }
  const Fp& nk() const noexcept { return nk_; }
  const Fq& rivk() const noexcept { return rivk_; }
  Fq scope_rivk(TesmaraKeyScope scope) const;

  // The keys of the stored rivk, and of a scope.
  IncomingViewingKey ivk() const;
  IncomingViewingKey scoped_ivk(TesmaraKeyScope scope) const;
  OutgoingViewingKey ovk(TesmaraKeyScope scope) const;
  TesmaraAddress address_at(const DiversifierIndex& j, TesmaraKeyScope scope) const;
  // External first, then internal; none when neither key made the address.
  std::optional<TesmaraKeyScope> scope_for_address(const TesmaraAddress& a) const;
  // The nullifier of a note received by this key.
  Nullifier nullifier(const Note& note) const { return tesmara_note_nullifier_with_nk(note, nk_); }
  // The same with the note's commitment point `cm` already formed.
  Nullifier nullifier(const Note& note, const MoraviPoint& cm) const {
    return tesmara_note_nullifier_with_nk(note, nk_, cm);
  }

  friend bool operator==(const FullViewingKey& a, const FullViewingKey& b) {
    return a.ak_ == b.ak_ && a.nk_ == b.nk_ && a.rivk_ == b.rivk_;
  }

 private:
  FullViewingKey(const SpendValidatingKey& ak, const Fp& nk, const Fq& rivk) : ak_(ak), nk_(nk), rivk_(rivk) {}
  // (dk, ovk) and ivk of a given rivk.
  IncomingViewingKey ivk_with(const Fq& rivk) const;
  SpendValidatingKey ak_;
  Fp nk_;
  Fq rivk_;
};

// The named entries of the key tree.
inline FullViewingKey tesmara_fvk_from_sk(const SpendingKey& sk) { return FullViewingKey::from_spending_key(sk); }
inline Nullifier tesmara_note_nullifier(const Note& note, const FullViewingKey& fvk) { return fvk.nullifier(note); }
inline std::array<std::uint8_t, 96> tesmara_fvk_to_bytes(const FullViewingKey& k) { return k.to_bytes(); }
[[nodiscard]] inline std::optional<FullViewingKey> tesmara_fvk_from_bytes(std::span<const std::uint8_t, 96> b) {
  return FullViewingKey::from_bytes(b);
}
inline Bytes32 tesmara_fvk_fingerprint(const FullViewingKey& k) { return k.fingerprint(); }
inline Fq tesmara_fvk_scope_rivk(const FullViewingKey& k, TesmaraKeyScope s) { return k.scope_rivk(s); }
inline IncomingViewingKey tesmara_fvk_ivk(const FullViewingKey& k) { return k.ivk(); }
inline IncomingViewingKey tesmara_fvk_scoped_ivk(const FullViewingKey& k, TesmaraKeyScope s) { return k.scoped_ivk(s); }
[[nodiscard]] inline std::optional<IncomingViewingKey> tesmara_ivk_from_bytes(std::span<const std::uint8_t, 64> b) {
  return IncomingViewingKey::from_bytes(b);
}
inline Diversifier tesmara_diversifier_at(const DiversifierKey& dk, const DiversifierIndex& j) { return dk.diversifier(j); }
inline TesmaraAddress tesmara_address_from_diversifier(const IncomingViewingKey& ivk, const Diversifier& d) {
  return ivk.address(d);
}
inline TesmaraAddress tesmara_ivk_derive_pk_d(const IncomingViewingKey& ivk, const Diversifier& d) { return ivk.address(d); }
[[nodiscard]] inline std::optional<DiversifierIndex> tesmara_ivk_diversifier_index(const IncomingViewingKey& ivk,
                                                                                   const TesmaraAddress& a) {
  return ivk.diversifier_index(a);
}
[[nodiscard]] inline std::optional<TesmaraKeyScope> tesmara_fvk_scope_for_address(const FullViewingKey& k,
                                                                                  const TesmaraAddress& a) {
  return k.scope_for_address(a);
}
inline TesmaraAddress tesmara_fvk_address_at(const FullViewingKey& k, const DiversifierIndex& j, TesmaraKeyScope s) {
  return k.address_at(j, s);
}

// The window-4 signed digits of ivk, built once per key for trial decryption.
struct PreparedIncomingViewingKey {
  Fq ivk;
  std::vector<std::int64_t> wnaf;  // least significant first
  marso_curves::GlvWnaf glv;       // the endomorphism split, for the batch form
  marso_curves::MoraviScalarDigits recoded;  // the constant-time multiplication's digits, recoded once per key
  explicit PreparedIncomingViewingKey(const IncomingViewingKey& k);
  PreparedIncomingViewingKey(const PreparedIncomingViewingKey&) = default;
  ~PreparedIncomingViewingKey();
};
inline PreparedIncomingViewingKey tesmara_ivk_prepare(const IncomingViewingKey& k) { return PreparedIncomingViewingKey(k); }

// A key-derivation path of a PCDT: every index must be hardened (top bit set).
enum class DerivationPathError : std::uint8_t { InvalidDerivation };
[[nodiscard]] platform::Result<std::vector<std::uint32_t>, DerivationPathError> tesmara_hardened_path_collect(
    std::span<const std::uint32_t> indices);

}  // namespace tesmara
