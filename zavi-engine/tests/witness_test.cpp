// Token-note witness collection against the wallet tree, and the scanning routines over action lists
// built from real encrypted notes.
#include "zavi_engine/witness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dravo_note_encryption/note_encryption.hpp"
#include "reddsa/random.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/signer_error.hpp"

namespace witness_test {

namespace btp = brelm_token_primitives;
namespace dne = dravo_note_encryption;
using zavi_engine::Bytes32;
using zavi_engine::SpentNoteRef;

// Clearing the top two bits of the last byte keeps the leaf below 2^254 when it is read as a
// little-endian number. PathsHashToTheAnchor decodes such leaves as field elements and takes the
// value without checking the decode result.
Bytes32 leaf_of(std::mt19937_64& rng) {
  Bytes32 b{};
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  b[31] &= 0x3f;
  return b;
}

// Twelve leaves, every third marked under its own value (the wallet tree's convention).
struct Fixture {
  btp::WalletCommitmentTree tree;
  std::vector<Bytes32> leaves;
  // The seed fixes all twelve leaves, so a failing run can be repeated exactly.
  explicit Fixture(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (std::uint32_t p = 0; p < 12; ++p) {
      leaves.push_back(leaf_of(rng));
      // Positions 0, 3, 6 and 9 end up marked. The refusal cases below depend on this spacing,
      // because it leaves some unmarked leaves beside a marked one and others without.
      const auto r = tree.append_leaf(leaves.back(), p % 3 == 0 ? std::optional<Bytes32>(leaves.back()) : std::nullopt);
      // EXPECT rather than ASSERT, since the fatal form returns from the function and cannot be
      // used in a constructor.
      EXPECT_TRUE(r.ok());
    }
  }
};

TEST(TokenNoteWitnesses, PathsHashToTheAnchor) {
  Fixture f(1);
  // Position 9 is asked for before 0, so the loop below also shows that results keep the order of
  // the request, not that of the tree.
  const SpentNoteRef notes[] = {{9, f.leaves[9]}, {0, f.leaves[0]}};
  auto got = zavi_engine::collect_token_note_witnesses(f.tree, notes);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got.value().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& w = got.value()[i];
    EXPECT_EQ(w.position, notes[i].position);
    std::array<tesmara::MerkleHashTesmara, 32> hashes{};
    // The 32 siblings are folded upward from the note's own commitment. The root is therefore
    // recomputed here and only then compared with the one the tree reports.
    for (unsigned h = 0; h < 32; ++h) hashes[h] = tesmara::MerkleHashTesmara::from_bytes(w.path[h]).value;
    const auto root = tesmara::tesmara_merkle_path_from_parts(w.position, hashes)
                          .root(tesmara::Fp::from_bytes(notes[i].commitment).value);
    EXPECT_EQ(root.to_bytes(), f.tree.root_bytes());
  }
  // An empty request is a success with an empty list, not an error.
  EXPECT_TRUE(zavi_engine::collect_token_note_witnesses(f.tree, {}).value().empty());
}

// The anchor follows the tree: witnesses collected after each further append verify against the new
// root, never against one cached before the change.
TEST(TokenNoteWitnesses, AnchorFollowsAppends) {
  Fixture f(2);
  std::mt19937_64 rng(3);
  // Leaf 3 is one of the marked ones, so its witness must stay available while unmarked leaves are
  // added after it.
  const SpentNoteRef notes[] = {{3, f.leaves[3]}};
  Bytes32 anchor = f.tree.root_bytes();
  for (int i = 0; i < 6; ++i) {
    // Collecting before the append matters: it gives any cached root or path the chance to go
    // stale, which the second collection would then expose.
    ASSERT_TRUE(zavi_engine::collect_token_note_witnesses(f.tree, notes).ok());
    // Six appends take the tree from 12 to 18 leaves. That passes 16, so the filled part grows one
    // level deeper during the loop.
    ASSERT_TRUE(f.tree.append_leaf(leaf_of(rng), std::nullopt).ok());
    EXPECT_NE(f.tree.root_bytes(), anchor);
    anchor = f.tree.root_bytes();
    const auto again = zavi_engine::collect_token_note_witnesses(f.tree, notes);
    ASSERT_TRUE(again.ok()) << again.error().message();
  }
}

TEST(TokenNoteWitnesses, FirstFailingNoteRefusesTheList) {
  Fixture f(4);
  // Leaf 6 was marked by the fixture, and its sibling 7 never was, so after this call neither of
  // the pair carries a mark.
  f.tree.forget_mark(f.leaves[6]);
  Bytes32 other = f.leaves[3];
  // One flipped bit gives a commitment that differs from the leaf at marked position 3, so the
  // position is good and only the commitment is wrong.
  other[0] ^= 1;
  // Both the message and the error name are compared, because the same mismatch message occurs
  // under two names, "Tree" and "NoteMismatch".
  struct Case {
    const char* what;
    std::vector<SpentNoteRef> notes;
    const char* error;
    std::string_view kind;
  };
  // Siblings differ in the lowest bit of the position: 4 pairs with unmarked 5, 1 with marked 0,
  // and 10 with unmarked 11. In the last row the first note is valid, so one bad note must fail
  // the whole request instead of yielding a partial list.
  const Case cases[] = {
      {"never filled", {{500, f.leaves[0]}}, "missing wallet witness", "Tree"},
      {"unmarked, no marked sibling", {{4, f.leaves[4]}}, "missing wallet witness", "Tree"},
      {"unmarked beside a marked leaf", {{1, f.leaves[1]}}, "wallet witness does not match the note", "Tree"},
      {"forgotten", {{6, f.leaves[6]}}, "missing wallet witness", "Tree"},
      {"another commitment", {{3, other}}, "wallet witness does not match the note", "NoteMismatch"},
      {"second of two fails", {{0, f.leaves[0]}, {10, f.leaves[10]}}, "missing wallet witness", "Tree"},
  };
  for (const Case& c : cases) {
    const auto r = zavi_engine::collect_token_note_witnesses(f.tree, c.notes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    EXPECT_EQ(r.error().name(), c.kind) << c.what;
  }
}

// ---- scanning ----

struct Wallet {
  tesmara::FullViewingKey fvk;
  tesmara::IncomingViewingKey ivk;
  tesmara::TesmaraAddress address;
  static Wallet random() {
    const auto fvk = tesmara::FullViewingKey::from_spending_key(tesmara::tesmara_spending_key_random(reddsa::os_random()));
    const auto ivk = fvk.scoped_ivk(tesmara::TesmaraKeyScope::External);
    // The address uses the same External scope as the incoming key above; with another scope, that
    // key would not open outputs sent to this address.
    return Wallet{fvk, ivk, fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External)};
  }
};

// The bytes of one encrypted action output and the note inside.
struct Output {
  tesmara::Note note;
  tesmara::Memo memo{};
  Bytes32 nf{}, cmx{}, cv_net{};
  dne::EphemeralKeyBytes epk;
  tesmara::EncCiphertext enc{};
  tesmara::OutCiphertext out{};
  tesmara::ActionOutputView view() const { return {nf, cmx, epk.bytes, enc, out, cv_net}; }
};

// Builds in dependency order: the note comes first, then its commitment and ephemeral secret, then
// the public ephemeral key, and last the two ciphertexts that take these as input.
Output output_to(const Wallet& to, std::uint64_t value, tesmara::NoteVersion kind) {
  auto& rng = reddsa::os_random();
  const tesmara::Rho rho = tesmara::tesmara_rho_dummy(rng);
  const dne::TesmaraDomain domain{rho, kind};
  // The empty braces follow the member order of Output, so a member added or moved there must be
  // matched here.
  Output o{dne::new_tesmara_note(to.address, tesmara::NoteValue{value}, rho, kind, rng), {}, {}, {}, {}, {}, {}, {}};
  o.memo.fill(static_cast<std::uint8_t>(value + 7));
  // The nullifier field carries the note's rho, which also went into the encryption domain.
  // Overwriting it later breaks decryption.
  o.nf = rho.to_bytes();
  o.cmx = tesmara::tesmara_note_cmx(o.note).to_bytes();
  // The scalar is value + 3, so even a zero-value output gets a nonzero multiple of the base
  // point.
  const tesmara::ValueCommitment cv(tesmara::tesmara_ka_derive_public(tesmara::Fq::from_u64(value + 3), to.address.g_d()));
  o.cv_net = cv.to_bytes();
  const tesmara::Fq esk = tesmara::tesmara_note_esk(o.note);
  o.epk = dne::EphemeralKeyBytes(tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, to.address.g_d())));
  o.enc = dne::encrypt_note(domain, o.note, esk, o.epk, o.memo);
  o.out = dne::encrypt_outgoing(domain, std::nullopt, cv, o.cmx, o.epk, to.address.pk_d(), esk, rng);
  return o;
}

// Lets the tests compare two notes through their commitments instead of field by field.
Bytes32 cmx_of(const tesmara::Note& n) { return tesmara::tesmara_note_cmx(n).to_bytes(); }

TEST(ScanningRoutines, KeyListTrialDecryptionAndReceivedNotes) {
  const Wallet a = Wallet::random(), b = Wallet::random(), stranger = Wallet::random();
  // The list repeats a's key after b's: a's outputs must name the first entry.
  const std::vector<tesmara::IncomingViewingKey> keys = {a.ivk, b.ivk, a.ivk};
  const auto prepared = zavi_engine::prepare_keys(keys);
  ASSERT_EQ(prepared.prepared.size(), 3u);
  for (tesmara::NoteVersion kind : {tesmara::NoteVersion::V1, tesmara::NoteVersion::V2}) {
    SCOPED_TRACE(kind == tesmara::NoteVersion::V1 ? "Tesmara" : "Harvenel");
    std::vector<Output> outs = {output_to(b, 5, kind), output_to(stranger, 6, kind), output_to(a, 0, kind),
                                output_to(a, 9, kind), output_to(a, 11, kind)};
    // This output is addressed to a, so its absence from the results is due to the overwritten
    // field alone. The change comes before the views are built.
    outs[4].nf.fill(0xff);  // no decryption context: opens for nobody
    std::vector<tesmara::ActionOutputView> views;
    for (const auto& o : outs) views.push_back(o.view());

    const auto opened = zavi_engine::trial_decrypt_actions(prepared, views, kind);
    ASSERT_EQ(opened.size(), 3u);
    // Action 0 belongs to b, at key index 1; actions 2 and 3 belong to a, at key index 0. The
    // stranger's action 1 is skipped without shifting later indices.
    const std::size_t want_index[] = {0, 2, 3}, want_key[] = {1, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(opened[i].action_index, want_index[i]);
      EXPECT_TRUE(opened[i].matching_key.ct_equal(keys[want_key[i]].to_bytes()));
      EXPECT_EQ(cmx_of(opened[i].output.note), outs[want_index[i]].cmx);
      EXPECT_EQ(opened[i].output.memo, outs[want_index[i]].memo);
    }
    // A note of another version does not open under this one.
    const auto other = kind == tesmara::NoteVersion::V1 ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1;
    EXPECT_TRUE(zavi_engine::trial_decrypt_actions(prepared, std::span(views.data(), 1), other).empty());

    // These two need no key, so they cover all five actions, including the stranger's and the one
    // that opens for nobody.
    const auto nfs = zavi_engine::action_nullifiers(views);
    const auto cmxs = zavi_engine::action_note_commitments(views);
    ASSERT_EQ(nfs.size(), views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
      EXPECT_EQ(nfs[i], outs[i].nf);
      EXPECT_EQ(cmxs[i], outs[i].cmx);
    }

    // a's notes from actions 2 (value 0, dropped) and 3; positions count from the start given.
    std::vector<zavi_engine::TrialDecryption> mine;
    for (const auto& r : zavi_engine::trial_decrypt_actions(zavi_engine::prepare_keys(std::span(&a.ivk, 1)), views, kind))
      mine.push_back(r);
    const auto notes = zavi_engine::received_note_entries(std::move(mine), a.fvk, 1000);
    ASSERT_EQ(notes.size(), 1u);
    // The position is the start plus the action index, 1000 + 3, not the rank among the notes
    // kept.
    EXPECT_EQ(notes[0].position, 1003u);
    EXPECT_EQ(notes[0].value, 9u);
    // This is the nullifier that spending the received note would reveal, derived with the full
    // viewing key; it is not the nf field of the action that created the note.
    EXPECT_EQ(notes[0].nullifier, a.fvk.nullifier(outs[3].note).to_bytes());
    EXPECT_EQ(cmx_of(notes[0].note), outs[3].cmx);
  }
  EXPECT_TRUE(zavi_engine::trial_decrypt_actions(prepared, {}, tesmara::NoteVersion::V2).empty());
  EXPECT_TRUE(zavi_engine::trial_decrypt_actions(zavi_engine::prepare_keys({}), {}, tesmara::NoteVersion::V2).empty());
  EXPECT_TRUE(zavi_engine::received_note_entries({}, a.fvk, 0).empty());
  EXPECT_TRUE(zavi_engine::action_nullifiers({}).empty());
}

}  // namespace witness_test

TEST(ScanningRoutines, SignerErrorTexts) {
  using zavi_engine::SignerError;
  // The texts are compared whole, backticks included, so any rewording must be made here too.
  EXPECT_EQ(zavi_engine::signer_error_text(SignerError::InvalidExternalSignature),
            "External signature is invalid for the action's spend");
  EXPECT_EQ(zavi_engine::signer_error_text(SignerError::MissingRandomiser), "`alpha` must be set for the Signer role");
  EXPECT_EQ(zavi_engine::signer_error_text(SignerError::WrongSpendingKey),
            "provided `ask` does not own the action's spent note");
}

