// The effects step: the Global checks in their order, the section parses with their errors, the lock
// time, and the effects of builder-made PCDTs.
#include <gtest/gtest.h>

#include "pcdt/effects.hpp"
#include "pcdt_test_support/fixture.hpp"

namespace pcdt {
namespace {

using EK = EffectsError::Kind;
using APE = tesmara::ParseError;

using test::filled;

// Sets just the global fields and leaves each section at its default. The fallback of 7 has to
// come back as lock_time when there are no inputs, which the empty-section case below checks.
Pcdt base(std::uint32_t tx_version, std::uint32_t group, std::uint32_t branch) {
  Pcdt p;
  p.global.tx_version = tx_version;
  p.global.version_group_id = group;
  p.global.consensus_branch_id = branch;
  p.global.fallback_lock_time = 7;
  p.global.expiry_height = 200;
  return p;
}

// The script holds whole pushes: 0x14 asks for 20 bytes, and the bytes 1 to 20 follow. script_sig
// and sequence stay unset, so this input parses as it is, but extraction refuses it until
// script_sig is set.
PcdtTransparentInput input() {
  PcdtTransparentInput in;
  in.prevout_txid = filled(1);
  in.script_pubkey = {0x76, 0xA9, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0x88, 0xAC};
  in.value = 1000;
  return in;
}

// Works on its own copy, so a test can go on changing the same Pcdt between calls. An empty result
// means the effects were accepted.
std::optional<EK> effects_kind(Pcdt p) {
  auto r = into_effects(std::move(p));
  if (r.ok()) return std::nullopt;
  return r.error().kind;
}

TEST(PcdtLockTime, Rule) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> fallback;
    std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> inputs;  // time, height
    std::optional<std::uint32_t> want;
  };
  // Times compete with times and heights with heights, and the largest wins: 600'000'000 beats
  // 500'000'001, the input without a requirement has no say, and the fallback of 9 is ignored.
  // Once both kinds appear, on different inputs or on a single one, the result is empty, which is
  // not the same as 0.
  const Case cases[] = {
      {"no inputs, no fallback", std::nullopt, {}, 0},
      {"no inputs, fallback", 123, {}, 123},
      {"largest time, fallback ignored", 9, {{600'000'000, {}}, {500'000'001, {}}, {{}, {}}}, 600'000'000},
      {"largest height", std::nullopt, {{{}, 100}, {{}, 250}}, 250},
      {"a time and a height", std::nullopt, {{500'000'000, {}}, {{}, 10}}, std::nullopt},
      {"one input with both", std::nullopt, {{500'000'000, 10}, {{}, {}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcdtGlobal g;
    g.fallback_lock_time = c.fallback;
    std::vector<PcdtTransparentInput> ins;
    for (const auto& [t, h] : c.inputs) {
      PcdtTransparentInput in;
      in.required_time_lock_time = t;
      in.required_height_lock_time = h;
      ins.push_back(in);
    }
    EXPECT_EQ(determine_lock_time(g, ins), c.want);
  }
}

TEST(PcdtTransparentSection, InputChecksInOrder) {
  using E = TransparentParseError;
  struct Case {
    const char* name;
    void (*change)(PcdtTransparentInput&);
    std::optional<E> want;
  };
  // The number 500'000'000 divides the two lock kinds: a time must be at least that, a height must
  // be below it and not 0. The script cases end inside a push: 0x4C lacks its length byte, 0x05
  // asks for five bytes and finds one, and 0x4D has one of its two length bytes.
  const Case cases[] = {
      {"valid", [](PcdtTransparentInput&) {}, std::nullopt},
      {"time lock 500000000", [](PcdtTransparentInput& i) { i.required_time_lock_time = 500'000'000; }, std::nullopt},
      {"time lock below", [](PcdtTransparentInput& i) { i.required_time_lock_time = 499'999'999; },
       E::InvalidRequiredTimeLocktime},
      {"height lock 500000000", [](PcdtTransparentInput& i) { i.required_height_lock_time = 500'000'000; },
       E::InvalidRequiredHeightLocktime},
      {"height lock 0", [](PcdtTransparentInput& i) { i.required_height_lock_time = 0; }, E::InvalidRequiredHeightLocktime},
      {"time lock before script", [](PcdtTransparentInput& i) {
         // Both fields are bad at once: a time of 1 lies below 500'000'000, and the script is cut.
         // Getting the time error back shows that lock times are checked before script_sig.
         i.required_time_lock_time = 1;
         i.script_sig = Bytes{0x4C};
       }, E::InvalidRequiredTimeLocktime},
      {"cut push in script_sig", [](PcdtTransparentInput& i) { i.script_sig = Bytes{0x4C}; }, E::InvalidScriptSig},
      {"value above the money supply", [](PcdtTransparentInput& i) { i.value = 2'100'000'000'000'001; }, E::InvalidValue},
      {"value at the money supply", [](PcdtTransparentInput& i) { i.value = 2'100'000'000'000'000; }, std::nullopt},
      {"cut push in script_pubkey", [](PcdtTransparentInput& i) { i.script_pubkey = {0x05, 1}; }, E::InvalidScriptPubkey},
      {"cut redeem script", [](PcdtTransparentInput& i) { i.redeem_script = Bytes{0x4D, 0x01}; }, E::InvalidRedeemScript},
      {"sighash 0x81", [](PcdtTransparentInput& i) { i.sighash_type = 0x81; }, std::nullopt},
      {"sighash 0x83", [](PcdtTransparentInput& i) { i.sighash_type = 0x83; }, std::nullopt},
      {"sighash 0x84", [](PcdtTransparentInput& i) { i.sighash_type = 0x84; }, E::InvalidSighashType},
      {"sighash 0x00", [](PcdtTransparentInput& i) { i.sighash_type = 0x00; }, E::InvalidSighashType},
      {"partial signature of 520 bytes", [](PcdtTransparentInput& i) { i.partial_signatures[Bytes33{2}] = Bytes(520); },
       std::nullopt},
      {"partial signature of 521 bytes", [](PcdtTransparentInput& i) { i.partial_signatures[Bytes33{2}] = Bytes(521); },
       E::InvalidPartialSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcdtTransparentBundle t;
    t.inputs = {input(), input()};
    // The change goes to the second input while the first stays valid, so a parse that looked at
    // the first input alone would miss every refusal in the table.
    c.change(t.inputs[1]);
    auto r = parse_transparent_section(t);
    if (c.want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.want);
    } else {
      EXPECT_TRUE(r.ok());
    }
  }
}

TEST(PcdtTransparentSection, Extraction) {
  PcdtTransparentBundle t;
  auto none = extract_transparent_bundle(t);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  t.inputs = {input(), input()};
  // 0x4D takes a two-byte little-endian length, here 0x0A 0x00 for ten bytes. A single 0x0A would
  // push the same data, so the byte comparison below fails if extraction re-encodes the push in
  // its shortest form.
  t.inputs[0].script_sig = Bytes{0x4D, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // kept as pushed
  // Present but empty counts as set. The reset() further down takes the value away altogether, and
  // that is what gives MissingScriptSig.
  t.inputs[1].script_sig = Bytes{};
  // An explicit 0 has to survive, while the first input leaves the field alone and must come out
  // as 0xFFFFFFFF. Mixing up unset and zero would break one of the two checks.
  t.inputs[1].sequence = 0;
  t.outputs.push_back({5, {0x6A}, std::nullopt, {}, std::nullopt, {}});
  auto r = extract_transparent_bundle(t);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.value().has_value());
  const auto& b = r.value()->bundle;
  ASSERT_EQ(b.vin.size(), 2u);
  EXPECT_EQ(b.vin[0].sequence, 0xFFFFFFFFu);
  EXPECT_EQ(b.vin[1].sequence, 0u);
  EXPECT_EQ(b.vin[0].script_sig.bytes, *t.inputs[0].script_sig);
  EXPECT_EQ(r.value()->spent_coins[1].value, 1000u);
  EXPECT_EQ(b.vout.at(0).script_pubkey.bytes, Bytes{0x6A});
  t.inputs[1].script_sig.reset();
  auto missing = extract_transparent_bundle(t);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), TransparentExtractError::MissingScriptSig);
}

// Branch ids x versions 4, 5, 6 x group ids: the branch is checked before the version and its group id.
TEST(PcdtEffects, GlobalChecksInOrder) {
  constexpr std::uint32_t kGroups[] = {kV5VersionGroupId, kV6VersionGroupId, 0x892F2085};
  // Per version (4, 5, 6) and group id (as above): K unknown branch, B unsupported branch, V unsupported
  // version, . accepted.
  struct Row {
    std::uint32_t branch;
    const char* outcomes;
  };
  // The branch verdict can depend on the version. 0xC8E71055 is accepted with version 5 and its
  // group id, yet version 6 with its own group id gives B. The last two known branches accept both
  // pairs. With a group id that does not fit the version, these same branches give V instead.
  const Row rows[] = {
      {0x00000000, "BBB BBB BBB"}, {0x5BA81B19, "BBB BBB BBB"}, {0x76B809BB, "BBB BBB BBB"},
      {0x2BB40E60, "BBB BBB BBB"}, {0xF5B9230B, "BBB BBB BBB"}, {0xE9FF75A6, "BBB BBB BBB"},
      {0xC2D6D0B4, "VVV .VV VBV"}, {0xC8E71055, "VVV .VV VBV"}, {0x4DEC4DF0, "VVV .VV VBV"},
      {0x5437F330, "VVV .VV VBV"}, {0x37A5165B, "VVV .VV V.V"}, {0x77190AD9, "VVV .VV V.V"},
      {0x12345678, "KKK KKK KKK"},
  };
  for (const auto& row : rows) {
    for (std::uint32_t v = 4; v <= 6; ++v) {
      for (std::size_t g = 0; g < 3; ++g) {
        // Each version takes four characters, three letters and a space. Version 6 with the second
        // group id gives (6 - 4) * 4 + 1 = 9, which is the B in "VVV .VV VBV".
        const char want = row.outcomes[(v - 4) * 4 + g];
        SCOPED_TRACE(::testing::Message() << std::hex << "branch 0x" << row.branch << " version " << v << " group 0x"
                                          << kGroups[g]);
        auto r = into_effects(base(v, kGroups[g], row.branch));
        if (want == '.') {
          EXPECT_TRUE(r.ok()) << r.error().debug();
          continue;
        }
        ASSERT_FALSE(r.ok());
        const EK k = want == 'K' ? EK::UnknownConsensusBranchId
                     : want == 'B' ? EK::UnsupportedConsensusBranchId
                                   : EK::UnsupportedTxVersion;
        EXPECT_EQ(r.error().kind, k) << r.error().debug();
        if (k == EK::UnsupportedTxVersion) {
          EXPECT_EQ(r.error().version, v);
          EXPECT_EQ(r.error().version_group_id, kGroups[g]);
        }
      }
    }
  }
  auto r = into_effects(base(4, 0x892F2085, 0xC8E71055));
  EXPECT_EQ(r.error().debug(), "UnsupportedTxVersion { version: 4, version_group_id: 0x892f2085 }");
}

TEST(PcdtEffects, SectionRulesAndTheirOrder) {
  constexpr std::uint32_t kNu7 = 0x77190AD9, kNu6_3 = 0x37A5165B;
  {
    SCOPED_TRACE("version 5: a Harvenel section that differs only by a zero anchor");
    Pcdt p = base(5, kV5VersionGroupId, kNu7);
    // No action was added. Setting the anchor is enough for the refusal, so version 5 wants the
    // Harvenel section left at its default, not merely free of actions.
    p.harvenel.anchor = Bytes32{};
    EXPECT_EQ(effects_kind(p), EK::HarvenelNotSupported);
  }
  {
    SCOPED_TRACE("Velmont outputs without spends or anchor: missing under version 5, a zero anchor under 6");
    Pcdt p = test::v5_pcdt();
    p.velmont.spends.clear();
    p.velmont.anchor.reset();
    p.tesmara = PcdtActionBundle::tesmara_empty();
    auto r = into_effects(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().debug(), "VelmontParse(MissingAnchor)");
    // The Pcdt is the same but for its version, group id and branch. The effects accept the
    // missing anchor here, but the extractor does not: its tests expect MissingAnchor for such a
    // section under version 6 as well.
    p.global.tx_version = 6;
    p.global.version_group_id = kV6VersionGroupId;
    p.global.consensus_branch_id = kNu6_3;
    auto v6 = into_effects(p);
    ASSERT_TRUE(v6.ok()) << v6.error().debug();
    EXPECT_EQ(v6.value().velmont_bundle->outputs.size(), 2u);
  }
  {
    SCOPED_TRACE("an empty Velmont section is no bundle under either version");
    for (std::uint32_t v : {5u, 6u}) {
      auto r = into_effects(base(v, v == 5 ? kV5VersionGroupId : kV6VersionGroupId, kNu7));
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r.value().velmont_bundle.has_value());
      EXPECT_FALSE(r.value().transparent_bundle.has_value());
      EXPECT_EQ(r.value().lock_time, 7u);
    }
  }
  {
    SCOPED_TRACE("incompatible lock times come after every section has parsed");
    Pcdt p = base(5, kV5VersionGroupId, kNu7);
    p.transparent.inputs = {input(), input()};
    p.transparent.inputs[0].required_time_lock_time = 500'000'000;
    p.transparent.inputs[1].required_height_lock_time = 10;
    EXPECT_EQ(effects_kind(p), EK::IncompatibleLockTimes);
    p.harvenel.actions.push_back({});  // parsed before the lock time
    p.global.tx_version = 6;
    p.global.version_group_id = kV6VersionGroupId;
    // This nullifier cannot be parsed, while the lock times still clash, so getting HarvenelParse
    // shows that the section is parsed first. The move to version 6 is needed because version 5
    // would refuse the filled section before reading its actions.
    p.harvenel.actions.back().spend.nullifier = filled(0xFF);
    p.harvenel.actions.back().spend.rk = filled(1);
    EXPECT_EQ(effects_kind(p), EK::HarvenelParse);
  }
  {
    SCOPED_TRACE("value sums out of range: Velmont checked even without spends, Tesmara only with actions");
    Pcdt p = base(5, kV5VersionGroupId, kNu7);
    // The sum is one above the limit, but there is no Tesmara action, so it is not looked at.
    p.tesmara.value_sum = {2'100'000'000'000'001, true};
    EXPECT_EQ(effects_kind(p), std::nullopt);
    // The same number is refused for Velmont, although that section has no spends or outputs
    // either.
    p.velmont.value_sum = 2'100'000'000'000'001;
    auto r = into_effects(p);
    EXPECT_EQ(r.error().debug(), "VelmontExtract(ValueSumOutOfRange)");
    // The range is signed and includes its lower end: exactly minus 2'100'000'000'000'000 passes.
    p.velmont.value_sum = -2'100'000'000'000'000;
    EXPECT_EQ(effects_kind(p), std::nullopt);
  }
}

TEST(PcdtEffects, ActionSectionParseErrors) {
  const Pcdt good = test::v5_pcdt();
  struct Case {
    const char* name;
    void (*change)(PcdtActionBundle&);
    std::optional<ActionSectionError> want;
  };
  // The flag in ActionSectionError marks a missing anchor. It is false here, and x carries the
  // reason; the missing-anchor case writes true and leaves the reason at its default.
  auto e = [](APE x) { return std::optional<ActionSectionError>(ActionSectionError{false, x}); };
  // The table mixes refusals with gaps that the parse allows or fills. An anchor is needed only
  // while there are actions, a missing cv_net is derived, and a four-byte memo is completed into a
  // ciphertext. A ciphertext that is one byte short, by contrast, is refused.
  const Case cases[] = {
      {"as built", [](PcdtActionBundle&) {}, std::nullopt},
      {"no anchor", [](PcdtActionBundle& b) { b.anchor.reset(); }, ActionSectionError{true, {}}},
      {"no actions and no anchor", [](PcdtActionBundle& b) {
         b.actions.clear();
         b.anchor.reset();
       }, std::nullopt},
      {"non-canonical nullifier", [](PcdtActionBundle& b) { b.actions[1].spend.nullifier = filled(0xFF); },
       e(APE::InvalidNullifier)},
      {"identity rk", [](PcdtActionBundle& b) { b.actions[0].spend.rk = Bytes32{}; }, e(APE::InvalidRandomizedKey)},
      {"note seed without rho", [](PcdtActionBundle& b) { b.actions[0].spend.rho.reset(); }, e(APE::MissingRho)},
      {"non-canonical rho", [](PcdtActionBundle& b) { b.actions[0].spend.rho = filled(0xFF); }, e(APE::InvalidRho)},
      {"non-canonical witness", [](PcdtActionBundle& b) { b.actions[0].spend.witness->path[3] = filled(0xFF); },
       e(APE::InvalidWitness)},
      {"non-canonical alpha", [](PcdtActionBundle& b) { b.actions[0].spend.alpha = Secret32(filled(0xFF)); },
       e(APE::InvalidSpendAuthRandomizer)},
      {"unhardened derivation",
       [](PcdtActionBundle& b) { b.actions[0].spend.derivation = PcdtDerivation{{}, {0x80000000, 1}}; },
       e(APE::InvalidDrp32Derivation)},
      {"memo-only ciphertext: completed first",
       [](PcdtActionBundle& b) { b.actions[0].output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, Bytes(4)}; },
       std::nullopt},
      {"no cv_net and no trapdoor", [](PcdtActionBundle& b) {
         // Both must go to get the error. Dropping cv_net alone is accepted further down, since it
         // can be derived while the trapdoor is there.
         b.actions[0].cv_net.reset();
         b.actions[0].rcv.reset();
       }, e(APE::InvalidValueCommitment)},
      {"memo-only ciphertext above 512 bytes",
       [](PcdtActionBundle& b) {
         // A memo may hold 512 bytes, so 513 is one too many. With the anchor gone as well, an
         // earlier anchor check would give the missing-anchor error instead.
         b.actions[1].output.enc_ciphertext = {PcdtNoteCiphertext::Kind::MemoOnly, Bytes(513)};
         b.anchor.reset();  // refused before anything else is looked at
       },
       e(APE::InvalidEncCiphertext)},
      {"no cv_net: derived", [](PcdtActionBundle& b) { b.actions[0].cv_net.reset(); }, std::nullopt},
      {"no cmx and no note seed", [](PcdtActionBundle& b) {
         b.actions[0].output.cmx.reset();
         b.actions[0].output.rseed.reset();
       }, e(APE::InvalidExtractedNoteCommitment)},
      {"short ciphertext", [](PcdtActionBundle& b) { b.actions[0].output.enc_ciphertext.bytes.pop_back(); },
       e(APE::InvalidEncCiphertext)},
      {"short outgoing ciphertext", [](PcdtActionBundle& b) { b.actions[0].output.out_ciphertext.pop_back(); },
       e(APE::InvalidOutCiphertext)},
      {"bad trapdoor", [](PcdtActionBundle& b) { b.actions[0].rcv = filled(0xFF); }, e(APE::InvalidValueCommitTrapdoor)},
      {"flag bit 3", [](PcdtActionBundle& b) { b.flags = 0x08; }, e(APE::UnexpectedFlagBitsSet)},
      {"cross-address flag in the earlier note version", [](PcdtActionBundle& b) { b.flags = 0x04; },
       e(APE::UnexpectedFlagBitsSet)},
      {"later note version", [](PcdtActionBundle& b) { b.note_version = 1; }, e(APE::InvalidNoteVersion)},
      {"non-canonical anchor", [](PcdtActionBundle& b) { b.anchor = filled(0xFF); }, e(APE::InvalidAnchor)},
      {"bad binding key", [](PcdtActionBundle& b) { b.bsk = Secret32(filled(0xFF)); },
       e(APE::InvalidBindingSignatureSigningKey)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcdtActionBundle b = good.tesmara;
    c.change(b);
    auto r = parse_action_section(b, 0, 0, true);
    if (c.want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.want) << r.error().debug();
    } else {
      EXPECT_TRUE(r.ok()) << r.error().debug();
    }
  }
}

TEST(PcdtEffects, BuilderPcdts) {
  const Pcdt v5 = test::v5_pcdt();
  auto r = into_effects(v5);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  const auto& tx = r.value();
  EXPECT_EQ(tx.version, dravo_primitives::TxVersion::v5());
  EXPECT_EQ(tx.consensus_branch_id, dravo_primitives::BranchId::Nu6);
  ASSERT_TRUE(tx.velmont_bundle.has_value());
  EXPECT_EQ(tx.velmont_bundle->spends.size(), 2u);
  EXPECT_EQ(tx.velmont_bundle->value_balance, 2000);
  ASSERT_TRUE(tx.tesmara_bundle.has_value());
  EXPECT_EQ(tx.tesmara_bundle->actions().size(), 2u);
  EXPECT_EQ(tx.tesmara_bundle->value_balance(), 2000);
  // A section without actions yields no bundle at all. The version 5 fixture leaves Harvenel
  // empty, and the version 6 fixture below leaves Tesmara empty.
  EXPECT_FALSE(tx.harvenel_bundle.has_value());

  auto r6 = into_effects(test::v6_pcdt());
  ASSERT_TRUE(r6.ok()) << r6.error().debug();
  ASSERT_TRUE(r6.value().harvenel_bundle.has_value());
  // 0x07 includes 0x04, the cross-address flag that the Tesmara cases above refuse, so a Harvenel
  // section accepts a flag that the earlier note version does not.
  EXPECT_EQ(r6.value().harvenel_bundle->flags_byte(), 0x07);
  EXPECT_FALSE(r6.value().tesmara_bundle.has_value());
}

}  // namespace
}  // namespace pcdt
