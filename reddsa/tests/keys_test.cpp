/*
 * Checks the signature code from the outside: text and wire forms, fixed-base multiplication,
 * signing, verification, decoding and key randomisation. The typed tests run once for each curve
 * in the shared list, with C supplying the arithmetic and Ref supplying the group order and a
 * second multiplication to compare against. Most follow one path: a seeded generator or fixed
 * bytes give a scalar, the scalar gives a signing key, and its signatures go to the matching
 * verification key, first intact and then altered. Nearly all randomness is seeded, so a failure
 * can be replayed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/hex.hpp"
#include "support.hpp"

namespace reddsa {
namespace {

using testing::Ref;
using testing::SeededRandom;

TEST(RedDsaError, MessagesAndDebugNames) {
  struct Case {
    RedDsaError e;
    std::string_view name, text;
  };
  // The exact wording is pinned, including the full stop that ends each message, so rewording an
  // error means updating this table.
  for (const Case& c : {Case{RedDsaError::MalformedSigningKey, "MalformedSigningKey", "Malformed signing key encoding."},
                        Case{RedDsaError::MalformedVerificationKey, "MalformedVerificationKey",
                             "Malformed verification key encoding."},
                        Case{RedDsaError::InvalidSignature, "InvalidSignature", "Invalid signature."}}) {
    EXPECT_EQ(debug_name(c.e), c.name);
    EXPECT_EQ(to_message(c.e), c.text);
  }
}

TEST(RedDsaDebug, WireFormsPrintAsHex) {
  // Two hex digits per byte: 64 zeros stand for 32 zero bytes. A default Signature must therefore
  // start with both halves zeroed.
  const std::string zeros(64, '0');
  EXPECT_EQ(Signature{}.debug_string(), "Signature { r_bytes: \"" + zeros + "\", s_bytes: \"" + zeros + "\" }");
  VerificationKeyBytes vkb;
  // Marking both ends fixes the print order. Byte 0 comes first and 0x0c keeps its leading zero,
  // which leaves 60 digits for the 30 untouched bytes between them.
  vkb.bytes[0] = 0xab;
  vkb.bytes[31] = 0x0c;
  const std::string hex = "ab" + std::string(60, '0') + "0c";
  EXPECT_EQ(vkb.debug_string(), "VerificationKeyBytes { bytes: \"" + hex + "\" }");

  auto vk = redternak::SpendAuthVerificationKey::from_bytes(redternak_spend_auth_base_bytes());
  ASSERT_TRUE(vk.ok());
  EXPECT_EQ(vk->debug_string(),
            "VerificationKey(VerificationKeyBytes { bytes: \"" + platform::hex_encode(redternak_spend_auth_base_bytes()) +
                "\" })");

  // The signing key's form never carries the scalar.
  Bytes32 skb = testing::le_small(0x1234567);
  // The value is far below the group order, so decoding succeeds. The search that follows uses the
  // hex of the full 32-byte encoding, the same form in which the other types print their bytes.
  auto sk = redternak::BindingSigningKey::from_bytes(skb);
  ASSERT_TRUE(sk.ok());
  EXPECT_EQ(sk->debug_string().find(platform::hex_encode(skb)), std::string::npos);
}

TEST(RedDsaSignature, WireRoundTrip) {
  // Each byte equals its index, so a swapped or shifted half shows at once: R must start with 0
  // and S, at offset 32, with 32.
  std::array<std::uint8_t, 64> raw;
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<std::uint8_t>(i);
  const Signature s = Signature::from_bytes(raw);
  EXPECT_EQ(s.r_bytes[0], 0);
  EXPECT_EQ(s.s_bytes[0], 32);
  EXPECT_EQ(s.to_bytes(), raw);
}

// The fixture holds no state. Each test builds its own generators and keys, so no test depends on
// another having run first.
template <class C>
class RedDsaKeys : public ::testing::Test {};
TYPED_TEST_SUITE(RedDsaKeys, testing::Curves, testing::CurveNames);

// The comb multiplication against the curve package's own constant-time multiplication.
TYPED_TEST(RedDsaKeys, BaseMultiplicationMatchesReference) {
  using C = TypeParam;
  std::mt19937_64 rng(11);
  // Zero must give the identity, and the two negated values are order - 1 and order - 8, at the
  // top of the canonical range.
  std::vector<typename C::Scalar> scalars = {C::scalar_zero(), C::scalar_from_u128(1, 0), C::scalar_from_u128(8, 0),
                                             C::scalar_from_u128(0x88888888, 0), C::scalar_neg(C::scalar_from_u128(1, 0)),
                                             C::scalar_neg(C::scalar_from_u128(8, 0))};
  // All-eights nibbles push a carry through every window.
  Bytes32 eights;
  eights.fill(0x88);
  // With 0x88 here the number would exceed 2^255. Lowering the top byte to 0x08 keeps it
  // canonical, which matters because the decoded result is dereferenced without a check.
  eights[31] = 0x08;
  scalars.push_back(*C::scalar_from_bytes(eights));
  for (int i = 0; i < 8; ++i) scalars.push_back(testing::random_scalar<C>(rng));
  // Results are compared as encodings, because two routes to one point can end with different
  // projective coordinates.
  for (KeyKind k : {KeyKind::SpendAuth, KeyKind::Binding})
    for (const auto& s : scalars)
      EXPECT_EQ(C::point_to_bytes(C::mul_base(k, s)), C::point_to_bytes(Ref<C>::mul(C::base(k), s)));
}

TYPED_TEST(RedDsaKeys, SignAndVerifyBothKinds) {
  using C = TypeParam;
  // Two separate generators: rng picks the key and src feeds the signer, so extra signatures never
  // change which key is tested.
  std::mt19937_64 rng(1);
  SeededRandom src(2);
  const auto sk_scalar = testing::random_scalar<C>(rng);
  const auto spend = SigningKey<C, KeyKind::SpendAuth>::from_scalar(sk_scalar);
  const auto binding = SigningKey<C, KeyKind::Binding>::from_scalar(sk_scalar);
  // One scalar, two bases, two different keys.
  EXPECT_NE(spend.verification_key().bytes(), binding.verification_key().bytes());

  const auto msg = testing::message(7);
  const Signature s1 = spend.sign(msg, src);
  const Signature s2 = binding.sign(msg, src);
  EXPECT_TRUE(spend.verification_key().verify(msg, s1).ok());
  EXPECT_TRUE(binding.verification_key().verify(msg, s2).ok());
  // Each signature is bound to its base and key.
  EXPECT_EQ(binding.verification_key().verify(msg, s1).error(), RedDsaError::InvalidSignature);
  EXPECT_EQ(spend.verification_key().verify(msg, s2).error(), RedDsaError::InvalidSignature);

  // Wrong message (one bit), other message lengths, and an empty message.
  auto other = msg;
  other[5] ^= 1;
  EXPECT_EQ(spend.verification_key().verify(other, s1).error(), RedDsaError::InvalidSignature);
  for (std::size_t len : {0u, 1u, 200u}) {
    std::vector<std::uint8_t> m(len, 0x5a);
    const Signature s = spend.sign(m, src);
    EXPECT_TRUE(spend.verification_key().verify(m, s).ok()) << len;
  }

  // Fresh randomness: two signatures of one message differ and both verify.
  const Signature again = spend.sign(msg);
  // This signature came from the overload that takes no source, so src does not determine it. A
  // repeat of s1 would mean that the signer drew the same random bytes.
  EXPECT_NE(again, s1);
  EXPECT_TRUE(spend.verification_key().verify(msg, again).ok());

  // Verifying straight from the wire forms.
  EXPECT_TRUE((verify_bytes<C, KeyKind::SpendAuth>(spend.verification_key().bytes(), msg, s1).ok()));
}

// Keys at the edges of the scalar range: zero (the identity key), one and order - 1.
TYPED_TEST(RedDsaKeys, EdgeKeysSignAndVerify) {
  using C = TypeParam;
  SeededRandom src(21);
  Bytes32 top = Ref<C>::order_bytes();
  // The order is an odd prime, so its lowest byte is at least 1 and the subtraction needs no
  // borrow.
  top[0] -= 1;
  const auto msg = testing::message(5);
  for (const Bytes32& b : {Bytes32{}, testing::le_small(1), top}) {
    const auto sk = SigningKey<C, KeyKind::Binding>::from_bytes(b);
    ASSERT_TRUE(sk.ok());
    const Signature sig = sk->sign(msg, src);
    EXPECT_TRUE(sk->verification_key().verify(msg, sig).ok()) << platform::hex_encode(b);
    // A batch of one must agree with the single verification above. The item is queued as wire
    // bytes, and verify draws its own randomness from src.
    BatchVerifier<C> v;
    v.queue_binding(sk->verification_key().bytes(), sig, msg);
    EXPECT_TRUE(v.verify(src).ok());
    auto bad = sig;
    // Flipping bit 1 of byte 1 moves S by 512. Even for the zero key, where the challenge term
    // vanishes and only S times the base against R is left, the equation no longer holds.
    bad.s_bytes[1] ^= 2;
    EXPECT_EQ(sk->verification_key().verify(msg, bad).error(), RedDsaError::InvalidSignature);
  }
  // The zero key's verification key is the identity, encoded as 32 zero bytes on Moravi.
  const auto zero = SigningKey<C, KeyKind::SpendAuth>::from_bytes(Bytes32{});
  EXPECT_TRUE(C::is_identity_vartime(zero->verification_key().point()));
  if constexpr (std::is_same_v<C, MoraviCurve>) {
    EXPECT_EQ(zero->verification_key().bytes().bytes, Bytes32{});
    // and 32 zero bytes decode as that key.
    auto id = redmoravi::SpendAuthVerificationKey::from_bytes(Bytes32{});
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(id->point().is_identity_vartime());
  }
}

// The signature is exactly (R, S) of the scheme, rebuilt here from its definition with the
// reference multiplication.
TYPED_TEST(RedDsaKeys, SignatureFollowsTheDefinition) {
  using C = TypeParam;
  std::mt19937_64 rng(3);
  const auto sk = SigningKey<C, KeyKind::SpendAuth>::from_scalar(testing::random_scalar<C>(rng));
  const auto msg = testing::message(1);
  // The source restarts at 9 on every fill, so the signer's 80 bytes are 9, 10, up to 88 and can
  // be rebuilt below.
  testing::RepeatRandom t_src(9);
  const Signature sig = sk.sign(msg, t_src);

  std::array<std::uint8_t, 80> t;
  // One fill of all 80 bytes. If the signer split its draw into several fills, each would restart
  // at 9 and this copy of t would no longer match.
  testing::RepeatRandom(9).fill(t);
  const Bytes32& vk = sk.verification_key().bytes().bytes;
  // The steps follow the scheme: r = H(t, vk, msg), R = r times the base, c = H(R, vk, msg), S = r
  // + c * sk. The key bytes enter both hashes, so a signature is tied to its key.
  const auto r = hash_to_scalar<C>(t, vk, msg);
  const Bytes32 rb = C::point_to_bytes(Ref<C>::mul(C::base(KeyKind::SpendAuth), r));
  const auto c = hash_to_scalar<C>(rb, vk, msg);
  EXPECT_EQ(sig.r_bytes, rb);
  EXPECT_EQ(sig.s_bytes, C::scalar_to_bytes(C::scalar_add(r, C::scalar_mul(c, sk.scalar()))));
  // The same randomness gives the same signature.
  EXPECT_EQ(sk.sign(msg, t_src), sig);
}

TYPED_TEST(RedDsaKeys, RejectsMalformedSignatures) {
  using C = TypeParam;
  std::mt19937_64 rng(4);
  SeededRandom src(5);
  const auto sk = SigningKey<C, KeyKind::Binding>::from_scalar(testing::random_scalar<C>(rng));
  const auto& vk = sk.verification_key();
  const auto msg = testing::message(2);
  const Signature good = sk.sign(msg, src);
  ASSERT_TRUE(vk.verify(msg, good).ok());

  const Bytes32 order = Ref<C>::order_bytes();
  Bytes32 all_ones;
  all_ones.fill(0xff);
  std::vector<Signature> bad;
  // s + order is the same residue but not canonical: malleability must be refused.
  for (const Bytes32& s : {testing::add_le(good.s_bytes, order), order, testing::add_le(order, testing::le_small(1)),
                           all_ones}) {
    // R stays valid, so only S can cause the refusal. A decoder that reduced S instead of
    // rejecting it would read order as 0, order + 1 as 1, and s + order as the good S, which would
    // then verify.
    Signature x = good;
    x.s_bytes = s;
    bad.push_back(x);
  }
  {
    Signature x = good;
    x.r_bytes = testing::non_point_encoding<C>();
    bad.push_back(x);
    x = good;
    x.r_bytes = all_ones;  // coordinate above the field modulus
    bad.push_back(x);
    x = good;
    // S changes by one, so this case tests the equation rather than the range check.
    x.s_bytes[0] ^= 1;
    bad.push_back(x);
    x = good;
    // The altered R may fail to decode or may be another point. Both outcomes must give the same
    // InvalidSignature error.
    x.r_bytes[0] ^= 1;
    bad.push_back(x);
  }
  for (const Signature& x : bad) EXPECT_EQ(vk.verify(msg, x).error(), RedDsaError::InvalidSignature) << x.debug_string();
}

TYPED_TEST(RedDsaKeys, KeyDecoding) {
  using C = TypeParam;
  const Bytes32 order = Ref<C>::order_bytes();
  Bytes32 all_ones;
  all_ones.fill(0xff);
  for (const Bytes32& b : {order, testing::add_le(order, testing::le_small(5)), all_ones}) {
    // Both key kinds are tried because the scalar range does not depend on the base.
    EXPECT_EQ((SigningKey<C, KeyKind::SpendAuth>::from_bytes(b).error()), RedDsaError::MalformedSigningKey);
    EXPECT_EQ((SigningKey<C, KeyKind::Binding>::from_bytes(b).error()), RedDsaError::MalformedSigningKey);
  }
  // order - 1 is the largest canonical scalar; its key is the negated base.
  Bytes32 top = order;
  top[0] -= 1;
  auto sk = SigningKey<C, KeyKind::SpendAuth>::from_bytes(top);
  ASSERT_TRUE(sk.ok());
  EXPECT_EQ(sk->to_bytes(), top);
  // (order - 1) * B + B = order * B, which is the identity.
  EXPECT_TRUE(C::is_identity_vartime(C::point_add(sk->verification_key().point(), C::base(KeyKind::SpendAuth))));

  for (const Bytes32& b : {testing::non_point_encoding<C>(), all_ones}) {
    EXPECT_EQ((VerificationKey<C, KeyKind::SpendAuth>::from_bytes(b).error()), RedDsaError::MalformedVerificationKey);
    EXPECT_EQ((VerificationKey<C, KeyKind::Binding>::from_bytes(b).error()), RedDsaError::MalformedVerificationKey);
  }
  if constexpr (std::is_same_v<C, TernakCurve>) {
    // The identity (0, 1) with the sign bit set: a second encoding of u = 0, refused.
    Bytes32 neg_zero = testing::le_small(1);
    // Bit 255, the top bit of the last byte, carries the sign of u. The same bytes without it are
    // accepted just below, so the sign bit alone causes the refusal.
    neg_zero[31] |= 0x80;
    EXPECT_EQ(redternak::SpendAuthVerificationKey::from_bytes(neg_zero).error(), RedDsaError::MalformedVerificationKey);
    EXPECT_TRUE(redternak::SpendAuthVerificationKey::from_bytes(testing::le_small(1)).ok());
  }
  // A decoded key keeps the bytes it came from, and they re-encode its point.
  auto vk = VerificationKey<C, KeyKind::Binding>::from_bytes(C::base_bytes(KeyKind::Binding));
  ASSERT_TRUE(vk.ok());
  EXPECT_EQ(vk->bytes().bytes, C::base_bytes(KeyKind::Binding));
  EXPECT_EQ(C::point_to_bytes(vk->point()), C::base_bytes(KeyKind::Binding));
}

TYPED_TEST(RedDsaKeys, Randomisation) {
  using C = TypeParam;
  std::mt19937_64 rng(6);
  SeededRandom src(7);
  const auto sk = SigningKey<C, KeyKind::SpendAuth>::from_scalar(testing::random_scalar<C>(rng));
  const auto alpha = testing::random_scalar<C>(rng);
  const auto rsk = reddsa_randomize_signing_key(sk, alpha);
  const auto rvk = reddsa_randomize_verification_key(sk.verification_key(), alpha);
  // Both sides must meet at one key: (sk + alpha) * B equals sk * B + alpha * B, so the holder of
  // the verification key can follow without knowing sk.
  EXPECT_EQ(rsk.verification_key().bytes(), rvk.bytes());
  EXPECT_EQ(rsk.scalar(), C::scalar_add(sk.scalar(), alpha));
  EXPECT_NE(rvk.bytes(), sk.verification_key().bytes());

  const auto msg = testing::message(3);
  const Signature sig = reddsa_sign(rsk, src, msg);
  EXPECT_TRUE(rvk.verify(msg, sig).ok());
  EXPECT_EQ(sk.verification_key().verify(msg, sig).error(), RedDsaError::InvalidSignature);

  // A zero randomiser changes nothing.
  const auto same = sk.randomize(C::scalar_zero());
  EXPECT_EQ(same.scalar(), sk.scalar());
  EXPECT_EQ(same.verification_key().bytes(), sk.verification_key().bytes());
  EXPECT_EQ(sk.verification_key().randomize(C::scalar_zero()).bytes(), sk.verification_key().bytes());

  // (order - 1) + 1 wraps to zero: the identity key.
  Bytes32 top = Ref<C>::order_bytes();
  top[0] -= 1;
  const auto wrap = SigningKey<C, KeyKind::SpendAuth>::from_bytes(top)->randomize(C::scalar_from_u128(1, 0));
  EXPECT_EQ(wrap.scalar(), C::scalar_zero());
  EXPECT_TRUE(C::is_identity_vartime(wrap.verification_key().point()));
  if constexpr (std::is_same_v<C, MoraviCurve>) {
    EXPECT_EQ(wrap.verification_key().bytes().bytes, Bytes32{});
  }
}

// Bytes from outside never crash the decoders or the verifier.
TYPED_TEST(RedDsaKeys, ArbitraryBytesAreRejectedCleanly) {
  using C = TypeParam;
  std::mt19937_64 rng(8);
  SeededRandom src(9);
  const auto sk = SigningKey<C, KeyKind::SpendAuth>::from_scalar(testing::random_scalar<C>(rng));
  const auto msg = testing::message(4);
  // Counts verified signatures only. Keys that merely decode are expected and are not added.
  int accepted = 0;
  for (int i = 0; i < 300; ++i) {
    std::array<std::uint8_t, 64> raw;
    for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
    // Applies to 100 of the 300 rounds and clears the top four bits, leaving a value below 2^252.
    if (i % 3 == 0) raw[31] &= 0x0f;  // more decodable R values
    const Signature sig = Signature::from_bytes(raw);
    accepted += sk.verification_key().verify(msg, sig).ok();
    Bytes32 vkb;
    // The first 32 bytes serve three times: as R, as a verification key and, further down, as a
    // signing key.
    std::copy(raw.begin(), raw.begin() + 32, vkb.begin());
    auto vk = VerificationKey<C, KeyKind::SpendAuth>::from_bytes(vkb);
    if (vk.ok()) {
      accepted += vk->verify(msg, sig).ok();
      // Only canonical encodings are accepted: every accepted key re-encodes to its bytes.
      EXPECT_EQ(C::point_to_bytes(vk->point()), vkb);
    }
    auto k = SigningKey<C, KeyKind::Binding>::from_bytes(vkb);
    if (k.ok()) {
      // Random bytes that happen to be a canonical scalar form a working key, so here verification
      // must succeed. It is not counted in accepted.
      EXPECT_TRUE(k->verification_key().verify(msg, k->sign(msg, src)).ok());
    }
  }
  EXPECT_EQ(accepted, 0);
}

}  // namespace
}  // namespace reddsa
