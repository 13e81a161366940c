/*
 * Encrypts notes and checks which keys, enforcement settings and edits let the result open again
 * by three routes: trial decryption with an incoming viewing key, the compact form of it, and
 * recovery with an ovk. encrypt goes through the library's encryptor as a sender would, while
 * honest and seal rebuild the same output from the separate key agreement, KDF and AEAD steps, so
 * that a test can change one input between them. Both ways end in an Output, whose views are
 * handed to the decryptors. Fixture supplies a key, an address and an ovk from a fixed-seed
 * generator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <limits>
#include <random>
#include <variant>

#include "note_encryption/aead.hpp"
#include "note_support.hpp"
#include "velmont_crypto/note_encryption.hpp"

using namespace velmont_crypto;
using namespace vnotes_test;
using ternak::ExtendedPoint;

namespace {

using E = Drp212Enforcement;
// The enforcement loops below run over this list, so a setting missing here would go untested
// there.
constexpr E kAllEnforcements[] = {E::Off, E::GracePeriod, E::On};

// An output's fields, owned, with views for the decryptors.
struct Output {
  std::array<std::uint8_t, 32> cv{}, cmu{};
  EphemeralKeyBytes epk{};
  EncCiphertext enc{};
  OutCiphertext out{};
  OutputView view() const { return {cv, cmu, epk, enc, out}; }
  CompactOutputView compact() const {
    // Exposes only the leading kCompactNoteSize bytes of enc, so an edit to the memo or the tag
    // cannot change a compact result. The span points into this Output, which therefore has to
    // outlive it.
    return {cmu, epk, std::span<const std::uint8_t, kCompactNoteSize>(enc.data(), kCompactNoteSize)};
  }
};

Memo memo_of(std::mt19937_64& rng) {
  Memo m;
  for (auto& b : m) b = static_cast<std::uint8_t>(rng());
  return m;
}

// A missing ovk is handed on as it is; the note part stays readable to the recipient, but the
// outgoing part cannot be recovered.
Output encrypt(const Note& note, const Memo& memo, std::optional<std::array<std::uint8_t, 32>> ovk) {
  Output o;
  const auto cv = value_commitment(note.value(), ValueCommitTrapdoor::random());
  const auto cmu = velmont_note_cmu(note);
  VelmontNoteEncryption ne(ovk, note, memo);
  o.cv = velmont_value_commitment_to_bytes(cv);
  o.cmu = cmu.to_bytes();
  o.epk = ne.epk_bytes();
  o.enc = ne.encrypt_note_plaintext();
  // Must get the same cv and cmu that were stored in o, because recovery derives the outgoing key
  // from those fields and the ephemeral key.
  o.out = ne.encrypt_outgoing_plaintext(cv, cmu);
  return o;
}

// The two ciphertexts of an output assembled by hand, so that each field can be made wrong.
struct Crafted {
  NotePlaintextBytes plaintext;
  OutPlaintextBytes outgoing;
  TernakScalar esk;             // the key agreement's secret
  EphemeralKeyBytes epk_bytes;  // what the output carries and the KDFs hash
  // Used for the key agreement only. The recipient key that recovery reads sits in outgoing, so a
  // test can change one without the other.
  SubgroupPoint pk_d;
  std::array<std::uint8_t, 32> cmu;
};
// Nothing here checks that epk_bytes belongs to esk. Both keys simply hash the bytes given, so an
// output can carry an ephemeral key that disagrees with its secret and still have ciphertexts that
// open.
Output seal(const Crafted& c, std::span<const std::uint8_t, 32> ovk) {
  Output o;
  // Commits to the value 1 whatever the note holds. Recovery uses cv as an input to the outgoing
  // key and does not compare it with the note, so a note of value 77 still comes back below.
  o.cv = velmont_value_commitment_to_bytes(value_commitment(NoteValue::from_raw(1), ValueCommitTrapdoor::random()));
  o.cmu = c.cmu;
  o.epk = c.epk_bytes;
  const auto key = velmont_kdf(velmont_ka_agree(c.esk, c.pk_d.p), c.epk_bytes);
  detail::aead_seal(key, c.plaintext, o.enc);
  // Reads cv from o, so it has to follow the assignment above.
  const auto ock = velmont_prf_ock(ovk, std::span<const std::uint8_t, 32>(o.cv), c.cmu, c.epk_bytes);
  detail::aead_seal(ock, c.outgoing, o.out);
  return o;
}
// The starting point for edits, in which every field agrees with the others. The esk is taken once
// and reused, because a note with an older seed gets a fresh one from each call and the outgoing
// plaintext would then not match the ephemeral key.
Crafted honest(const Note& note, const Memo& memo) {
  const TernakScalar esk = velmont_note_esk(note.rseed());
  return Crafted{velmont_note_plaintext_bytes(note, memo),
                 velmont_outgoing_plaintext_bytes(note, esk),
                 esk,
                 ternak::ternak_point_to_bytes(velmont_ka_derive_public(esk, note.recipient().g_d().p)),
                 note.recipient().pk_d(),
                 velmont_note_cmu(note).to_bytes()};
}

// The expected result for the round trips: a DRP 212 seed opens under GracePeriod and On, an older
// one under Off and GracePeriod, so GracePeriod is the one setting that takes both.
bool accepts(E e, Rseed::Kind k) {
  return k == Rseed::Kind::AfterDrp212 ? e != E::Off : e != E::On;
}

// Members are initialised in the order they are declared. rng has to stay first because ivk, addr
// and ovk draw from it, and ivk has to precede pivk and addr, which are made from it. Reordering
// the draws would change the values in every test that uses this.
struct Fixture {
  std::mt19937_64 rng{0x5eed};
  IncomingViewingKey ivk = random_ivk(rng);
  PreparedScalar pivk = velmont_prepare_ivk(ivk.ivk);
  PaymentAddress addr = address_of(ivk, rng);
  std::array<std::uint8_t, 32> ovk = bytes32(rng);
};

}  // namespace

// Pins the byte offsets: lead byte at 0, diversifier at 1 to 11, value at 12 to 19, seed at 20 to
// 51. Senders and recipients have to agree on these, so a failure here means a format change.
TEST(VelmontNoteEncryption, PlaintextLayouts) {
  Fixture f;
  const auto seed = drp212_seed(f.rng);
  const Memo memo = memo_of(f.rng);
  // All eight bytes differ, so the two ends reveal the byte order: little-endian puts 0x88 at
  // offset 12 and 0x11 at offset 19.
  const Note n(f.addr, NoteValue::from_raw(0x1122334455667788ULL), seed);
  const auto p = velmont_note_plaintext_bytes(n, memo);
  EXPECT_EQ(p[0], 0x02);
  EXPECT_EQ(0, std::memcmp(p.data() + 1, f.addr.diversifier().bytes.data(), 11));
  EXPECT_EQ(p[12], 0x88);
  EXPECT_EQ(p[19], 0x11);
  EXPECT_EQ(0, std::memcmp(p.data() + 20, seed.seed.data(), 32));
  auto [compact, m] = velmont_split_plaintext(p);
  EXPECT_EQ(m, memo);
  EXPECT_EQ(0, std::memcmp(compact.data(), p.data(), kCompactNoteSize));

  const auto rcm = ternak::ternak_scalar_random();
  // The older kind has lead byte 0x01 and stores the commitment scalar itself where the newer kind
  // stores its seed.
  const auto old = velmont_note_plaintext_bytes(Note(f.addr, NoteValue::zero(), Rseed::before_drp212(rcm)), memo);
  EXPECT_EQ(old[0], 0x01);
  EXPECT_EQ(0, std::memcmp(old.data() + 20, ternak::ternak_scalar_to_bytes(rcm).data(), 32));

  const auto esk = ternak::ternak_scalar_random();
  // The outgoing plaintext is pk_d in the first 32 bytes and esk in the last 32, and the
  // extractors below have to invert exactly that.
  const auto op = velmont_outgoing_plaintext_bytes(n, esk);
  EXPECT_EQ(0, std::memcmp(op.data(), f.addr.pk_d_bytes().data(), 32));
  EXPECT_EQ(0, std::memcmp(op.data() + 32, ternak::ternak_scalar_to_bytes(esk).data(), 32));
  ASSERT_TRUE(velmont_extract_esk(op).has_value());
  EXPECT_EQ(*velmont_extract_esk(op), esk);
  EXPECT_TRUE(*velmont_extract_pk_d(op) == f.addr.pk_d());
}

// Both seed kinds under every enforcement, through all three openings.
TEST(VelmontNoteEncryption, RoundTripsUnderEachEnforcement) {
  Fixture f;
  const Memo memo = memo_of(f.rng);
  for (const auto& seed : {drp212_seed(f.rng), Rseed::before_drp212(ternak::ternak_scalar_random())}) {
    // The largest value sets all eight value bytes to 0xff, so a truncated or signed conversion
    // would show up in the comparison.
    const Note n(f.addr, NoteValue::from_raw(std::numeric_limits<std::uint64_t>::max()), seed);
    // Encryption takes no enforcement setting, so one output per seed serves all three rounds.
    const Output o = encrypt(n, memo, f.ovk);
    for (E e : kAllEnforcements) {
      const bool ok = accepts(e, seed.kind);
      SCOPED_TRACE(testing::Message() << "enforcement " << int(e) << " seed " << int(seed.kind));
      auto full = velmont_trial_decrypt(e, f.pivk, o.view());
      auto compact = velmont_trial_decrypt_compact(e, f.pivk, o.compact());
      auto recovered = velmont_try_output_recovery(e, f.ovk, o.view());
      // Compares presence with the expected answer both ways, so a seed wrongly admitted fails
      // just like one wrongly refused. The assertions also stop the test before an empty result
      // could be dereferenced.
      ASSERT_EQ(full.has_value(), ok);
      ASSERT_EQ(compact.has_value(), ok);
      ASSERT_EQ(recovered.has_value(), ok);
      if (!ok) continue;
      EXPECT_TRUE(full->note == n);
      EXPECT_TRUE(full->recipient == f.addr);
      EXPECT_EQ(full->memo, memo);
      EXPECT_TRUE(compact->note == n);
      EXPECT_TRUE(recovered->note == n);
      EXPECT_TRUE(recovered->recipient == f.addr);
      EXPECT_EQ(recovered->memo, memo);
    }
  }
}

TEST(VelmontNoteEncryption, OnlyTheRightKeysOpen) {
  Fixture f;
  const Note n(f.addr, NoteValue::from_raw(1000), drp212_seed(f.rng));
  const Memo memo{};
  const Output o = encrypt(n, memo, f.ovk);
  const auto other = velmont_prepare_ivk(random_ivk(f.rng).ivk);
  EXPECT_FALSE(velmont_trial_decrypt(E::On, other, o.view()).has_value());
  EXPECT_FALSE(velmont_trial_decrypt_compact(E::On, other, o.compact()).has_value());
  EXPECT_FALSE(velmont_try_output_recovery(E::On, bytes32(f.rng), o.view()).has_value());

  // Without an ovk the outgoing ciphertext opens for nobody, while the recipient still reads the note.
  const Output blind = encrypt(n, memo, std::nullopt);
  EXPECT_TRUE(velmont_trial_decrypt(E::On, f.pivk, blind.view()).has_value());
  EXPECT_FALSE(velmont_try_output_recovery(E::On, f.ovk, blind.view()).has_value());
  EXPECT_FALSE(velmont_try_output_recovery(E::On, std::array<std::uint8_t, 32>{}, blind.view()).has_value());

  // The random key and plaintext come from the caller's source when one is given.
  struct Seeded final : reddsa::RandomSource {
    // Both objects start from the same seed, so s1 and s2 deliver identical byte streams.
    std::mt19937_64 r{11};
    void fill(std::span<std::uint8_t> out) override {
      for (auto& b : out) b = static_cast<std::uint8_t>(r());
    }
  } s1, s2;
  const auto cv = value_commitment(n.value(), ValueCommitTrapdoor::random());
  // One encryptor serves the three calls below with equal cv and cmu, which leaves the random
  // source as the only thing that varies.
  VelmontNoteEncryption ne(std::nullopt, n, memo);
  const auto first = ne.encrypt_outgoing_plaintext(cv, velmont_note_cmu(n), s1);
  EXPECT_EQ(first, ne.encrypt_outgoing_plaintext(cv, velmont_note_cmu(n), s2));
  // By now s1 has moved on past the bytes used for first, so the same call gives a different
  // ciphertext.
  EXPECT_NE(first, ne.encrypt_outgoing_plaintext(cv, velmont_note_cmu(n), s1));

  // Coinbase outputs: sealed to the all-zero ovk, anybody recovers them.
  const std::array<std::uint8_t, 32> zero{};
  const Output coinbase = encrypt(n, memo, zero);
  auto r = velmont_output_recovery(zero, coinbase.view(), E::On);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->note == n);
  // The key is right, but the note has a DRP 212 seed, which Off does not accept.
  EXPECT_FALSE(velmont_output_recovery(zero, coinbase.view(), E::Off).has_value());
}

// Bytes from the chain changed in each field in turn: every opening gives none.
TEST(VelmontNoteEncryption, TamperedOutputsAreRejected) {
  Fixture f;
  const Note n(f.addr, NoteValue::from_raw(5), drp212_seed(f.rng));
  const Output good = encrypt(n, memo_of(f.rng), f.ovk);
  // A well-formed commitment to a real note, so the refusal comes from comparing it with the
  // decrypted note and not from a bad encoding.
  const auto other_cmu = velmont_note_cmu(Note(f.addr, NoteValue::from_raw(6), drp212_seed(f.rng))).to_bytes();
  // What still opens after each edit: the ivk decryptions do not read cv or the outgoing ciphertext, and the
  // compact one reads neither the memo nor the tag.
  struct Case {
    const char* what;
    // A plain function pointer suffices because the edits capture nothing. The second argument is
    // the replacement cmu, which one case uses.
    void (*edit)(Output&, const std::array<std::uint8_t, 32>&);
    // Recovery has no column because it has to fail in every case.
    bool full_opens, compact_opens;
  } cases[] = {
      {"note ciphertext byte", [](Output& o, const auto&) { o.enc[3] ^= 1; }, false, false},
      {"note ciphertext memo byte", [](Output& o, const auto&) { o.enc[400] ^= 0x80; }, false, true},
      {"note tag", [](Output& o, const auto&) { o.enc[kEncCiphertextSize - 1] ^= 1; }, false, true},
      {"outgoing ciphertext", [](Output& o, const auto&) { o.out[0] ^= 1; }, true, true},
      {"outgoing tag", [](Output& o, const auto&) { o.out[kOutCiphertextSize - 1] ^= 1; }, true, true},
      {"cv", [](Output& o, const auto&) { o.cv[0] ^= 1; }, true, true},
      {"cmu of another note", [](Output& o, const auto& c) { o.cmu = c; }, false, false},
      {"epk not a point", [](Output& o, const auto&) { o.epk.fill(0xff); }, false, false},
      {"epk the identity",
       [](Output& o, const auto&) {
         // A point is encoded by its second coordinate, little-endian, plus a sign bit for the
         // first. The identity (0, 1) is thus a 1 followed by 31 zero bytes.
         o.epk = {};
         o.epk[0] = 1;
       },
       false, false},
      {"epk of order two", [](Output& o, const auto&) { o.epk = ternak::ternak_base_to_bytes(-ternak::TernakBase::one()); },
       false, false},
      {"epk another point",
       [](Output& o, const auto&) {
         // Doubling gives a valid point that differs from the real key, so decoding succeeds and
         // the refusal has to come later.
         o.epk = ternak::ternak_point_to_bytes(ternak::ternak_point_double(*velmont_parse_epk(o.epk)));
       },
       false, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so edits do not pile up.
    Output o = good;
    c.edit(o, other_cmu);
    EXPECT_EQ(velmont_trial_decrypt(E::On, f.pivk, o.view()).has_value(), c.full_opens) << c.what;
    EXPECT_EQ(velmont_trial_decrypt_compact(E::On, f.pivk, o.compact()).has_value(), c.compact_opens) << c.what;
    // cv, cmu and epk all feed the outgoing key, and recovery authenticates both ciphertexts in
    // full, so no edit in the table gets through.
    EXPECT_FALSE(velmont_try_output_recovery(E::On, f.ovk, o.view()).has_value()) << c.what;
  }
}

// Plaintexts that open under the right key but say something a note may not.
TEST(VelmontNoteEncryption, MalformedPlaintextsAreRejected) {
  Fixture f;
  const auto seed = drp212_seed(f.rng);
  const Note n(f.addr, NoteValue::from_raw(77), seed);
  // The cases change only the plaintext of this assembly, which keeps its keys, ephemeral key and
  // cmu intact.
  const Crafted base = honest(n, Memo{});
  const auto bad_d = invalid_diversifier(f.rng);
  struct Case {
    const char* what;
    // Needs std::function because the last case captures bad_d.
    std::function<void(Crafted&)> edit;
  } cases[] = {
      {"lead 0x00", [](Crafted& c) { c.plaintext[0] = 0x00; }},
      {"lead 0x03", [](Crafted& c) { c.plaintext[0] = 0x03; }},
      {"lead 0xff", [](Crafted& c) { c.plaintext[0] = 0xff; }},
      {"older seed at the order", [](Crafted& c) {
         // With lead byte 0x01 the 32 seed bytes are read as a scalar, and the group order is the
         // smallest value that is not canonical. Under Off and GracePeriod the lead byte itself is
         // acceptable, so there the scalar check has to refuse.
         c.plaintext[0] = 0x01;
         std::memcpy(c.plaintext.data() + 20, ternak::kTernakOrderBytes.data(), 32);
       }},
      {"diversifier without g_d", [&](Crafted& c) { std::memcpy(c.plaintext.data() + 1, bad_d.bytes.data(), 11); }},
  };
  for (const auto& c : cases) {
    Crafted x = base;
    c.edit(x);
    // Sealing comes after the edit, so the tags match the bad plaintext and decryption itself
    // succeeds.
    const Output o = seal(x, f.ovk);
    for (E e : kAllEnforcements) {
      EXPECT_FALSE(velmont_trial_decrypt(e, f.pivk, o.view()).has_value()) << c.what << int(e);
      EXPECT_FALSE(velmont_trial_decrypt_compact(e, f.pivk, o.compact()).has_value()) << c.what << int(e);
      EXPECT_FALSE(velmont_try_output_recovery(e, f.ovk, o.view()).has_value()) << c.what << int(e);
      // Calls the parser with the bare plaintext. It has no cmu or ephemeral key to compare, so
      // this shows that parsing alone refuses, and not a later check.
      EXPECT_FALSE(velmont_parse_plaintext_ivk(e, f.pivk, std::span<const std::uint8_t, kCompactNoteSize>(
                                                             x.plaintext.data(), kCompactNoteSize))
                       .has_value())
          << c.what;
    }
  }
  // The unedited assembly opens, so the cases above fail for their own edit.
  const Output o = seal(base, f.ovk);
  EXPECT_TRUE(velmont_trial_decrypt(E::On, f.pivk, o.view()).has_value());
  EXPECT_TRUE(velmont_try_output_recovery(E::On, f.ovk, o.view()).has_value());
}

// Each block copies the honest assembly and breaks one relation among esk, pk_d, the seed and the
// ephemeral key, then seals it under the right ovk so that the outgoing ciphertext still opens.
TEST(VelmontNoteEncryption, RecoveryChecksTheOutgoingPlaintext) {
  Fixture f;
  const auto seed = drp212_seed(f.rng);
  const Note n(f.addr, NoteValue::from_raw(9), seed);
  const Crafted base = honest(n, Memo{});

  // A non-canonical esk, and a pk_d of small order.
  {
    Crafted x = base;
    std::memcpy(x.outgoing.data() + 32, ternak::kTernakOrderBytes.data(), 32);
    // The temporary Output lives until the end of the full expression, so its view stays valid
    // during the call.
    EXPECT_FALSE(velmont_try_output_recovery(E::On, f.ovk, seal(x, f.ovk).view()).has_value());
  }
  {
    Crafted x = base;
    std::array<std::uint8_t, 32> small = ternak::ternak_base_to_bytes(-ternak::TernakBase::one());  // (0, -1)
    // Only the copy inside the outgoing plaintext changes; the note is still sealed to the real
    // pk_d.
    std::memcpy(x.outgoing.data(), small.data(), 32);
    EXPECT_FALSE(velmont_try_output_recovery(E::On, f.ovk, seal(x, f.ovk).view()).has_value());
  }
  // An esk other than the seed's, used consistently: the ciphertexts open, the seed check refuses.
  {
    Crafted x = base;
    x.esk = ternak::ternak_scalar_random();
    x.outgoing = velmont_outgoing_plaintext_bytes(n, x.esk);
    // Built on the recipient's own g_d, so the recipient's side of the agreement gives the same
    // shared secret and the note ciphertext opens for both parties.
    x.epk_bytes = ternak::ternak_point_to_bytes(velmont_ka_derive_public(x.esk, f.addr.g_d().p));
    const Output o = seal(x, f.ovk);
    EXPECT_FALSE(velmont_try_output_recovery(E::On, f.ovk, o.view()).has_value());
    // The recipient's check refuses it too: the seed derives another ephemeral key.
    EXPECT_FALSE(velmont_trial_decrypt(E::On, f.pivk, o.view()).has_value());

    // A note of the older kind has no derived esk: recovery checks its commitment only.
    const Note old(f.addr, NoteValue::from_raw(9), Rseed::before_drp212(ternak::ternak_scalar_random()));
    // honest picks its own fresh esk for an older note, so the secret, the outgoing plaintext and
    // the ephemeral key are all replaced together below. x's ephemeral key fits because both notes
    // go to the same address.
    Crafted y = honest(old, Memo{});
    y.esk = x.esk;
    y.outgoing = velmont_outgoing_plaintext_bytes(old, y.esk);
    y.epk_bytes = x.epk_bytes;
    EXPECT_TRUE(velmont_try_output_recovery(E::Off, f.ovk, seal(y, f.ovk).view()).has_value());
  }
  // The seed's esk, but the output carries another ephemeral key: both ciphertexts open under it.
  {
    Crafted x = base;
    // seal still agrees on the honest esk but hashes these doubled bytes into both keys, and
    // recovery hashes the same bytes. The mismatch appears only when the ephemeral key is derived
    // again from esk and g_d and compared with the one carried.
    x.epk_bytes = ternak::ternak_point_to_bytes(ternak::ternak_point_double(*velmont_parse_epk(base.epk_bytes)));
    EXPECT_FALSE(velmont_try_output_recovery(E::On, f.ovk, seal(x, f.ovk).view()).has_value());
  }
}

TEST(VelmontNoteEncryption, BatchPreparedKeysMatchSingleOnes) {
  std::mt19937_64 rng(0xba7c);
  // An empty batch is allowed and gives an empty result.
  EXPECT_TRUE(velmont_batch_prepare_epks({}).empty());
  std::vector<EphemeralKeyBytes> keys;
  std::vector<bool> valid;
  for (int i = 0; i < 12; ++i) {
    EphemeralKeyBytes k;
    // Indices 2, 5, 8 and 11 are bad, which mixes four failures among eight good keys and shows
    // whether one failure disturbs its neighbours.
    if (i % 3 == 2) {
      k.fill(0xff);  // not canonical
      k[0] = static_cast<std::uint8_t>(i);
    } else {
      k = ternak::ternak_point_to_bytes(
          velmont_ka_derive_public(ternak::ternak_scalar_random(), address_of(random_ivk(rng), rng).g_d().p));
    }
    keys.push_back(k);
    // The single-key parser sets the expectation, so the batch is held to the same idea of
    // validity.
    valid.push_back(velmont_parse_epk(k).has_value());
  }
  // A small-order key decodes and is prepared like any other.
  keys.push_back(ternak::ternak_base_to_bytes(-ternak::TernakBase::one()));
  valid.push_back(true);
  const auto batch = velmont_batch_prepare_epks(keys);
  // For several incoming viewing keys the tables are split ones.
  const auto shared = velmont_batch_prepare_epks(keys, 3);
  // Sizes are asserted first because the loop indexes both results by key position: a bad key
  // leaves an empty slot and does not shift the ones after it.
  ASSERT_EQ(batch.size(), keys.size());
  ASSERT_EQ(shared.size(), keys.size());
  const auto raw = ternak::ternak_scalar_random();
  const auto s = velmont_prepare_scalar(raw);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(batch[i].has_value(), valid[i]) << i;
    ASSERT_EQ(shared[i].has_value(), valid[i]) << i;
    if (!valid[i]) continue;
    // The original encoding has to be kept with the point, since the KDF hashes those bytes.
    EXPECT_EQ(batch[i]->bytes, keys[i]);
    EXPECT_EQ(shared[i]->bytes, keys[i]);
    const auto point = *velmont_parse_epk(keys[i]);
    EXPECT_TRUE(batch[i]->point == point) << i;
    EXPECT_TRUE(shared[i]->point == point) << i;
    EXPECT_TRUE(std::holds_alternative<PreparedSplitAffineBase>(shared[i]->cleared)) << i;
    // The batch's affine tables, split or whole, and a single key's projective ones agree with the plain
    // agreement.
    const auto single = velmont_prepare_epk(point, keys[i]);
    // The reference is the unprepared agreement with the same scalar, against which all three
    // kinds of table are compared.
    const auto want = velmont_ka_agree(raw, point);
    EXPECT_TRUE(velmont_ka_agree_epk(s, *batch[i]) == want) << i;
    EXPECT_TRUE(velmont_ka_agree_epk(s, *shared[i]) == want) << i;
    EXPECT_TRUE(velmont_ka_agree_epk(s, single) == want) << i;
  }
}

TEST(VelmontNoteEncryption, PreparedFormsDecryptLikeTheDirectOnes) {
  Fixture f;
  const Note n(f.addr, NoteValue::from_raw(31337), drp212_seed(f.rng));
  const Output o = encrypt(n, memo_of(f.rng), f.ovk);
  // A batch of one, viewed straight from the output, so its result is in slot 0.
  const auto prepared = velmont_batch_prepare_epks(std::span<const EphemeralKeyBytes>(&o.epk, 1));
  ASSERT_TRUE(prepared[0].has_value());
  auto full = velmont_trial_decrypt_prepared(E::GracePeriod, f.pivk, *prepared[0], o.view());
  auto compact = velmont_trial_decrypt_compact_prepared(E::GracePeriod, f.pivk, *prepared[0], o.compact());
  ASSERT_TRUE(full && compact);
  EXPECT_TRUE(full->note == n);
  EXPECT_TRUE(compact->note == n);
  // With the ock directly: the same recovery.
  const auto ock = velmont_prf_ock(f.ovk, std::span<const std::uint8_t, 32>(o.cv), o.cmu, o.epk);
  auto r = velmont_try_output_recovery_with_ock(E::On, ock, o.view());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->note == n);
}

// Random bytes in every field, as a hostile peer could send them: nothing opens and nothing crashes. The
// parsers see random plaintexts with accepted lead bytes, so they reach the diversifier and seed checks.
TEST(VelmontNoteEncryption, RandomBytesNeverDecrypt) {
  std::mt19937_64 rng(0xf022);
  Fixture f;
  for (int i = 0; i < 64; ++i) {
    Output o;
    // The braced list compiles only because EphemeralKeyBytes is the same array type as cv and
    // cmu.
    for (auto* a : {&o.cv, &o.cmu, &o.epk}) *a = bytes32(rng);
    for (auto& b : o.enc) b = static_cast<std::uint8_t>(rng());
    for (auto& b : o.out) b = static_cast<std::uint8_t>(rng());
    // Random bytes often fail to decode as a point, so odd rounds carry a real one to get past
    // that step and reach the ciphertext checks.
    if (i % 2) o.epk = ternak::ternak_point_to_bytes(ternak::ternak_point_mul(f.addr.g_d().p, ternak::ternak_scalar_random()));
    EXPECT_FALSE(velmont_trial_decrypt(E::GracePeriod, f.pivk, o.view()).has_value());
    EXPECT_FALSE(velmont_trial_decrypt_compact(E::GracePeriod, f.pivk, o.compact()).has_value());
    EXPECT_FALSE(velmont_try_output_recovery(E::GracePeriod, f.ovk, o.view()).has_value());
  }
  int parsed = 0;
  for (int i = 0; i < 256; ++i) {
    CompactPlaintextBytes p;
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    p[0] = static_cast<std::uint8_t>(1 + (i & 1));
    if (i % 4 == 1) p[51] &= 0x0f;  // an older seed below 2^252: often canonical
    auto r = velmont_parse_plaintext_ivk(E::GracePeriod, f.pivk, p);
    // Being refused is a normal outcome, since many random diversifiers have no g_d.
    if (!r) continue;
    ++parsed;
    EXPECT_EQ(0, std::memcmp(r->recipient.diversifier().bytes.data(), p.data() + 1, 11));
    EXPECT_EQ(r->note.value(), NoteValue::from_le_bytes(std::span<const std::uint8_t, 8>(p.data() + 12, 8)));
  }
  // Without this the loop could refuse every input and pass with its comparisons never run.
  EXPECT_GT(parsed, 0);
}

// Threads share the fixed-base tables (built on first use) and each keep their own cipher context.
TEST(VelmontNoteEncryption, ConcurrentEncryptionAndDecryption) {
  Fixture f;
  std::vector<Note> notes;
  // The notes are made before any thread starts because f.rng is not synchronised; the threads
  // only read f and notes.
  for (int i = 0; i < 4; ++i) notes.emplace_back(f.addr, NoteValue::from_raw(100 + i), drp212_seed(f.rng));
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  // The lambda copies t, since the loop goes on changing it while earlier threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        const Output o = encrypt(notes[t], Memo{}, f.ovk);
        auto d = velmont_trial_decrypt(E::On, f.pivk, o.view());
        auto r = velmont_try_output_recovery(E::On, f.ovk, o.view());
        // Successes are counted in an atomic, and the one expectation is made on the main thread.
        if (d && r && d->note == notes[t] && r->note == notes[t]) ++opened;
      }
    });
  // Joining comes before the count is read and before the locals captured by reference go away.
  for (auto& th : threads) th.join();
  // Four threads with three rounds each make 12.
  EXPECT_EQ(opened.load(), 12);
}
