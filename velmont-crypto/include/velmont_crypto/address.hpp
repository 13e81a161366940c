#pragma once
// Diversifiers, incoming viewing keys and the payment addresses they make.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "ternak/point.hpp"
#include "velmont_crypto/primitives.hpp"

namespace velmont_crypto {

// 11 bytes; valid when the diversify hash gives a point g_d.
struct Diversifier {
  std::array<std::uint8_t, 11> bytes{};
  friend bool operator==(const Diversifier&, const Diversifier&) = default;
};

// An 88-bit unsigned integer, 11 bytes little-endian.
struct DiversifierIndex {
  std::array<std::uint8_t, 11> bytes{};

  static DiversifierIndex from_u64(std::uint64_t v) {
    DiversifierIndex i;
    for (int k = 0; k < 8; ++k) i.bytes[k] = static_cast<std::uint8_t>(v >> (8 * k));
    return i;
  }
  static DiversifierIndex max() {
    DiversifierIndex i;
    i.bytes.fill(0xff);
    return i;
  }
  // The value when it fits in 64 bits.
  [[nodiscard]] std::optional<std::uint64_t> to_u64() const {
    for (int k = 8; k < 11; ++k)
      if (bytes[k] != 0) return std::nullopt;
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[k];
    return v;
  }
  // Adds one; false (and the index wrapped to zero) when it was the largest index.
  [[nodiscard]] bool increment() {
    for (auto& b : bytes)
      if (++b != 0) return true;
    return false;
  }
  friend bool operator==(const DiversifierIndex&, const DiversifierIndex&) = default;
  friend std::strong_ordering operator<=>(const DiversifierIndex& a, const DiversifierIndex& b) {
    for (int k = 10; k >= 0; --k)
      if (a.bytes[k] != b.bytes[k]) return a.bytes[k] <=> b.bytes[k];
    return std::strong_ordering::equal;
  }
};

// g_d = group hash of d under "Dravo_gd", or none for an invalid diversifier.
[[nodiscard]] inline std::optional<SubgroupPoint> velmont_diversify_hash(const Diversifier& d) {
  return velmont_diversify_hash(std::span<const std::uint8_t, 11>(d.bytes));
}

// A non-zero scalar below 2^251.
struct IncomingViewingKey {
  TernakScalar ivk = TernakScalar::one();
  friend bool operator==(const IncomingViewingKey& a, const IncomingViewingKey& b) { return a.ivk == b.ivk; }
};

// The recoded ivk, made once per account for trial decryption and address derivation.
inline PreparedScalar velmont_prepare_ivk(const IncomingViewingKey& ivk) { return velmont_prepare_scalar(ivk.ivk); }

// None unless the value is canonical, below 2^251 and non-zero. Constant time until the final answer.
[[nodiscard]] std::optional<IncomingViewingKey> velmont_ivk_from_bytes32(std::span<const std::uint8_t, 32> b);
[[nodiscard]] std::optional<IncomingViewingKey> velmont_ivk_from_scalar(const TernakScalar& s);
std::array<std::uint8_t, 32> velmont_ivk_to_bytes(const IncomingViewingKey& ivk);

// A diversifier with a valid g_d and a transmission key pk_d of the prime-order subgroup other than the
// identity. Only the constructors below make one; g_d and the encoding of pk_d are kept alongside.
class PaymentAddress {
 public:
  const Diversifier& diversifier() const { return d_; }
  const SubgroupPoint& pk_d() const { return pk_d_; }
  const std::array<std::uint8_t, 32>& pk_d_bytes() const { return pk_d_bytes_; }
  const SubgroupPoint& g_d() const { return g_d_; }

  // Checks the diversifier and pk_d (pk_d is trusted to be in the subgroup: derived, or decoded with the
  // subgroup check).
  [[nodiscard]] static std::optional<PaymentAddress> from_parts(const Diversifier& d, const SubgroupPoint& pk_d);

 private:
  PaymentAddress(const Diversifier& d, const SubgroupPoint& pk_d, const std::array<std::uint8_t, 32>& pk_bytes,
                 const SubgroupPoint& g_d)
      : d_(d), pk_d_(pk_d), pk_d_bytes_(pk_bytes), g_d_(g_d) {}
  friend std::optional<PaymentAddress> velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43>);
  friend std::optional<PaymentAddress> velmont_address_from_prepared(const PreparedScalar&, const Diversifier&);

  Diversifier d_;
  SubgroupPoint pk_d_;
  std::array<std::uint8_t, 32> pk_d_bytes_;
  SubgroupPoint g_d_;
};

// d (11) || pk_d (32).
std::array<std::uint8_t, 43> velmont_payment_address_to_bytes(const PaymentAddress& addr);
// None when pk_d is not a canonical encoding of a prime-order point, is the identity, or d has no g_d.
[[nodiscard]] std::optional<PaymentAddress> velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43> b);
// Diversifiers byte-equal and pk_d equal as points.
bool velmont_payment_address_eq(const PaymentAddress& a, const PaymentAddress& b);
inline bool operator==(const PaymentAddress& a, const PaymentAddress& b) { return velmont_payment_address_eq(a, b); }
inline const SubgroupPoint& velmont_payment_address_g_d(const PaymentAddress& a) { return a.g_d(); }

// pk_d = [ivk] g_d from a prepared ivk; none for an invalid diversifier.
[[nodiscard]] std::optional<SubgroupPoint> velmont_derive_pk_d(const PreparedScalar& ivk, const Diversifier& d);
// The address of a diversifier under an incoming viewing key; none for an invalid diversifier or an
// identity pk_d. The prepared form saves the recoding when many diversifiers are tried.
[[nodiscard]] std::optional<PaymentAddress> velmont_address_from_prepared(const PreparedScalar& ivk,
                                                                          const Diversifier& d);
[[nodiscard]] std::optional<PaymentAddress> velmont_ivk_address(const IncomingViewingKey& ivk, const Diversifier& d);

}  // namespace velmont_crypto
