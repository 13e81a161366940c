// The prover and signer roles, and the output information reader.
#include <gtest/gtest.h>

#include <functional>

#include "pcdt/combiner.hpp"
#include "pcdt/extractor.hpp"
#include "pcdt/output_info.hpp"
#include "pcdt/roles.hpp"
#include "pcdt/signer.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace pcdt {
namespace {

using DK = DecodeFailure::Kind;

// Each byte string goes through the decoder on its own and is compared either with a full record
// or with the kind of failure, so the table fixes both what is accepted and why the rest is
// refused.
TEST(PcdtOutputInfo, RecipientRecordForms) {
  // Sixteen different bytes, 1 to 16, so that an id read from the wrong offset or in the wrong
  // order cannot compare equal.
  std::array<std::uint8_t, 16> id;
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i + 1);
  Bytes internal = {0x02};
  internal.insert(internal.end(), id.begin(), id.end());
  // A complete record of 17 bytes plus one more. The table expects the surplus byte to be ignored,
  // not rejected.
  Bytes trailing = internal;
  trailing.push_back(0xFF);
  struct Case {
    const char* name;
    Bytes bytes;
    // No value here marks a case that must fail; only then is the failure kind compared.
    std::optional<OutputRecipientInfo> want;
    DK failure;
  };
  using RK = OutputRecipientInfo::Kind;
  // The type is a variable-length number. 0x80 0x00 is a longer spelling of 0 and so reads as
  // External, while in the five-byte case 0x10 is shifted by 28 bits, giving 2^32, too large for
  // 32 bits, hence BadVarint. 0x04 is a well-formed number that matches no known kind, which is
  // the Custom failure.
  const Case cases[] = {
      {"0x00", {0x00}, OutputRecipientInfo{RK::External, std::nullopt}, {}},
      {"0x02 and 16 bytes", internal, OutputRecipientInfo{RK::InternalShielded, id}, {}},
      {"extra bytes", trailing, OutputRecipientInfo{RK::InternalShielded, id}, {}},
      {"0x80 0x00", {0x80, 0x00}, OutputRecipientInfo{RK::External, std::nullopt}, {}},
      {"0x02 and 15 bytes", Bytes(internal.begin(), internal.end() - 1), std::nullopt, DK::UnexpectedEnd},
      {"empty", {}, std::nullopt, DK::UnexpectedEnd},
      {"0x04", {0x04}, std::nullopt, DK::Custom},
      {"0x80 0x80 0x80 0x80 0x10", {0x80, 0x80, 0x80, 0x80, 0x10}, std::nullopt, DK::BadVarint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_output_recipient_info(c.bytes);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(r.value(), *c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, c.failure);
    }
  }
  // The encoder must give the exact form: one type byte and the 16 account bytes, with nothing
  // after them.
  EXPECT_EQ(encode_output_recipient_info({RK::InternalShielded, id}), internal);
}

TEST(PcdtOutputInfo, ReadingActions) {
  const Pcdt p = test::v5_pcdt();
  std::vector<PcdtAction> actions = p.tesmara.actions;
  std::array<std::uint8_t, 16> id{};
  id[0] = 7;
  // Only action 0 gets a record under the exact key, so it is the only entry expected to hold a
  // value.
  actions[0].output.proprietary[kOutputInfoKey] =
      encode_output_recipient_info({OutputRecipientInfo::Kind::InternalShielded, id});
  // A key that differs only in case is not the key.
  actions[1].output.proprietary["DRAVO_client_backend:output_info"] = {0x00};
  auto r = read_action_output_infos(actions, 0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // One entry per action, so that an entry's position is its action index.
  ASSERT_EQ(r.value().size(), actions.size());
  ASSERT_TRUE(r.value()[0].has_value());
  EXPECT_EQ(r.value()[0]->recipient_info.account, id);
  // The note's value comes from the action's own output, which shows that an entry joins the
  // record with the note of the same action.
  EXPECT_EQ(r.value()[0]->note.value.inner(), *actions[0].output.value);
  for (std::size_t i = 1; i < actions.size(); ++i) EXPECT_FALSE(r.value()[i].has_value()) << i;
  // A record without a note seed yields nothing and the walk goes on to the later actions.
  auto no_seed = actions;
  // Action 0 keeps its valid record, so its empty entry below is due to the missing seed alone.
  // Action 1 now has a valid External record, which is found only if the walk continues past
  // action 0.
  no_seed[0].output.rseed.reset();
  no_seed[1].output.proprietary[kOutputInfoKey] = {0x00};
  auto later = read_action_output_infos(no_seed, 0);
  ASSERT_TRUE(later.ok());
  ASSERT_EQ(later.value().size(), actions.size());
  EXPECT_FALSE(later.value()[0].has_value());
  ASSERT_TRUE(later.value()[1].has_value());
  EXPECT_EQ(later.value()[1]->recipient_info.kind, OutputRecipientInfo::Kind::External);
  // A record that does not decode fails the whole read, unlike a missing seed, which costs one
  // entry.
  auto bad_record = actions;
  bad_record[1].output.proprietary[kOutputInfoKey] = {0x04};
  auto bad = read_action_output_infos(bad_record, 0);
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
  // detail after the colon open.
  EXPECT_EQ(bad.error().message().rfind("Failed to decode the proprietary output info with the compact encoding: ", 0), 0u);
  auto bad_address = actions;
  // Action 1 has only the differently cased key here, so it has no record, and yet its bad address
  // fails the read: addresses are checked on actions without a record too.
  bad_address[1].output.user_address = "not an address";
  auto addr = read_action_output_infos(bad_address, 0);
  ASSERT_FALSE(addr.ok());
  EXPECT_EQ(addr.error().message().rfind("Invalid user_address: ", 0), 0u) << addr.error().message();
}

// Callers share the process-wide prover by reference and own nothing. A proof made with it has to
// be checked with the keys of the same protocol version, as the extraction test does.
const tesmara::ActionProver& action_prover() {
  return tesmara::process_action_proving_keys().prover_for(tesmara::ProtocolVersion::InsecureV1);
}

// Sets the proof generation key on each spend by parsing the section, editing the library bundle
// and converting it back. The Velmont prover refuses spends without this key. The keys must be
// those filled in when p was built, because the same key is put on all spends, and the section
// must parse, since the result is taken without a check.
Pcdt with_proof_keys(Pcdt p, const test::FixtureKeys& keys) {
  auto pgk = velmont_section_from_bundle([&] {
    auto b = parse_velmont_section(p.velmont, true).value();
    for (auto& s : b.spends) s.proof_generation_key = keys.velmont_proof_key;
    return b;
  }());
  p.velmont = pgk;
  return p;
}

// A section made from a library bundle keeps every field the library holds, always has its anchor, and
// carries exactly one of the two forms of a spent note's randomness.
TEST(PcdtVelmontSection, FromTheLibraryBundle) {
  test::FixtureKeys keys;
  // The inner call fills keys, and keys is passed on by reference, so with_proof_keys sees the
  // filled values whatever the order in which the arguments are evaluated.
  const Pcdt p = with_proof_keys(test::v5_pcdt(1, &keys), keys);
  auto bundle = parse_velmont_section(p.velmont, true);
  ASSERT_TRUE(bundle.ok());
  const PcdtVelmontBundle back = velmont_section_from_bundle(bundle.value());
  // The section has already been through this conversion once in with_proof_keys, so equality here
  // means that a second pass changes nothing.
  EXPECT_EQ(back, p.velmont);

  Pcdt old = p;
  auto& spend = old.velmont.spends[0];
  // The seed has to go before the scalar is set, so that the spend enters with one form only. The
  // checks below show that the scalar comes back as a scalar and that no seed appears beside it.
  spend.rseed.reset();
  spend.rcm = Bytes32{5};  // a canonical scalar
  auto old_bundle = parse_velmont_section(old.velmont, true);
  ASSERT_TRUE(old_bundle.ok());
  const PcdtVelmontBundle old_back = velmont_section_from_bundle(old_bundle.value());
  EXPECT_EQ(old_back.spends[0].rcm, Bytes32{5});
  EXPECT_FALSE(old_back.spends[0].rseed.has_value());

  ASSERT_TRUE(old_back.anchor.has_value());
  EXPECT_EQ(old_back.anchor, p.velmont.anchor);
}

TEST(PcdtRoles, ProverChecksAndProofs) {
  test::FixtureKeys keys;
  const Pcdt p = with_proof_keys(test::v5_pcdt(1, &keys), keys);
  // The blocks below draw from this one generator in turn, so adding or moving a block changes the
  // random values the later ones get. The PCDT itself is const and each block alters its own copy.
  tesmara::test::SeededRandom rng(21);
  {
    SCOPED_TRACE("the Tesmara proof has the canonical length; the rest of the PCDT is unchanged");
    auto r = prove_tesmara(p, action_prover(), rng);
    ASSERT_TRUE(r.ok()) << r.error().debug();
    ASSERT_TRUE(r.value().tesmara.zkproof.has_value());
    // The proof's length depends on the number of actions, and the fixture has two.
    EXPECT_EQ(r.value().tesmara.zkproof->size(), action_proof_size(2));
    Pcdt back = r.value();
    // With the proof taken out, the result must equal the input in full, which works because the
    // fixture starts without a proof.
    back.tesmara.zkproof.reset();
    EXPECT_EQ(back, p);
  }
  {
    SCOPED_TRACE("an old branch stops the Tesmara prover before parsing; the Harvenel prover does not look");
    Pcdt old = p;
    old.global.consensus_branch_id = 0xE9FF75A6;
    // The foreign anchor gives the prover a second reason to fail, so getting the branch error
    // shows that the branch is looked at first.
    old.tesmara.anchor = Bytes32{0xFF};
    EXPECT_EQ(prove_tesmara(old, action_prover(), rng).error().kind, ActionProverError::Kind::UnsupportedConsensusBranchId);
    auto h = prove_harvenel(old, action_prover(), rng);
    ASSERT_TRUE(h.ok());
    // This PCDT has no Harvenel actions, so that prover has nothing to prove and hands back its
    // input.
    EXPECT_EQ(h.value(), old);
  }
  {
    SCOPED_TRACE("a witness that leads elsewhere");
    Pcdt moved = p;
    moved.tesmara.anchor = Bytes32{1};
    EXPECT_EQ(prove_tesmara(moved, action_prover(), rng).error().debug(), "InconsistentWitness(WitnessDoesNotRootToAnchor)");
    // Starting again from p restores the Tesmara anchor, so each check sees just one section with
    // a foreign anchor.
    moved = p;
    moved.velmont.anchor = Bytes32{1};
    EXPECT_EQ(prove_velmont(moved, builder_test::prover(), rng).error().debug(),
              "InconsistentWitness(WitnessDoesNotRootToAnchor)");
  }
  {
    SCOPED_TRACE("a Velmont spend with a witness and a value but no note randomness; value 0 is not checked");
    Pcdt bare = p;
    // Both forms are cleared, because either one would supply the note's randomness.
    bare.velmont.spends[0].rseed.reset();
    bare.velmont.spends[0].rcm.reset();
    EXPECT_EQ(prove_velmont(bare, builder_test::prover(), rng).error().debug(), "InconsistentWitness(IncompleteSpendData)");
  }
  {
    SCOPED_TRACE("Velmont proofs for every spend and output");
    auto r = prove_velmont(p, builder_test::prover(), rng);
    ASSERT_TRUE(r.ok()) << r.error().debug();
    for (const auto& s : r.value().velmont.spends) EXPECT_TRUE(s.zkproof.has_value());
    for (const auto& o : r.value().velmont.outputs) EXPECT_TRUE(o.zkproof.has_value());
    // The proved bundle goes back as a whole section: apart from the proofs it is the section it came from.
    PcdtVelmontBundle unproved = r.value().velmont;
    // The distance of the element's address from the start of the vector is its index, which picks
    // the matching spend in p. Copying p's own proof field undoes the proving without assuming
    // that the field was empty.
    for (auto& s : unproved.spends) s.zkproof = p.velmont.spends[&s - unproved.spends.data()].zkproof;
    for (auto& o : unproved.outputs) o.zkproof = p.velmont.outputs[&o - unproved.outputs.data()].zkproof;
    EXPECT_EQ(unproved, p.velmont);
    // This PCDT has not been through with_proof_keys, so its spends reach the prover without a
    // proof generation key.
    Pcdt no_key = test::v5_pcdt();
    EXPECT_EQ(prove_velmont(no_key, builder_test::prover(), rng).error().debug(), "Prover(MissingProofGenerationKey)");
  }
  {
    SCOPED_TRACE("a key of another circuit version than the section's is refused and nothing is written");
    // The Tesmara section of this branch is of bundle version 0, every Harvenel section of version 2.
    auto t = prove_tesmara(p, tesmara::test::FakeProver(2), rng);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().debug(), "Prover(ProofFailed(Synthesis))");
    // This prover made the version 5 Tesmara proof above; the same prover is refused for the
    // Harvenel section. In both cases the error comes from the proving step, not from the witness
    // checks.
    auto h = prove_harvenel(test::v6_pcdt(), action_prover(), rng);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().debug(), "Prover(ProofFailed(Synthesis))");
  }
}

// A section whose values are partly still to be derived (absent commitments, memo-only ciphertexts) goes
// through the prover and the signer in its own form: only the proof or the signature is new.
TEST(PcdtRoles, WriteBackKeepsTheSectionsOwnForms) {
  test::FixtureKeys keys;
  const Pcdt p = with_proof_keys(test::v5_pcdt(1, &keys), keys);
  // The builder's memos are all zeros: their memo-only form is the empty byte string.
  const PcdtNoteCiphertext memo_only{PcdtNoteCiphertext::Kind::MemoOnly, {}};
  struct Case {
    const char* name;
    std::function<void(PcdtActionBundle&)> change;
  };
  const Case cases[] = {
      {"the first ciphertext memo-only, the others complete",
       [&](PcdtActionBundle& b) { b.actions[0].output.enc_ciphertext = memo_only; }},
      {"the last action without its commitments and with a memo-only ciphertext",
       [&](PcdtActionBundle& b) {
         auto& a = b.actions.back();
         // The prover and the signature hash can do without these fields, since they work them out
         // from the rest of the action. The hash comparison at the end of the loop shows that the
         // derived values match the stored ones.
         a.cv_net.reset();
         a.output.cmx.reset();
         a.output.enc_ciphertext = memo_only;
       }},
      {"every ciphertext memo-only, the first action without its value commitment",
       [&](PcdtActionBundle& b) {
         for (auto& a : b.actions) a.output.enc_ciphertext = memo_only;
         b.actions[0].cv_net.reset();
       }},
      {"no actions, a zero sum with the sign set and the later note version",
       [](PcdtActionBundle& b) {
         b = PcdtActionBundle::tesmara_empty();
         // A zero with its sign set must come back as written and not be turned into a plain zero.
         // With no actions there is no proof to make, so the whole PCDT is expected back
         // unchanged.
         b.value_sum = {0, true};
         b.note_version = 1;
         b.anchor = Bytes32{};
       }},
  };
  tesmara::test::SeededRandom rng(24);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pcdt before = p;
    c.change(before.tesmara);
    auto proved = prove_tesmara(before, action_prover(), rng);
    ASSERT_TRUE(proved.ok()) << proved.error().debug();
    // The proof cannot be known beforehand, so it is copied from the result once its size is
    // checked. Everything else must equal the input, which would fail if the prover filled in an
    // absent commitment or expanded a memo-only ciphertext.
    Pcdt want = before;
    if (!before.tesmara.actions.empty()) {
      ASSERT_TRUE(proved.value().tesmara.zkproof.has_value());
      EXPECT_EQ(proved.value().tesmara.zkproof->size(), action_proof_size(2));
      want.tesmara.zkproof = proved.value().tesmara.zkproof;
    }
    EXPECT_EQ(proved.value(), want);
    if (before.tesmara.actions.empty()) continue;

    // The signer writes back the same way; its signature is over the same effects.
    Pcdt signing = proved.value();
    signing.global.tx_modifiable = kShieldedModifiable;
    auto signer = PcdtSigner::create(signing);
    ASSERT_TRUE(signer.ok()) << signer.error().message();
    std::size_t signed_actions = 0;
    for (std::size_t i = 0; i < signing.tesmara.actions.size(); ++i) {
      // The fixture has one real Tesmara spend in two actions. The key does not fit the dummy, so
      // one refusal is expected and must not end the loop; the count has to be exactly 1.
      if (signer.value().sign_tesmara(i, *keys.action, rng).ok()) ++signed_actions;
    }
    EXPECT_EQ(signed_actions, 1u);
    const Pcdt out = std::move(signer.value()).finish();
    want = signing;
    // Signing may change the flags, and signatures are random, so both are taken from the result
    // and only the remaining fields are really compared.
    want.global.tx_modifiable = out.global.tx_modifiable;
    for (std::size_t i = 0; i < want.tesmara.actions.size(); ++i) {
      want.tesmara.actions[i].spend.spend_auth_sig = out.tesmara.actions[i].spend.spend_auth_sig;
    }
    EXPECT_EQ(out, want);
    // The comparison is with the untouched fixture, so the hash must not depend on proofs,
    // signatures or flags, nor on whether a value is stored or left to be derived.
    EXPECT_EQ(test::shielded_sighash(out), test::shielded_sighash(p));
  }
}

// The Velmont prover and signer put back the section they parsed: every field but the proofs or the
// signatures comes back as it was, and the proved copy still combines with a copy another role holds.
TEST(PcdtRoles, VelmontWriteBackKeepsTheSection) {
  test::FixtureKeys keys;
  const Pcdt p = with_proof_keys(test::v5_pcdt(1, &keys), keys);
  struct Case {
    const char* name;
    std::function<void(PcdtVelmontBundle&)> change;
  };
  const Case cases[] = {
      {"the section as the builder made it", [](PcdtVelmontBundle&) {}},
      {"application data everywhere, an output without its outgoing key, derivation or address",
       [](PcdtVelmontBundle& b) {
         // The prover has no use for these entries, but they have to survive the way through the
         // library bundle and back.
         for (auto& s : b.spends) s.proprietary["app:spend"] = Bytes{1, 2};
         for (auto& o : b.outputs) o.proprietary["app:output"] = Bytes{3};
         b.outputs[0].ock.reset();
         b.outputs[0].derivation.reset();
         b.outputs[0].user_address.reset();
         // This text is no valid address. The section carries it as plain text, whereas the output
         // information reader refuses such a text on an action.
         b.outputs[1].user_address = "an address as typed";
       }},
      {"no spends or outputs, no anchor, a value sum and a binding key",
       [](PcdtVelmontBundle& b) {
         // Without spends or outputs there is no proof to make, but the absent anchor must stay
         // absent and the sum of -7 and the key must be kept.
         b = PcdtVelmontBundle{};
         b.value_sum = -7;
         b.bsk = Secret32(Bytes32{1});
       }},
  };
  tesmara::test::SeededRandom rng(25);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pcdt before = p;
    c.change(before.velmont);
    auto proved = prove_velmont(before, builder_test::prover(), rng);
    ASSERT_TRUE(proved.ok()) << proved.error().debug();
    Pcdt want = before;
    // As with Tesmara, each proof must be present and is then copied into the expected value,
    // leaving all other fields to be compared with the input.
    for (std::size_t i = 0; i < want.velmont.spends.size(); ++i) {
      ASSERT_TRUE(proved.value().velmont.spends[i].zkproof.has_value());
      want.velmont.spends[i].zkproof = proved.value().velmont.spends[i].zkproof;
    }
    for (std::size_t i = 0; i < want.velmont.outputs.size(); ++i) {
      ASSERT_TRUE(proved.value().velmont.outputs[i].zkproof.has_value());
      want.velmont.outputs[i].zkproof = proved.value().velmont.outputs[i].zkproof;
    }
    EXPECT_EQ(proved.value(), want);
    // The encoded bytes must agree as well, so the two copies cannot be told apart once they are
    // written out.
    EXPECT_EQ(serialize(proved.value()).value(), serialize(want).value());

    // The creator's unproved copy combines with the proved one, in either order, into the proved one.
    for (bool proved_first : {true, false}) {
      SCOPED_TRACE(proved_first ? "proved copy first" : "unproved copy first");
      // The list copies both PCDTs, so the combiner can consume the vector while the originals
      // remain for the other order and for the signer below.
      std::vector<Pcdt> copies = proved_first ? std::vector<Pcdt>{proved.value(), before}
                                              : std::vector<Pcdt>{before, proved.value()};
      auto combined = combine_pcdts(std::move(copies));
      ASSERT_TRUE(combined.ok());
      EXPECT_EQ(combined.value(), proved.value());
    }
    if (before.velmont.spends.empty()) continue;

    // The signer writes back the same way: only the signatures are new.
    Pcdt signing = proved.value();
    signing.global.tx_modifiable = kShieldedModifiable;
    auto signer = PcdtSigner::create(signing);
    ASSERT_TRUE(signer.ok()) << signer.error().message();
    for (std::size_t i = 0; i < signing.velmont.spends.size(); ++i) {
      // Both spends of the fixture belong to the same wallet, so every index must succeed with
      // this one key, unlike the Tesmara actions with their dummy.
      EXPECT_TRUE(signer.value().sign_velmont(i, *keys.velmont, rng).ok()) << i;
    }
    const Pcdt out = std::move(signer.value()).finish();
    want = signing;
    want.global.tx_modifiable = out.global.tx_modifiable;
    for (std::size_t i = 0; i < want.velmont.spends.size(); ++i) {
      ASSERT_TRUE(out.velmont.spends[i].spend_auth_sig.has_value());
      want.velmont.spends[i].spend_auth_sig = out.velmont.spends[i].spend_auth_sig;
    }
    EXPECT_EQ(out, want);
  }
}

TEST(PcdtRoles, SignerSteps) {
  test::FixtureKeys keys, other;
  const Pcdt p = test::v5_pcdt(1, &keys);
  tesmara::test::SeededRandom rng(22);
  // Valid keys of other wallets, so a refusal below means that the key does not match the spend,
  // not that it is malformed.
  other.action = tesmara::test::TestWallet(rng).ask();
  other.velmont = builder_test::wallet_key(9).expsk().ask();
  auto parsed = parse_action_section(p.tesmara, 0, 0, true).value().bundle;
  const Bytes32 sighash = test::shielded_sighash(p);
  // The real spend is the one with a value.
  auto& real = *std::find_if(parsed.actions.begin(), parsed.actions.end(),
                             [](const tesmara::PcdtAction& a) { return a.spend.value && a.spend.value->inner() > 0; });
  auto wrong = sign_action(real, sighash, *other.action, rng);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), tesmara::ActionSignerError::WrongSpendAuthorizingKey);
  // The key is checked before anything is stored, so a refused call leaves no signature behind.
  EXPECT_FALSE(real.spend.spend_auth_sig.has_value());
  ASSERT_TRUE(sign_action(real, sighash, *keys.action, rng).ok());
  // Copied by value, because the next call overwrites the stored signature.
  const auto first = *real.spend.spend_auth_sig;
  ASSERT_TRUE(sign_action(real, sighash, *keys.action, rng).ok());
  // Signing draws fresh randomness: the same key and hash give different bytes, and both
  // signatures verify.
  EXPECT_NE(real.spend.spend_auth_sig->to_bytes(), first.to_bytes());
  EXPECT_TRUE(real.spend.rk.verify(sighash, *real.spend.spend_auth_sig).ok());
  EXPECT_TRUE(real.spend.rk.verify(sighash, first).ok());
  // The copy already carries the second signature. The refused call must leave that in place and
  // not clear it, which the comparison below checks.
  auto no_alpha = real;
  no_alpha.spend.alpha.reset();
  EXPECT_EQ(sign_action(no_alpha, sighash, *keys.action, rng).error(), tesmara::ActionSignerError::MissingSpendAuthRandomizer);
  EXPECT_EQ(no_alpha.spend.spend_auth_sig->to_bytes(), real.spend.spend_auth_sig->to_bytes());

  auto velmont = parse_velmont_section(p.velmont, true).value();
  // The same rules hold for a Velmont spend: a foreign key stores nothing, and the right key gives
  // a signature that verifies under the spend's rk.
  auto wrong_v = sign_velmont_spend(velmont.spends[0], sighash, *other.velmont, rng);
  EXPECT_EQ(wrong_v.error(), velmont_crypto::VelmontSignerError::WrongSpendAuthorizingKey);
  EXPECT_FALSE(velmont.spends[0].spend_auth_sig.has_value());
  EXPECT_TRUE(sign_velmont_spend(velmont.spends[0], sighash, *keys.velmont, rng).ok());
  ASSERT_TRUE(velmont.spends[0].spend_auth_sig.has_value());
  EXPECT_TRUE(velmont.spends[0].rk.verify(sighash, *velmont.spends[0].spend_auth_sig).ok());
}

// The roles one after another: prove, finalize, sign, extract.
TEST(PcdtRoles, ProveSignExtract) {
  test::FixtureKeys keys;
  Pcdt p = with_proof_keys(test::v5_pcdt(1, &keys), keys);
  tesmara::test::SeededRandom rng(23);
  p = prove_velmont(std::move(p), builder_test::prover(), rng).value();
  p = prove_tesmara(std::move(p), action_prover(), rng).value();
  // Both finalizing steps and all signatures use this one hash, so nothing it covers may change
  // from here to the extraction.
  const Bytes32 sighash = test::shielded_sighash(p);
  auto v = parse_velmont_section(p.velmont, true).value();
  ASSERT_TRUE(velmont_crypto::pcdt_velmont_finalise_io(v, sighash, rng).ok());
  for (auto& s : v.spends) ASSERT_TRUE(sign_velmont_spend(s, sighash, *keys.velmont, rng).ok());
  // The bundle is a separate copy, so the signatures reach the PCDT only when the section is built
  // again from it.
  p.velmont = velmont_section_from_bundle(v);
  auto t = parse_action_section(p.tesmara, 0, 0, true).value().bundle;
  ASSERT_TRUE(tesmara::finalize_io(t, sighash, rng).ok());
  for (auto& a : t.actions) {
    // By now the dummy spend has a signature, and the wallet's key would not fit it. Signing
    // before finalizing, or without this test, could make the assertion fail on the dummy.
    if (!a.spend.spend_auth_sig) {
      ASSERT_TRUE(sign_action(a, sighash, *keys.action, rng).ok());
    }
  }
  p.tesmara = action_section_from_bundle(t);
  PcdtExtractor x(std::move(p));
  x.with_velmont_keys(builder_test::spend_params().params.vk, builder_test::output_params().params.vk);
  // The extractor needs verifying keys for both pools, and these must be of the version that
  // action_prover() proves with.
  x.with_action_key(tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::InsecureV1));
  auto tx = std::move(x).extract_with_rng(rng);
  ASSERT_TRUE(tx.ok()) << tx.error().debug();
}

}  // namespace
}  // namespace pcdt
