/*
 * Exercises the path of an action bundle from builder to signed actions. build_for_pcdt turns a
 * builder into a section plus a map from added spends to action positions; extract_effects gives
 * what the sighash is computed from, and finalize_io then signs the padding dummies under that
 * sighash and stores the binding key. The real spend is signed apart, before extract_signed_action
 * accepts its action, while pcdt_prove attaches the proof to the same section. The error tests
 * start from a good section, damage a copy, and pin which check answers first and what is left in
 * the section afterwards. The last tests cover the user-facing error texts and the parsing of raw
 * fields.
 */
#include <gtest/gtest.h>

#include "tesmara_test_support/builder_support.hpp"
#include "tesmara/pcdt.hpp"

namespace tesmara {
namespace {

using test::place_note;
using test::SeededRandom;
using test::TestWallet;

using test::kTesV1;
using test::kTesV3;

// Members are initialised in declaration order, and the wallets and the placed note draw from rng,
// so rng must stay first and the note must come after alice. Moving or adding a member that draws
// from rng changes the values of those after it.
struct PcdtFixture {
  SeededRandom rng{61};
  TestWallet alice{rng}, bob{rng};
  test::PlacedNote p = place_note(alice.address, 5'000, NoteVersion::V1, rng);

  // One spend and one payment under cross-address transfers: two actions, one of them a padding dummy.
  std::pair<PcdtActionBundle, ActionIndexMap> section(std::optional<Anchor> anchor) {
    // The anchor is passed on as given: an empty one makes a section whose anchor is deferred,
    // which the prover refuses.
    auto b = ActionBundleBuilder::create(BundleKind::transactional(), kTesV1, test::all_flags(kTesV1), anchor).value();
    // A witnessed spend brings its Merkle path, which must lead to the given anchor. Without an
    // anchor there is nothing to check a path against, so the note is added alone.
    if (anchor) EXPECT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
    else EXPECT_TRUE(b.add_spend_unwitnessed(alice.fvk, p.note).ok());
    // Spending 5,000 and paying 4,000 leaves a value sum of 1,000, the number the tests below rely
    // on.
    EXPECT_TRUE(b.add_output(std::nullopt, bob.address, NoteValue{4'000}, Memo{}).ok());
    return build_for_pcdt(std::move(b), rng).value();
  }
  // A spend and its change under a Tesmara V3 bundle (cross-address transfers disabled).
  PcdtActionBundle restricted() {
    // V3 with all its flags still leaves cross-address transfers disabled, so each action has to
    // pay the receiver it spends from.
    auto b = ActionBundleBuilder::create(BundleKind::transactional(), kTesV3, test::all_flags(kTesV3), p.anchor).value();
    EXPECT_TRUE(b.add_spend(alice.fvk, p.note, p.path).ok());
    // The change goes in through add_change_output with the spender's own viewing key, and the
    // result is two actions that both satisfy the restriction.
    EXPECT_TRUE(b.add_change_output(alice.fvk, std::nullopt, alice.internal, NoteValue{4'000}, Memo{}).ok());
    // The index map is dropped here, so callers can address these actions by position but cannot
    // tell which one holds the real spend.
    return build_for_pcdt(std::move(b), rng).value().first;
  }
};

TEST(PcdtActionBundle, EmptyBuilderGivesARecordWithoutActions) {
  SeededRandom rng(60);
  // Neither an anchor nor a spend is given, and building still succeeds: an empty section is a
  // valid result, not an error.
  auto b = ActionBundleBuilder::create(BundleKind::transactional(), kTesV1, test::all_flags(kTesV1), std::nullopt).value();
  auto [section, map] = build_for_pcdt(std::move(b), rng).value();
  EXPECT_TRUE(section.actions.empty());
  EXPECT_TRUE(section.anchor_deferred);
  // A deferred anchor is not left blank: the field holds the root of the empty tree, so
  // anchor_deferred is what tells the two situations apart.
  EXPECT_EQ(section.anchor, tesmara_empty_root_32());
  // Two layers are checked: the extraction itself succeeds, and the optional inside it is empty
  // because there are no actions to describe.
  EXPECT_FALSE(extract_effects(section).value().has_value());
  // The sighash can be arbitrary here, since without actions there is no dummy spend to sign with
  // it.
  ASSERT_TRUE(finalize_io(section, test::bytes_of(1), rng).ok());
  ASSERT_TRUE(section.binding_signing_key.has_value());
  // With no actions the binding key is the key of a zero trapdoor sum.
  EXPECT_TRUE(section.binding_signing_key->verification_key().bytes() == into_bsk(ValueCommitTrapdoor::zero()).verification_key().bytes());
}

// Effects, then IO finalisation: dummy spends are signed and lose their keys, the real spend is left
// for its signer; the finished actions extract and verify.
TEST(PcdtActionBundle, EffectsFinalizeSignAndExtract) {
  PcdtFixture f;
  auto [section, map] = f.section(f.p.anchor);
  ASSERT_EQ(section.actions.size(), 2u);
  EXPECT_FALSE(section.anchor_deferred);
  // 5,000 spent less 4,000 paid gives 1,000; the padding dummies add nothing to the sum.
  EXPECT_EQ(section.value_sum, ValueSum::from_i64(1'000));
  // The builder may place the spend in either action, so its position is read from the map. With
  // exactly two actions, 1 - real is the position of the other one.
  const std::size_t real = map.spend_actions[0];
  // The presence of dummy_sk is what marks a padding spend: finalize_io signs where it finds this
  // key and leaves other spends alone.
  EXPECT_FALSE(section.actions[real].spend.dummy_sk.has_value());
  EXPECT_TRUE(section.actions[1 - real].spend.dummy_sk.has_value());
  EXPECT_EQ(section.actions[real].spend.recipient->to_raw_bytes(), f.alice.address.to_raw_bytes());

  auto effects = extract_effects(section).value();
  ASSERT_TRUE(effects.has_value());
  EXPECT_EQ(effects->value_balance(), 1'000);
  // The digest is taken from the effects before any signature exists, and the same value must be
  // used for the dummy and the real signature, or they would not verify together.
  const Bytes32 sighash = tesmara_bundle_txid_digest(*effects, false).value();

  ASSERT_TRUE(finalize_io(section, sighash, f.rng).ok()) ;
  for (const auto& a : section.actions) EXPECT_FALSE(a.spend.dummy_sk.has_value());
  ASSERT_TRUE(section.actions[1 - real].spend.spend_auth_sig.has_value());
  // rk is the randomised key, so this passes only if the dummy key was randomised with the
  // action's own alpha before signing.
  EXPECT_TRUE(section.actions[1 - real].spend.rk.verify(sighash, *section.actions[1 - real].spend.spend_auth_sig).ok());
  EXPECT_FALSE(section.actions[real].spend.spend_auth_sig.has_value());
  ASSERT_TRUE(section.binding_signing_key.has_value());
  // The stored key is built from the secret trapdoors, the other from the effects. They agree only
  // if commitments, trapdoors and value sum belong together.
  EXPECT_TRUE(section.binding_signing_key->verification_key().bytes() == binding_verification_key(*effects).bytes());
  // A second run finds no dummy keys and only replaces the binding key.
  const Signature dummy_sig = *section.actions[1 - real].spend.spend_auth_sig;
  ASSERT_TRUE(finalize_io(section, sighash, f.rng).ok());
  // Signing draws fresh randomness, so a second signature would differ in its bytes. Equal bytes
  // show that the dummy was not signed again.
  EXPECT_EQ(section.actions[1 - real].spend.spend_auth_sig->to_bytes(), dummy_sig.to_bytes());

  EXPECT_EQ(extract_signed_action(section.actions[real]).error(), ActionExtractorError::MissingSpendAuthSig);
  // This must be a reference: the signature has to land in the section, because the extraction
  // loop below reads it from there.
  auto& spend = section.actions[real].spend;
  // The signer's part: the spend authorising key is shifted by alpha, which gives the private key
  // matching rk. Signing with the plain key would not verify.
  spend.spend_auth_sig = f.alice.ask().randomize(*spend.alpha).sign(sighash, f.rng);
  std::vector<Action<Signature>> signed_actions;
  for (const auto& a : section.actions) signed_actions.push_back(extract_signed_action(a).value());
  for (const auto& a : signed_actions) EXPECT_TRUE(a.rk.verify(sighash, a.authorization).ok());
}

TEST(PcdtActionBundle, FinalizeErrors) {
  PcdtFixture f;
  // None of the failures below depends on the sighash, so any fixed value will do.
  const Bytes32 sighash = test::bytes_of(7);
  {  // the restricted section passes the cross-address rule; another recipient does not
    auto s = f.restricted();
    ASSERT_EQ(s.actions.size(), 2u);
    // The edits go to a copy, so that s stays intact for the successful run at the end of this
    // block.
    auto moved = s;
    moved.actions[0].output.recipient = f.bob.address;
    EXPECT_EQ(finalize_io(moved, sighash, f.rng).error().debug(), "CrossAddressRestriction(DisallowedCrossAddressTransfer)");
    // The restriction is checked before the binding key is stored, so a refused section does not
    // gain one.
    EXPECT_FALSE(moved.binding_signing_key.has_value());
    moved.actions[0].output.recipient.reset();
    EXPECT_EQ(finalize_io(moved, sighash, f.rng).error().debug(), "CrossAddressRestriction(MissingRecipient)");
    EXPECT_EQ(finalize_io(moved, sighash, f.rng).error().message(),
              "The bundle does not satisfy the cross-address restriction: `recipient` missing for verification");
    EXPECT_TRUE(finalize_io(s, sighash, f.rng).ok());
  }
  // This section is shared by the remaining blocks; each takes its own copy, since finalize_io
  // changes what it is given.
  auto [base, map] = f.section(f.p.anchor);
  const std::size_t dummy = 1 - map.spend_actions[0];
  {
    auto s = base;
    // The binding key is the sum of the trapdoors of all actions, so one missing rcv is enough to
    // stop it, whether the action is real or padding.
    s.actions[1].rcv.reset();
    EXPECT_EQ(finalize_io(s, sighash, f.rng).error().debug(), "MissingValueCommitTrapdoor");
  }
  {
    auto s = base;
    // The commitments still add up to 1,000, so a claimed sum of 999 gives a different
    // verification key than the trapdoors do.
    s.value_sum = ValueSum::from_i64(999);
    EXPECT_EQ(finalize_io(s, sighash, f.rng).error().debug(), "ValueCommitMismatch");
    EXPECT_FALSE(s.binding_signing_key.has_value());
  }
  {
    auto s = base;
    // Only the dummy loses its alpha, because finalize_io needs alpha only where it signs.
    s.actions[dummy].spend.alpha.reset();
    EXPECT_EQ(finalize_io(s, sighash, f.rng).error().debug(), "DummySignature(MissingSpendAuthRandomizer)");
    // Signing comes after the binding key is stored, and the dummy key is taken out before it is
    // used. A failure at this point therefore leaves a changed section; keep a copy if the
    // original is still needed.
    EXPECT_TRUE(s.binding_signing_key.has_value());
    EXPECT_FALSE(s.actions[dummy].spend.dummy_sk.has_value());
  }
  {
    auto s = base;
    // The real spend's rk is a valid key, but not the one that the dummy's secret key and alpha
    // lead to.
    s.actions[dummy].spend.rk = s.actions[1 - dummy].spend.rk;
    EXPECT_EQ(finalize_io(s, sighash, f.rng).error().debug(), "DummySignature(WrongSpendAuthorizingKey)");
  }
  {
    auto s = base;
    // 2^63 is 9,223,372,036,854,775,808, one more than the largest signed 64-bit number. ValueSum
    // can hold it, but the value balance of the effects cannot.
    s.value_sum = ValueSum::from_i128(static_cast<i128>(1) << 63).value();
    EXPECT_EQ(extract_effects(s).error(), ActionExtractorError::ValueSumOutOfRange);
  }
}

// The proving inputs: checks in their order, the first missing element decides.
TEST(PcdtActionBundle, ProvingInputsReportTheFirstMissingElement) {
  PcdtFixture f;
  auto [base, map] = f.section(f.p.anchor);
  // The real spend is used so that the wrong-owner check further down has a note that belongs to
  // alice. This is a reference into base, which must outlive it.
  const PcdtAction& full = base.actions[map.spend_actions[0]];
  // The untouched action passes, so each failure below comes from its edit alone.
  ASSERT_TRUE(pcdt_action_circuit(full, 0).ok());
  // Several rows expect the same error, such as MissingRecipient for spend and output, so the name
  // is needed to tell them apart in a failure. The row that clears both alpha and rcv shows that
  // alpha is checked first. The last row removes nothing: it puts in a well-formed nullifier that
  // does not fit the action.
  struct Case {
    const char* name;
    void (*edit)(PcdtAction&);
    const char* error;
  } cases[] = {
      {"fvk", [](PcdtAction& a) { a.spend.fvk.reset(); }, "MissingFullViewingKey"},
      {"spend recipient", [](PcdtAction& a) { a.spend.recipient.reset(); }, "MissingRecipient"},
      {"spend value", [](PcdtAction& a) { a.spend.value.reset(); }, "MissingValue"},
      {"rho", [](PcdtAction& a) { a.spend.rho.reset(); }, "MissingRho"},
      {"spend seed", [](PcdtAction& a) { a.spend.rseed.reset(); }, "MissingRandomSeed"},
      {"witness", [](PcdtAction& a) { a.spend.witness.reset(); }, "MissingWitness"},
      {"output recipient", [](PcdtAction& a) { a.output.recipient.reset(); }, "MissingRecipient"},
      {"output value", [](PcdtAction& a) { a.output.value.reset(); }, "MissingValue"},
      {"output seed", [](PcdtAction& a) { a.output.rseed.reset(); }, "MissingRandomSeed"},
      {"alpha and rcv", [](PcdtAction& a) { a.spend.alpha.reset(); a.rcv.reset(); }, "MissingSpendAuthRandomizer"},
      {"rcv", [](PcdtAction& a) { a.rcv.reset(); }, "MissingValueCommitTrapdoor"},
      {"nullifier", [](PcdtAction& a) { a.spend.nullifier = Nullifier::from_fp(Fp::one()); }, "RhoMismatch"},
  };
  for (const auto& c : cases) {
    // Starting again from the full action keeps the edits of earlier rows from adding up.
    PcdtAction a = full;
    c.edit(a);
    auto r = pcdt_action_circuit(a, 0);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().debug(), c.error) << c.name;
  }
  PcdtAction wrong = full;
  // The viewing key is present and valid but belongs to bob, while the note is alice's, so
  // ownership is checked and not just presence.
  wrong.spend.fvk = f.bob.fvk;
  EXPECT_EQ(pcdt_action_circuit(wrong, 0).error().debug(), "WrongFvkForNote");

  // The instance stores the flag the other way round: cross-address transfers are enabled in this
  // V1 section, so disable_cross_address is false.
  auto inst = pcdt_action_instance(full, base.flags, base.anchor).value();
  EXPECT_FALSE(inst.disable_cross_address);
  EXPECT_EQ(inst.nf_old, full.spend.nullifier);
  PcdtAction identity = full;
  // Reading this key succeeds; the refusal comes later, both when the instance is built and when
  // the effects are extracted.
  identity.spend.rk = SpendAuthVerificationKey::from_bytes(Bytes32{}).value();
  EXPECT_EQ(pcdt_action_instance(identity, base.flags, base.anchor).error().debug(), "IdentityRk");
  EXPECT_EQ(extract_effects(PcdtActionBundle{{identity}, base.flags, base.value_sum, base.anchor, false,
                                             base.bundle_version, std::nullopt, std::nullopt})
                .error(),
            ActionExtractorError::IdentityRk);
}

TEST(PcdtActionBundle, ProverRole) {
  PcdtFixture f;
  {
    auto [s, map] = f.section(f.p.anchor);
    // The number given to FakeProver is its circuit version: 0 fits the V1 sections here and 2
    // fits the V3 section below.
    ASSERT_TRUE(pcdt_prove(s, test::FakeProver(0), f.rng).ok());
    ASSERT_TRUE(s.proof.has_value());
    EXPECT_EQ(s.proof->size(), 2u);
  }
  {
    auto [s, map] = f.section(std::nullopt);
    EXPECT_EQ(pcdt_prove(s, test::FakeProver(0), f.rng).error().debug(), "AnchorDeferred");
  }
  {
    // A key of another circuit version than the bundle's is refused once every circuit and instance is
    // built: a proof made with it would verify against neither key.
    auto [v1, map] = f.section(f.p.anchor);
    for (std::uint8_t key : {1, 2}) {
      SCOPED_TRACE(key);
      auto copy = v1;
      EXPECT_EQ(pcdt_prove(copy, test::FakeProver(key), f.rng).error().debug(), "ProofFailed(Synthesis)");
      EXPECT_FALSE(copy.proof.has_value());
    }
    // Two things are wrong at once, the key version and a missing viewing key. The viewing key is
    // reported, which shows that circuits are built before the versions are compared.
    auto missing_fvk = v1;
    missing_fvk.actions[0].spend.fvk.reset();
    EXPECT_EQ(pcdt_prove(missing_fvk, test::FakeProver(2), f.rng).error().debug(), "MissingFullViewingKey");
  }
  {
    auto s = f.restricted();
    // The restricted (V3) bundle under a V2 key: its circuits are V3, so the version check refuses first.
    EXPECT_EQ(pcdt_prove(s, test::FakeProver(1), f.rng).error().debug(), "ProofFailed(Synthesis)");
    EXPECT_EQ(pcdt_prove(s, test::FakeProver(1), f.rng).error().message(),
              "Failed to create proof: General synthesis error");
    EXPECT_TRUE(pcdt_prove(s, test::FakeProver(2), f.rng).ok());
    // The prover now has the matching version, so the restriction is the only thing left that can
    // refuse.
    s.actions[0].output.recipient = f.bob.address;
    EXPECT_EQ(pcdt_prove(s, test::FakeProver(2), f.rng).error().debug(),
              "DisallowedCrossAddressTransfer(DisallowedCrossAddressTransfer)");
    EXPECT_EQ(pcdt_prove(s, test::FakeProver(2), f.rng).error().message(),
              "an action outputs to a different expanded receiver than it spends from, but the bundle disables "
              "cross-address transfers");
  }
}

namespace {
// A key that refuses every proof the way the proof system reports it: debug form and display form.
class RefusingProver final : public ActionProver {
 public:
  RefusingProver(std::string debug, std::string message) : debug_(std::move(debug)), message_(std::move(message)) {}
  // Version 0 matches the V1 section, so the call gets as far as create_proof. Another number
  // would end in the Synthesis refusal and the messages would not be tested.
  std::uint8_t circuit_version() const noexcept override { return 0; }
  platform::Result<std::vector<std::uint8_t>, ProofCreationError> create_proof(std::span<const ActionWitness>,
                                                                             std::span<const ActionInstance>,
                                                                             reddsa::RandomSource&) const override {
    return platform::err(ProofCreationError(proof_creation_error::ProofSystem{debug_, message_}));
  }

 private:
  std::string debug_, message_;
};
}  // namespace

// A refusal of the proof creation shows the proof system's own message, whatever the error carries.
TEST(PcdtActionBundle, ProverRoleShowsTheProofSystemsMessage) {
  PcdtFixture f;
  // The last row is the exception to passing the message through: InvalidInstances gets a fixed,
  // longer text, although the prover supplies a message of its own.
  const struct {
    const char* debug;
    const char* message;
    const char* text;
  } cases[] = {
      {"ConstraintSystemFailure", "The constraint system is not satisfied",
       "Failed to create proof: The constraint system is not satisfied"},
      {"NotEnoughRowsAvailable { current_k: 11 }",
       "k = 11 is too small for the given circuit. Try using a larger value of k",
       "Failed to create proof: k = 11 is too small for the given circuit. Try using a larger value of k"},
      {"Transcript(Custom { kind: Other, error: \"cannot write points at infinity to the transcript\" })",
       "Transcript error: cannot write points at infinity to the transcript",
       "Failed to create proof: Transcript error: cannot write points at infinity to the transcript"},
      {"InvalidInstances", "Provided instances do not match the circuit",
       "Failed to create proof: provided instances do not match the circuit, or the cross-address restriction is "
       "not supported by the proving key's circuit version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    auto [s, map] = f.section(f.p.anchor);
    const auto r = pcdt_prove(s, RefusingProver(c.debug, c.message), f.rng);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().debug(), std::string("ProofFailed(") + c.debug + ")");
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(text(r.error()), c.text);
    // A refused proof must leave the section without one.
    EXPECT_FALSE(s.proof.has_value());
  }
}

// The user-facing texts: the two enumerations share variant names, not texts.
TEST(PcdtErrors, Texts) {
  EXPECT_EQ(message(ActionVerifyError::MissingValueCommitTrapdoor), "`rcv` missing for `cv_net` verification");
  EXPECT_EQ((ActionProverError{ActionProverError::Kind::MissingValueCommitTrapdoor, {}}.message()),
            "`rcv` must be set for the Prover role");
  EXPECT_EQ(message(ActionVerifyError::InvalidNullifier), "spent note doesn't match `nullifier`");
  EXPECT_EQ(message(ActionVerifyError::WrongFvkForNote), "`fvk` does not own the action's spent note");
  EXPECT_EQ((ActionProverError{ActionProverError::Kind::AnchorDeferred, {}}.message()),
            "the bundle's anchor is still deferred; install it via the Updater role before proving");
  EXPECT_EQ((ActionProverError{ActionProverError::Kind::MissingRecipient, {}}.message()),
            "`recipient` fields must be set for the Prover role");
  // Only the detail name is given here; the text after the colon is the one ActionVerifyError uses
  // for the same name.
  EXPECT_EQ((ActionProverError{ActionProverError::Kind::DisallowedCrossAddressTransfer, "MissingRecipient"}.message()),
            "cross-address restriction verification failed: `recipient` missing for verification");
  EXPECT_EQ((ActionProverError{ActionProverError::Kind::ProofFailed, "Synthesis"}.message()),
            "Failed to create proof: General synthesis error");
  EXPECT_EQ((ActionProverError{ActionProverError::Kind::IdentityRk, {}}.message()),
            "an Tesmara action with identity `rk` is not valid");
  // The verify field supplies the second half of the text when the kind is
  // CrossAddressRestriction.
  ActionIoFinalizerError io;
  io.kind = ActionIoFinalizerError::Kind::CrossAddressRestriction;
  io.verify = ActionVerifyError::DisallowedCrossAddressTransfer;
  EXPECT_EQ(io.message(),
            "The bundle does not satisfy the cross-address restriction: an action outputs to a different expanded "
            "receiver than it spends from, but the bundle disables cross-address transfers");
}

TEST(PcdtParsing, ValueCommitmentTrapdoorAndDerivation) {
  PcdtFixture f;
  auto [base, map] = f.section(f.p.anchor);
  const PcdtAction& a = base.actions[0];
  const Bytes32 cv = a.cv_net.to_bytes();
  const Bytes32 bad = test::bytes_of(0xFF);  // neither a point nor a canonical scalar
  // Both values are bad, and the commitment is the one reported, so it is read before the
  // trapdoor.
  EXPECT_EQ(pcdt_action_parse(bad, a.spend, a.output, bad).error(), ParseError::InvalidValueCommitment);
  EXPECT_EQ(pcdt_action_parse(cv, a.spend, a.output, bad).error(), ParseError::InvalidValueCommitTrapdoor);
  // A missing trapdoor is accepted when parsing; it becomes an error only in the roles that need
  // it.
  auto none = pcdt_action_parse(cv, a.spend, a.output, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->rcv.has_value());
  auto with = pcdt_action_parse(cv, a.spend, a.output, a.rcv->to_bytes());
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with->cv_net, a.cv_net);

  const Bytes32 fp = test::bytes_of(3);
  EXPECT_TRUE(tesmara_drp32_derivation_parse(fp, {}).value().derivation_path.empty());
  // Path elements need their top bit set. 0x7FFFFFFF is the highest value without it and is
  // refused, while 0x80000000 below is the lowest with it and passes.
  EXPECT_EQ(tesmara_drp32_derivation_parse(fp, {0x8000002C, 0x7FFFFFFF}).error(), ParseError::InvalidDrp32Derivation);
  EXPECT_EQ(tesmara_drp32_derivation_parse(fp, {0x8000002C, 0x80000000}).value().derivation_path,
            (std::vector<std::uint32_t>{0x8000002C, 0x80000000}));
}

}  // namespace
}  // namespace tesmara
