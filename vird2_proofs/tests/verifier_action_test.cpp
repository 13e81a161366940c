/*
 * Checks which combinations of proof, key version and action list the bundle verifier accepts,
 * using real proofs over a ten-value circuit. A fixture built on first use holds the keys, two
 * verifying keys that differ in version alone, three actions and their proof. Actions are
 * flattened by action_public_inputs on the proving and the verifying side alike, so a failure
 * comes from a difference in the data and not in the layout. The tests treat the fixture as
 * read-only and copy whatever they alter.
 */
#include "verifier_circuits.hpp"
#include "vird2_proofs/action_verifier.hpp"

using namespace vird2_proofs;
using namespace vird2_test;
using Kind = PlonkError::Kind;

namespace {

// An action as the pool library holds it: seven values and three flags, the last one asking for
// the cross-address restriction.
struct ActionInstance {
  std::array<Fp, 7> values{};
  bool enable_spend = false;
  bool enable_output = false;
  bool restrict_cross_address = false;
};
// Slots 0 to 6 hold the values and slots 7 to 9 the flags. TenInputCircuit puts its 0-or-1 gate on
// rows 7 to 9, so a flag moved to a lower slot would lose that check.
ActionPublicInputs action_public_inputs(const ActionInstance& a) {
  ActionPublicInputs out{};
  std::copy(a.values.begin(), a.values.end(), out.begin());
  out[7] = a.enable_spend ? Fp::one() : Fp::zero();
  out[8] = a.enable_output ? Fp::one() : Fp::zero();
  out[9] = a.restrict_cross_address ? Fp::one() : Fp::zero();
  return out;
}
bool restricts(const ActionInstance& a) { return a.restrict_cross_address; }
St verify_actions(std::span<const std::uint8_t> proof, const ActionVerifyingKey& key,
                  std::span<const ActionInstance> actions) {
  return verify_action_proof(proof, key, actions, action_public_inputs, restricts);
}

// Seeds keep the actions distinct: seed 2 gives values 200 to 206. Output is enabled for even
// seeds, so seeds 1, 2 and 3 put both settings of that flag into one bundle.
ActionInstance action(std::uint64_t seed, bool restrict_flag) {
  ActionInstance a;
  for (std::size_t i = 0; i < 7; ++i) a.values[i] = fp(seed * 100 + i);
  a.enable_spend = true;
  a.enable_output = seed % 2 == 0;
  a.restrict_cross_address = restrict_flag;
  return a;
}

struct Fixture {
  // Must stay declared above the two verifying keys, whose initialisers read it; members are
  // initialised in declaration order.
  Keys<TenInputCircuit> keys = make_keys(5, TenInputCircuit{});
  ActionVerifyingKey key_v2{keys.pk.vk, keys.params, 2};
  ActionVerifyingKey key_v1{keys.pk.vk, keys.params, 1};
  std::vector<ActionInstance> actions = {action(1, true), action(2, false), action(3, true)};
  std::vector<std::uint8_t> proof;
  std::vector<std::uint8_t> empty_proof;
  Fixture() {
    proof = prove_actions(actions);
    empty_proof = prove_actions({});
  }
  std::vector<std::uint8_t> prove_actions(const std::vector<ActionInstance>& list) const {
    std::vector<ActionPublicInputs> inputs;
    for (const ActionInstance& a : list) inputs.push_back(action_public_inputs(a));
    std::vector<InstanceEntry> entries;
    // Runs after the inputs are complete, because the spans point into that vector and a later
    // push_back could move its storage.
    for (const auto& c : inputs) entries.push_back({std::span<const Fp>(c)});
    // The circuits carry no action data: lay_out reads its values from the instance, so default
    // circuits, one per action, are enough. An empty list gives zero circuits and zero entries.
    return make_proof(keys, std::vector<TenInputCircuit>(list.size()), entries, 31);
  }
};
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

}  // namespace

TEST(VerifierAction, BundleProofsVerifyAgainstTheirActions) {
  const Fixture& f = fixture();
  // Several restricted actions with a version-2 key: the walk stops at the first one.
  int asked = 0;
  St st = verify_action_proof(std::span<const std::uint8_t>(f.proof), f.key_v2, std::span<const ActionInstance>(f.actions),
                              action_public_inputs, [&asked](const ActionInstance& a) {
                                ++asked;
                                return a.restrict_cross_address;
                              });
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : debug(st.error()));
  // The first action already has the flag set, so one call settles the answer; asking about the
  // whole bundle would give 3.
  EXPECT_EQ(asked, 1);
  // Bytes after the proof do not change the result.
  std::vector<std::uint8_t> longer = f.proof;
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(verify_actions(longer, f.key_v2, f.actions).ok());
  // No action asks for the restriction: the version is not looked at.
  const std::vector<ActionInstance> unflagged = {action(5, false)};
  const auto proof = f.prove_actions(unflagged);
  EXPECT_TRUE(verify_actions(proof, f.key_v1, unflagged).ok());
  // An empty bundle runs the driver with zero proofs.
  EXPECT_TRUE(verify_actions(f.empty_proof, f.key_v1, {}).ok());
}

TEST(VerifierAction, RefusesWhatTheBundleDoesNotProve) {
  const Fixture& f = fixture();
  std::vector<ActionInstance> changed = f.actions;
  // Turns 303 into 304 in the last action, so a verifier that compared just the first action's
  // inputs would miss it.
  changed[2].values[3] += Fp::one();
  std::vector<ActionInstance> fewer(f.actions.begin(), f.actions.end() - 1);
  std::vector<ActionInstance> flag_dropped = f.actions;
  // Action 2 still asks for the restriction and the key allows it, and 0 is a valid flag. What is
  // left to fail is the mismatch with the proof, made when slot 9 was 1.
  flag_dropped[0].restrict_cross_address = false;
  struct Case {
    const char* name;
    std::span<const std::uint8_t> proof;
    const ActionVerifyingKey* key;
    std::vector<ActionInstance> actions;
    std::vector<Kind> kinds;  // acceptable results
  };
  // The row without proof bytes expects InvalidInstances and not Transcript, which pins the order:
  // the version check comes before the first read from the proof.
  const std::vector<Case> cases = {
      {"restriction with a version-1 key", f.proof, &f.key_v1, f.actions, {Kind::InvalidInstances}},
      {"restriction with a version-1 key, no proof bytes", {}, &f.key_v1, f.actions, {Kind::InvalidInstances}},
      {"a changed public value", f.proof, &f.key_v2, changed, {Kind::ConstraintSystemFailure}},
      {"a changed flag", f.proof, &f.key_v2, flag_dropped, {Kind::ConstraintSystemFailure}},
      // The proof is then read out of step: a read may fail or the final check does.
      {"one action fewer", f.proof, &f.key_v2, fewer,
       {Kind::Transcript, Kind::Opening, Kind::ConstraintSystemFailure}},
      {"truncated proof", std::span(f.proof.data(), 100), &f.key_v2, f.actions, {Kind::Transcript}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const St st = verify_actions(c.proof, *c.key, c.actions);
    // Has to stop the case on success, since the next line reads an error that an ok status does
    // not hold.
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(c.kinds, ::testing::Contains(st.error().kind));
  }
}
