#pragma once
// Value arithmetic of the two action pools and their homomorphic value commitments on the Moravi
// curve: cv = [v] V + [rcv] R, one domain and one pair of generators for both pools.
#include <cstdint>
#include <optional>
#include <utility>

#include "reddsa/reddsa.hpp"
#include "tesmara/primitives.hpp"

namespace tesmara {

using i128 = __int128;

class ValueSum;

// An unsigned 64-bit count of dribs.
struct NoteValue {
  std::uint64_t value = 0;
  static constexpr NoteValue from_raw(std::uint64_t v) noexcept { return NoteValue{v}; }
  constexpr std::uint64_t inner() const noexcept { return value; }
  friend constexpr bool operator==(NoteValue, NoteValue) = default;
  friend constexpr auto operator<=>(NoteValue, NoteValue) = default;
};

enum class Sign : std::uint8_t { Positive, Negative };

inline constexpr i128 kValueSumBound = (static_cast<i128>(1) << 64) - 1;

// A signed sum limited to -(2^64 - 1) ..= 2^64 - 1; every operation keeps the range or yields none.
class ValueSum {
 public:
  constexpr ValueSum() = default;
  static constexpr std::optional<ValueSum> from_i128(i128 v) noexcept {
    if (v > kValueSumBound || v < -kValueSumBound) return std::nullopt;
    return ValueSum(v);
  }
  static constexpr ValueSum from_i64(std::int64_t v) noexcept { return ValueSum(v); }
  static constexpr ValueSum zero() noexcept { return ValueSum(0); }
  constexpr i128 inner() const noexcept { return v_; }

  friend constexpr std::optional<ValueSum> operator+(ValueSum a, ValueSum b) noexcept {
    return from_i128(a.v_ + b.v_);  // both within 2^64, so the exact sum cannot overflow 128 bits
  }
  friend constexpr std::optional<ValueSum> operator-(ValueSum a, ValueSum b) noexcept { return from_i128(a.v_ - b.v_); }
  // a - b of two note values, exact and always in range.
  static constexpr ValueSum difference(NoteValue a, NoteValue b) noexcept {
    return ValueSum(static_cast<i128>(a.value) - static_cast<i128>(b.value));
  }
  friend constexpr bool operator==(ValueSum, ValueSum) = default;
  friend constexpr auto operator<=>(ValueSum, ValueSum) = default;

  // (|value|, sign); zero counts as positive.
  std::pair<std::uint64_t, Sign> magnitude_sign() const;

 private:
  constexpr explicit ValueSum(i128 v) : v_(v) {}
  i128 v_ = 0;
};

constexpr ValueSum operator-(NoteValue a, NoteValue b) noexcept { return ValueSum::difference(a, b); }

// The value difference as witnessed by the action circuit: magnitude and sign (1 or p - 1) as base
// field elements; absent in, absent out (key generation).
std::optional<std::pair<Fp, Fp>> value_sum_circuit_form(const std::optional<ValueSum>& v);

// The commitment randomness rcv: secret, wiped on release.
class ValueCommitTrapdoor {
 public:
  ValueCommitTrapdoor() = default;
  explicit ValueCommitTrapdoor(const Fq& s) noexcept : s_(s) {}
  ValueCommitTrapdoor(const ValueCommitTrapdoor&) = default;
  ValueCommitTrapdoor& operator=(const ValueCommitTrapdoor&) = default;
  ~ValueCommitTrapdoor();
  static ValueCommitTrapdoor zero() noexcept { return ValueCommitTrapdoor(); }
  [[nodiscard]] static CtOption<ValueCommitTrapdoor> from_bytes(const Bytes32& b) noexcept;
  Bytes32 to_bytes() const noexcept { return s_.to_bytes(); }
  const Fq& inner() const noexcept { return s_; }
  // Trapdoor sums (the binding signing key is the sum over a bundle).
  friend ValueCommitTrapdoor operator+(const ValueCommitTrapdoor& a, const ValueCommitTrapdoor& b) noexcept {
    return ValueCommitTrapdoor(a.s_ + b.s_);
  }
  friend ValueCommitTrapdoor operator-(const ValueCommitTrapdoor& a, const ValueCommitTrapdoor& b) noexcept {
    return ValueCommitTrapdoor(a.s_ - b.s_);
  }
  static ValueCommitTrapdoor conditional_select(const ValueCommitTrapdoor& a, const ValueCommitTrapdoor& b,
                                                Choice c) noexcept {
    return ValueCommitTrapdoor(Fq::conditional_select(a.s_, b.s_, c));
  }

 private:
  Fq s_{};
};

// The generators V (hash of "v") and R (hash of "r") under "dravo:Tesmara-cv", built once.
const MoraviPoint& value_commit_v();
const MoraviPoint& value_commit_r();

class ValueCommitment {
 public:
  ValueCommitment() = default;  // the identity
  explicit ValueCommitment(const MoraviPoint& p) noexcept : p_(p) {}

  // Decoding through the curve's strict point decoding; a clear flag is an invalid commitment.
  [[nodiscard]] static CtOption<ValueCommitment> from_bytes(const Bytes32& b) noexcept;
  Bytes32 to_bytes() const noexcept { return tesmara_point_to_bytes_vartime(p_); }
  const MoraviPoint& inner() const noexcept { return p_; }

  // Affine coordinates, (0, 0) for the identity (the action circuit's public inputs).
  std::pair<Fp, Fp> coordinates() const noexcept;

  friend ValueCommitment operator+(const ValueCommitment& a, const ValueCommitment& b) noexcept {
    return ValueCommitment(a.p_ + b.p_);
  }
  friend ValueCommitment operator-(const ValueCommitment& a, const ValueCommitment& b) noexcept {
    return ValueCommitment(a.p_ - b.p_);
  }
  static ValueCommitment conditional_select(const ValueCommitment& a, const ValueCommitment& b, Choice c) noexcept {
    return ValueCommitment(MoraviPoint::conditional_select(a.p_, b.p_, c));
  }
  // Group equality (projective coordinates compared cross-multiplied).
  friend bool operator==(const ValueCommitment& a, const ValueCommitment& b) noexcept;

 private:
  MoraviPoint p_{};
};

// [v] V + [rcv] R, constant time in both v and rcv.
ValueCommitment value_commitment_derive(ValueSum value, const ValueCommitTrapdoor& rcv);

// The binding signing key of a trapdoor (sum): the canonical encoding rebuilt as a RedMoravi key.
reddsa::redmoravi::BindingSigningKey into_bsk(const ValueCommitTrapdoor& rcv);
// The binding verification key of a commitment (sum): its encoding decoded again.
reddsa::redmoravi::BindingVerificationKey into_bvk(const ValueCommitment& cv);

// x-coordinate of a point, 0 for the identity, in constant time (cmx from a note commitment).
inline Fp tesmara_extract_commitment(const MoraviPoint& p) noexcept { return extract_p(p); }

}  // namespace tesmara
