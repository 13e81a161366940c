/*
 * Checks the byte-level tests for canonical field elements and curve points against known moduli
 * and against the curve libraries. Encodings are 32 bytes, little-endian, with the sign in the top
 * bit of the last byte for points. Random inputs from fixed seeds cover the general case, and
 * values around the moduli are tried one by one.
 */
#include <gtest/gtest.h>

#include <random>

#include "marso_curves/curves.hpp"
#include "ternak/point.hpp"
#include "norla_chain/primitives/field_checks.hpp"

namespace {

using namespace norla_chain::primitives;
using B = std::array<std::uint8_t, 32>;

// The text has the most significant byte first, so byte 0 comes from the last two digits. It must
// hold 64 hex digits.
B le_from_hex(const char* hex_be) {
  B out{};
  for (int i = 0; i < 32; ++i) {
    unsigned v;
    std::sscanf(hex_be + 2 * (31 - i), "%2x", &v);
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// Subtracts one with a borrow: a zero byte wraps to 0xff and passes the borrow on, and the first
// non-zero byte ends it. So 00 01 becomes ff 00.
B minus_one(B b) {
  for (auto& x : b) {
    if (x-- != 0) break;
  }
  return b;
}

TEST(TxFieldChecks, CanonicalBoundsAreTheModuli) {
  const B p = le_from_hex("40000000000000000000000000000000224698fc094cf91b992d30ed00000001");
  const B r = le_from_hex("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  EXPECT_FALSE(is_canonical_moravi_base(p));
  // The largest canonical value is p - 1; p itself would be a second encoding of zero.
  EXPECT_TRUE(is_canonical_moravi_base(minus_one(p)));
  EXPECT_TRUE(is_canonical_moravi_base(B{}));
  EXPECT_FALSE(is_canonical_bls_scalar(r));
  EXPECT_TRUE(is_canonical_bls_scalar(minus_one(r)));
  B ff;
  ff.fill(0xff);
  EXPECT_FALSE(is_canonical_moravi_base(ff));
  EXPECT_FALSE(is_canonical_bls_scalar(ff));
}

TEST(TxFieldChecks, MoraviPointsAgreeWithTheCurveLibrary) {
  std::mt19937_64 rng(12345);
  int valid = 0;
  for (int i = 0; i < 3000; ++i) {
    B b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Clearing bit 6 keeps x below 2^254, and so below p, while the sign in bit 7 stays random.
    if (i % 3 == 0) b[31] &= 0xbf;  // mostly canonical x
    if (i % 7 == 0) std::fill(b.begin() + 1, b.end() - 1, 0);
    const bool mine = decode_moravi_point_ok_vartime(b);
    const bool lib = marso_curves::moravi_affine_from_bytes(b).has_value_vartime();
    ASSERT_EQ(mine, lib) << i;
    valid += mine;
  }
  // Agreement would mean little if nearly all inputs were refused, so enough valid points are
  // required.
  EXPECT_GT(valid, 300);
  EXPECT_TRUE(decode_moravi_point_ok_vartime(B{}));  // the identity
  B x_zero_sign{};
  x_zero_sign[31] = 0x80;
  EXPECT_EQ(decode_moravi_point_ok_vartime(x_zero_sign), marso_curves::moravi_affine_from_bytes(x_zero_sign).has_value_vartime());
  // The bounds of x, with and without the sign bit.
  const B p = le_from_hex("40000000000000000000000000000000224698fc094cf91b992d30ed00000001");
  B ff;
  ff.fill(0xff);
  for (B x : {p, minus_one(p), minus_one(minus_one(p)), ff, B{{1}}, B{{2}}}) {
    for (const bool sign : {false, true}) {
      B b = x;
      // The old top bit is cleared first, so ff without the sign is tried as 7f in the last byte.
      b[31] = static_cast<std::uint8_t>((b[31] & 0x7f) | (sign ? 0x80 : 0));
      EXPECT_EQ(decode_moravi_point_ok_vartime(b), marso_curves::moravi_affine_from_bytes(b).has_value_vartime())
          << int(b[0]) << " sign " << sign;
    }
  }
}

TEST(TxFieldChecks, TernakPointEncodings) {
  // (0, 1) and (0, -1) decode only without the sign bit.
  B one{};
  one[0] = 1;
  EXPECT_TRUE(decode_ternak_point_ok_vartime(one));
  one[31] |= 0x80;
  EXPECT_FALSE(decode_ternak_point_ok_vartime(one));
  const B r = le_from_hex("73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  // r - 1 is -1 in the field, the v of the point (0, -1).
  EXPECT_TRUE(decode_ternak_point_ok_vartime(minus_one(r)));
  EXPECT_FALSE(decode_ternak_point_ok_vartime(r));
  // About half of all canonical v have a point.
  std::mt19937_64 rng(7);
  int valid = 0;
  for (int i = 0; i < 2000; ++i) {
    B b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // This clears the sign bit and keeps v below 2^254, hence below r.
    b[31] &= 0x3f;
    valid += decode_ternak_point_ok_vartime(b);
  }
  // About 1000 of the 2000 are expected, with a standard deviation near 22, so the bounds leave
  // wide room.
  EXPECT_GT(valid, 850);
  EXPECT_LT(valid, 1150);
}

TEST(TxFieldChecks, TernakPointsAgreeWithTheCurveLibrary) {
  std::mt19937_64 rng(777);
  int valid = 0;
  for (int i = 0; i < 3000; ++i) {
    B b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    if (i % 3 == 0) b[31] &= 0xbf;
    // Zeroing the 30 middle bytes also tries sparse encodings, which plain random bytes would
    // hardly ever give.
    if (i % 11 == 0) std::fill(b.begin() + 1, b.end() - 1, 0);
    const bool mine = decode_ternak_point_ok_vartime(b);
    const bool lib = ternak::ternak_affine_from_bytes(b).has_value();
    ASSERT_EQ(mine, lib) << i;
    valid += mine;
  }
  EXPECT_GT(valid, 300);
}

}  // namespace
