/*
 * Checks the bundle's flag rules, byte encoding, digests and state conversions on made-up but
 * well-formed bundles. The sample functions derive each field from a small seed, so the tests can
 * name the bytes they expect; no signature or proof here is real. Most tests write a sample to a
 * vector and read it back, or damage one field and compare the error. The bundle version runs
 * through everything: it decides which flags can be carried, how the flags byte is read and which
 * digest forms exist.
 */
#include <gtest/gtest.h>

#include "tesmara_test_support/support.hpp"
#include "tesmara/bundle.hpp"

namespace tesmara {
namespace {

using test::point_mul;

// Derives every field from the seed, so two seeds give different actions. The added constants 11,
// 101 and 1001 keep the point multipliers away from zero, since the reader refuses an action whose
// rk or epk is the identity.
Action<Signature> sample_action(std::uint64_t seed) {
  Action<Signature> a{Nullifier::from_fp(Fp::from_u64(seed * 3 + 1)),
                      SpendAuthVerificationKey::from_point(point_mul(seed + 11)),
                      ExtractedNoteCommitment::from_fp(Fp::from_u64(seed * 5 + 2)),
                      {},
                      {},
                      {}};
  a.encrypted_note.epk_bytes = tesmara_point_to_bytes(point_mul(seed + 101));
  // The cast keeps the low byte: at i = 40 and seed 0 the product 280 becomes 24. Neighbouring
  // bytes differ, so a shifted read would be noticed.
  for (std::size_t i = 0; i < kEncCiphertextSize; ++i)
    a.encrypted_note.enc_ciphertext[i] = static_cast<std::uint8_t>(i * 7 + seed);
  for (std::size_t i = 0; i < kOutCiphertextSize; ++i)
    a.encrypted_note.out_ciphertext[i] = static_cast<std::uint8_t>(i * 13 + seed);
  a.cv_net = ValueCommitment(point_mul(seed + 1001));
  std::array<std::uint8_t, 64> sig;
  // Seed 0 gives 0xA0, the byte the layout test looks for at the start of the first signature.
  sig.fill(static_cast<std::uint8_t>(0xA0 + seed));
  a.authorization = Signature::from_bytes(sig);
  return a;
}

Bundle<Authorized> sample_bundle(BundleVersion v, Flags f, std::size_t n = 2, std::vector<std::uint8_t> proof = {1, 2, 3},
                                 std::uint64_t anchor = 77, std::int64_t value_balance = -5) {
  std::vector<Action<Signature>> actions;
  for (std::size_t i = 0; i < n; ++i) actions.push_back(sample_action(i));
  Authorized auth;
  auth.proof = std::move(proof);
  std::array<std::uint8_t, 64> sig;
  sig.fill(0x5B);
  auth.binding_signature = Signature::from_bytes(sig);
  auto b = Bundle<Authorized>::from_parts(std::move(actions), f, value_balance, MerkleHashTesmara{Fp::from_u64(anchor)},
                                          std::move(auth), v);
  // from_parts returns nothing for flags the version cannot carry or for an empty action list.
  // Stopping here keeps a bad sample from being dereferenced.
  if (!b) platform::panic("sample bundle flags");
  return std::move(*b);
}

constexpr BundleVersion kT1 = BundleVersion::tesmara(ProtocolVersion::InsecureV1);
constexpr BundleVersion kT2 = BundleVersion::tesmara(ProtocolVersion::V2);
constexpr BundleVersion kT3 = BundleVersion::tesmara(ProtocolVersion::V3);
constexpr BundleVersion kH3 = BundleVersion::harvenel_v3();
// Put together by hand, because this pair of pool and version cannot carry flags and serves as a
// refused case.
constexpr BundleVersion kH2{ValuePool::Harvenel, ProtocolVersion::V2};

TEST(TesmaraBundleFlags, ValidityAndBytes) {
  struct Case {
    BundleVersion v;
    Flags f;
    // Empty means that the version cannot express these flags.
    std::optional<std::uint8_t> byte;
  } cases[] = {
      {kT3, {true, true, false}, 0x03},  {kT3, {true, true, true}, std::nullopt}, {kH3, {true, true, true}, 0x07},
      {kH3, {true, false, false}, 0x01}, {kH3, {false, false, true}, 0x04},      {kT2, {true, true, true}, 0x03},
      {kT1, {false, true, true}, 0x02},  {kT2, {true, true, false}, std::nullopt}, {kH2, {true, true, true}, std::nullopt},
      {BundleVersion{ValuePool::Harvenel, ProtocolVersion::InsecureV1}, {false, false, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flags_to_byte(c.f, c.v), c.byte);
    // The yes-or-no check and the encoder must agree on every row.
    EXPECT_EQ(tesmara_bundle_flags_check(c.f, c.v), c.byte.has_value());
    if (c.byte) {
      EXPECT_EQ(flags_from_byte(*c.byte, c.v), c.f);
    } else {
      // The checked form expects flags that were validated earlier and panics instead of returning
      // an empty result.
      EXPECT_PANIC((void)flags_to_byte_checked(c.f, c.v), "flags are validated against the bundle version at construction");
    }
  }
  for (int b = 0; b < 256; ++b) {
    const auto t = flags_from_byte(static_cast<std::uint8_t>(b), kT3);
    const auto h = flags_from_byte(static_cast<std::uint8_t>(b), kH3);
    // A Tesmara byte may use the two low bits, so 0 to 3 are accepted; Harvenel has a third bit
    // and accepts 0 to 7.
    EXPECT_EQ(t.has_value(), b < 4) << b;
    EXPECT_EQ(h.has_value(), b < 8) << b;
    // The same byte means different flags by version: cross-address is off under V3 and on under
    // V2, although no bit says so.
    if (t) {
      EXPECT_FALSE(t->cross_address_enabled);
      EXPECT_TRUE(flags_from_byte(static_cast<std::uint8_t>(b), kT2)->cross_address_enabled);
    }
  }
  // Construction refuses what the version cannot carry, and an empty action list.
  EXPECT_FALSE(Bundle<Authorized>::from_parts({sample_action(0)}, {true, true, true}, 0, {}, {}, kT3));
  // The flags are valid for this version, so the empty list alone causes the refusal.
  EXPECT_FALSE(Bundle<Authorized>::from_parts({}, {true, true, false}, 0, {}, {}, kT3));
}

TEST(TesmaraBundleEncoding, LayoutSizeAndRoundTrip) {
  // One action and an empty proof keep every offset below fixed.
  const auto b = sample_bundle(kT3, {true, true, false}, 1, {});
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(tesmara_bundle_write_to_vec(&b, out).ok());
  // Action count, action, flags, balance, anchor, proof length, proof, one action signature and
  // the binding signature: 991 bytes. The action's 820 are five 32-byte fields plus ciphertexts of
  // 580 and 80.
  EXPECT_EQ(out.size(), 1u + 820 + 1 + 8 + 32 + 1 + 0 + 64 + 64);
  EXPECT_EQ(*tesmara_bundle_encoded_size(&b), out.size());
  // Field order of the action: cv_net, nf, rk, cmx, epk, ciphertexts.
  const auto& a = b.actions()[0];
  EXPECT_EQ(out[0], 1);
  // Offsets start at 1 because the action count takes the first byte.
  EXPECT_TRUE(std::equal(out.begin() + 1, out.begin() + 33, a.cv_net.to_bytes().begin()));
  EXPECT_TRUE(std::equal(out.begin() + 33, out.begin() + 65, a.nf.to_bytes().begin()));
  EXPECT_TRUE(std::equal(out.begin() + 65, out.begin() + 97, a.rk.bytes().bytes.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 97, out.begin() + 129, a.cmx.to_bytes().begin()));
  EXPECT_TRUE(std::equal(out.begin() + 129, out.begin() + 161, a.encrypted_note.epk_bytes.begin()));
  EXPECT_EQ(out[821], 0x03);                             // flags
  // The balance is little-endian, so the low byte 0xFB comes first and the sign fills the bytes up
  // to 829.
  EXPECT_EQ(out[822], 0xFB);                             // -5, two's complement
  EXPECT_EQ(out[829], 0xFF);
  EXPECT_EQ(out[830], 77);                               // anchor
  EXPECT_EQ(out[862], 0);                                // proof length
  EXPECT_EQ(out[863], 0xA0);                             // first signature
  EXPECT_EQ(out.back(), 0x5B);                           // binding signature

  for (BundleVersion v : {kT1, kT3, kH3}) {
    // The one rule for V3 is aimed at Tesmara, which must have cross-address off; Harvenel allows
    // both settings, and V1 needs it on.
    const Flags f{true, false, v.protocol_version != ProtocolVersion::V3};
    // A 300-byte proof needs a three-byte length, which the empty proof above does not exercise.
    const auto big = sample_bundle(v, f, 3, std::vector<std::uint8_t>(300, 9));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(tesmara_bundle_write_to_vec(&big, bytes).ok());
    EXPECT_EQ(*tesmara_bundle_encoded_size(&big), bytes.size());
    ByteReader r(bytes);
    auto back = tesmara_bundle_read(r, v);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_TRUE(back->has_value());
    // The reader must stop exactly at the end of the bundle, since other data may follow it in a
    // stream.
    EXPECT_EQ(r.remaining(), 0u);
    std::vector<std::uint8_t> again;
    // The first dereference opens the result, the second the optional, and the writer wants a
    // pointer because null stands for an absent bundle.
    ASSERT_TRUE(tesmara_bundle_write_to_vec(&**back, again).ok());
    EXPECT_EQ(again, bytes);
    EXPECT_EQ((*back)->flags(), f);
  }
}

TEST(TesmaraBundleEncoding, AbsentBundlesAndVersionSix) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(tesmara_bundle_write_to_vec(nullptr, out).ok());
  ASSERT_TRUE(tesmara_bundle_write_v6_to_vec(nullptr, out).ok());
  // Each of the two writers appends a single zero, the same byte as an action count of none.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(*tesmara_bundle_encoded_size(nullptr), 1u);

  const auto v2 = sample_bundle(kT2, {true, true, true});
  std::vector<std::uint8_t> v6;
  const auto s = tesmara_bundle_write_v6_to_vec(&v2, v6);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), IoError::invalid_input("v6 Tesmara bundles require tesmara_v3 or harvenel_v3"));
  // The version is checked before the first byte goes out, so a refused write leaves the vector
  // untouched.
  EXPECT_TRUE(v6.empty());
  EXPECT_FALSE(tesmara_bundle_encoded_size_v6(&v2).ok());
  // The same bundle is fine in the older form, so the refusal depends on the form and not on the
  // contents.
  EXPECT_TRUE(tesmara_bundle_write_to_vec(&v2, v6).ok());
  const auto h3 = sample_bundle(kH3, {true, true, true});
  std::vector<std::uint8_t> h;
  ASSERT_TRUE(tesmara_bundle_write_v6_to_vec(&h3, h).ok());
  // The flags follow the count byte and two actions, at offset 1641. The value 0x07 shows that the
  // cross-address bit is written.
  EXPECT_EQ(h[1 + 2 * 820], 0x07);
}

TEST(TesmaraBundleEncoding, CompactSizes) {
  struct Case {
    std::uint64_t n;
    std::size_t size;
  } cases[] = {{0, 1}, {252, 1}, {253, 3}, {0xFFFF, 3}, {0x10000, 5}, {0x2000000, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(*compact_size_encoded_size(c.n), c.size);
    std::vector<std::uint8_t> out;
    VecSink s{out};
    ASSERT_TRUE(write_compact_size(s, c.n).ok());
    EXPECT_EQ(out.size(), c.size);
    ByteReader r(out);
    EXPECT_EQ(*read_compact_size(r), c.n);
  }
  EXPECT_EQ(compact_size_encoded_size(0x2000001).error().message, "CompactSize too large");
  // 300 bytes of content plus a three-byte length.
  EXPECT_EQ(*compact_bytes_encoded_size(300), 303u);
  // In order: 1 written in the two-byte form, 65535 in the four-byte form though two bytes would
  // do, 2^32, 0x2000001, which is one above the limit, and a number cut off after one of its two
  // bytes. The texts below match by position.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {253, 1, 0}, {254, 0xFF, 0xFF, 0, 0}, {255, 0, 0, 0, 0, 1, 0, 0, 0}, {254, 1, 0, 0, 2}, {253, 1}};
  const std::vector<std::string> texts = {"non-canonical CompactSize", "non-canonical CompactSize", "CompactSize too large",
                                          "CompactSize too large", "failed to fill whole buffer"};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    ByteReader r(bad[i]);
    const auto v = read_compact_size(r);
    ASSERT_FALSE(v.ok()) << i;
    EXPECT_EQ(v.error().message, texts[i]) << i;
  }
}

TEST(TesmaraBundleEncoding, MalformedActionsAreRefusedWithTheirTexts) {
  const auto b = sample_bundle(kT3, {true, true, false}, 1, {});
  std::vector<std::uint8_t> good;
  ASSERT_TRUE(tesmara_bundle_write_to_vec(&b, good).ok());
  // Drops the leading count byte and keeps the 820 bytes of the action, so the offsets in the
  // table are relative to the action.
  const std::vector<std::uint8_t> action(good.begin() + 1, good.begin() + 821);
  Bytes32 off_curve{};
  // Tries 1, 2, 3 and so on until the decoder refuses one, which avoids a fixed constant. A
  // refusal is the only way out of the loop.
  for (std::uint8_t x = 1;; ++x) {
    off_curve[0] = x;
    if (!tesmara_point_from_bytes(off_curve).has_value_vartime()) break;
  }
  // The modulus is the smallest number that is not a reduced field element, so it tests the edge
  // of the range check.
  const Bytes32 p = test::base_modulus_bytes();
  // Each row overwrites one 32-byte field: cv_net at 0, nf at 32, rk at 64, cmx at 96, epk at 128.
  // For rk an undecodable point and the identity give different errors, while for epk both give
  // the same one.
  struct Case {
    std::size_t offset;
    Bytes32 bytes;
    IoError error;
    std::string text;  // what a user is shown
  } cases[] = {
      {0, off_curve, IoError::invalid_input("invalid Moravi point for value commitment"),
       "invalid Moravi point for value commitment"},
      {32, p, IoError::invalid_input("invalid Moravi point for nullifier"),
       "invalid Moravi point for nullifier"},
      {64, off_curve, IoError::invalid_input("invalid verification key"),
       "invalid verification key"},
      {96, p, IoError::invalid_input("invalid Moravi base for field cmx"),
       "invalid Moravi base for field cmx"},
      {64, Bytes32{}, IoError::invalid_data("IdentityRk"),
       "an Tesmara action with identity `rk` is not valid"},
      {128, Bytes32{}, IoError::invalid_data("InvalidEpk"),
       "an Tesmara action's `epk` is not a valid non-identity Moravi point"},
      {128, off_curve, IoError::invalid_data("InvalidEpk"),
       "an Tesmara action's `epk` is not a valid non-identity Moravi point"},
  };
  for (const auto& c : cases) {
    // Starts from a good copy each time, so a row contains a single fault and its error cannot
    // come from an earlier row.
    auto bytes = action;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    ByteReader r(bytes);
    const auto a = tesmara_action_read(r);
    ASSERT_FALSE(a.ok()) << c.offset;
    EXPECT_EQ(a.error(), c.error) << c.offset;
    EXPECT_EQ(action_read_error_text(a.error()), c.text) << c.offset;
  }
  // The identity is a valid value commitment.
  auto zero_cv = action;
  std::fill(zero_cv.begin(), zero_cv.begin() + 32, 0);
  ByteReader rz(zero_cv);
  EXPECT_TRUE(tesmara_action_read(rz).ok());
  // Every truncation of a whole bundle is a clean end-of-input error.
  for (std::size_t len = 0; len < good.size(); len += 37) {
    ByteReader r(std::span<const std::uint8_t>(good).first(len));
    const auto back = tesmara_bundle_read(r, kT3);
    if (len == 0) {
      EXPECT_EQ(back.error(), IoError::unexpected_eof());
    } else {
      ASSERT_FALSE(back.ok()) << len;
      EXPECT_EQ(back.error().kind, IoError::Kind::UnexpectedEof) << len;
    }
  }
}

TEST(TesmaraBundleEncoding, MalformedBundleFields) {
  const auto b = sample_bundle(kT3, {true, true, false}, 1, {});
  std::vector<std::uint8_t> good;
  ASSERT_TRUE(tesmara_bundle_write_to_vec(&b, good).ok());
  // The flags come after 1 + 820 bytes, and the anchor after the flags byte and the eight bytes of
  // the balance.
  const std::size_t flags_at = 821, anchor_at = 830;
  // Returns a patched copy and leaves the good bytes unchanged for the next case.
  auto with = [&](std::size_t at, std::span<const std::uint8_t> bytes) {
    auto v = good;
    std::copy(bytes.begin(), bytes.end(), v.begin() + at);
    return v;
  };
  const std::uint8_t four = 4, eight = 8;
  const Bytes32 p = test::base_modulus_bytes();
  struct Case {
    std::vector<std::uint8_t> bytes;
    BundleVersion v;
    std::string text;
  } cases[] = {
      {with(flags_at, {&four, 1}), kT3, "invalid Tesmara flags"},
      {with(flags_at, {&eight, 1}), kH3, "invalid Tesmara flags"},
      {with(anchor_at, p), kT3, "invalid Tesmara anchor"},
  };
  for (const auto& c : cases) {
    ByteReader r(c.bytes);
    const auto back = tesmara_bundle_read(r, c.v);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().message, c.text);
  }
  // A Harvenel bundle may carry bit 2.
  const auto harvenel = with(flags_at, {&four, 1});
  ByteReader rh(harvenel);
  // The byte 4 leaves spends and outputs off although the bundle holds an action. Reading checks
  // which bits are allowed, not whether they suit the contents.
  EXPECT_TRUE(tesmara_bundle_read(rh, kH3).ok());
  // Counts that promise more than the input holds fail cleanly, without a huge allocation.
  std::vector<std::uint8_t> huge = {254, 0, 0, 0, 2};
  ByteReader r1(huge);
  EXPECT_EQ(tesmara_bundle_read(r1, kT3).error(), IoError::unexpected_eof());
  auto long_proof = good;
  // Turns the one-byte proof length into the five-byte form of 0x2000000, while only the 128 bytes
  // of signatures follow.
  long_proof[862] = 254;
  long_proof.insert(long_proof.begin() + 863, {0, 0, 0, 2});
  ByteReader r2(long_proof);
  EXPECT_EQ(tesmara_bundle_read(r2, kT3).error(), IoError::unexpected_eof());
}

TEST(TesmaraBundleDigests, FormsAndPersonalisations) {
  const auto t5 = sample_bundle(kT3, {true, true, false});
  // Differs from t5 in the anchor alone, 78 instead of 77, so a changed digest shows that the
  // anchor is hashed.
  const auto other_anchor = sample_bundle(kT3, {true, true, false}, 2, {1, 2, 3}, 78);
  // The second argument selects the version-6 form.
  const auto d5 = *tesmara_bundle_txid_digest(t5, false), d6 = *tesmara_bundle_txid_digest(t5, true);
  EXPECT_NE(d5, d6);
  EXPECT_NE(d5, *tesmara_bundle_txid_digest(other_anchor, false));
  EXPECT_EQ(d6, *tesmara_bundle_txid_digest(other_anchor, true));
  // The anchor moves to the authorising digest in version 6.
  EXPECT_EQ(*tesmara_bundle_auth_digest(t5, false), *tesmara_bundle_auth_digest(other_anchor, false));
  EXPECT_NE(*tesmara_bundle_auth_digest(t5, true), *tesmara_bundle_auth_digest(other_anchor, true));
  // The implied cross-address flag is not hashed: V2 and V3 with equal bits agree.
  const auto t2 = sample_bundle(kT2, {true, true, true});
  // Both flag sets encode to 0x03, and the digest sees that byte and not the decoded flags.
  EXPECT_EQ(*tesmara_bundle_txid_digest(t2, true), d6);
  // Harvenel only in the version-6 form, with its own personalisations.
  const auto h = sample_bundle(kH3, {true, true, false});
  EXPECT_FALSE(tesmara_bundle_txid_digest(h, false));
  EXPECT_FALSE(tesmara_bundle_auth_digest(h, false));
  EXPECT_NE(*tesmara_bundle_txid_digest(h, true), d6);
  EXPECT_FALSE(bundle_txid_empty_digest(ValuePool::Harvenel, false));
  // The txid digest ignores authorisation; the auth digest covers every signature.
  std::vector<Action<platform::Unit>> bare;
  // Replaces the signatures with empty units, so an equal digest proves that they do not enter it.
  for (const auto& a : t5.actions()) bare.push_back(a.with_authorization(platform::Unit{}));
  const auto effects = Bundle<EffectsOnly>::from_parts(bare, t5.flags(), t5.value_balance(), t5.anchor(), {}, kT3);
  EXPECT_EQ(*tesmara_bundle_txid_digest(*effects, true), d6);
}

TEST(TesmaraBundleDigests, KnownLayoutOfTheVersionFiveDigest) {
  // With one action, each part is hashed over a single set of fields. The proof is empty, so it
  // adds nothing to the authorising hash further down.
  const auto b = sample_bundle(kT1, {true, false, true}, 1, {}, 9, -2);
  const auto& a = b.actions()[0];
  auto h32 = [](const char* p, std::span<const std::uint8_t> data) { return platform::blake2b_256(p, data); };
  std::vector<std::uint8_t> compact, memo, noncompact, header;
  auto put = [](std::vector<std::uint8_t>& v, std::span<const std::uint8_t> d) { v.insert(v.end(), d.begin(), d.end()); };
  put(compact, a.nf.to_bytes());
  put(compact, a.cmx.to_bytes());
  put(compact, a.encrypted_note.epk_bytes);
  // The note ciphertext is split into 52 bytes here, 512 for the memo hash and the remaining 16 in
  // the third part.
  put(compact, std::span(a.encrypted_note.enc_ciphertext).first(52));
  put(memo, std::span(a.encrypted_note.enc_ciphertext).subspan(52, 512));
  put(noncompact, a.cv_net.to_bytes());
  put(noncompact, a.rk.bytes().bytes);
  put(noncompact, std::span(a.encrypted_note.enc_ciphertext).subspan(564));
  put(noncompact, a.encrypted_note.out_ciphertext);
  // Three 32-byte fields and 52 bytes make 148; the third part has 32 + 32 + 16 + 80 = 160.
  EXPECT_EQ(compact.size(), 148u);
  EXPECT_EQ(noncompact.size(), 160u);
  put(header, h32("ZTxIdTesActCHash", compact));
  put(header, h32("ZTxIdTesActMHash", memo));
  put(header, h32("ZTxIdTesActNHash", noncompact));
  header.push_back(0x01);
  // The balance -2 in little-endian two's complement: 0xFE and then seven times 0xFF.
  for (int i = 0; i < 8; ++i) header.push_back(i == 0 ? 0xFE : 0xFF);
  put(header, b.anchor().to_bytes());
  // Three 32-byte hashes, the flags byte, eight bytes of balance and the 32-byte anchor.
  EXPECT_EQ(header.size(), 137u);
  EXPECT_EQ(*tesmara_bundle_txid_digest(b, false), h32("ZTxIdTesmaraHash", header));

  std::vector<std::uint8_t> auth;
  put(auth, a.authorization.to_bytes());
  put(auth, b.authorization().binding_signature.to_bytes());
  EXPECT_EQ(*tesmara_bundle_auth_digest(b, false), h32("ZTxAuthTesmaHash", auth));
  // Version 6 appends the anchor after the signatures and uses another personalisation, so the two
  // forms cannot be mistaken for each other.
  put(auth, b.anchor().to_bytes());
  EXPECT_EQ(*tesmara_bundle_auth_digest(b, true), h32("ZTxAuthTesmaH_v6", auth));
  EXPECT_EQ(*bundle_txid_empty_digest(ValuePool::Tesmara, true), h32("ZTxIdTesmaraH_v6", {}));
}

TEST(TesmaraBundleStates, ConversionKeepsTheEffectingData) {
  const auto b = sample_bundle(kH3, {true, false, true}, 3);
  int calls = 0;
  const auto effects = convert_authorization<EffectsOnly>(
      b, calls, [](int& c, const Authorized&, const Signature&) { return ++c, platform::Unit{}; },
      [](int& c, const Authorized&) { return ++c, EffectsOnly{}; });
  // One call for each of the three actions and one for the bundle's own authorization.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(*tesmara_bundle_txid_digest(effects, true), *tesmara_bundle_txid_digest(b, true));
  EXPECT_EQ(effects.bundle_version(), kH3);
  // The fallible form stops at the first failing action and never reaches the bundle record.
  int seen = 0;
  const auto failed = try_convert_authorization<EffectsOnly, std::string>(
      b, seen,
      [](int& c, const Authorized&, const Signature&) -> platform::Result<platform::Unit, std::string> {
        // The counter reaches 2 on the second of three actions. The final count of 2 shows that
        // neither the third action nor the bundle callback ran.
        if (++c == 2) return platform::err(std::string("second"));
        return platform::Unit{};
      },
      [](int& c, const Authorized&) -> platform::Result<EffectsOnly, std::string> { return ++c, EffectsOnly{}; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "second");
  EXPECT_EQ(seen, 2);
}

TEST(TesmaraBundlePcdt, CrossAddressCheck) {
  const TesmaraAddress a(Diversifier{}, point_mul(5));
  Diversifier d1;
  d1.bytes[0] = 1;
  // Shares the key point with the first address and differs in the diversifier alone; the next
  // address does the reverse. Both must count as another receiver.
  const TesmaraAddress other_d(d1, point_mul(5));
  const TesmaraAddress other_pk(Diversifier{}, point_mul(6));
  using E = CrossAddressError;
  struct Case {
    bool cross;
    // Each entry holds two recipients of one action, and null marks an unknown one. That matters
    // only with cross-address transfers off, as the check then has to compare the two.
    std::vector<PcdtActionRecipients> actions;
    std::optional<E> error;
  } cases[] = {
      {false, {}, std::nullopt},
      {true, {{nullptr, nullptr}}, std::nullopt},
      {false, {{&a, &a}}, std::nullopt},
      {false, {{&a, &a}, {&a, nullptr}}, E::MissingRecipient},
      {false, {{nullptr, &a}}, E::MissingRecipient},
      {false, {{&a, &other_pk}}, E::DisallowedCrossAddressTransfer},
      {false, {{&a, &other_d}}, E::DisallowedCrossAddressTransfer},  // different g_d
  };
  for (const auto& c : cases) {
    const auto r = pcdt_tesmara_cross_address_check(c.cross, c.actions);
    EXPECT_EQ(r.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    }
  }
  EXPECT_EQ(pcdt_tesmara_flags_byte({true, true, true}, kH3), 7);
  // This version cannot carry the cross-address flag, so the function panics; callers have to
  // validate the flags first.
  EXPECT_PANIC((void)pcdt_tesmara_flags_byte({true, true, true}, kT3), "flags are validated");
}

}  // namespace
}  // namespace tesmara
