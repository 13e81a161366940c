/*
 * Runs a caller's synthesis function against one common circuit configuration, either as a mock or
 * as a real proof. run_mock configures a fresh constraint system, lays the circuit out and checks
 * the filled cells; keygen_prove_verify takes a ProofCircuit through key generation, proving and
 * verification. Both paths load the generator table before they call the caller's code, so a
 * synthesis function can use the lookups without loading anything itself. Layout errors travel
 * back as a status, while broken constraints show up as a list of failures or as a proof that
 * doesn't verify.
 */
#pragma once
// Test circuit for the Corvantile and Merkle chips: the elliptic-curve chip's columns, two Corvantile
// configurations (advices 0..4 and 5..9) sharing the generator table, whose index column is also the
// 10-bit range table, and a mock run with every gate, lookup and copy checked.
#include <corvantile/corvantile.hpp>

#include <functional>
#include <memory>

#include "ecc_test_support.hpp"
#include "vird2_gadgets/corvantile/merkle.hpp"
#include "vird2_gadgets/commit_ivk.hpp"
#include "vird2_gadgets/note_commit/gadget.hpp"
#include "vird2_gadgets/note_commit/pieces.hpp"

namespace corv_test {

namespace vc = vird2_gadgets::corvantile;
using ecc_test::MockAssignment;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkStatus;
using vird2_proofs::Value;
using vird2_proofs::Fp;
using vird2_proofs::Fq;

// The chips share advice columns rather than own them, so a change to one advice cell can disturb
// the gates of several chips.
struct Config {
  ecc_test::TestConfig ecc;
  vc::GeneratorTableConfig table;
  vc::CorvantileConfig corv1, corv2;
  vc::MerkleConfig merkle1, merkle2;
  vird2_gadgets::note_commit::PieceGates pieces;
  // The full note-commitment gate set on advices 5 .. 9, as the action circuit lays it out.
  vird2_gadgets::note_commit::NoteCommitGateConfig note_commit;
  vird2_gadgets::CommitIvkConfig commit_ivk;
  vird2_proofs::Column instance;
};

// The order of the calls fixes the column indices, so it has to be the same whenever the circuit
// is configured, for key generation as well as for proving.
inline Config configure(vird2_proofs::ConstraintSystem& cs, bool private_init = false) {
  Config c;
  // Comes first because the later steps reuse its advice columns, its table index column and its
  // lookup configuration.
  c.ecc = ecc_test::configure_test_circuit(cs);
  const auto& adv = c.ecc.ecc.advices;
  c.table = {c.ecc.table_idx, cs.new_table_column(), cs.new_table_column()};
  const auto lookup = c.ecc.ecc.lookup_config;
  // Each configuration also borrows one advice column from the other's half, adv[6] here and
  // adv[1] for corv2, and gets a fixed column of its own.
  c.corv1 = vc::corvantile_configure(cs, {adv[0], adv[1], adv[2], adv[3], adv[4]}, adv[6], cs.new_fixed_column(),
                                     c.table, lookup, private_init);
  c.corv2 = vc::corvantile_configure(cs, {adv[5], adv[6], adv[7], adv[8], adv[9]}, adv[1], cs.new_fixed_column(),
                                     c.table, lookup, private_init);
  c.merkle1 = vc::merkle_path_configure(cs, c.corv1);
  c.merkle2 = vc::merkle_path_configure(cs, c.corv2);
  c.pieces = vird2_gadgets::note_commit::configure_pieces(cs, {adv[0], adv[1], adv[2]});
  c.note_commit = vird2_gadgets::note_commit::note_commit_configure(cs, adv, c.corv1);
  c.commit_ivk = vird2_gadgets::commit_ivk_configure(cs, adv);
  c.instance = cs.new_instance_column();
  // Needed before a circuit can tie its cells to the public values by copy constraints.
  cs.enable_copy_constraints(c.instance);
  return c;
}

using Synth = std::function<PlonkStatus(const Config&, const vird2_gadgets::ecc::EccChip&, Layouter&)>;

// Keeps the assignment together with the constraint system and the config it was made with, so a
// test can change cells and call mock_verify again.
struct MockRun {
  PlonkStatus status;
  std::vector<std::string> failures;
  std::shared_ptr<MockAssignment> mock;
  std::shared_ptr<vird2_proofs::ConstraintSystem> cs;
  Config config;
};

inline MockRun run_mock(std::uint32_t k, const Synth& synth, bool v1 = false, bool private_init = false) {
  auto cs = std::make_shared<vird2_proofs::ConstraintSystem>();
  const Config config = configure(*cs, private_init);
  // Made from the constraint system, so configure must have added its columns and gates by now.
  auto mock = std::make_shared<MockAssignment>(k, *cs);
  const auto chip = vird2_gadgets::ecc::EccChip::construct(config.ecc.ecc,
                                                           vird2_gadgets::ecc::EccCircuitVersion::AnchoredBase);
  auto body = [&](Layouter& l) -> PlonkStatus {
    BRELM_TRY_VOID(vc::load_generator_table(l, config.table));
    return synth(config, chip, l);
  };
  // The two-pass layout takes the body twice, so synth must be repeatable and lay out the same
  // cells each time.
  PlonkStatus st = v1 ? vird2_proofs::v1_lay_out(*mock, cs->constants, body, body)
                      : vird2_proofs::single_pass_lay_out(*mock, cs->constants, body);
  MockRun r{st, {}, mock, cs, config};
  // After a failed layout the list stays empty, so it means success just in combination with an ok
  // status.
  if (st.ok()) r.failures = ecc_test::mock_verify(*cs, *mock);
  return r;
}

// A witnessed cell in a column of its own region.
inline vird2_proofs::PlonkResult<vird2_proofs::AssignedCell<Fp>> witness(Layouter& l, const vird2_proofs::Column& col,
                                                                       const Value<Fp>& v) {
  return l.lay_out_region("witness", [&](vird2_proofs::RegionHandle& r) { return r.put_advice("witness", col, 0, [&] { return v; }); });
}

// A circuit for keygen + prove + verify: `synth` runs with or without its witness; the instance
// column carries the public values.
struct ProofCircuit {
  using Config = corv_test::Config;
  std::function<PlonkStatus(const Config&, const vird2_gadgets::ecc::EccChip&, Layouter&, bool with_witness)> synth;
  bool with_witness = true;
  static Config configure(vird2_proofs::ConstraintSystem& cs) { return corv_test::configure(cs); }
  PlonkStatus lay_out(const Config& config, vird2_proofs::Assignment& a, std::vector<vird2_proofs::Column> constants) const {
    const auto chip = vird2_gadgets::ecc::EccChip::construct(config.ecc.ecc,
                                                             vird2_gadgets::ecc::EccCircuitVersion::AnchoredBase);
    return vird2_proofs::single_pass_lay_out(a, std::move(constants), [&](Layouter& l) -> PlonkStatus {
      BRELM_TRY_VOID(vc::load_generator_table(l, config.table));
      return synth(config, chip, l, with_witness);
    });
  }
};

// keygen (witness-free), then one proof per public-input set, each verified; returns the outcomes.
inline std::vector<bool> keygen_prove_verify(std::uint32_t k, const ProofCircuit& circuit,
                                             const std::vector<std::vector<Fp>>& publics) {
  const auto params = vird2_proofs::new_commitment_params(k);
  ProofCircuit keys = circuit;
  // Keys depend on the layout and not on the values, so a copy of the circuit without its witness
  // is enough to make them.
  keys.with_witness = false;
  auto vk = vird2_proofs::generate_verifying_key(params, keys);
  // EXPECT with an explicit return, because ASSERT can't be used in a function that returns a
  // value. Failed key generation gives an empty list, not a list of false.
  EXPECT_TRUE(vk.ok());
  if (!vk.ok()) return {};
  auto pk = vird2_proofs::generate_proving_key(params, vk.value(), keys);
  EXPECT_TRUE(pk.ok());
  if (!pk.ok()) return {};
  std::vector<bool> out;
  for (const auto& inst : publics) {
    // Seeded anew for each public set, so a proof doesn't depend on how many came before it.
    std::mt19937_64 rng(5);
    vird2_proofs::TranscriptWriter w;
    const std::vector<ProofCircuit> circuits{circuit};
    // One circuit with one instance column, which holds inst.
    const std::vector<vird2_proofs::InstanceEntry> instances = {{inst}};
    const PlonkStatus pst = vird2_proofs::prove_circuits<ProofCircuit>(params, pk.value(), circuits, instances, rng, w);
    EXPECT_TRUE(pst.ok());
    const std::vector<std::uint8_t> proof = std::move(w).finish();
    vird2_proofs::TranscriptReader r(proof);
    // A proof that doesn't verify is recorded as false and isn't a test failure in itself, so
    // callers can pass wrong public values and expect false. The results keep the order of
    // publics.
    out.push_back(vird2_proofs::verify_plonk_proof(params, vk.value(), vird2_proofs::Msm(params), instances, r).ok());
  }
  return out;
}

// The native point of the stepwise hash, affine.
inline marso_curves::MoraviAffine native_hash_point(const marso_curves::MoraviAffine& q,
                                                    std::span<const std::uint16_t> words) {
  const auto p = ::corvantile::hash_to_point_stepwise(q.to_projective(), words);
  EXPECT_EQ(p.present, 1);
  return marso_curves::moravi_point_to_affine(p.point);
}

}  // namespace corv_test
