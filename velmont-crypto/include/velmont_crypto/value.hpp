#pragma once
// Velmont note values, the signed sums a bundle keeps of them, value-commitment trapdoors and value
// commitments with their sums, and the binding key pair whose agreement shows that a bundle balances.
//
// Trapdoors are secret: their arithmetic and the commitments made from them are constant time, and the
// records that hold them are wiped when released. Note values are secret too (the commitment multiplies
// by them in constant time); only the value balance of a bundle is public.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "reddsa/reddsa.hpp"
#include "ternak/point.hpp"
#include "ternak/scalar.hpp"
#include "platform/money.hpp"

namespace velmont_crypto {

using i128 = __int128;

// Dribs carried by one note.
struct NoteValue {
  std::uint64_t value = 0;
  static constexpr NoteValue from_raw(std::uint64_t v) noexcept { return NoteValue{v}; }
  static constexpr NoteValue zero() noexcept { return NoteValue{0}; }
  constexpr std::uint64_t inner() const noexcept { return value; }
  // 8 bytes little-endian, as note plaintexts and commitments carry it.
  std::array<std::uint8_t, 8> to_le_bytes() const noexcept;
  static NoteValue from_le_bytes(std::span<const std::uint8_t, 8> b) noexcept;
  friend constexpr bool operator==(NoteValue, NoteValue) = default;
  friend constexpr auto operator<=>(NoteValue, NoteValue) = default;
};

// 2.1e15 dribs: the largest absolute value balance a transaction may carry.
inline constexpr std::int64_t kMaxMoney = platform::kMaxMoney;

// Spend values minus output values: a plain signed 128-bit total, zero when empty.
class ValueSum {
 public:
  constexpr ValueSum() = default;
  static constexpr ValueSum zero() noexcept { return ValueSum(); }
  static constexpr ValueSum from_i128(i128 v) noexcept { return ValueSum(v); }
  constexpr i128 inner() const noexcept { return v_; }
  friend constexpr bool operator==(ValueSum, ValueSum) = default;
  friend constexpr auto operator<=>(ValueSum, ValueSum) = default;

 private:
  constexpr explicit ValueSum(i128 v) : v_(v) {}
  i128 v_ = 0;
};

// None on 128-bit overflow.
[[nodiscard]] std::optional<ValueSum> value_sum_add(ValueSum sum, NoteValue v) noexcept;
[[nodiscard]] std::optional<ValueSum> value_sum_sub(ValueSum sum, NoteValue v) noexcept;
// None unless -2^63 <= sum < 2^63.
[[nodiscard]] std::optional<std::int64_t> value_sum_to_i64(ValueSum sum) noexcept;
// The value balance a transaction can carry: the sum as a signed 64-bit integer within +-kMaxMoney.
[[nodiscard]] std::optional<std::int64_t> value_sum_to_value_balance(ValueSum sum) noexcept;

// rcv: one uniformly random scalar per spend and per output. Wiped on release.
struct ValueCommitTrapdoor {
  ternak::TernakScalar rcv = ternak::TernakScalar::zero();

  ValueCommitTrapdoor() = default;
  explicit ValueCommitTrapdoor(const ternak::TernakScalar& s) : rcv(s) {}
  ValueCommitTrapdoor(const ValueCommitTrapdoor&) = default;
  ValueCommitTrapdoor& operator=(const ValueCommitTrapdoor&) = default;
  ~ValueCommitTrapdoor();

  // A fresh draw from the operating system's random source (a failing source panics).
  static ValueCommitTrapdoor random();
  // The canonical 32-byte scalar; none otherwise (PCDT fields).
  [[nodiscard]] static std::optional<ValueCommitTrapdoor> from_bytes(std::span<const std::uint8_t, 32> b);
  // Secret: the caller wipes the copy.
  std::array<std::uint8_t, 32> to_bytes() const { return ternak::ternak_scalar_to_bytes(rcv); }
  friend bool operator==(const ValueCommitTrapdoor& a, const ValueCommitTrapdoor& b) { return a.rcv == b.rcv; }
};

// A sum of trapdoors modulo r; zero when empty. Wiped on release.
struct TrapdoorTotal {
  ternak::TernakScalar sum = ternak::TernakScalar::zero();

  TrapdoorTotal() = default;
  explicit TrapdoorTotal(const ternak::TernakScalar& s) : sum(s) {}
  TrapdoorTotal(const ValueCommitTrapdoor& t) : sum(t.rcv) {}  // NOLINT: a trapdoor is a one-term sum
  TrapdoorTotal(const TrapdoorTotal&) = default;
  TrapdoorTotal& operator=(const TrapdoorTotal&) = default;
  ~TrapdoorTotal();
  friend bool operator==(const TrapdoorTotal& a, const TrapdoorTotal& b) { return a.sum == b.sum; }
};

// Modulo r, constant time.
TrapdoorTotal trapdoor_total_add(const TrapdoorTotal& a, const TrapdoorTotal& b);
TrapdoorTotal trapdoor_total_sub(const TrapdoorTotal& a, const TrapdoorTotal& b);

// cv = [v] GEN_VALUE_COMMIT_VALUE + [rcv] GEN_VALUE_COMMIT_RANDOMNESS.
struct ValueCommitment {
  ternak::ExtendedPoint p = ternak::ExtendedPoint::identity();
  friend bool operator==(const ValueCommitment& a, const ValueCommitment& b) { return a.p == b.p; }
};

// Constant time in both the value and the trapdoor.
ValueCommitment value_commitment(NoteValue v, const ValueCommitTrapdoor& rcv);
std::array<std::uint8_t, 32> velmont_value_commitment_to_bytes(const ValueCommitment& cv);
// A point encoding of a point that is not of small order (the identity is refused too).
[[nodiscard]] std::optional<ValueCommitment> velmont_value_commitment_from_bytes(std::span<const std::uint8_t, 32> b);

// A sum of value commitments; the identity when empty.
struct CommitmentTotal {
  ternak::ExtendedPoint p = ternak::ExtendedPoint::identity();
  CommitmentTotal() = default;
  explicit CommitmentTotal(const ternak::ExtendedPoint& q) : p(q) {}
  CommitmentTotal(const ValueCommitment& cv) : p(cv.p) {}  // NOLINT: a commitment is a one-term sum
  friend bool operator==(const CommitmentTotal& a, const CommitmentTotal& b) { return a.p == b.p; }
};

CommitmentTotal commitment_total_add(const CommitmentTotal& sum, const ValueCommitment& cv);
void commitment_total_add_assign(CommitmentTotal& sum, const ValueCommitment& cv);
void commitment_total_sub_assign(CommitmentTotal& sum, const ValueCommitment& cv);
CommitmentTotal commitment_total_sub(const CommitmentTotal& a, const CommitmentTotal& b);

// The point the binding verification key is made of: sum - [b] GEN_VALUE_COMMIT_VALUE, b taken modulo r.
// Every value term cancels when the spends minus the outputs equal the balance b, leaving the trapdoor
// terms: [bsk] GEN_VALUE_COMMIT_RANDOMNESS.
ternak::ExtendedPoint commitment_total_bvk_point(const CommitmentTotal& sum, std::int64_t value_balance);

// The binding signing key of a trapdoor sum (spends minus outputs).
reddsa::redternak::BindingSigningKey trapdoor_total_to_bsk(const TrapdoorTotal& total);
// The binding verification key of a commitment sum and the bundle's value balance.
reddsa::redternak::BindingVerificationKey commitment_total_to_bvk(const CommitmentTotal& total,
                                                                  std::int64_t value_balance);

}  // namespace velmont_crypto
