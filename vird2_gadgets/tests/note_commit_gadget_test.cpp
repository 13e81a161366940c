// The full in-circuit note commitment against the native one, its canonicity gates and the
// y-coordinate parity check.
#include <corvantile/corvantile.hpp>

#include "corvantile_test_support.hpp"

using namespace corv_test;
namespace nc = vird2_gadgets::note_commit;
using vird2_proofs::AssignedCell;

namespace {

constexpr std::uint32_t kNoteCommitK = 12;

using ecc_test::pow2;

// One note's inputs in the form the gadget takes them: points, base-field elements and a scalar
// for the blinding.
struct NoteCommitInputs {
  marso_curves::MoraviAffine g_d, pk_d;
  // Kept as a field element, not an integer, so that a test can put in 2^64 and see the range
  // check fail.
  Fp value;  // a 64-bit integer for a real note
  Fp rho, psi;
  Fq rcm;
};

NoteCommitInputs random_inputs() {
  return {ecc_test::rand_point(), ecc_test::rand_point(), Fp::from_u64(ecc_test::rng()()), ecc_test::rand_fp(),
          ecc_test::rand_fp(), ecc_test::rand_fq()};
}

// Builds the closure that witnesses the inputs and runs the commitment gadget. With known false it
// assigns the same cells with unknown values, as key generation does. The out pointer may be null;
// otherwise its target must outlive the run.
corv_test::Synth commit_synth(const NoteCommitInputs& in, bool known, Value<marso_curves::MoraviAffine>* out) {
  return [=](const Config& c, const vird2_gadgets::ecc::EccChip& ecc, Layouter& l) -> PlonkStatus {
    // The chip's names, and the circuit names (Column, Selector, ...) of its enclosing namespace.
    using namespace vird2_gadgets;
    using namespace vird2_gadgets::ecc;
    // Wraps an input of whatever type as known or unknown, so the calls below read the same in
    // both modes. The decay strips the const reference that decltype reports for the parameter.
    auto kv = [known](const auto& x) {
      using T = std::decay_t<decltype(x)>;
      return known ? Value<T>::known(x) : Value<T>();
    };
    const Column col = c.corv1.witness_pieces;
// Unwraps a result into a variable of the given name, or returns its error from the enclosing
// lambda. It is undefined again after its last use to keep the short name from leaking.
#define T(var, expr)                                                     \
  auto var##_r = (expr);                                                 \
  if (!var##_r.ok()) return ::platform::err(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()
    T(g_d, witness_point_non_id(ecc, l, kv(in.g_d)));
    T(pk_d, witness_point_non_id(ecc, l, kv(in.pk_d)));
    T(value, witness(l, col, kv(in.value)));
    T(rho, witness(l, col, kv(in.rho)));
    T(psi, witness(l, col, kv(in.psi)));
    T(cm, nc::tesmara_note_commit_gadget(l, vc::CorvantileChip{c.corv1}, ecc, c.note_commit, g_d, pk_d, value, rho,
                                         psi, GadgetScalarFixed::from_value(ecc, kv(in.rcm))));
#undef T
    if (out) {
      // The coordinates are evaluated to plain field elements, and zip joins them into a point
      // only when both are known, so an unknown witness gives an unknown commitment.
      const auto x = vird2_proofs::evaluate(cm.inner.x.value), y = vird2_proofs::evaluate(cm.inner.y.value);
      *out = x.zip(y).map([](const std::pair<Fp, Fp>& p) { return marso_curves::MoraviAffine{p.first, p.second}; });
    }
    return {};
  };
}

// Only the lowest limb of the value is passed on, so the result is meaningful for values below
// 2^64 only. The test with an oversized value therefore makes no native comparison.
marso_curves::MoraviAffine native_commitment(const NoteCommitInputs& in) {
  const auto native = ::corvantile::tesmara_note_commit(in.g_d.to_bytes(), in.pk_d.to_bytes(),
                                                        in.value.to_canonical()[0], in.rho, in.psi, in.rcm);
  EXPECT_EQ(native.present, 1);
  return marso_curves::moravi_point_to_affine(native.point);
}

TEST(NoteCommitGadget, EqualsTheNativeCommitmentForEdgeNotes) {
  const Fp p_minus_1 = -Fp::one();
  struct Case {
    const char* name;
    void (*edit)(NoteCommitInputs&, const Fp&);
  };
  // The edits are captureless lambdas stored as function pointers, so p - 1 has to arrive as an
  // argument. In the last case 2^254 - 2^249 = 31 * 2^249 sets exactly bits 249 to 253 and leaves
  // bit 254 clear.
  const Case cases[] = {
      {"random", [](NoteCommitInputs&, const Fp&) {}},
      {"zero value, rho and psi", [](NoteCommitInputs& in, const Fp&) { in.value = in.rho = in.psi = Fp::zero(); }},
      {"largest value", [](NoteCommitInputs& in, const Fp&) { in.value = Fp::from_u64(~std::uint64_t{0}); }},
      {"rho and psi p - 1", [](NoteCommitInputs& in, const Fp& pm1) { in.rho = in.psi = pm1; }},
      {"rho and psi 2^254", [](NoteCommitInputs& in, const Fp&) { in.rho = in.psi = pow2(254); }},
      {"psi bits 249..253", [](NoteCommitInputs& in, const Fp&) { in.psi = pow2(254) - pow2(249); }},
  };
  for (const Case& c : cases) {
    // Fresh random inputs for each case; the edit replaces only the fields under test, so the rest
    // of the note stays ordinary.
    NoteCommitInputs in = random_inputs();
    c.edit(in, p_minus_1);
    Value<marso_curves::MoraviAffine> cm;
    const MockRun r = run_mock(kNoteCommitK, commit_synth(in, true, &cm));
    ASSERT_TRUE(r.status.ok()) << c.name << ": " << vird2_proofs::debug(r.status.error());
    EXPECT_TRUE(r.failures.empty()) << c.name << ": " << r.failures.front();
    ASSERT_TRUE(cm.is_known());
    EXPECT_EQ(cm.get(), native_commitment(in)) << c.name;
  }
}

TEST(NoteCommitGadget, ValueOutsideSixtyFourBitsFailsTheValueGate) {
  NoteCommitInputs in = random_inputs();
  // The smallest value that does not fit in 64 bits. Laying out still succeeds, and only the gate
  // shows the violation.
  in.value = pow2(64);
  const MockRun r = run_mock(kNoteCommitK, commit_synth(in, true, nullptr));
  ASSERT_TRUE(r.status.ok());
  EXPECT_TRUE(ecc_test::fails(r.failures, "NoteCommit input value", "value_check"));
}

TEST(NoteCommitGadget, TamperedCellsFailTheirInputGate) {
  const MockRun r = run_mock(kNoteCommitK, commit_synth(random_inputs(), true, nullptr));
  ASSERT_TRUE(r.failures.empty());
  auto& m = *r.mock;
  const auto& q = r.config.note_commit.inputs;
  const auto& adv = r.config.note_commit.advices;
  // Returns the first row where the selector is on, so a gate used more than once is tampered with
  // at its first use. The selector must be enabled somewhere, since the scan has no other end.
  auto row_of = [&](const vird2_proofs::Selector& s) {
    std::size_t row = 0;
    while (!m.selectors[s.index][row]) ++row;
    return row;
  };
  // The cell is given by an index into the gadget's advice columns and an offset from the
  // selector's row: 0 for the same row, 1 for the next.
  struct Case {
    vird2_proofs::Selector sel;
    std::size_t col, row_off;
    const char* gate;
    const char* constraint;
  };
  // Setting a top-bit cell to 1 breaks the decomposition; changing a bound cell breaks its check.
  const std::vector<Case> cases = {
      {q.gd_x.q_gd_x, 7, 1, "NoteCommit input g_d", "decomposition"},
      {q.gd_x.q_gd_x, 8, 1, "NoteCommit input g_d", "a_prime_check"},
      {q.pkd_x.q_pkd_x, 7, 1, "NoteCommit input pk_d", "decomposition"},
      {q.pkd_x.q_pkd_x, 8, 1, "NoteCommit input pk_d", "b3_c_prime_check"},
      {q.value.q_value, 8, 0, "NoteCommit input value", "value_check"},
      {q.rho.q_rho, 7, 1, "NoteCommit input rho", "decomposition"},
      {q.rho.q_rho, 8, 1, "NoteCommit input rho", "e1_f_prime_check"},
      {q.psi.q_psi, 7, 1, "NoteCommit input psi", "decomposition"},
      {q.psi.q_psi, 8, 1, "NoteCommit input psi", "g1_g2_prime_check"},
      {r.config.note_commit.y.q_y, 9, 0, "y coordinate checks", "y_check"},
      {r.config.note_commit.y.q_y, 8, 1, "y coordinate checks", "j_prime_check"},
  };
  for (const Case& k : cases) {
    const std::size_t row = row_of(k.sel) + k.row_off;
    // Held by reference, so the assignments below change the mock itself and the final one puts
    // the honest value back.
    auto& cell = m.advice[adv[k.col].index][row];
    const auto saved = cell;
    // Adding one guarantees a change whatever the cell held: a bit goes from 0 to 1, or from 1 to
    // 2.
    cell = vird2_proofs::Assigned::trivial(vird2_proofs::assigned_evaluate(saved) + Fp::one());
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, m), k.gate, k.constraint))
        << k.gate << " / " << k.constraint;
    cell = saved;
  }
}

// The top-bit conditions: with b_1 (resp. k_3, h_1) set, the cells that must vanish are checked.
TEST(NoteCommitGadget, TopBitConditionsBindTheirCells) {
  const MockRun r = run_mock(kNoteCommitK, commit_synth(random_inputs(), true, nullptr));
  ASSERT_TRUE(r.failures.empty());
  auto& m = *r.mock;
  const auto& cfg = r.config.note_commit;
  auto row_of = [&](const vird2_proofs::Selector& s) {
    std::size_t row = 0;
    while (!m.selectors[s.index][row]) ++row;
    return row;
  };
  // Names two cells relative to the selector's row: the top bit that triggers the condition and
  // the cell that must then be zero.
  struct Case {
    vird2_proofs::Selector sel;
    std::size_t bit_col, bit_row, other_col, other_row;
    const char* gate;
    const char* constraint;
  };
  const std::vector<Case> cases = {
      {cfg.inputs.gd_x.q_gd_x, 7, 1, 7, 0, "NoteCommit input g_d", "b_1 = 1 => b_0"},
      {cfg.inputs.gd_x.q_gd_x, 7, 1, 9, 1, "NoteCommit input g_d", "b_1 = 1 => z13_a_prime"},
      {cfg.inputs.pkd_x.q_pkd_x, 7, 1, 9, 1, "NoteCommit input pk_d", "d_0 = 1 => z14_b3_c_prime"},
      {cfg.inputs.rho.q_rho, 7, 1, 9, 1, "NoteCommit input rho", "g_0 = 1 => z14_e1_f_prime"},
      {cfg.inputs.psi.q_psi, 7, 1, 6, 1, "NoteCommit input psi", "h_1 = 1 => h_0"},
      {cfg.y.q_y, 9, 0, 8, 0, "y coordinate checks", "k_3 = 1 => k_2 = 0"},
      {cfg.y.q_y, 9, 0, 7, 1, "y coordinate checks", "k_3 = 1 => z13_j = 0"},
  };
  for (const Case& k : cases) {
    const std::size_t row = row_of(k.sel);
    auto& bit = m.advice[cfg.advices[k.bit_col].index][row + k.bit_row];
    auto& other = m.advice[cfg.advices[k.other_col].index][row + k.other_row];
    // Both cells are saved before either is changed, since the next case has to start from the
    // honest assignment.
    const auto saved_bit = bit, saved_other = other;
    bit = vird2_proofs::Assigned::trivial(Fp::one());
    // A zero here would satisfy the condition even with the top bit set, so it is replaced by 1. A
    // nonzero cell already violates the condition and is left alone.
    if (vird2_proofs::assigned_evaluate(other) == Fp::zero()) other = vird2_proofs::Assigned::trivial(Fp::one());
    EXPECT_TRUE(ecc_test::fails(ecc_test::mock_verify(*r.cs, m), k.gate, k.constraint))
        << k.gate << " / " << k.constraint;
    bit = saved_bit;
    other = saved_other;
  }
}

// The proving key is made without a witness, so the selectors must fall on the same rows and the
// number of copies must agree whether or not the inputs are known. Both runs pass the same final
// flag, which makes their placements comparable.
TEST(NoteCommitGadget, KeyGenerationLaysOutTheSameRegions) {
  const NoteCommitInputs in = random_inputs();
  Value<marso_curves::MoraviAffine> cm;
  const MockRun known = run_mock(kNoteCommitK, commit_synth(in, true, nullptr), true);
  const MockRun unknown = run_mock(kNoteCommitK, commit_synth(in, false, &cm), true);
  ASSERT_TRUE(unknown.status.ok()) << vird2_proofs::debug(unknown.status.error());
  EXPECT_TRUE(known.failures.empty());
  EXPECT_FALSE(cm.is_known());
  EXPECT_EQ(known.mock->selectors, unknown.mock->selectors);
  EXPECT_EQ(known.mock->copies.size(), unknown.mock->copies.size());
}

// check_y_canonical alone: the returned cell is bit 0 of y, and a wrong bit fails.
TEST(NoteCommitGadget, YParityCheckAcceptsOnlyTheTrueBit) {
  // A value of y, and whether the witness claims the opposite of its lowest bit.
  struct Case {
    const char* name;
    Fp y;
    bool flip;
  };
  const Case cases[] = {
      {"p - 1 (bit 254 set)", -Fp::one(), false},
      {"random", ecc_test::rand_fp(), false},
      {"zero", Fp::zero(), false},
      {"2^254", pow2(254), false},
      {"random with the wrong bit", ecc_test::rand_fp(), true},
      {"p - 1 with the wrong bit", -Fp::one(), true},
  };
  for (const Case& c : cases) {
    // The true parity, read from the canonical form. For p - 1 it is 0, since p is odd, so the
    // flipped case claims 1.
    const Fp lsb = Fp::from_u64(c.y.to_canonical()[0] & 1);
    const Fp witnessed = c.flip ? Fp::one() - lsb : lsb;
    Value<Fp> returned;
    const MockRun r = run_mock(kNoteCommitK, [&](const Config& cfg, const vird2_gadgets::ecc::EccChip&, Layouter& l) -> PlonkStatus {
      auto y = witness(l, cfg.corv1.witness_pieces, Value<Fp>::known(c.y));
      if (!y.ok()) return platform::err(std::move(y).error());
      // Calls the check directly, without the rest of the commitment, so a failure can only come
      // from the y constraints and the lookups they use.
      auto out = nc::check_y_canonical(cfg.corv1.lookup_config, cfg.note_commit.y, l, y.value(),
                                       Value<Fp>::known(witnessed));
      if (!out.ok()) return platform::err(std::move(out).error());
      returned = out.value().value;
      return {};
    });
    // A wrong bit does not stop the layout; it shows up only as failed constraints.
    ASSERT_TRUE(r.status.ok()) << c.name;
    EXPECT_EQ(r.failures.empty(), !c.flip) << c.name;
    // The returned cell carries the claimed bit even when it is false. Rejection rests on the
    // constraints, so a caller cannot detect a wrong bit from the returned value.
    EXPECT_EQ(returned.get(), witnessed) << c.name;
  }
}

}  // namespace
