/*
 * Multiplies fixed generators by 64-bit values or by full scalars. The short table's constructor
 * lays out one row of 16 multiples per window, and mul takes one entry from each row and adds them
 * up, with no doublings left to do. The accessors keep their tables as function statics, which C++
 * initialises once even when threads race for the first call.
 */
#include "value/fixed_base.hpp"

#include <array>

#include "velmont_crypto/generators.hpp"

namespace velmont_crypto::detail {

using bls12_381::Choice;
using ternak::AffineNielsPoint;
using ternak::ExtendedPoint;

// Row k starts at t_[16 * k] and holds 0 to 15 times b, where b is 16^k times the base; mul relies
// on this layout. The four doublings at the end take b to the next power of 16.
ShortFixedBaseTable::ShortFixedBaseTable(const ExtendedPoint& base) {
  t_.reserve(kWindows * 16);
  ExtendedPoint b = base;
  for (int k = 0; k < kWindows; ++k) {
    std::array<ExtendedPoint, 16> row;
    row[0] = ExtendedPoint::identity();
    const auto step = ternak::ternak_point_to_niels(b);
    for (int j = 1; j < 16; ++j) row[j] = ternak::ternak_point_add_niels(row[j - 1], step);
    std::array<ternak::TernakAffinePoint, 16> aff;
    ternak::ternak_point_batch_normalize(row, aff);
    for (const auto& a : aff) t_.push_back(ternak::ternak_affine_to_niels(a));
    for (int d = 0; d < 4; ++d) b = ternak::ternak_point_double(b);
  }
}

namespace {
// Every entry is read; the wanted one is kept through masks.
AffineNielsPoint lookup(const AffineNielsPoint* row, std::uint8_t digit) {
  // Digit 0 matches no j in the loop, so the identity set here is its answer.
  AffineNielsPoint r = AffineNielsPoint::identity();
  for (std::uint8_t j = 1; j < 16; ++j) {
    const Choice hit = bls12_381::ct_eq_u64(j, digit);
    r.v_plus_u = bls12_381::scalar_conditional_select(r.v_plus_u, row[j].v_plus_u, hit);
    r.v_minus_u = bls12_381::scalar_conditional_select(r.v_minus_u, row[j].v_minus_u, hit);
    r.t2d = bls12_381::scalar_conditional_select(r.t2d, row[j].t2d, hit);
  }
  return r;
}
}  // namespace

// For v = 0x2a5 the digits are 5, 10 and 2, giving 5 + 10 * 16 + 2 * 256 = 677 times the base; the
// other 13 windows add the identity.
ExtendedPoint ShortFixedBaseTable::mul(std::uint64_t v) const {
  ExtendedPoint acc = ExtendedPoint::identity();
  for (int k = 0; k < kWindows; ++k) {
    const std::uint8_t digit = static_cast<std::uint8_t>((v >> (4 * k)) & 0x0f);
    acc = ternak::ternak_point_add_affine_niels(acc, lookup(&t_[static_cast<std::size_t>(k) * 16], digit));
  }
  return acc;
}

ExtendedPoint mul_fixed(const PreparedFixedBase& table, const ternak::TernakScalar& s) {
  // PreparedScalar wipes itself on release.
  return velmont_mul_fixed(velmont_prepare_scalar(s), table);
}

const ShortFixedBaseTable& value_commit_value_table() {
  static const ShortFixedBaseTable t(GEN_VALUE_COMMIT_VALUE().p);
  return t;
}
const ShortFixedBaseTable& nullifier_position_table() {
  static const ShortFixedBaseTable t(GEN_NULLIFIER_POSITION().p);
  return t;
}
const PreparedFixedBase& value_commit_randomness_table() {
  static const PreparedFixedBase t = velmont_prepare_fixed_base(GEN_VALUE_COMMIT_RANDOMNESS().p);
  return t;
}
const PreparedFixedBase& note_commit_randomness_table() {
  static const PreparedFixedBase t = velmont_prepare_fixed_base(GEN_NOTE_COMMIT_RANDOMNESS().p);
  return t;
}

}  // namespace velmont_crypto::detail
