/*
 * Checks how viewing keys, diversifiers and payment addresses are built, compared, encoded and
 * decoded. The tests take one diversifier that hashes to a curve point and one that does not,
 * derive an address from a small known key, and follow it through its 43-byte form and back. The
 * rejection tests then change one part of a valid encoding at a time, so that a refusal can come
 * only from that part.
 */
#include <gtest/gtest.h>

#include <random>

#include "velmont_crypto/address.hpp"
#include "velmont_crypto/generators.hpp"
#include "vkeys_support.hpp"

using namespace velmont_crypto;

namespace {
// The first valid and the first invalid diversifier counting up from d = (n, 0, ...).
std::pair<Diversifier, Diversifier> valid_and_invalid() {
  std::optional<Diversifier> good, bad;
  // Runs until both kinds have turned up; a later d of the same kind replaces the earlier one.
  // Since n is a uint8_t, the loop relies on both kinds occurring among the first 256 values.
  for (std::uint8_t n = 0; !(good && bad); ++n) {
    Diversifier d;
    d.bytes[0] = n;
    (velmont_diversify_hash(d) ? good : bad) = d;
  }
  return {*good, *bad};
}
}  // namespace

TEST(VelmontAddress, IncomingViewingKeyBytes) {
  struct Case {
    std::uint8_t fill, top;
    bool ok;
  } cases[] = {
      {0x00, 0x00, false},  // zero
      {0x00, 0x08, false},  // 2^251: below r, still too large for an ivk
      {0xff, 0xff, false},  // not canonical
      {0xff, 0x07, true},   // 2^251 - 1
      {0x01, 0x00, true},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> b;
    b.fill(c.fill);
    // Byte 31 is the most significant one, so top decides the size: 0x08 over zeros is 8 * 2^248 =
    // 2^251, while 0x07 over 0xff bytes is one less and fits.
    b[31] = c.top;
    auto ivk = velmont_ivk_from_bytes32(b);
    EXPECT_EQ(ivk.has_value(), c.ok) << int(c.fill) << " " << int(c.top);
    if (ivk) {
      EXPECT_EQ(velmont_ivk_to_bytes(*ivk), b);
    }
  }
  EXPECT_FALSE(velmont_ivk_from_scalar(TernakScalar::zero()));
  // Minus one is r - 1, a canonical scalar but not below 2^251, so the range check applies to
  // scalars as well as to bytes.
  EXPECT_FALSE(velmont_ivk_from_scalar(-TernakScalar::one()));
  EXPECT_TRUE(velmont_ivk_from_scalar(ternak::ternak_scalar_from_u64(9)));
}

TEST(VelmontAddress, DiversifierIndexArithmetic) {
  DiversifierIndex i;
  // The index is little-endian: adding 1 to 0xff in byte 0 clears it and carries into byte 1.
  i.bytes[0] = 0xff;
  ASSERT_TRUE(i.increment());
  DiversifierIndex want;
  want.bytes[1] = 1;
  EXPECT_EQ(i, want);
  EXPECT_EQ(DiversifierIndex::from_u64(0x1234).to_u64(), 0x1234u);
  EXPECT_FALSE(DiversifierIndex::max().to_u64());
  EXPECT_LT(DiversifierIndex::from_u64(0xffffffffffffffffULL), DiversifierIndex::max());
  DiversifierIndex m = DiversifierIndex::max();
  // Incrementing the maximum reports failure but still wraps the index to zero, so a caller must
  // look at the result before using the index.
  EXPECT_FALSE(m.increment());
  EXPECT_EQ(m, DiversifierIndex{});
}

TEST(VelmontAddress, DerivationAndRoundTrip) {
  auto [good, bad] = valid_and_invalid();
  IncomingViewingKey ivk{ternak::ternak_scalar_from_u64(0xdeadbeef)};
  EXPECT_FALSE(velmont_ivk_address(ivk, bad));
  auto addr = velmont_ivk_address(ivk, good);
  ASSERT_TRUE(addr);
  auto g_d = *velmont_diversify_hash(good);
  EXPECT_EQ(addr->g_d(), g_d);
  EXPECT_EQ(addr->pk_d().p, ternak::ternak_point_mul(g_d.p, ivk.ivk));
  EXPECT_EQ(*velmont_derive_pk_d(velmont_prepare_ivk(ivk), good), addr->pk_d());
  EXPECT_EQ(*velmont_address_from_prepared(velmont_prepare_ivk(ivk.ivk), good), *addr);
  auto bytes = velmont_payment_address_to_bytes(*addr);
  // The encoding is the 11 diversifier bytes followed by the 32 bytes of pk_d.
  EXPECT_TRUE(std::equal(good.bytes.begin(), good.bytes.end(), bytes.begin()));
  auto back = velmont_payment_address_from_bytes(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *addr);
  EXPECT_EQ(velmont_payment_address_to_bytes(*back), bytes);

  // Equality is on points, not on their coordinates.
  auto same = PaymentAddress::from_parts(good, SubgroupPoint::unchecked(vkeys_test::rescaled(addr->pk_d().p)));
  ASSERT_TRUE(same);
  EXPECT_TRUE(velmont_payment_address_eq(*same, *addr));
  EXPECT_FALSE(*velmont_ivk_address(IncomingViewingKey{ternak::ternak_scalar_from_u64(7)}, good) == *addr);
  EXPECT_FALSE(PaymentAddress::from_parts(good, SubgroupPoint{}));
  EXPECT_FALSE(PaymentAddress::from_parts(bad, addr->pk_d()));
}

TEST(VelmontAddress, DecodingRejectsMalformedAddresses) {
  auto [good, bad] = valid_and_invalid();
  auto addr = *velmont_ivk_address(IncomingViewingKey{ternak::ternak_scalar_from_u64(5)}, good);
  auto valid = velmont_payment_address_to_bytes(addr);
  std::mt19937_64 rng(4);
  auto put_pk = [&](std::array<std::uint8_t, 32> pk) {
    auto b = valid;
    std::copy(pk.begin(), pk.end(), b.begin() + 11);
    return b;
  };
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;  // v = 1, u = 0
  // A valid pk_d with q added to its v coordinate: the same point, encoded out of canonical range.
  static constexpr std::uint8_t q[32] = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x5b, 0xfe,
                                         0xff, 0x02, 0xa4, 0xbd, 0x53, 0x05, 0xd8, 0xa1, 0x09, 0x08, 0xd8,
                                         0x39, 0x33, 0x48, 0x7d, 0x9d, 0x29, 0x53, 0xa7, 0xed, 0x73};
  std::array<std::uint8_t, 32> non_canonical{};
  for (std::uint64_t k = 1;; ++k) {
    auto pk = velmont_ivk_address(IncomingViewingKey{ternak::ternak_scalar_from_u64(k)}, good)->pk_d_bytes();
    // Adding q must not spill into bit 7 of the last byte, which holds the sign of u. The top byte
    // of q is 0x73, so 0x0b + 0x73 + a carry of 1 gives 0x7f and still fits, while 0x0c could
    // reach 0x80.
    if ((pk[31] & 0x7f) >= 0x0c) continue;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      unsigned v = (i == 31 ? pk[i] & 0x7f : pk[i]) + q[i] + carry;
      non_canonical[i] = static_cast<std::uint8_t>(v);
      carry = v >> 8;
    }
    non_canonical[31] |= pk[31] & 0x80;
    // The unaltered pk_d decodes, so the refusal of its shifted twin below is due to the encoding
    // alone.
    ASSERT_TRUE(velmont_payment_address_from_bytes(put_pk(pk)));
    break;
  }
  auto bad_div = valid;
  std::copy(bad.bytes.begin(), bad.bytes.end(), bad_div.begin());
  std::array<std::uint8_t, 43> cases[] = {
      put_pk(identity),
      put_pk(non_canonical),
      put_pk(ternak::ternak_point_to_bytes(vkeys_test::small_order_point(rng))),
      put_pk(ternak::ternak_point_to_bytes(vkeys_test::point_with_torsion(rng))),
      bad_div,
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(velmont_payment_address_from_bytes(cases[i])) << i;
  // Random bytes never crash the decoder and, when accepted, re-encode to themselves.
  for (int i = 0; i < 64; ++i) {
    std::array<std::uint8_t, 43> b;
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Acceptance is left open here; only the round trip of accepted bytes is checked.
    if (auto a = velmont_payment_address_from_bytes(b)) {
      EXPECT_EQ(velmont_payment_address_to_bytes(*a), b);
    }
  }
}
