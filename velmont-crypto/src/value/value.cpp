/*
 * Handles note values, their running sums and the commitments that hide them. A commitment is the
 * value times one generator plus a trapdoor times another, so commitments add up the way values
 * and trapdoors do. The trapdoor total becomes the binding signing key, and the commitment total
 * less the public balance becomes the binding verification key. The value part drops out of that
 * key when the balance equals the sum of the hidden values.
 */
#include "velmont_crypto/value.hpp"

#include <limits>

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "value/fixed_base.hpp"
#include "velmont_crypto/generators.hpp"

namespace velmont_crypto {

using ternak::ExtendedPoint;
using ternak::TernakScalar;

// Lowest byte first: 0x0102 becomes 02 01 and six zero bytes.
std::array<std::uint8_t, 8> NoteValue::to_le_bytes() const noexcept {
  std::array<std::uint8_t, 8> b;
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return b;
}

NoteValue NoteValue::from_le_bytes(std::span<const std::uint8_t, 8> b) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return NoteValue{v};
}

// The sum is 128 bits wide, so a 64-bit note value fits the cast without loss; overflow of the sum
// itself gives nullopt.
std::optional<ValueSum> value_sum_add(ValueSum sum, NoteValue v) noexcept {
  i128 out;
  if (__builtin_add_overflow(sum.inner(), static_cast<i128>(v.value), &out)) return std::nullopt;
  return ValueSum::from_i128(out);
}

// The sum may go below zero: 3 minus 5 gives -2.
std::optional<ValueSum> value_sum_sub(ValueSum sum, NoteValue v) noexcept {
  i128 out;
  if (__builtin_sub_overflow(sum.inner(), static_cast<i128>(v.value), &out)) return std::nullopt;
  return ValueSum::from_i128(out);
}

// The bounds are tested before the cast, which would otherwise drop high bits: -2^63 is accepted
// and 2^63 is not.
std::optional<std::int64_t> value_sum_to_i64(ValueSum sum) noexcept {
  const i128 v = sum.inner();
  if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Both ends of the range are allowed, so exactly kMaxMoney or -kMaxMoney still passes.
std::optional<std::int64_t> value_sum_to_value_balance(ValueSum sum) noexcept {
  auto v = value_sum_to_i64(sum);
  if (!v || *v < -kMaxMoney || *v > kMaxMoney) return std::nullopt;
  return v;
}

ValueCommitTrapdoor::~ValueCommitTrapdoor() { platform::secure_wipe(&rcv, sizeof rcv); }
TrapdoorTotal::~TrapdoorTotal() { platform::secure_wipe(&sum, sizeof sum); }

ValueCommitTrapdoor ValueCommitTrapdoor::random() {
  TernakScalar s = ternak::ternak_scalar_random();
  ValueCommitTrapdoor t(s);
  // t holds its own copy, so the local scalar is zeroed before it goes out of scope.
  platform::secure_wipe(&s, sizeof s);
  return t;
}

std::optional<ValueCommitTrapdoor> ValueCommitTrapdoor::from_bytes(std::span<const std::uint8_t, 32> b) {
  auto s = ternak::ternak_scalar_from_bytes(b);
  std::optional<ValueCommitTrapdoor> r;
  if (s.has_value()) r.emplace(s.value);
  // Runs whether or not decoding worked, so no trace of the input scalar stays in s.
  platform::secure_wipe(&s.value, sizeof s.value);
  return r;
}

TrapdoorTotal trapdoor_total_add(const TrapdoorTotal& a, const TrapdoorTotal& b) {
  return TrapdoorTotal(ternak::ternak_scalar_add(a.sum, b.sum));
}
TrapdoorTotal trapdoor_total_sub(const TrapdoorTotal& a, const TrapdoorTotal& b) {
  return TrapdoorTotal(ternak::ternak_scalar_sub(a.sum, b.sum));
}

// With trapdoors a and b, the commitments to 3 and 4 add up to the commitment to 7 with trapdoor a
// + b.
ValueCommitment value_commitment(NoteValue v, const ValueCommitTrapdoor& rcv) {
  const ExtendedPoint value_term = detail::value_commit_value_table().mul(v.value);
  const ExtendedPoint rand_term = detail::mul_fixed(detail::value_commit_randomness_table(), rcv.rcv);
  return ValueCommitment{ternak::ternak_point_add_niels(value_term, ternak::ternak_point_to_niels(rand_term))};
}

std::array<std::uint8_t, 32> velmont_value_commitment_to_bytes(const ValueCommitment& cv) {
  return ternak::ternak_point_to_bytes(cv.p);
}

std::optional<ValueCommitment> velmont_value_commitment_from_bytes(std::span<const std::uint8_t, 32> b) {
  auto p = ternak::ternak_point_from_bytes(b);
  if (!p.has_value() || ternak::ternak_point_is_small_order(p.value).to_bool_vartime()) return std::nullopt;
  return ValueCommitment{p.value};
}

CommitmentTotal commitment_total_add(const CommitmentTotal& sum, const ValueCommitment& cv) {
  return CommitmentTotal(ternak::ternak_point_add_niels(sum.p, ternak::ternak_point_to_niels(cv.p)));
}
void commitment_total_add_assign(CommitmentTotal& sum, const ValueCommitment& cv) {
  sum.p = ternak::ternak_point_add_niels(sum.p, ternak::ternak_point_to_niels(cv.p));
}
void commitment_total_sub_assign(CommitmentTotal& sum, const ValueCommitment& cv) {
  sum.p = ternak::ternak_point_sub_niels(sum.p, ternak::ternak_point_to_niels(cv.p));
}
CommitmentTotal commitment_total_sub(const CommitmentTotal& a, const CommitmentTotal& b) {
  return CommitmentTotal(ternak::ternak_point_sub_niels(a.p, ternak::ternak_point_to_niels(b.p)));
}

// The magnitude is worked out in unsigned arithmetic because negating the smallest int64 would
// overflow: for -2^63, the unsigned 0 - 2^63 wraps to 2^63, which is the right magnitude.
ExtendedPoint commitment_total_bvk_point(const CommitmentTotal& sum, std::int64_t value_balance) {
  // sum - [b] G_v; for a negative b that is sum + [|b|] G_v. The balance is public, so its sign may
  // choose the branch.
  const std::uint64_t mag = value_balance < 0 ? 0 - static_cast<std::uint64_t>(value_balance)
                                              : static_cast<std::uint64_t>(value_balance);
  const auto term = ternak::ternak_point_to_niels(detail::value_commit_value_table().mul(mag));
  return value_balance < 0 ? ternak::ternak_point_add_niels(sum.p, term) : ternak::ternak_point_sub_niels(sum.p, term);
}

reddsa::redternak::BindingSigningKey trapdoor_total_to_bsk(const TrapdoorTotal& total) {
  auto bytes = ternak::ternak_scalar_to_bytes(total.sum);
  auto key = reddsa::binding_signing_key_from_bytes(bytes);
  // The encoded scalar is secret, so it is wiped before the result is tested and is gone on the
  // panic path too.
  platform::secure_wipe(bytes.data(), bytes.size());
  if (!key.ok()) platform::panic("valid scalars are valid signing keys");
  return std::move(key).value();
}

// With spends of 5, outputs of 3 and a balance of 2, the value part cancels and what is left is
// the trapdoor total times the randomness generator.
reddsa::redternak::BindingVerificationKey commitment_total_to_bvk(const CommitmentTotal& total,
                                                                  std::int64_t value_balance) {
  const auto bytes = ternak::ternak_point_to_bytes(commitment_total_bvk_point(total, value_balance));
  auto key = reddsa::verification_key_from_bytes<reddsa::KeyKind::Binding>(bytes);
  if (!key.ok()) platform::panic("valid points are valid verification keys");
  return std::move(key).value();
}

}  // namespace velmont_crypto
