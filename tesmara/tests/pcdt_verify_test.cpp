// The checks and texts of the PCDT roles on an action section (cross-address rule, prover and IO
// finaliser errors), and the reading of raw PCDT fields into the library's records.
#include <gtest/gtest.h>

#include <functional>

#include "tesmara_test_support/builder_support.hpp"
#include "tesmara/pcdt.hpp"

namespace tesmara {
namespace {

using test::SeededRandom;
using test::TestWallet;
using VE = ActionVerifyError;
using PK = ActionProverError::Kind;

using test::kTesV1;
using test::kTesV3;

// The prover and the IO finaliser share this wording; the finaliser puts its own prefix in front
// of it.
constexpr const char* kCrossText =
    "an action outputs to a different expanded receiver than it spends from, but the bundle disables cross-address "
    "transfers";

// Declaration order matters: the wallets and the note draw from rng while they are being
// initialised, and the note needs alice's address.
struct VerifyFixture {
  SeededRandom rng{71};
  TestWallet alice{rng}, bob{rng};
  test::PlacedNote p = test::place_note(alice.address, 5'000, NoteVersion::V1, rng);

  // A spend and its change: cross-address transfers disabled (V3) or enabled (V1).
  PcdtActionBundle section(BundleVersion version) {
    // The version decides the flags, and through them whether the restriction applies; the spent
    // note and the anchor are the same for both.
    auto b = ActionBundleBuilder::create(BundleKind::transactional(), version, test::all_flags(version), p.anchor).value();
    EXPECT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
    if (version == kTesV3) {  // the builder keeps a restricted bundle's change with the spent receiver
      EXPECT_TRUE(b.add_change_output(alice.fvk, std::nullopt, alice.internal, NoteValue{4'000}, Memo{}).ok());
    } else {
      EXPECT_TRUE(b.add_output(std::nullopt, alice.address, NoteValue{4'000}, Memo{}).ok());
    }
    auto built = build_for_pcdt(std::move(b), rng);
    // The build error is logged before value() is called on the result, so the reason shows up in
    // the test output.
    if (!built.ok()) ADD_FAILURE() << action_build_error_debug(built.error());
    return std::move(built).value().first;
  }
};

// The section is taken by value, so a caller can try the same one in several roles without seeing
// their changes. Key version 2 fits the V3 sections used in this test.
std::string prover_text(PcdtActionBundle s, SeededRandom& rng) {
  auto r = pcdt_prove(s, test::FakeProver(2), rng);
  return r.ok() ? std::string("ok") : text(r.error());
}
std::string finalizer_text(PcdtActionBundle s, SeededRandom& rng) {
  auto r = finalize_io(s, test::bytes_of(5), rng);
  return r.ok() ? std::string("ok") : text(r.error());
}

// The cases live in a function of their own so that the test can wrap them in a try block and
// report a panic with its message. The function returns void because the ASSERT macros need that.
void restriction_cases();
TEST(PcdtCrossAddress, RestrictionCases) {
  try {
    restriction_cases();
  } catch (const platform::Panic& p) {
    FAIL() << p.message();
  }
}
void restriction_cases() {
  VerifyFixture f;
  const PcdtActionBundle restricted = f.section(kTesV3);
  // The whole table depends on this: with the flag set, the rule would accept every row.
  ASSERT_FALSE(restricted.flags.cross_address_enabled);
  // Same viewing key and scope as alice's address but another diversifier, which makes a different
  // receiver. The rule compares receivers, not owners.
  const TesmaraAddress other_diversifier = f.alice.fvk.address_at(DiversifierIndex::from_u64(7), TesmaraKeyScope::External);
  // If both addresses were equal, the row that expects a refusal would have nothing to refuse.
  ASSERT_NE(other_diversifier.to_raw_bytes(), f.alice.address.to_raw_bytes());

  // An empty expected value means that the edited section must pass. The edits are std::function
  // because some of them capture the fixture or the second address.
  struct Case {
    const char* name;
    std::function<void(PcdtActionBundle&)> edit;
    std::optional<VE> expected;
  };
  const Case cases[] = {
      {"each action spends from and pays to one receiver", [](PcdtActionBundle&) {}, std::nullopt},
      {"no actions", [](PcdtActionBundle& s) { s.actions.clear(); }, std::nullopt},
      {"enabled: recipients not looked at",
       [](PcdtActionBundle& s) {
         s.flags.cross_address_enabled = true;
         // The comma joins both resets into the single statement of the loop, so both recipients
         // are cleared in each action.
         for (auto& a : s.actions) a.spend.recipient.reset(), a.output.recipient.reset();
       },
       std::nullopt},
      {"spend recipient missing", [](PcdtActionBundle& s) { s.actions[0].spend.recipient.reset(); }, VE::MissingRecipient},
      {"output recipient missing", [](PcdtActionBundle& s) { s.actions[1].output.recipient.reset(); }, VE::MissingRecipient},
      {"another diversified address of the same key",
       [&](PcdtActionBundle& s) { s.actions[0].output.recipient = other_diversifier; }, VE::DisallowedCrossAddressTransfer},
      {"another key", [&](PcdtActionBundle& s) { s.actions[1].output.recipient = f.bob.address; },
       VE::DisallowedCrossAddressTransfer},
      {"the first failing action decides",
       [&](PcdtActionBundle& s) {
         // Action 0 has a wrong recipient and action 1 a missing one. The answer is the wrong
         // recipient, so the actions are checked in order and the first failure ends the check.
         s.actions[0].output.recipient = f.bob.address;
         s.actions[1].spend.recipient.reset();
       },
       VE::DisallowedCrossAddressTransfer},
  };
  for (const auto& c : cases) {
    // Every row starts from the untouched section, so the edits do not build up.
    PcdtActionBundle s = restricted;
    c.edit(s);
    auto r = check_cross_address_restriction(s);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), *c.expected) << c.name;
    }
  }

  // The prover and the IO finaliser show the rule's failures in their own words.
  PcdtActionBundle moved = restricted;
  moved.actions[0].output.recipient = other_diversifier;
  EXPECT_EQ(prover_text(moved, f.rng), kCrossText);
  EXPECT_EQ(finalizer_text(moved, f.rng), std::string("The bundle does not satisfy the cross-address restriction: ") + kCrossText);

  PcdtActionBundle no_recipient = restricted;
  no_recipient.actions[0].output.recipient.reset();
  // The prover reports a missing recipient with its general text for missing fields, without
  // mentioning the restriction, while the finaliser keeps its prefix.
  EXPECT_EQ(prover_text(no_recipient, f.rng), "`recipient` fields must be set for the Prover role");
  EXPECT_EQ(finalizer_text(no_recipient, f.rng),
            "The bundle does not satisfy the cross-address restriction: `recipient` missing for verification");
  // With transfers enabled the prover's own per-action check reports it, and the finaliser gets past the rule.
  no_recipient.flags.cross_address_enabled = true;
  EXPECT_EQ(prover_text(no_recipient, f.rng), "`recipient` fields must be set for the Prover role");
  EXPECT_TRUE(check_cross_address_restriction(no_recipient).ok());
  // Only the absence of the rule's wording is checked, so this line does not depend on how the
  // finaliser ends after that step.
  EXPECT_EQ(finalizer_text(no_recipient, f.rng).find("cross-address"), std::string::npos);

  // Each step runs over every action first: the second action's cross-address failure comes before the
  // first action's missing full viewing key.
  PcdtActionBundle two = restricted;
  two.actions[0].spend.fvk.reset();
  two.actions[1].output.recipient = f.bob.address;
  EXPECT_EQ(prover_text(two, f.rng), kCrossText);
  // Paying back to the receiver that is spent from satisfies the rule again, and the missing
  // viewing key of action 0 comes to light.
  two.actions[1].output.recipient = two.actions[1].spend.recipient;
  EXPECT_EQ(prover_text(two, f.rng), "`fvk` must be set for the Prover role");

  // No actions: nothing to prove, even with the anchor deferred.
  PcdtActionBundle empty = restricted;
  empty.actions.clear();
  // A section with actions would be refused for this, so the prover must look for an empty action
  // list before it looks at the anchor.
  empty.anchor_deferred = true;
  EXPECT_EQ(prover_text(empty, f.rng), "ok");
}

TEST(PcdtCrossAddress, ErrorTexts) {
  // Builds a prover error and returns its text. The detail string and verify are set separately,
  // so a restriction error has to be given both, and they should name the same cause.
  auto prover = [](PK k, std::string detail = {}, VE v = VE::DisallowedCrossAddressTransfer) {
    ActionProverError e{k, std::move(detail)};
    e.verify = v;
    return text(e);
  };
  // The codes are compared as plain numbers, so reordering or renumbering the errors shows up
  // here.
  EXPECT_EQ(reason_code(VE::MissingRecipient), 10);
  EXPECT_EQ(reason_code(VE::DisallowedCrossAddressTransfer), 0);
  EXPECT_EQ(text(VE::MissingValueCommitTrapdoor), "`rcv` missing for `cv_net` verification");
  EXPECT_EQ(prover(PK::MissingValueCommitTrapdoor), "`rcv` must be set for the Prover role");
  EXPECT_EQ(text(VE::WrongFvkForNote), "`fvk` does not own the action's spent note");
  EXPECT_EQ(text(VE::InvalidRandomizedVerificationKey), "spend's `fvk` and `alpha` do not match `rk`");
  EXPECT_EQ(prover(PK::AnchorDeferred),
            "the bundle's anchor is still deferred; install it via the Updater role before proving");
  EXPECT_EQ(prover(PK::DisallowedCrossAddressTransfer, "MissingValue", VE::MissingValue),
            "cross-address restriction verification failed: `value` missing");
  EXPECT_EQ(prover(PK::ProofFailed, "InvalidInstances"),
            "Failed to create proof: provided instances do not match the circuit, or the cross-address restriction "
            "is not supported by the proving key's circuit version");
  // No message from a proof system is given here, only the error's name, and the full sentence
  // still comes out.
  EXPECT_EQ(prover(PK::ProofFailed, "ConstraintSystemFailure"),
            "Failed to create proof: The constraint system is not satisfied");
  EXPECT_EQ(prover(PK::IdentityRk), "an Tesmara action with identity `rk` is not valid");
  ActionIoFinalizerError f;
  f.kind = ActionIoFinalizerError::Kind::ValueCommitMismatch;
  EXPECT_EQ(text(f), "`cv_net`, `rcv`, and `value_sum` within the Tesmara bundle are inconsistent.");
  f.kind = ActionIoFinalizerError::Kind::MissingValueCommitTrapdoor;
  EXPECT_EQ(text(f), "The IO Finalizer role requires all `rcv` fields to be set");
  f.kind = ActionIoFinalizerError::Kind::DummySignature;
  // rfind with start position 0 tests for a prefix. The rest of the text depends on the nested
  // signing error, which is not set here.
  EXPECT_EQ(text(f).rfind("An error occurred while signing a dummy spend: ", 0), 0u);
}

// The raw fields of the builder's first action, as a PCDT carries them.
struct RawAction {
  RawPcdtSpend spend;
  RawPcdtOutput output;
  // Kept in parsed form next to the raw bytes, because pcdt_output_parse takes the nullifier of
  // the action's spend as a Nullifier.
  Nullifier nf;
};
// Requires an action whose optional fields are filled in, as they are straight after building,
// since they are dereferenced unchecked. The note seeds and the viewing key are not copied; the
// cases that need them set them on their own copy.
RawAction raw_of(const PcdtAction& a) {
  RawAction r{RawPcdtSpend{}, RawPcdtOutput{}, a.spend.nullifier};
  r.spend.nullifier = a.spend.nullifier.to_bytes();
  r.spend.rk = a.spend.rk.bytes().bytes;
  r.spend.recipient = a.spend.recipient->to_raw_bytes();
  r.spend.value = a.spend.value->inner();
  r.spend.rho = a.spend.rho->to_bytes();
  r.spend.alpha = a.spend.alpha->to_bytes();
  RawPcdtWitness w;
  w.position = a.spend.witness->position;
  for (std::size_t i = 0; i < w.path.size(); ++i) w.path[i] = a.spend.witness->auth_path[i].to_bytes();
  r.spend.witness = w;
  r.output.cmx = a.output.cmx.to_bytes();
  r.output.ephemeral_key = a.output.encrypted_note.epk_bytes;
  // The raw ciphertexts have variable length, unlike the parsed ones, which is what lets the cases
  // below make one that is a byte too short or too long.
  r.output.enc_ciphertext.assign(a.output.encrypted_note.enc_ciphertext.begin(), a.output.encrypted_note.enc_ciphertext.end());
  r.output.out_ciphertext.assign(a.output.encrypted_note.out_ciphertext.begin(), a.output.encrypted_note.out_ciphertext.end());
  r.output.recipient = a.output.recipient->to_raw_bytes();
  r.output.value = a.output.value->inner();
  return r;
}

TEST(PcdtParsing, RawSpendAndOutputFields) {
  VerifyFixture f;
  const PcdtActionBundle section = f.section(kTesV1);
  const RawAction base = raw_of(section.actions[0]);
  {
    // The unedited fields parse, so the failures in the tables come from the edits.
    auto spend = pcdt_spend_parse(base.spend);
    ASSERT_TRUE(spend.ok()) << to_string(spend.error());
    EXPECT_EQ(spend->nullifier.to_bytes(), section.actions[0].spend.nullifier.to_bytes());
    EXPECT_EQ(spend->witness->position, section.actions[0].spend.witness->position);
    // The section was built as V1 and V2 is passed on purpose: the parser records the version it
    // is given and does not compare it with the bundle.
    auto out = pcdt_output_parse(base.output, base.nf, NoteVersion::V2);
    ASSERT_TRUE(out.ok()) << to_string(out.error());
    EXPECT_EQ(out->note_version, NoteVersion::V2);  // the section's version, checked at bundle level
  }
  const Bytes32 ff = test::bytes_of(0xFF);
  // The first element has its top bit set and the second, 5, does not, so the whole derivation is
  // refused.
  const Drp32Derivation unhardened{test::bytes_of(1), {0x8000002C, 5}};
  struct SpendCase {
    const char* name;
    std::function<void(RawPcdtSpend&)> edit;
    ParseError expected;
  };
  // Most rows break a single field. The first breaks two, to show that the derivation is read
  // before the nullifier. The seed row adds a seed and removes rho, because a note seed can only
  // be read together with its rho. The witness row damages the element at index 31, so a bad
  // element deep in the path is found too.
  const SpendCase spend_cases[] = {
      {"derivation checked first", [&](RawPcdtSpend& s) { s.derivation = unhardened; s.nullifier = ff; },
       ParseError::InvalidDrp32Derivation},
      {"non-canonical nullifier", [&](RawPcdtSpend& s) { s.nullifier = ff; }, ParseError::InvalidNullifier},
      {"identity rk", [](RawPcdtSpend& s) { s.rk = Bytes32{}; }, ParseError::InvalidRandomizedKey},
      {"rk not a point", [&](RawPcdtSpend& s) { s.rk = ff; }, ParseError::InvalidRandomizedKey},
      {"recipient not an address", [](RawPcdtSpend& s) { s.recipient->fill(0xFF); }, ParseError::InvalidRecipient},
      {"non-canonical rho", [&](RawPcdtSpend& s) { s.rho = ff; }, ParseError::InvalidRho},
      {"note seed without rho", [](RawPcdtSpend& s) { s.rho.reset(); s.rseed = Bytes32{}; }, ParseError::MissingRho},
      {"full viewing key", [](RawPcdtSpend& s) { s.fvk.emplace(); s.fvk->fill(0xFF); }, ParseError::InvalidFullViewingKey},
      {"witness element", [&](RawPcdtSpend& s) { s.witness->path[31] = ff; }, ParseError::InvalidWitness},
      {"randomizer", [&](RawPcdtSpend& s) { s.alpha = ff; }, ParseError::InvalidSpendAuthRandomizer},
  };
  for (const auto& c : spend_cases) {
    RawPcdtSpend s = base.spend;
    c.edit(s);
    auto r = pcdt_spend_parse(s);
    ASSERT_FALSE(r.ok()) << c.name;
    // Comparing the names instead of the enum values makes a mismatch readable in the test output.
    EXPECT_EQ(to_string(r.error()), to_string(c.expected)) << c.name;
  }
  struct OutputCase {
    const char* name;
    std::function<void(RawPcdtOutput&)> edit;
    ParseError expected;
  };
  // The ciphertext rows are off by a single byte in either direction, so the lengths have to match
  // exactly.
  const OutputCase output_cases[] = {
      {"derivation", [&](RawPcdtOutput& o) { o.derivation = unhardened; }, ParseError::InvalidDrp32Derivation},
      {"non-canonical cmx", [&](RawPcdtOutput& o) { o.cmx = ff; }, ParseError::InvalidExtractedNoteCommitment},
      {"short note ciphertext", [](RawPcdtOutput& o) { o.enc_ciphertext.pop_back(); }, ParseError::InvalidEncCiphertext},
      {"long outgoing ciphertext", [](RawPcdtOutput& o) { o.out_ciphertext.push_back(0); }, ParseError::InvalidOutCiphertext},
      {"recipient", [](RawPcdtOutput& o) { o.recipient->fill(0xFF); }, ParseError::InvalidRecipient},
  };
  for (const auto& c : output_cases) {
    RawPcdtOutput o = base.output;
    c.edit(o);
    auto r = pcdt_output_parse(o, base.nf, NoteVersion::V1);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(to_string(r.error()), to_string(c.expected)) << c.name;
  }
}

TEST(PcdtParsing, NoteVersions) {
  VerifyFixture f;
  PcdtActionBundle s = f.section(kTesV1);
  EXPECT_TRUE(pcdt_check_note_versions(s.actions, NoteVersion::V1).ok());
  EXPECT_EQ(pcdt_single_note_version(s.actions), NoteVersion::V1);
  // The same actions fail as soon as another version is asked for, so the check compares and does
  // not convert.
  EXPECT_EQ(pcdt_check_note_versions(s.actions, NoteVersion::V2).error(), ParseError::InvalidNoteVersion);
  // Now action 0 is V1 and action 1 is V2. The check for V1 must therefore look past the first
  // action, and no single version can be named for the list.
  s.actions[1].output.note_version = NoteVersion::V2;
  EXPECT_EQ(pcdt_check_note_versions(s.actions, NoteVersion::V1).error(), ParseError::InvalidNoteVersion);
  EXPECT_FALSE(pcdt_single_note_version(s.actions).has_value());
  // An empty list has nothing that could disagree, so it passes.
  EXPECT_TRUE(pcdt_check_note_versions({}, NoteVersion::V2).ok());
  EXPECT_EQ(to_string(ParseError::InvalidNoteVersion), "InvalidNoteVersion");
  EXPECT_EQ(to_string(ParseError::InvalidAnchor), "InvalidAnchor");
}

}  // namespace
}  // namespace tesmara
