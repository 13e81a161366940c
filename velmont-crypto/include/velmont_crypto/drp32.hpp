#pragma once
// DRP-32 hierarchical derivation of Velmont keys: the master extended spending key from a seed, hardened
// children, the internal (change) key beside every key, diversifiable full viewing keys (fvk and dk), and
// diversifiers as FF1-AES256 encryptions of an 88-bit index under dk.
//
// Secrets (chain codes, dk, the expanded key) are wiped on release; every multiplication by a secret is
// constant time. A diversifier search tries indices one by one, so its length depends on dk (only the
// number of invalid diversifiers before the result).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/result.hpp"
#include "platform/secure.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/keys.hpp"

namespace velmont_crypto {

enum class Scope : std::uint8_t { External = 0, Internal = 1 };

inline constexpr std::uint32_t kHardened = 0x80000000u;

// The child index of a key: the master marker or a 32-bit value (hardened for every derived key).
struct ChildIndex {
  bool master = true;
  std::uint32_t value = 0;
  static ChildIndex master_key() { return {}; }
  static ChildIndex index(std::uint32_t v) { return {false, v}; }
  // 0 for the master.
  std::uint32_t encoded() const { return master ? 0 : value; }
  friend bool operator==(const ChildIndex&, const ChildIndex&) = default;
};

struct ChainCode {
  std::array<std::uint8_t, 32> bytes{};
  ChainCode() = default;
  explicit ChainCode(const std::array<std::uint8_t, 32>& b) : bytes(b) {}
  ChainCode(const ChainCode&) = default;
  ChainCode& operator=(const ChainCode&) = default;
  ~ChainCode();
  bool ct_equal(const ChainCode& o) const noexcept { return platform::ct_equal(bytes.data(), o.bytes.data(), 32); }
};

using FvkTag = std::array<std::uint8_t, 4>;

struct ExtendedSpendingKeyAccess;

class ExtendedSpendingKey {
 public:
  std::uint8_t depth() const { return depth_; }
  const FvkTag& parent_fvk_tag() const { return parent_tag_; }
  const ChildIndex& child_index() const { return child_; }
  const ChainCode& chain_code() const { return chain_; }
  const ExpandedSpendingKey& expsk() const { return expsk_; }
  const DiversifierKey& dk() const { return dk_; }

  // Made only by the derivations and the decoder below, each of which checks the internal derivation.

 private:
  ExtendedSpendingKey(std::uint8_t depth, const FvkTag& tag, const ChildIndex& child, const ChainCode& chain,
                      const ExpandedSpendingKey& expsk, const DiversifierKey& dk)
      : depth_(depth), parent_tag_(tag), child_(child), chain_(chain), expsk_(expsk), dk_(dk) {}
  friend struct ExtendedSpendingKeyAccess;
  std::uint8_t depth_;
  FvkTag parent_tag_;
  ChildIndex child_;
  ChainCode chain_;
  ExpandedSpendingKey expsk_;
  DiversifierKey dk_;
};

struct ExtendedFullViewingKey {
  std::uint8_t depth = 0;
  FvkTag parent_fvk_tag{};
  ChildIndex child_index;
  ChainCode chain_code;
  FullViewingKey fvk;
  DiversifierKey dk;
};

// A full viewing key with its dk, only ever made when its internal derivation succeeds.
class DiversifiableFullViewingKey {
 public:
  const FullViewingKey& fvk() const { return fvk_; }
  const DiversifierKey& dk() const { return dk_; }
  // None when the internal derivation fails.
  [[nodiscard]] static std::optional<DiversifiableFullViewingKey> from_parts(const FullViewingKey& fvk,
                                                                             const DiversifierKey& dk);
  friend bool operator==(const DiversifiableFullViewingKey& a, const DiversifiableFullViewingKey& b) {
    return (a.fvk_ == b.fvk_) & a.dk_.ct_equal(b.dk_);
  }

 private:
  DiversifiableFullViewingKey(const FullViewingKey& f, const DiversifierKey& d) : fvk_(f), dk_(d) {}
  // For the key of an ExtendedSpendingKey, whose constructors made the same check.
  static DiversifiableFullViewingKey checked_at_construction(const FullViewingKey& f, const DiversifierKey& d) {
    return DiversifiableFullViewingKey(f, d);
  }
  friend DiversifiableFullViewingKey velmont_full_viewing_key(const ExtendedSpendingKey& key);
  FullViewingKey fvk_;
  DiversifierKey dk_;
};

// --- extended spending keys ------------------------------------------------------------------------------
[[nodiscard]] std::optional<ExtendedSpendingKey> velmont_extsk_master(std::span<const std::uint8_t> seed);
// Hardened derivation only; the caller supplies an index with the top bit set. None when a derived key
// is invalid or the depth would pass 255.
[[nodiscard]] std::optional<ExtendedSpendingKey> velmont_derive_child(const ExtendedSpendingKey& parent,
                                                                      std::uint32_t index);
[[nodiscard]] std::optional<ExtendedSpendingKey> velmont_derive_path(const ExtendedSpendingKey& key,
                                                                     std::span<const std::uint32_t> indices);
[[nodiscard]] std::optional<ExtendedSpendingKey> velmont_extsk_derive_internal(const ExtendedSpendingKey& key);
// Checks in the order length, child index, expanded key, internal derivation.
[[nodiscard]] platform::Result<ExtendedSpendingKey, VelmontKeyError> velmont_extsk_from_bytes(
    std::span<const std::uint8_t> b);
std::array<std::uint8_t, 169> velmont_extsk_to_bytes(const ExtendedSpendingKey& key);
DiversifiableFullViewingKey velmont_full_viewing_key(const ExtendedSpendingKey& key);
ExtendedFullViewingKey velmont_extended_fvk(const ExtendedSpendingKey& key);
std::pair<DiversifierIndex, PaymentAddress> velmont_extsk_default_address(const ExtendedSpendingKey& key);
// A fresh key from 32 random bytes (redrawn while the master derivation fails), for dummy spends.
ExtendedSpendingKey velmont_random_extsk(RandomSource& rng = velmont_os_rng());

// The first four bytes of BLAKE2b-256 under "DravoVelmontFVFP" over the 96-byte fvk encoding.
FvkTag velmont_fvk_tag(const FullViewingKey& fvk);
std::array<std::uint8_t, 32> velmont_fvk_fingerprint(const FullViewingKey& fvk);

// --- diversifiable full viewing keys ---------------------------------------------------------------------
[[nodiscard]] std::optional<DiversifiableFullViewingKey> velmont_dfvk_decode(std::span<const std::uint8_t, 128> b);
std::array<std::uint8_t, 128> velmont_dfvk_to_bytes(const DiversifiableFullViewingKey& dfvk);
// The internal (fvk, dk) of an external pair; none when the internal ivk is zero.
[[nodiscard]] std::optional<std::pair<FullViewingKey, DiversifierKey>> velmont_fvk_derive_internal(
    const FullViewingKey& fvk, const DiversifierKey& dk);
DiversifiableFullViewingKey velmont_dfvk_internal_fvk(const DiversifiableFullViewingKey& dfvk);
IncomingViewingKey velmont_dfvk_scoped_ivk(const DiversifiableFullViewingKey& dfvk, Scope scope);
std::array<std::uint8_t, 32> velmont_dfvk_scoped_ovk(const DiversifiableFullViewingKey& dfvk, Scope scope);
SubgroupPoint velmont_dfvk_scoped_nk(const DiversifiableFullViewingKey& dfvk, Scope scope);
VelmontIncomingViewingKey velmont_dfvk_to_external_ivk(const DiversifiableFullViewingKey& dfvk);
[[nodiscard]] std::optional<PaymentAddress> velmont_dfvk_address(const DiversifiableFullViewingKey& dfvk,
                                                                 const Diversifier& d);
[[nodiscard]] std::optional<PaymentAddress> velmont_dfvk_internal_address(const DiversifiableFullViewingKey& dfvk,
                                                                          const Diversifier& d);
std::pair<DiversifierIndex, PaymentAddress> velmont_dfvk_default_address(const DiversifiableFullViewingKey& dfvk);
std::pair<DiversifierIndex, PaymentAddress> velmont_dfvk_change_address(const DiversifiableFullViewingKey& dfvk);
std::pair<DiversifierIndex, PaymentAddress> velmont_extfvk_default_address(const ExtendedFullViewingKey& extfvk);
[[nodiscard]] std::optional<std::pair<DiversifierIndex, Scope>> velmont_dfvk_decrypt_diversifier(
    const DiversifiableFullViewingKey& dfvk, const PaymentAddress& addr);

// --- diversifiers from a diversifier key -----------------------------------------------------------------
// The diversifier at exactly this index, or none when it is not valid.
[[nodiscard]] std::optional<Diversifier> velmont_dk_diversifier(const DiversifierKey& dk, const DiversifierIndex& j);
// The first valid diversifier at an index >= j; none when the index space runs out.
[[nodiscard]] std::optional<std::pair<DiversifierIndex, Diversifier>> velmont_dk_find_diversifier(
    const DiversifierKey& dk, const DiversifierIndex& j);
DiversifierIndex velmont_dk_diversifier_index(const DiversifierKey& dk, const Diversifier& d);
[[nodiscard]] std::optional<PaymentAddress> velmont_ivk_address_at(const DiversifierKey& dk,
                                                                   const IncomingViewingKey& ivk,
                                                                   const DiversifierIndex& j);
// The index when the address belongs to (dk, ivk).
[[nodiscard]] std::optional<DiversifierIndex> velmont_dfvk_owns_address(const DiversifierKey& dk,
                                                                        const IncomingViewingKey& ivk,
                                                                        const PaymentAddress& addr);

// Names other parts of the system use for the operations above.
inline std::array<std::uint8_t, 128> velmont_to_dfvk(const DiversifiableFullViewingKey& dfvk) {
  return velmont_dfvk_to_bytes(dfvk);
}
[[nodiscard]] inline std::optional<PaymentAddress> velmont_dfvk_scoped_address(const DiversifiableFullViewingKey& dfvk,
                                                                               Scope scope, const Diversifier& d) {
  return scope == Scope::External ? velmont_dfvk_address(dfvk, d) : velmont_dfvk_internal_address(dfvk, d);
}

}  // namespace velmont_crypto
