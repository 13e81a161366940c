/*
 * Checks the note nullifier gadget against values computed outside the circuit.
 * configure_nullifier sets up the columns, and synthesize witnesses the inputs, runs the gadget
 * and can bind its result to a public value. The mock tests go through run, which lays out with
 * either planner and collects failing constraints, then compare the cell with a local native
 * formula or the pool library. The last test puts the same synthesis through key generation,
 * proving and verification, with the native value as the public input.
 */
#include <random>

#include "ecc_test_support.hpp"
#include "tesmara/note.hpp"
#include "vird2_proofs_test_support/floor_planner_test_backend.hpp"
#include "vird2_gadgets/nullifier.hpp"

using namespace vird2_gadgets;
using ecc_test::MockAssignment;
using vird2_proofs::Assignment;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;
using marso_curves::MoraviAffine;

namespace {

// 2^11 = 2048 rows. The mock, the logging back end and the commitment parameters share this size,
// so a layout that runs out of rows does so in the mock as well.
constexpr std::uint32_t kNullifierK = 11;
const ecc::FixedBase kNullifierBase = NullifierBase;

struct NfConfig {
  ecc_test::TestConfig ecc;
  poseidon::PoseidonChipConfig pow5;
  FieldAddConfig add;
  Column witness, instance;
};

// Hash, addition and witness columns are kept apart from those of the curve chip: 10 + 3 + 1 + 3 +
// 1 = 18 advice columns are requested for the curve, hash state, S-box, addition and inputs.
// Column order enters the keys, so it must be the same for key generation and proving.
NfConfig configure_nullifier(ConstraintSystem& cs) {
  NfConfig k;
  k.ecc = ecc_test::configure_test_circuit(cs);
  std::array<Column, 3> state, rc_a, rc_b;
  for (auto& c : state) c = cs.new_advice_column();
  const Column sbox = cs.new_advice_column();
  for (auto& c : rc_a) c = cs.new_fixed_column();
  for (auto& c : rc_b) c = cs.new_fixed_column();
  k.pow5 = poseidon::configure_poseidon_chip(cs, state, sbox, rc_a, rc_b);
  std::array<Column, 3> add;
  for (auto& c : add) {
    // Copy constraints are enabled because the operands of the addition come from other columns.
    c = cs.new_advice_column();
    cs.enable_copy_constraints(c);
  }
  k.add = field_add_configure(cs, add[0], add[1], add[2]);
  k.witness = cs.new_advice_column();
  cs.enable_copy_constraints(k.witness);
  // The instance column needs copy constraints as well, since bind_instance ties the result cell
  // to it.
  k.instance = cs.new_instance_column();
  cs.enable_copy_constraints(k.instance);
  return k;
}

// A default-constructed object holds unknown values and serves as the witness-free input.
struct NullifierInputs {
  Value<Fp> nk, rho, psi;
  Value<MoraviAffine> cm;
};

// Computes x(cm + [s]B) with s = hash(nk, rho) + psi and B the fixed base. The sum is taken in Fp
// and only then carried over to Fq as a scalar; adding in Fq instead would differ whenever the Fp
// sum wraps.
Fp native_nullifier(const Fp& nk, const Fp& rho, const Fp& psi, const MoraviAffine& cm) {
  const Fp s = vird2_poseidon::poseidon_hash(nk, rho) + psi;
  const MoraviAffine p = ecc_test::mul_native(ecc::fixed_base_point(kNullifierBase), ecc_test::fp_as_fq(s));
  return ecc_test::add_native(cm, p).x;
}

// Witnesses the inputs, derives the nullifier and (optionally) ties it to instance row 0. Reports the
// nullifier cell and the number of regions opened.
PlonkStatus synthesize(const NfConfig& k, Layouter& l, const NullifierInputs& in, bool bind, AssignedCell<Fp>* out = nullptr) {
  BRELM_TRY_VOID(ecc_test::load_range_table(l, k.ecc.table_idx));
  const ecc::EccChip chip = ecc::EccChip::construct(k.ecc.ecc, ecc::EccCircuitVersion::AnchoredBase);
  using Cells = std::array<AssignedCell<Fp>, 3>;
  auto cells = l.lay_out_region("inputs", [&](RegionHandle& r) -> vird2_proofs::PlonkResult<Cells> {
    Cells c;
    // Rows 0, 1 and 2 hold nk, rho and psi, the order in which the cells are unpacked below.
    const Value<Fp>* vs[3] = {&in.nk, &in.rho, &in.psi};
    for (std::size_t i = 0; i < 3; ++i) {
      auto a = r.put_advice("w", k.witness, i, [&] { return *vs[i]; });
      if (!a.ok()) return platform::err(std::move(a).error());
      c[i] = a.value();
    }
    return c;
  });
  if (!cells.ok()) return platform::err(std::move(cells).error());
  auto cm = ecc::witness_point(chip, l, in.cm);
  if (!cm.ok()) return platform::err(std::move(cm).error());
  const auto& [nk, rho, psi] = cells.value();
  // nk goes last here although it is the first cell. nk, rho and psi have the same type, so the
  // compiler would not notice a swap.
  auto nf = derive_note_nullifier(l, poseidon::PoseidonChip{k.pow5}, k.add, chip, rho, psi, cm.value(), nk);
  if (!nf.ok()) return platform::err(std::move(nf).error());
  if (out) *out = nf.value();
  // The mock runs stop here, because MockAssignment keeps no instance values to compare with.
  if (!bind) return {};
  return l.bind_instance(nf.value().cell, k.instance, 0);
}

struct MockRun {
  PlonkStatus status;
  AssignedCell<Fp> nf;
  std::vector<std::string> failures;
  std::size_t sum_rows = 0;
};
MockRun run(const NullifierInputs& in, bool v1) {
  ConstraintSystem cs;
  const NfConfig k = configure_nullifier(cs);
  MockAssignment mock(kNullifierK, cs);
  MockRun out;
  // Under the V1 planner the body serves both passes, so out.nf ends up holding the cell of the
  // last one.
  auto body = [&](Layouter& l) { return synthesize(k, l, in, false, &out.nf); };
  out.status = v1 ? vird2_proofs::v1_lay_out(mock, cs.constants, body, body)
                  : vird2_proofs::single_pass_lay_out(mock, cs.constants, body);
  if (out.status.ok()) out.failures = ecc_test::mock_verify(cs, mock);
  // Counts the rows on which the field addition is switched on. The gadget needs one, for hash
  // plus psi.
  out.sum_rows = mock.selector_rows(k.add.q_field_add);
  return out;
}

NullifierInputs random_inputs() {
  return {Value<Fp>::known(vird2_test::rand_fp()), Value<Fp>::known(vird2_test::rand_fp()),
          Value<Fp>::known(vird2_test::rand_fp()), Value<MoraviAffine>::known(ecc_test::rand_point())};
}

}  // namespace

TEST(GadgetNullifier, MatchesTheNativeDerivationUnderBothPlanners) {
  for (bool v1 : {false, true}) {
    const NullifierInputs in = random_inputs();
    const MockRun r = run(in, v1);
    ASSERT_TRUE(r.status.ok()) << vird2_proofs::debug(r.status.error());
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    EXPECT_EQ(r.nf.value.get(), native_nullifier(in.nk.get(), in.rho.get(), in.psi.get(), in.cm.get())) << v1;
    EXPECT_EQ(r.sum_rows, 1u);
  }
  // The message order is (nk, rho): swapping them gives another nullifier.
  const NullifierInputs in = random_inputs();
  // Guards against a hash that takes its inputs in the wrong order, which a comparison with a
  // formula making the same mistake would miss.
  const MockRun r = run(in, false);
  EXPECT_NE(r.nf.value.get(), native_nullifier(in.rho.get(), in.nk.get(), in.psi.get(), in.cm.get()));
}

TEST(GadgetNullifier, EqualsThePoolLibraryNullifier) {
  // The gadget runs over the catalogue's nullifier base, which is the pool library's K.
  EXPECT_EQ(ecc::fixed_base_point(kNullifierBase),
            marso_curves::moravi_point_to_affine(tesmara::tesmara_nullifier_base()));
  // The first round uses the single-pass planner, the second V1.
  for (int i = 0; i < 2; ++i) {
    const NullifierInputs in = random_inputs();
    const MockRun r = run(in, i == 1);
    ASSERT_TRUE(r.status.ok()) << vird2_proofs::debug(r.status.error());
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    const tesmara::Nullifier nf = tesmara::tesmara_derive_nullifier(in.nk.get(), tesmara::Rho{in.rho.get()},
                                                                    in.psi.get(), in.cm.get().to_projective());
    EXPECT_EQ(r.nf.value.get(), nf.inner) << i;
  }
}

TEST(GadgetNullifier, IdentitySumAndUnknownWitness) {
  // cm = -(s * base): the final point is the identity and the nullifier value is 0.
  NullifierInputs in = random_inputs();
  const Fp s = vird2_poseidon::poseidon_hash(in.nk.get(), in.rho.get()) + in.psi.get();
  const MoraviAffine p = ecc_test::mul_native(ecc::fixed_base_point(kNullifierBase), ecc_test::fp_as_fq(s));
  // The last addition becomes -p + p, the case where the ordinary chord formula would divide by
  // zero, so the gadget's addition has to cover it.
  in.cm = Value<MoraviAffine>::known(-p);
  const MockRun r = run(in, false);
  ASSERT_TRUE(r.status.ok());
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_EQ(r.nf.value.get(), Fp::zero());

  // Without witnesses the same regions open and the result is unknown.
  ConstraintSystem cs;
  const NfConfig k = configure_nullifier(cs);
  std::size_t regions_known = 0, regions_unknown = 0;
  // Keys are generated without witnesses, so the layout must not depend on the values. Equal
  // region counts for known and unknown inputs test a part of that.
  for (const bool known : {true, false}) {
    vird2_test::LogBackend b(1 << kNullifierK);
    vird2_proofs::SingleChipLayouter l(b, cs.constants);
    AssignedCell<Fp> nf;
    ASSERT_TRUE(synthesize(k, l, known ? random_inputs() : NullifierInputs{}, false, &nf).ok());
    EXPECT_EQ(nf.value.is_known(), known);
    (known ? regions_known : regions_unknown) = l.regions().size();
  }
  EXPECT_EQ(regions_known, regions_unknown);
}

namespace {
struct NfCircuit {
  using Config = NfConfig;
  static Config configure(ConstraintSystem& cs) { return configure_nullifier(cs); }
  NullifierInputs in;
  NfCircuit without_witnesses() const { return {}; }
  // The leading :: is needed because the member function hides the free function of the same name.
  // Here bind is true, so the nullifier becomes a public value.
  PlonkStatus synthesize(const Config& k, Layouter& l) const { return ::synthesize(k, l, in, true); }
  PlonkStatus lay_out(const Config& k, Assignment& a, std::vector<Column> constants) const {
    return vird2_proofs::v1_lay_out_circuit(a, *this, k, std::move(constants));
  }
};
}  // namespace

TEST(GadgetNullifier, ProvesAndVerifiesWithTheV1Planner) {
  const vird2_proofs::CommitmentParams params = vird2_proofs::new_commitment_params(kNullifierK);
  // Default inputs are unknown, so both keys are built without any witness.
  const NfCircuit witness_free{};
  auto vk = vird2_proofs::generate_verifying_key(params, witness_free);
  ASSERT_TRUE(vk.ok()) << vird2_proofs::debug(vk.error());
  auto pk = vird2_proofs::generate_proving_key(params, vk.value(), witness_free);
  ASSERT_TRUE(pk.ok()) << vird2_proofs::debug(pk.error());
  const NullifierInputs in = random_inputs();
  // The public value comes from the native formula, not from the circuit, so the proof verifies
  // only if the gadget arrives at the same nullifier.
  const std::vector<Fp> inst = {native_nullifier(in.nk.get(), in.rho.get(), in.psi.get(), in.cm.get())};
  // One entry for the one circuit, holding one instance column whose row 0 is the row that
  // synthesize binds.
  const std::vector<vird2_proofs::InstanceEntry> instances = {{inst}};
  const std::vector<NfCircuit> circuits = {NfCircuit{in}};
  std::mt19937_64 rng(5);
  vird2_proofs::TranscriptWriter w;
  ASSERT_TRUE(vird2_proofs::prove_circuits<NfCircuit>(params, pk.value(), circuits, instances, rng, w).ok());
  const std::vector<std::uint8_t> proof = std::move(w).finish();
  vird2_proofs::TranscriptReader r(proof);
  EXPECT_TRUE(vird2_proofs::verify_plonk_proof(params, vk.value(), vird2_proofs::Msm(params), instances, r).ok());
}
