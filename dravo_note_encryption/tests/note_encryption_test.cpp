/*
 * Exercises the calls of both pools: an output is sealed, opened by incoming key, outgoing key,
 * known pk_d and esk or a derived key, and compared with the note that went in. The tampering
 * tests first open an intact case and then change one thing at a time, so that the change is what
 * closes it. Velmont cases turn on the enforcement and on whether a note derives its esk, Tesmara
 * ones on the rho and version in the domain. Some cases also go through the batch or the pool
 * library, which must give the same answer.
 */
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_note_encryption/batch.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "dravo_primitives/serialize.hpp"
#include "marso_curves/ctmul.hpp"
#include "support/outputs.hpp"
#include "tesmara_test_support/support.hpp"

namespace {

using namespace note_encryption_test;
using namespace dravo_note_encryption::batch;
using E = Drp212Enforcement;
using tesmara::NoteVersion;

// ---- Velmont ----

class VelmontEncryption : public ::testing::Test {
 protected:
  SeededRandom rng{0x5e1};
  VelmontWallet alice = VelmontWallet::from_tag(1);
  VelmontWallet bob = VelmontWallet::from_tag(2);
};

void expect_same(const VelmontDecryptedOutput& d, const VelmontCase& c) {
  EXPECT_TRUE(d.note == c.note);
  EXPECT_TRUE(d.recipient == c.note.recipient());
  EXPECT_EQ(d.memo, c.memo);
}

// Off admits only rcm notes, On only seed notes, and the grace period between them admits both.
// Trial decryption, recovery with the ovk and the pool library must all draw the same line.
TEST_F(VelmontEncryption, LeadByteFollowsTheEnforcementOnEveryPath) {
  struct Row {
    bool rcm;
    E enforcement;
    bool opens;
  };
  const Row rows[] = {
      {true, E::Off, true},  {true, E::GracePeriod, true},  {true, E::On, false},
      {false, E::Off, false}, {false, E::GracePeriod, true}, {false, E::On, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "rcm " << r.rcm << " enforcement " << static_cast<int>(r.enforcement));
    const VelmontCase c = velmont_output(alice, 1000 + r.rcm, r.rcm, rng, alice.ovk);
    EXPECT_EQ(c.enc.size(), kEncCiphertextSize);
    const VelmontDomain d{r.enforcement};
    const auto dec = trial_decrypt_full_output(d, alice.ivk, c.view());
    const auto rec = recover_output_with_ovk(d, alice.ovk, c.view());
    ASSERT_EQ(dec.has_value(), r.opens);
    ASSERT_EQ(rec.has_value(), r.opens);
    // The pool library's own opening agrees.
    EXPECT_EQ(velmont_crypto::velmont_trial_decrypt(r.enforcement, alice.ivk, c.view()).has_value(), r.opens);
    if (!r.opens) continue;
    expect_same(*dec, c);
    expect_same(*rec, c);
  }
}

TEST_F(VelmontEncryption, WrongKeysTamperingAndBadEphemeralKeysGiveNothing) {
  const VelmontCase c = velmont_output(alice, 5, false, rng, alice.ovk);
  const VelmontDomain d{E::On};
  // The intact case must open first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(trial_decrypt_full_output(d, alice.ivk, c.view()));
  EXPECT_FALSE(trial_decrypt_full_output(d, bob.ivk, c.view()));
  EXPECT_FALSE(recover_output_with_ovk(d, bob.ovk, c.view()));

  struct Tamper {
    const char* what;
    void (*apply)(VelmontCase&);
  };
  const Tamper tampers[] = {
      {"note tag", [](VelmontCase& x) { x.enc[kEncCiphertextSize - 1] ^= 1; }},
      {"note body", [](VelmontCase& x) { x.enc[100] ^= 1; }},
      {"cmu", [](VelmontCase& x) { x.cmu[0] ^= 1; }},
      {"cmu non-canonical (the same element plus the modulus)",
       [](VelmontCase& x) {
         // Adds the modulus limb by limb, which keeps the residue but makes the encoding
         // non-canonical. The 128-bit sum holds the carry: a limb of 2^64 - 1 plus 1 leaves 0 and
         // carries 1. The last limb carries nothing out, because a canonical cmu and the modulus
         // are both below 2^255 and their sum fits in 256 bits. check_note refuses the result when
         // decoding it; a comparison of reduced elements would find the two equal.
         const auto& r = bls12_381::Scalar::MODULUS;  // the base field's modulus, least significant limb first
         unsigned carry = 0;
         for (int i = 0; i < 4; ++i) {
           std::uint64_t limb = 0;
           for (int b = 0; b < 8; ++b) limb |= static_cast<std::uint64_t>(x.cmu[8 * i + b]) << (8 * b);
           const unsigned __int128 sum = static_cast<unsigned __int128>(limb) + r[i] + carry;
           carry = static_cast<unsigned>(sum >> 64);
           const auto low = static_cast<std::uint64_t>(sum);
           for (int b = 0; b < 8; ++b) x.cmu[8 * i + b] = static_cast<std::uint8_t>(low >> (8 * b));
         }
       }},
      {"epk undecodable", [](VelmontCase& x) { x.epk.bytes.fill(0xff); }},
      {"identity epk", [](VelmontCase& x) { x.epk.bytes = Bytes32{1}; }},
      {"epk another point", [](VelmontCase& x) { x.epk.bytes[0] ^= 1; }},
  };
  for (const Tamper& t : tampers) {
    SCOPED_TRACE(t.what);
    VelmontCase x = c;
    t.apply(x);
    EXPECT_FALSE(trial_decrypt_full_output(d, alice.ivk, x.view()));
    // Recovery can fail earlier than trial decryption: cmu and epk are inputs of the ock, so
    // changing either already keeps the out ciphertext shut.
    EXPECT_FALSE(recover_output_with_ovk(d, alice.ovk, x.view()));
    const VelmontBatchItem item{d, x.view()};
    EXPECT_FALSE(trial_decrypt_batch(std::span<const VelmontPreparedIvk>(&alice.ivk, 1),
                                     std::span<const VelmontBatchItem>(&item, 1))[0]);
  }
  // A changed cv changes ock: recovery fails at the out ciphertext, trial decryption does not care.
  VelmontCase x = c;
  x.cv[3] ^= 1;
  EXPECT_TRUE(trial_decrypt_full_output(d, alice.ivk, x.view()));
  EXPECT_FALSE(recover_output_with_ovk(d, alice.ovk, x.view()));
}

TEST_F(VelmontEncryption, EphemeralKeyCheckAppliesToSeedNotesOnly) {
  const ternak::TernakScalar other = ternak::ternak_scalar_random();
  // A seed note sealed under an esk it does not derive: its commitment matches, its epk does not.
  const VelmontCase seed = velmont_output(alice, 7, false, rng, alice.ovk, other);
  // GracePeriod accepts both kinds of note, so the refusal cannot come from the lead byte and must
  // come from the key check.
  EXPECT_FALSE(trial_decrypt_full_output(VelmontDomain{E::GracePeriod}, alice.ivk, seed.view()));
  EXPECT_FALSE(recover_output_with_ovk(VelmontDomain{E::GracePeriod}, alice.ovk, seed.view()));
  // A 0x01 note has no esk to derive: any esk is accepted.
  const VelmontCase rcm = velmont_output(alice, 8, true, rng, alice.ovk, other);
  EXPECT_TRUE(trial_decrypt_full_output(VelmontDomain{E::Off}, alice.ivk, rcm.view()));
  // Recovery passes for the same reason: esk_consistent skips a note that derives no esk.
  EXPECT_TRUE(recover_output_with_ovk(VelmontDomain{E::Off}, alice.ovk, rcm.view()));
  // The batch checks the decoded key the same way.
  const std::vector<VelmontBatchItem> items{{VelmontDomain{E::GracePeriod}, seed.view()},
                                            {VelmontDomain{E::Off}, rcm.view()}};
  const auto got = trial_decrypt_batch(std::span<const VelmontPreparedIvk>(&alice.ivk, 1), items);
  EXPECT_FALSE(got[0]);
  ASSERT_TRUE(got[1]);
  EXPECT_TRUE(got[1]->output.note == rcm.note);
}

TEST_F(VelmontEncryption, OutCiphertextWithAnotherEskIsRefused) {
  // The last argument is the esk put into the out ciphertext; the note is still sealed under its
  // own, which is why trial decryption succeeds.
  const VelmontCase c = velmont_output(alice, 9, false, rng, alice.ovk, std::nullopt, ternak::ternak_scalar_random());
  const VelmontDomain d{E::On};
  EXPECT_TRUE(trial_decrypt_full_output(d, alice.ivk, c.view()));
  // Another esk combined with pk_d yields another shared secret, so what the out ciphertext holds
  // does not lead to the note's key.
  EXPECT_FALSE(recover_output_with_ovk(d, alice.ovk, c.view()));
  // The second step with the note's own esk and pk_d still opens it.
  const auto esk = velmont_crypto::velmont_rseed_derive_esk(c.note.rseed());
  ASSERT_TRUE(esk);
  const auto r = recover_output_with_ock(d, alice.address.pk_d(), *esk, c.view());
  ASSERT_TRUE(r);
  expect_same(*r, c);
}

// Given no ovk, encrypt_outgoing seals random contents under a random key, so even the sender's
// own ovk is no help. The recipient's path does not depend on it.
TEST_F(VelmontEncryption, WithoutOvkNobodyRecovers) {
  const VelmontCase c = velmont_output(alice, 10, false, rng, std::nullopt);
  EXPECT_TRUE(trial_decrypt_full_output(VelmontDomain{E::On}, alice.ivk, c.view()));
  EXPECT_FALSE(recover_output_with_ovk(VelmontDomain{E::On}, alice.ovk, c.view()));
  EXPECT_FALSE(recover_output_with_ovk(VelmontDomain{E::On}, Bytes32{}, c.view()));
}

TEST(VelmontDomainRule, EnforcementByHeightMatchesTheTransactionLibrary) {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  // The activations are a very low height, an ordinary one, and one 100 below the largest 32-bit
  // height, where adding the grace period no longer fits in 32 bits.
  for (std::uint32_t activation : {1u, 1000u, 4'294'967'195u}) {
    h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Worsel)] = activation;
    const auto net = dravo_protocol::WalletNetwork::regtest(h);
    for (std::uint64_t dh : {0ull, 1ull, 32255ull, 32256ull, 32257ull, 99ull}) {
      for (int side : {-1, 0}) {
        // A side of -1 becomes 2^64 - 1, and the wrap-around of unsigned addition then subtracts
        // one. With activation 1000 and dh 32256 this gives 33255, the last grace height, while
        // side 0 gives 33256, the first under On. The lowest result is 1 + 0 - 1 = 0, so the sum
        // does not pass below zero.
        const std::uint64_t x = std::uint64_t{activation} + dh + static_cast<std::uint64_t>(side);
        // With the highest activation the large dh values leave the 32-bit range and are skipped;
        // dh 0, 1 and 99 remain.
        if (x > 0xFFFFFFFFu) continue;
        const auto height = static_cast<std::uint32_t>(x);
        EXPECT_EQ(velmont_domain_at(net, height).enforcement, dravo_primitives::drp212_enforcement(net, height))
            << activation << " " << height;
      }
    }
  }
  // No activation height means the rule does not start, so even a late height is Off.
  EXPECT_EQ(drp212_enforcement_at(std::nullopt, 4'000'000'000u), E::Off);
  EXPECT_EQ(drp212_enforcement_at(1, 0), E::Off);
  // On starts 32256 blocks after activation: with activation 1, height 32256 is 32255 blocks in
  // and still in the grace period, and 32257 is the first past it.
  EXPECT_EQ(drp212_enforcement_at(1, 32256), E::GracePeriod);
  EXPECT_EQ(drp212_enforcement_at(1, 32257), E::On);
  // 4294967195 + 32256 is 4294999451, past the 32-bit maximum. The grace period must then last
  // through 4294967294 and give way at 4294967295; a sum wrapped to 32155 would put both heights
  // under On.
  EXPECT_EQ(drp212_enforcement_at(4'294'967'195u, 4'294'967'294u), E::GracePeriod);
  EXPECT_EQ(drp212_enforcement_at(4'294'967'195u, 4'294'967'295u), E::On);
}

// ---- Tesmara and Harvenel ----

class TesmaraEncryption : public ::testing::Test {
 protected:
  // rng has to stay above the wallets: members are initialized in declaration order, and both
  // wallets draw from it.
  SeededRandom rng{0x7e5};
  TesmaraWallet alice = TesmaraWallet::random(rng);
  TesmaraWallet bob = TesmaraWallet::random(rng);
};

void expect_same(const TesmaraDecryptedOutput& d, const TesmaraCase& c) {
  EXPECT_EQ(d.note.value.inner(), c.note.value.inner());
  EXPECT_TRUE(d.note.rseed == c.note.rseed);
  EXPECT_EQ(d.note.version, c.note.version);
  // Opening takes rho from the domain and not from the plaintext, so this confirms that it reached
  // the note.
  EXPECT_TRUE(d.note.rho == c.note.rho);
  EXPECT_TRUE(tesmara::tesmara_address_eq(d.recipient, c.note.recipient));
  EXPECT_EQ(tesmara::tesmara_note_cmx(d.note).to_bytes(), c.cmx);
  // The commitment point handed on (scanners derive the nullifier from it) is the note's.
  EXPECT_EQ(tesmara::tesmara_point_to_bytes(d.cm), tesmara::tesmara_point_to_bytes(tesmara::tesmara_note_commitment(d.note)));
  EXPECT_EQ(d.memo, c.memo);
}

TEST_F(TesmaraEncryption, LeadByteIsTheKindOnEveryPath) {
  struct Row {
    NoteVersion note;
    NoteVersion domain;
    std::uint8_t lead;
  };
  const Row rows[] = {{NoteVersion::V1, NoteVersion::V1, 0x02},
                      {NoteVersion::V1, NoteVersion::V2, 0x02},
                      {NoteVersion::V2, NoteVersion::V2, 0x03},
                      {NoteVersion::V2, NoteVersion::V1, 0x03}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "note " << int(r.note) << " domain " << int(r.domain));
    const TesmaraCase c = tesmara_output(alice, 40, r.note, rng, alice.ovk);
    const TesmaraDomain d{c.domain.rho, r.domain};
    const bool opens = r.note == r.domain;
    // decrypt_full_note_plaintext under the key the pool library derives.
    const auto shared = marso_curves::moravi_point_mul(tesmara::tesmara_point_from_bytes(c.epk.bytes).value, alice.ivk.ivk);
    // The key depends on the epk and the ivk but not on the note version, so via_key gets past the
    // cipher in the mismatched rows too; there the refusal has to come from parsing the plaintext.
    const Bytes32 key = tesmara::tesmara_kdf(shared, c.epk.bytes);
    const auto dec = trial_decrypt_full_output(d, alice.ivk, c.view());
    const auto via_key = decrypt_full_note_plaintext(d, key, alice.ivk, c.view());
    const auto rec = recover_output_with_ovk(d, alice.ovk, c.view());
    ASSERT_EQ(dec.has_value(), opens);
    ASSERT_EQ(via_key.has_value(), opens);
    ASSERT_EQ(rec.has_value(), opens);
    const tesmara::IncomingViewingKey ivk = alice.fvk.scoped_ivk(tesmara::TesmaraKeyScope::External);
    EXPECT_EQ(tesmara::try_note_decryption(r.domain, ivk, c.view()).has_value(), opens);
    if (!opens) continue;
    expect_same(*dec, c);
    expect_same(*via_key, c);
    expect_same(*rec, c);
    EXPECT_EQ(tesmara::note_plaintext_lead_byte(r.note), r.lead);
  }
}

TEST_F(TesmaraEncryption, BundleKindFormAcceptsOnlyItsKind) {
  const TesmaraCase t = tesmara_output(alice, 1, NoteVersion::V1, rng, alice.ovk);
  const TesmaraCase h = tesmara_output(alice, 2, NoteVersion::V2, rng, alice.ovk);
  using tesmara::ValuePool;
  EXPECT_TRUE(trial_decrypt_full_output(bundle_kind_domain(t.domain.rho, ValuePool::Tesmara), alice.ivk, t.view()));
  // The output, rho and viewing key are the ones that opened just above, so only the version in
  // the domain can close it.
  EXPECT_FALSE(trial_decrypt_full_output(bundle_kind_domain(t.domain.rho, ValuePool::Harvenel), alice.ivk, t.view()));
  EXPECT_TRUE(trial_decrypt_full_output(bundle_kind_domain(h.domain.rho, ValuePool::Harvenel), alice.ivk, h.view()));
  EXPECT_FALSE(trial_decrypt_full_output(bundle_kind_domain(h.domain.rho, ValuePool::Tesmara), alice.ivk, h.view()));
  // The fixed-kind helpers and the form that reads nf from the action must arrive at the domain
  // the case was built with.
  EXPECT_EQ(tesmara_domain(t.domain.rho), t.domain);
  EXPECT_EQ(harvenel_domain(h.domain.rho), h.domain);
  EXPECT_EQ(action_domain(t.view(), NoteVersion::V1), t.domain);
  TesmaraCase bad = t;
  bad.nf.fill(0xff);  // not a canonical base-field value
  EXPECT_FALSE(action_domain(bad.view(), NoteVersion::V1));
}

TEST_F(TesmaraEncryption, WrongKeysTamperingAndBadEphemeralKeysGiveNothing) {
  const TesmaraCase c = tesmara_output(alice, 11, NoteVersion::V2, rng, alice.ovk);
  const TesmaraDomain d = c.domain;
  ASSERT_TRUE(trial_decrypt_full_output(d, alice.ivk, c.view()));
  EXPECT_FALSE(trial_decrypt_full_output(d, bob.ivk, c.view()));
  EXPECT_FALSE(recover_output_with_ovk(d, bob.ovk, c.view()));
  // Another rho: the seed gives another esk and commitment.
  EXPECT_FALSE(trial_decrypt_full_output(TesmaraDomain{tesmara::tesmara_rho_dummy(rng), d.kind}, alice.ivk, c.view()));

  struct Tamper {
    const char* what;
    void (*apply)(TesmaraCase&);
  };
  const Tamper tampers[] = {
      {"note tag", [](TesmaraCase& x) { x.enc[kEncCiphertextSize - 1] ^= 1; }},
      {"out tag", [](TesmaraCase& x) { x.out[kOutCiphertextSize - 1] ^= 1; }},
      {"cmx", [](TesmaraCase& x) { x.cmx[0] ^= 1; }},
      {"identity epk", [](TesmaraCase& x) { x.epk.bytes.fill(0); }},
      {"epk undecodable", [](TesmaraCase& x) { x.epk.bytes.fill(0xff); }},
      {"cv undecodable", [](TesmaraCase& x) { x.cv_net.fill(0xff); }},
  };
  for (const Tamper& t : tampers) {
    SCOPED_TRACE(t.what);
    TesmaraCase x = c;
    t.apply(x);
    // Trial decryption uses neither the out ciphertext nor cv_net, so it still opens after those
    // two tampers. Recovery needs both, since ock() must decode cv_net before it can derive the
    // key. Wrapping in std::string compares text, not pointers.
    const bool trial_sees_it = std::string(t.what) != "out tag" && std::string(t.what) != "cv undecodable";
    EXPECT_EQ(trial_decrypt_full_output(d, alice.ivk, x.view()).has_value(), !trial_sees_it);
    EXPECT_FALSE(recover_output_with_ovk(d, alice.ovk, x.view()));
  }
}

// A note sealed under an ephemeral key its seed does not derive opens the ciphertext but fails the key check,
// one by one and in the batch (which compares the derived key with the decoded point): -esk gives the same x
// with the other y.
TEST_F(TesmaraEncryption, EphemeralKeyTheNoteDoesNotDeriveIsRefused) {
  const TesmaraCase c = tesmara_output(alice, 15, NoteVersion::V2, rng, alice.ovk);
  const tesmara::Fq esk = tesmara::tesmara_note_esk(c.note);
  struct Row {
    const char* what;
    tesmara::Fq sealed_with;
    bool opens;
  };
  // A check that looked at x alone would accept -esk, while twice the esk gives a point with
  // another x.
  const Row rows[] = {{"the note's esk", esk, true}, {"-esk", -esk, false}, {"another esk", esk + esk, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TesmaraCase x = c;
    x.epk = EphemeralKeyBytes(
        tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(r.sealed_with, alice.address.g_d())));
    // The epk has to be replaced first, because its bytes enter the key that the note is sealed
    // under.
    x.enc = encrypt_note(x.domain, x.note, r.sealed_with, x.epk, x.memo);
    // Sealed under the sealed epk's key, so the ciphertext opens and only the key check can refuse it: with
    // the key given, the check compares encodings.
    const auto shared =
        marso_curves::moravi_point_mul(tesmara::tesmara_point_from_bytes(x.epk.bytes).value, alice.ivk.ivk);
    EXPECT_TRUE(decrypt_full_note_plaintext(x.domain, tesmara::tesmara_kdf(shared, x.epk.bytes), alice.ivk, x.view())
                    .has_value() == r.opens);
    const auto single = trial_decrypt_full_output(x.domain, alice.ivk, x.view());
    ASSERT_EQ(single.has_value(), r.opens);
    const TesmaraBatchItem item{x.domain, x.view()};
    const auto batch = trial_decrypt_batch(std::span<const TesmaraPreparedIvk>(&alice.ivk, 1),
                                           std::span<const TesmaraBatchItem>(&item, 1));
    ASSERT_EQ(batch[0].has_value(), r.opens);
    if (r.opens) {
      expect_same(*single, c);
      expect_same(batch[0]->output, c);
    }
  }
}

TEST_F(TesmaraEncryption, OutCiphertextWithAnotherEskIsRefused) {
  // The esk in the out ciphertext is 77 and not the note's own; the note's ciphertext is
  // unaffected, so trial decryption succeeds.
  const TesmaraCase c = tesmara_output(alice, 12, NoteVersion::V1, rng, alice.ovk, tesmara::Fq::from_u64(77));
  EXPECT_TRUE(trial_decrypt_full_output(c.domain, alice.ivk, c.view()));
  EXPECT_FALSE(recover_output_with_ovk(c.domain, alice.ovk, c.view()));
  // With pk_d and the note's real esk given directly, the mismatched out ciphertext no longer
  // matters.
  const auto r = recover_output_with_ock(c.domain, alice.address.pk_d(), tesmara::tesmara_note_esk(c.note), c.view());
  ASSERT_TRUE(r);
  expect_same(*r, c);
}

TEST_F(TesmaraEncryption, WithoutOvkNobodyRecovers) {
  const TesmaraCase c = tesmara_output(alice, 13, NoteVersion::V1, rng, std::nullopt);
  EXPECT_TRUE(trial_decrypt_full_output(c.domain, alice.ivk, c.view()));
  EXPECT_FALSE(recover_output_with_ovk(c.domain, alice.ovk, c.view()));
}

TEST_F(TesmaraEncryption, NewNoteCarriesItsKindAndAValidSeed) {
  const tesmara::Rho rho = tesmara::tesmara_rho_dummy(rng);
  for (NoteVersion v : {NoteVersion::V1, NoteVersion::V2}) {
    const tesmara::Note n = new_tesmara_note(alice.address, tesmara::NoteValue{5}, rho, v);
    EXPECT_EQ(n.version, v);
    // A seed is judged together with a rho, so the bytes are parsed again with the rho the note
    // was made for.
    EXPECT_TRUE(tesmara::tesmara_rseed_from_bytes(n.rseed.as_bytes(), rho));
  }
}

TEST_F(TesmaraEncryption, EncryptingUnderAnotherKindIsABrokenInvariant) {
  const TesmaraCase c = tesmara_output(alice, 14, NoteVersion::V1, rng, alice.ovk);
  const tesmara::Fq esk = tesmara::tesmara_note_esk(c.note);
  // The V1 note meets a V2 domain, and encrypt_note must panic before it seals anything.
  EXPECT_PANIC((void)encrypt_note(harvenel_domain(c.domain.rho), c.note, esk, c.epk, c.memo),
               "the note's version is the kind of its bundle");
}

TEST(EphemeralKeyBytesForm, DebugShowsTheBytesAsQuotedHex) {
  Bytes32 b{};
  // The marked end bytes show order and padding: ab is printed first, and 0x01 keeps its leading
  // zero, for 64 digits in all.
  b[0] = 0xab;
  b[31] = 0x01;
  const EphemeralKeyBytes e(b);
  const std::string want =
      "EphemeralKeyBytes(\"ab00000000000000000000000000000000000000000000000000000000000001\")";
  EXPECT_EQ(e.debug_string(), want);
  std::ostringstream os;
  os << e;
  EXPECT_EQ(os.str(), want);
}

}  // namespace
