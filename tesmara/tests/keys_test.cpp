/*
 * Checks the key hierarchy from spending key to address, the refusal of malformed encodings, and
 * the key agreement used for note encryption. Most tests start from one cached full viewing key,
 * derive incoming keys and addresses from it, and confirm each result by a second route: a round
 * trip, a direct curve multiplication or a hash rebuilt by hand. Refusal tests take a good
 * encoding and spoil one field, so a failure points at the rule for that field. Further keys come
 * from other fill values where a test needs an unrelated owner.
 */
#include <gtest/gtest.h>

#include "marso_curves/ctmul.hpp"
#include "tesmara_test_support/support.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note_encryption.hpp"

namespace tesmara {
namespace {

// Not every byte string is accepted as a spending key, so the first byte is stepped from 0 upwards
// until from_bytes agrees. The search is deterministic: the same fill gives the same key on each
// run.
SpendingKey key_from(std::uint8_t fill) {
  for (std::uint8_t extra = 0;; ++extra) {
    Bytes32 b = test::bytes_of(fill);
    b[0] = extra;
    if (auto sk = SpendingKey::from_bytes(b)) return *sk;
  }
}

// The function-local static is derived on first use and then shared by the tests as a const
// object, so the returned reference stays valid and no test can disturb another through it.
const FullViewingKey& fvk1() {
  static const FullViewingKey k = FullViewingKey::from_spending_key(key_from(1));
  return k;
}

TEST(TesmaraKeys, SpendAuthorizingKeyMatchesItsValidatingKey) {
  for (std::uint8_t f : {1, 2, 3, 4, 5, 6}) {
    const SpendingKey sk = key_from(f);
    const SpendAuthorizingKey ask = tesmara_ask_from_sk(sk);
    const FullViewingKey fvk = tesmara_fvk_from_sk(sk);
    const Bytes32& ak = fvk.ak().to_bytes();
    // Bit 0x80 of the last byte carries the sign of y, and a validating key must have it clear.
    // The cast to int makes a failure print the fill as a number, not as a character.
    EXPECT_EQ(ak[31] & 0x80, 0) << int(f);
    EXPECT_NE(ak, Bytes32{});
    EXPECT_EQ(ask.signing_key().verification_key().bytes().bytes, ak);
    // [ask] G is ak: the sign rule negated ask where needed, never ak alone.
    EXPECT_EQ(tesmara_point_to_bytes(
                  marso_curves::moravi_point_mul(reddsa::redmoravi_spend_auth_base_point(), ask.signing_key().scalar())),
              ak);
    // Randomisation agrees on both sides.
    const Fq alpha = Fq::from_u64(1000 + f);
    const auto rsk = tesmara_randomize_spend_auth_key(ask, alpha);
    EXPECT_EQ(rsk.verification_key(), fvk.ak().verification_key().randomize(alpha));
    const std::array<std::uint8_t, 32> msg{};
    EXPECT_TRUE(rsk.verification_key().verify(msg, rsk.sign(msg)).ok());
  }
}

TEST(TesmaraKeys, FullViewingKeyEncoding) {
  const auto enc = fvk1().to_bytes();
  const auto back = FullViewingKey::from_bytes(enc);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fvk1());
  EXPECT_EQ(back->fingerprint(), fvk1().fingerprint());
  EXPECT_NE(FullViewingKey::from_spending_key(key_from(2)).fingerprint(), fvk1().fingerprint());

  // The modulus itself is the smallest value that is not a canonical field element, so it tests
  // the exact edge of the range check.
  const Bytes32 p = test::base_modulus_bytes();
  Bytes32 q;  // the scalar modulus: p with its low limbs replaced
  {
    // The modulus is held as 64-bit limbs, lowest first, and byte 8 * i + j takes bits 8j to 8j +
    // 7 of limb i. For i = 1, j = 2 that is byte 10, from bits 16 to 23 of the second limb. All 32
    // bytes of q are written.
    const auto& m = Fq::kModulus;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j) q[8 * i + j] = static_cast<std::uint8_t>(m[i] >> (8 * j));
  }
  // The offsets follow the encoding: ak at 0, nk at 32, rivk at 64. Each case overwrites one field
  // of a good encoding and leaves the other two valid, so the refusal can come from that field
  // alone.
  struct Case {
    const char* what;
    std::size_t offset;
    Bytes32 bytes;
  } cases[] = {
      {"identity ak", 0, Bytes32{}},
      {"non-canonical nk", 32, p},
      {"non-canonical rivk", 64, q},
  };
  for (const auto& c : cases) {
    auto bad = enc;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    EXPECT_FALSE(FullViewingKey::from_bytes(bad)) << c.what;
  }
  auto odd = enc;
  odd[31] |= 0x80;  // the same x with the odd y: a point, but not an allowed ak
  // All zeros does decode as a point, the identity. The "identity ak" case is therefore refused by
  // the key parser's own rule and not by point decoding.
  EXPECT_TRUE(tesmara_point_from_bytes(Bytes32{}).has_value_vartime());
  EXPECT_FALSE(FullViewingKey::from_bytes(odd));
  auto bad_ak = enc;
  for (std::uint8_t x = 1;; ++x) {  // an x off the curve
    Bytes32 b{};
    b[0] = x;
    if (!tesmara_point_from_bytes(b).has_value_vartime()) {
      std::copy(b.begin(), b.end(), bad_ak.begin());
      break;
    }
  }
  EXPECT_FALSE(FullViewingKey::from_bytes(bad_ak));
}

TEST(TesmaraKeys, IncomingViewingKeyEncoding) {
  const IncomingViewingKey ivk = fvk1().ivk();
  const auto enc = ivk.to_bytes();
  const auto back = IncomingViewingKey::from_bytes(enc);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ivk);
  // The second 32 bytes hold the ivk scalar. Zero and the modulus are both refused there, while
  // the first half stays as it was.
  auto zero = enc;
  std::fill(zero.begin() + 32, zero.end(), 0);
  EXPECT_FALSE(IncomingViewingKey::from_bytes(zero));
  auto p = enc;
  const Bytes32 pb = test::base_modulus_bytes();
  std::copy(pb.begin(), pb.end(), p.begin() + 32);
  EXPECT_FALSE(IncomingViewingKey::from_bytes(p));
  // Parsing reports a zero scalar as an empty result, but the direct conversion treats it as a
  // broken precondition and panics.
  EXPECT_PANIC((void)tesmara_ivk_scalar(Fp::zero()), "ivk.is_zero");
}

// The unscoped accessors ivk() and rivk() mean the external scope. The internal scope must differ
// in each part compared here: ivk, dk, ovk and rivk. If two scopes shared a part, a holder of one
// scope's keys would have that part of the other's too.
TEST(TesmaraKeys, ScopesGiveDistinctKeys) {
  const auto ext = fvk1().scoped_ivk(TesmaraKeyScope::External);
  const auto in = fvk1().scoped_ivk(TesmaraKeyScope::Internal);
  EXPECT_EQ(ext, fvk1().ivk());
  EXPECT_NE(ext.ivk(), in.ivk());
  EXPECT_FALSE(ext.dk().ct_equal(in.dk()));
  EXPECT_FALSE(fvk1().ovk(TesmaraKeyScope::External).ct_equal(fvk1().ovk(TesmaraKeyScope::Internal)));
  EXPECT_EQ(fvk1().scope_rivk(TesmaraKeyScope::External), fvk1().rivk());
  EXPECT_NE(fvk1().scope_rivk(TesmaraKeyScope::Internal), fvk1().rivk());
}

TEST(TesmaraKeys, DiversifiersAndReverseLookup) {
  const IncomingViewingKey ivk = fvk1().ivk();
  // An index of all 0xFF bytes is the largest there is, so the loop covers both ends of the range,
  // where an index conversion is most likely to go wrong.
  DiversifierIndex max;
  max.bytes.fill(0xFF);
  for (const DiversifierIndex& j : {DiversifierIndex::from_u64(0), DiversifierIndex::from_u64(1), max}) {
    const TesmaraAddress a = ivk.address_at(j);
    EXPECT_EQ(ivk.dk().diversifier_index(a.diversifier()), j);
    EXPECT_EQ(ivk.diversifier_index(a), j);
    EXPECT_EQ(tesmara_point_to_bytes(a.pk_d()),
              tesmara_point_to_bytes(marso_curves::moravi_point_mul(a.g_d(), ivk.ivk())));
    const auto raw = a.to_raw_bytes();
    const auto parsed = TesmaraAddress::from_raw_bytes(raw);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(tesmara_address_eq(*parsed, a));
  }
  EXPECT_NE(ivk.address_at(DiversifierIndex::from_u64(0)).diversifier(),
            ivk.address_at(DiversifierIndex::from_u64(1)).diversifier());
  // A transmission key the key did not make: the diversifier still decrypts, but there is no index.
  const TesmaraAddress a = ivk.address_at(DiversifierIndex::from_u64(5));
  // Doubling gives another point on the curve, so the forged address is well formed and keeps a
  // diversifier that maps back to index 5. It can be told apart only by comparing pk_d with the
  // one the key derives.
  const TesmaraAddress forged(a.diversifier(), a.pk_d().dbl());
  EXPECT_FALSE(ivk.diversifier_index(forged));
  EXPECT_FALSE(fvk1().scope_for_address(forged));
  EXPECT_FALSE(tesmara_address_eq(a, forged));
  // Raw addresses with the identity or a non-point as pk_d are refused.
  auto raw = a.to_raw_bytes();
  // A raw address is an 11-byte diversifier followed by the 32-byte pk_d, and zeros in the second
  // part encode the identity.
  std::fill(raw.begin() + 11, raw.end(), 0);
  EXPECT_FALSE(TesmaraAddress::from_raw_bytes(raw));
}

// Validity of raw addresses: the transmission key must be a curve point other than the identity, in its
// canonical encoding; the diversifier is taken as it is.
TEST(TesmaraKeys, RawAddressValidity) {
  const auto raw = fvk1().ivk().address_at(DiversifierIndex::from_u64(2)).to_raw_bytes();
  auto with_key = [&](const Bytes32& pk) {
    auto r = raw;
    std::copy(pk.begin(), pk.end(), r.begin() + 11);
    return r;
  };
  // x coordinates with and without a point above them, found from the curve equation y^2 = x^3 + 5.
  auto x_bytes = [](std::uint8_t x, bool odd) {
    // The x coordinate is little-endian, so a small x fits in byte 0, and the top bit of byte 31
    // selects the odd y.
    Bytes32 b{};
    b[0] = x;
    if (odd) b[31] = 0x80;
    return b;
  };
  // Keeps the first x of each kind: a square root of x^3 + 5 means a point exists above x. The
  // loop stops once both are found, and the assertion after it guards the later dereferences.
  std::optional<std::uint8_t> on, off;
  for (std::uint8_t x = 1; x < 40 && (!on || !off); ++x) {
    const Fp fx = Fp::from_u64(x);
    auto& slot = (fx.square() * fx + Fp::from_u64(5)).sqrt().has_value_vartime() ? on : off;
    if (!slot) slot = x;
  }
  ASSERT_TRUE(on && off);
  Bytes32 pk_of_raw;
  std::copy(raw.begin() + 11, raw.end(), pk_of_raw.begin());
  Bytes32 all_ff;
  all_ff.fill(0xff);
  Bytes32 x_is_p = tesmara_base_to_bytes(Fp::zero() - Fp::one());  // p - 1, plus one with its carry
  // A byte that wraps to 0 passes its carry to the next one; the first byte that does not wrap
  // ends the loop.
  for (std::size_t i = 0; i < 32; ++i)
    if (++x_is_p[i] != 0) break;
  struct Case {
    const char* name;
    std::array<std::uint8_t, 43> bytes;
    bool valid;
  };
  auto any_diversifier = with_key(pk_of_raw);
  std::fill(any_diversifier.begin(), any_diversifier.begin() + 11, 0xff);
  // With x = 0 the curve equation leaves y^2 = 5, so the sign-bit row takes its expected result
  // from whether 5 has a square root. The all-zero row is the identity either way.
  const Case cases[] = {
      {"a derived address", raw, true},
      {"any diversifier", any_diversifier, true},
      {"a point on the curve, even y", with_key(x_bytes(*on, false)), true},
      {"a point on the curve, odd y", with_key(x_bytes(*on, true)), true},
      {"the identity", with_key(Bytes32{}), false},
      {"zero x with the sign bit", with_key(x_bytes(0, true)), Fp::from_u64(5).sqrt().has_value_vartime()},
      {"no point above x, even", with_key(x_bytes(*off, false)), false},
      {"no point above x, odd", with_key(x_bytes(*off, true)), false},
      {"x equal to the modulus", with_key(x_is_p), false},
      {"x above the modulus", with_key(all_ff), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = TesmaraAddress::from_raw_bytes(c.bytes);
    Bytes32 pk;
    std::copy(c.bytes.begin() + 11, c.bytes.end(), pk.begin());
    // The key decoder and the whole-address parser must give the same verdict, so a rule added to
    // just one of them fails here.
    EXPECT_EQ(tesmara_transmission_key_from_bytes(pk).present.to_bool_vartime(), c.valid);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      // Writing the parsed address back must give the input bytes, which shows that the sign bit
      // and an arbitrary diversifier survive parsing.
      EXPECT_EQ(parsed->to_raw_bytes(), c.bytes);
    }
  }
}

TEST(TesmaraKeys, ScopeOfAnAddress) {
  // One index serves both scopes, so the answer has to come from the keys and not from the index.
  // An unrelated viewing key must find no scope at all.
  const auto j = DiversifierIndex::from_u64(3);
  EXPECT_EQ(fvk1().scope_for_address(fvk1().address_at(j, TesmaraKeyScope::External)), TesmaraKeyScope::External);
  EXPECT_EQ(fvk1().scope_for_address(fvk1().address_at(j, TesmaraKeyScope::Internal)), TesmaraKeyScope::Internal);
  const FullViewingKey other = tesmara_fvk_from_sk(key_from(9));
  EXPECT_FALSE(other.scope_for_address(fvk1().address_at(j, TesmaraKeyScope::External)));
}

TEST(TesmaraKeys, HardenedPaths) {
  const std::uint32_t ok[] = {0x8000002C, 0x80000085, 0x80000000};
  EXPECT_EQ(*tesmara_hardened_path_collect(ok), std::vector<std::uint32_t>(std::begin(ok), std::end(ok)));
  // Hardened means bit 31 is set: 0x8000002C is 44 with that bit, while 5 lacks it. A single plain
  // index in the middle refuses the whole path, whereas an empty path is accepted.
  const std::uint32_t bad[] = {0x8000002C, 5, 0x80000000};
  EXPECT_EQ(tesmara_hardened_path_collect(bad).error(), DerivationPathError::InvalidDerivation);
  EXPECT_TRUE(tesmara_hardened_path_collect({})->empty());
}

// ---- Note-encryption keys ----
TEST(TesmaraNoteEncryption, AllAgreementFormsMeet) {
  // The sender computes [esk] pk_d and the receiver [ivk] epk, with epk = [esk] g_d and pk_d =
  // [ivk] g_d. Both equal [esk * ivk] g_d: with esk 3 and ivk 5, each side reaches [15] g_d. The
  // single, batch and constant-time forms must all give the sender's bytes.
  const IncomingViewingKey ivk = fvk1().ivk();
  const PreparedIncomingViewingKey prepared(ivk);
  const auto digits = tesmara_ivk_glv_digits(ivk.ivk());
  EXPECT_EQ(prepared.glv.length, digits.length);
  EXPECT_EQ(prepared.glv.digits1, digits.digits1);
  std::vector<MoraviPoint> epks;
  std::vector<MoraviPoint> sender;
  for (std::uint64_t i = 0; i < 5; ++i) {
    const TesmaraAddress to = ivk.address_at(DiversifierIndex::from_u64(i));
    // The product is wider than 64 bits, so the multiplication is tested beyond one limb, and
    // adding i gives each address its own esk.
    const Fq esk = Fq::from_u64(0x1234567 + i) * Fq::from_u64(0xabcdef1234567ULL);
    epks.push_back(tesmara_ka_derive_public(esk, to.g_d()));
    sender.push_back(tesmara_ka_agree_sender(esk, to.pk_d()));
  }
  const auto tables = tesmara_epk_batch_tables(epks);
  ASSERT_EQ(tables.size(), epks.size());
  for (std::size_t i = 0; i < epks.size(); ++i) {
    const Bytes32 s = tesmara_point_to_bytes(sender[i]);
    EXPECT_EQ(tesmara_point_to_bytes(tesmara_ka_agree_prepared(PreparedEphemeralPublicKey(epks[i]), prepared)), s);
    EXPECT_EQ(tesmara_point_to_bytes(tesmara_ka_agree_batch_vartime(tables[i], digits)), s);
    // The constant-time form with the key's own recoding, also from a copy of the prepared key.
    const PreparedIncomingViewingKey copy = prepared;
    const auto ct_tables = marso_curves::moravi_mul_tables(epks[i]);
    EXPECT_EQ(tesmara_point_to_bytes(marso_curves::moravi_point_mul_prepared(ct_tables, prepared.recoded)), s);
    EXPECT_EQ(tesmara_point_to_bytes(marso_curves::moravi_point_mul_prepared(ct_tables, copy.recoded)), s);
  }
}

// Tables exist only for live entries, so each true flag takes the next unused table and each false
// flag gets an empty slot. Flags {false, true, false, true} with tables T0 and T1 give {none, T0,
// none, T1}.
TEST(TesmaraNoteEncryption, TableSlots) {
  const auto tables = tesmara_epk_batch_tables(std::vector<MoraviPoint>{test::point_mul(3), test::point_mul(4)});
  const bool none[] = {false, false, false};
  auto s0 = tesmara_epk_table_slots(none, {});
  ASSERT_EQ(s0.size(), 3u);
  for (const auto& s : s0) EXPECT_FALSE(s);
  const bool some[] = {false, true, false, true};
  auto s1 = tesmara_epk_table_slots(some, tables);
  ASSERT_EQ(s1.size(), 4u);
  EXPECT_FALSE(s1[0]);
  ASSERT_TRUE(s1[1] && s1[3]);
  EXPECT_EQ(s1[1]->odd[0], tables[0].odd[0]);
  EXPECT_EQ(s1[3]->odd[0], tables[1].odd[0]);
  const bool one[] = {true};
  EXPECT_EQ(tesmara_epk_table_slots(one, tables).size(), 1u);  // extra tables are ignored
  const bool three[] = {true, true, true};
  // Three live flags against two tables would leave the last without one, which is a caller error
  // and panics.
  EXPECT_PANIC((void)tesmara_epk_table_slots(three, tables), "one table per live epk");
}

TEST(TesmaraNoteEncryption, OutgoingCipherKeyCoversEveryInput) {
  const OutgoingViewingKey ovk(test::bytes_of(1));
  const ValueCommitment cv(test::point_mul(77));
  const Bytes32 cmx = test::bytes_of(2), epk = test::bytes_of(3);
  const Bytes32 ock = tesmara_prf_ock(ovk, cv, cmx, epk);
  std::vector<std::uint8_t> in;
  // The hash input is ovk, cv, cmx, epk, 32 bytes each. This loop appends ovk and cmx, then cv is
  // inserted at offset 32 between them and epk goes last.
  for (const auto* b : {&ovk.to_bytes(), &cmx}) in.insert(in.end(), b->begin(), b->end());
  const Bytes32 cvb = cv.to_bytes();
  in.insert(in.begin() + 32, cvb.begin(), cvb.end());
  in.insert(in.end(), epk.begin(), epk.end());
  EXPECT_EQ(ock, platform::blake2b_256("Dravo_Tesmaraock", in));
  // From here each check changes one input and keeps the other three, so an input left out of the
  // hash would show as an equal key.
  Bytes32 flipped = cmx;
  flipped[17] ^= 4;
  EXPECT_NE(tesmara_prf_ock(ovk, cv, flipped, epk), ock);
  EXPECT_NE(tesmara_prf_ock(ovk, cv, cmx, flipped), ock);
  Bytes32 o = ovk.to_bytes();
  o[0] ^= 1;
  EXPECT_NE(tesmara_prf_ock(OutgoingViewingKey(o), cv, cmx, epk), ock);
  EXPECT_NE(tesmara_prf_ock(ovk, ValueCommitment(test::point_mul(78)), cmx, epk), ock);
}

}  // namespace
}  // namespace tesmara
