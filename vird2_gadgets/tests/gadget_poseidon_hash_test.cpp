/*
 * Checks the in-circuit Poseidon hash against the native one for messages of two, three and four
 * field elements, then pins its exact row layout and proves it end to end. synthesize is the
 * shared path: it witnesses the message in its own region, initialises the hash, absorbs the cells
 * and can tie the digest to the public input. run_mock drives it on a mock back end that records
 * cells, selectors and copies, while HashCircuit drives it through key generation, proving and
 * verification. Both depend on configure_hash allocating columns in one fixed order, so that
 * separately configured constraint systems agree on column indices.
 */
#include <random>

#include "ecc_test_support.hpp"
#include "vird2_gadgets/poseidon/hash.hpp"

using namespace vird2_gadgets::poseidon;
using vird2_proofs::Assigned;
using vird2_proofs::Assignment;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkError;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;

namespace {

// The message has a column of its own, apart from the state columns in pow5, so the message region
// and the first state region can both start at row 0.
struct HashConfig {
  PoseidonChipConfig pow5;
  Column message, instance;
};

// Columns are numbered in the order they are requested here. The layout test configures a second
// constraint system and reads the first one's mock through it, so reordering these calls changes
// the indices on both sides together, but making them depend on outside state would break that
// test.
HashConfig configure_hash(ConstraintSystem& cs) {
  std::array<Column, kWidth> state, rc_a, rc_b;
  for (auto& c : state) c = cs.new_advice_column();
  const Column sbox = cs.new_advice_column();
  const Column message = cs.new_advice_column();
  for (auto& c : rc_a) c = cs.new_fixed_column();
  for (auto& c : rc_b) c = cs.new_fixed_column();
  const Column constants = cs.new_fixed_column();
  const Column instance = cs.new_instance_column();
  // Copy constraints need to be enabled on a column before its cells can be tied to others:
  // message cells go into the sponge, fixed constants into the state, and the digest to the
  // instance.
  cs.enable_copy_constraints(message);
  cs.enable_copy_constraints(constants);
  cs.enable_copy_constraints(instance);
  // Puts the column on cs.constants, the list the layouter is given to place constants in; the
  // layout test reads the same column back through cs.constants.front().
  cs.allow_constants(constants);
  return {configure_poseidon_chip(cs, state, sbox, rc_a, rc_b), message, instance};
}

// Witnesses the message, hashes it and ties the hash to instance row 0 (when bind is set).
template <std::size_t L>
PlonkStatus synthesize(const HashConfig& k, Layouter& l, const std::array<Value<Fp>, L>& message, bool bind,
                       Value<Fp>* out = nullptr) {
  // The return type is spelled out because the lambda returns both an error and a plain array,
  // which type deduction could not reconcile.
  auto cells = l.lay_out_region("message", [&](RegionHandle& r) -> vird2_proofs::PlonkResult<std::array<AssignedCell<Fp>, L>> {
    std::array<AssignedCell<Fp>, L> cs;
    for (std::size_t i = 0; i < L; ++i) {
      // Word i lands on row i of the region. The value is supplied through a callback, so an
      // unknown message still assigns the same cells; the first failure leaves the region at once.
      auto c = r.put_advice("m", k.message, i, [&] { return message[i]; });
      if (!c.ok()) return platform::err(std::move(c).error());
      cs[i] = c.value();
    }
    return cs;
  });
  if (!cells.ok()) return platform::err(std::move(cells).error());
  // The length L is a template argument because it enters the initial state: the layout test finds
  // 3 * 2^64 in the capacity word for L = 3.
  auto h = poseidon_hash_init<L>(PoseidonChip{k.pow5}, l);
  if (!h.ok()) return platform::err(std::move(h).error());
  auto digest = poseidon_hash(std::move(h).value(), l, cells.value());
  if (!digest.ok()) return platform::err(std::move(digest).error());
  // Written only once the hash has been laid out; after an earlier error the caller's value keeps
  // what it held. With an unknown message the value stored here is unknown too.
  if (out) *out = digest.value().value;
  // Without binding, the digest is not compared with any public input, which lets run_mock check
  // the hash gates with no instance value at hand.
  if (!bind) return {};
  return l.bind_instance(digest.value().cell, k.instance, 0);
}

template <std::size_t L>
std::array<Fp, L> random_message() {
  std::array<Fp, L> m;
  for (auto& x : m) x = vird2_test::rand_fp();
  return m;
}
template <std::size_t L>
std::array<Value<Fp>, L> known(const std::array<Fp, L>& m) {
  std::array<Value<Fp>, L> v;
  for (std::size_t i = 0; i < L; ++i) v[i] = Value<Fp>::known(m[i]);
  return v;
}

// Lays the hash out on the mock back end; returns the hash value, the number of regions and the
// gate, lookup and copy failures.
template <std::size_t L>
std::tuple<Value<Fp>, std::size_t, std::vector<std::string>, ecc_test::MockAssignment> run_mock(
    const std::array<Value<Fp>, L>& message) {
  ConstraintSystem cs;
  const HashConfig k = configure_hash(cs);
  // The columns have to be configured before this point, since the mock is built from the
  // constraint system.
  ecc_test::MockAssignment mock(8, cs);
  Value<Fp> out;
  std::size_t regions = 0;
  vird2_proofs::SingleChipLayouter l(mock, cs.constants);
  EXPECT_TRUE(synthesize<L>(k, l, message, false, &out).ok());
  // The count is read after synthesis, when the layouter has seen all the regions the hash opened.
  regions = l.regions().size();
  auto failures = ecc_test::mock_verify(cs, mock);
  return {out, regions, failures, std::move(mock)};
}

}  // namespace

// The block count explains the region counts below: blocks take two words, so two words give 2 + 2
// * 1 = 4 regions, while three and four words both need two blocks and give 2 + 2 * 2 = 6.
TEST(GadgetPoseidonHash, MatchesTheNativeHashForEveryLength) {
  for (int round = 0; round < 3; ++round) {
    const auto m2 = random_message<2>();
    const auto m3 = random_message<3>();
    const auto m4 = random_message<4>();
    auto [h2, r2, f2, mock2] = run_mock<2>(known(m2));
    auto [h3, r3, f3, mock3] = run_mock<3>(known(m3));
    auto [h4, r4, f4, mock4] = run_mock<4>(known(m4));
    EXPECT_EQ(h2.get(), vird2_poseidon::poseidon_hash<2>(m2));
    EXPECT_EQ(h3.get(), vird2_poseidon::poseidon_hash<3>(m3));
    EXPECT_EQ(h4.get(), vird2_poseidon::poseidon_hash<4>(m4));
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(f2.empty()) << f2.front();
    EXPECT_TRUE(f3.empty()) << f3.front();
    EXPECT_TRUE(f4.empty()) << f4.front();
    // Message region, initial state, then a pad-and-add and a permutation per block.
    EXPECT_EQ(r2, 4u);
    EXPECT_EQ(r3, 6u);
    EXPECT_EQ(r4, 6u);
  }
  // The all-zero message is no special case.
  const std::array<Fp, 2> zero = {Fp::zero(), Fp::zero()};
  EXPECT_EQ(std::get<0>(run_mock<2>(known(zero))).get(), vird2_poseidon::poseidon_hash<2>(zero));
}

TEST(GadgetPoseidonHash, DomainConstantsAndPadding) {
  const auto m3 = random_message<3>();
  auto [h3, r3, f3, mock] = run_mock<3>(known(m3));
  ASSERT_TRUE(f3.empty());
  // Single-pass rows: message 0..2 (own column); initial state row 0 of the state columns; pad-and-add
  // rows 1..3; permutation rows 4..40; pad-and-add 41..43; permutation 44..80.
  ConstraintSystem cs;
  // This configuration is made afresh, but it repeats the column order run_mock used, so its
  // column and selector handles address the same places in the returned mock.
  const HashConfig k = configure_hash(cs);
  // The first two state words start at zero and the third carries the length, so messages of
  // different lengths start from different states.
  EXPECT_EQ(mock.cell(k.pow5.state_columns[2], 0), Fp::from_u128(0, 3));  // capacity word 3 * 2^64
  EXPECT_EQ(mock.cell(k.pow5.state_columns[0], 0), Fp::zero());
  const Column constants = cs.constants.front();
  EXPECT_EQ(mock.cell(constants, 2), Fp::from_u128(0, 3));
  // The second block is (m2, 0): the padding word sits in rc_b[1] on the pad-and-add's middle row and
  // is copied into the state column; no padding cell in the first block.
  EXPECT_EQ(mock.cell(k.pow5.state_columns[0], 42), m3[2]);
  EXPECT_EQ(mock.cell(k.pow5.state_columns[1], 42), Fp::zero());
  bool pad_copy = false;
  // The match is on the fixed cell at row 42 and on the state column it is copied to; the row on
  // the state side is not compared.
  for (const auto& c : mock.copies) pad_copy |= c.r == k.pow5.second_constant_columns[1] && c.rr == 42 && c.l == k.pow5.state_columns[1];
  EXPECT_TRUE(pad_copy);
  // Two blocks double the counts: one pad-and-add row, 8 full-round rows and 28 partial-round rows
  // per permutation. With the closing output row that makes 8 + 28 + 1 = 37 rows, matching 4..40
  // and 44..80.
  EXPECT_EQ(mock.selector_rows(k.pow5.pad_and_add_selector), 2u);
  EXPECT_EQ(mock.selector_rows(k.pow5.full_round_selector), 16u);
  EXPECT_EQ(mock.selector_rows(k.pow5.partial_rounds_selector), 56u);
  // The output is state word 0 of the last permutation's last row.
  EXPECT_EQ(mock.cell(k.pow5.state_columns[0], 80), vird2_poseidon::poseidon_hash<3>(m3));

  // A wrong state cell breaks a named gate.
  mock.advice[k.pow5.state_columns[1].index][20] = Assigned::trivial(Fp::one());
  const auto failures = ecc_test::mock_verify(cs, mock);
  ASSERT_FALSE(failures.empty());
  EXPECT_TRUE(ecc_test::fails(failures, "partial rounds"));

  // Without a witness the same regions open and nothing fails on the values.
  std::array<Value<Fp>, 3> unknown{};
  // Key generation works without a witness, so region count and selectors must not depend on
  // whether the values are known.
  auto [hu, ru, fu, mu] = run_mock<3>(unknown);
  EXPECT_FALSE(hu.is_known());
  EXPECT_EQ(ru, 6u);
  EXPECT_EQ(mu.selector_rows(k.pow5.partial_rounds_selector), 56u);
}

namespace {
// Adapts synthesize to the proving interface. The default message is unknown, which is the form
// used for key generation; the prover's copy carries real values.
struct HashCircuit {
  using Config = HashConfig;
  static Config configure(ConstraintSystem& cs) { return configure_hash(cs); }
  std::array<Value<Fp>, 3> message{};
  PlonkStatus lay_out(const Config& k, Assignment& a, std::vector<Column> constants) const {
    // Binding is on here, so the digest must equal instance row 0 and the public hash becomes part
    // of the statement.
    return vird2_proofs::single_pass_lay_out(a, std::move(constants),
                                             [&](Layouter& l) { return synthesize<3>(k, l, message, true); });
  }
};
}  // namespace

TEST(GadgetPoseidonHash, ProvesAndVerifiesAgainstThePublicHash) {
  const vird2_proofs::CommitmentParams params = vird2_proofs::new_commitment_params(8);
  // Both keys are derived from this circuit, so they fix the layout without seeing a message.
  const HashCircuit witness_free{};
  auto vk = vird2_proofs::generate_verifying_key(params, witness_free);
  ASSERT_TRUE(vk.ok()) << vird2_proofs::debug(vk.error());
  auto pk = vird2_proofs::generate_proving_key(params, vk.value(), witness_free);
  ASSERT_TRUE(pk.ok()) << vird2_proofs::debug(pk.error());

  const auto m = random_message<3>();
  const HashCircuit circuit{known(m)};
  for (const bool honest : {true, false}) {
    // The dishonest pass claims 1 as the hash of the same message, leaving the witness untouched,
    // so the public value is the only difference between the two passes.
    const std::vector<Fp> inst = {honest ? vird2_poseidon::poseidon_hash<3>(m) : Fp::one()};
    const std::vector<vird2_proofs::InstanceEntry> instances = {{inst}};
    const std::vector<HashCircuit> circuits = {circuit};
    // Reseeding in each pass gives the prover the same random stream both times.
    std::mt19937_64 rng(11);
    vird2_proofs::TranscriptWriter w;
    // Proving is expected to succeed in both passes: the prover does not reject the false public
    // value, and the mismatch has to surface in verification.
    ASSERT_TRUE(vird2_proofs::prove_circuits<HashCircuit>(params, pk.value(), circuits, instances, rng, w).ok());
    const std::vector<std::uint8_t> proof = std::move(w).finish();
    vird2_proofs::TranscriptReader r(proof);
    // The verifier gets the same instances the prover used, so a rejection comes from the broken
    // copy to the instance cell and not from differing transcripts.
    const PlonkStatus st = vird2_proofs::verify_plonk_proof(params, vk.value(), vird2_proofs::Msm(params), instances, r);
    EXPECT_EQ(st.ok(), honest);
  }
}
