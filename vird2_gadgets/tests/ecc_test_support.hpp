/*
 * Lets a test check an elliptic-curve layout in two ways: cheaply against recorded cells, or
 * through a real proof. A planner drives the synthesis into MockAssignment, whose tables
 * mock_verify then evaluates into a list of failure strings that fails() searches by prefix.
 * run_mock joins these steps and returns an Outcome that keeps the tables alive for tampering.
 * ProofCircuit gives the same column set-up to key generation, prover and verifier, with the keys
 * built from a witness-free copy. The native helpers at the end compute expected points and
 * scalars outside the circuit.
 */
#pragma once
// Test support for the elliptic-curve chip: an assignment back end that records everything and
// checks every gate, lookup and copy (reporting the failing gate and constraint by name), the
// standard column preparation of a circuit that uses the chip, and keygen + prove + verify.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_gadgets/ecc/chip.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"
#include "vird2_proofs/keygen.hpp"
#include "vird2_proofs/msm.hpp"
#include "vird2_proofs/prover.hpp"
#include "vird2_proofs/verifier.hpp"

namespace ecc_test {

// The chip's names, and the circuit names (Column, Selector, ...) of its enclosing namespace.
using namespace vird2_gadgets;
using namespace vird2_gadgets::ecc;
using vird2_proofs::Assignment;
using vird2_proofs::PlonkStatus;

// Records every cell, selector and copy of a layout, with the witness values.
class MockAssignment final : public Assignment {
 public:
  // The last blinding_count + 1 rows are reserved, so usable_end is the first row a layout may not
  // touch. With k = 11 there are 2048 rows and usable_end is 2047 minus the blinding count. The
  // other initialisers need n, which works because n is declared first and so is set first.
  MockAssignment(std::uint32_t k, const ConstraintSystem& cs)
      : n(std::size_t{1} << k),
        usable_end(n - vird2_proofs::blinding_count(cs) - 1),
        advice(cs.num_advice_columns, std::vector<Assigned>(n)),
        fixed(cs.num_fixed_columns, std::vector<Assigned>(n)),
        selectors(cs.num_selectors, std::vector<bool>(n, false)) {}

  PlonkStatus record_selector(const Selector& s, std::size_t row) override {
    if (row >= usable_end) return platform::err(PlonkError::not_enough_rows(0));
    selectors[s.index][row] = true;
    return {};
  }
  // Instance values are reported as unknown and evaluate_expression reads instance cells as zero,
  // so public inputs lie outside what the mock checks.
  platform::Result<std::optional<Fp>, PlonkError> read_instance(const Column&, std::size_t) override {
    return std::optional<Fp>{};
  }
  // An unknown value is stored as zero and noted in unknown_advice instead of failing, so a layout
  // without witnesses can still run to its end.
  PlonkStatus record_advice(const Column& c, std::size_t row, const ValueFn& value) override {
    if (row >= usable_end) return platform::err(PlonkError::not_enough_rows(0));
    const auto v = value();
    advice[c.index][row] = v ? *v : Assigned::zero();
    if (!v) unknown_advice = true;
    return {};
  }
  // Unlike advice, a fixed cell needs a known value: fixed columns are part of the circuit itself
  // and cannot depend on a witness, so an unknown one is a Synthesis error.
  PlonkStatus record_fixed(const Column& c, std::size_t row, const ValueFn& value) override {
    if (row >= usable_end) return platform::err(PlonkError::not_enough_rows(0));
    const auto v = value();
    if (!v) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
    fixed[c.index][row] = *v;
    return {};
  }
  // Only the pair of positions is stored. mock_verify compares the cells after the layout has
  // ended, so a copy may be recorded before either cell has its final value.
  PlonkStatus record_copy(const Column& l, std::size_t lr, const Column& r, std::size_t rr) override {
    if (lr >= usable_end || rr >= usable_end) return platform::err(PlonkError::not_enough_rows(0));
    copies.push_back({l, lr, r, rr});
    return {};
  }
  // Writes the same value from `from` up to usable_end and leaves the reserved rows alone. A start
  // at or past usable_end writes nothing and still succeeds.
  PlonkStatus fill_fixed_from_row(const Column& c, std::size_t from, std::optional<Assigned> v) override {
    if (!v) return platform::err(PlonkError::of(PlonkError::Kind::Synthesis));
    for (std::size_t r = from; r < usable_end; ++r) fixed[c.index][r] = *v;
    return {};
  }

  struct Copy {
    Column l;
    std::size_t lr;
    Column r;
    std::size_t rr;
  };
  std::size_t n, usable_end;
  std::vector<std::vector<Assigned>> advice, fixed;
  std::vector<std::vector<bool>> selectors;
  std::vector<Copy> copies;
  bool unknown_advice = false;

  Fp cell(const Column& c, std::size_t row) const {
    const auto& col = c.column_type == vird2_proofs::ColumnType::Advice ? advice : fixed;
    return vird2_proofs::assigned_evaluate(col[c.index][row % n]);
  }
  std::size_t selector_rows(const Selector& s) const {
    std::size_t k = 0;
    for (bool b : selectors[s.index]) k += b;
    return k;
  }
};

// An expression's value on one row: selectors and fixed and advice cells (by column index and rotation)
// come from the callbacks, instance cells are zero.
template <class OnSelector, class OnFixed, class OnAdvice>
Fp evaluate_expression(const Expression& e, const OnSelector& selector, const OnFixed& fixed, const OnAdvice& advice) {
  // The callbacks go in the order constant, selector, fixed, advice, instance, negation, sum,
  // product, scaling. The first index of a column query is dropped, because cells are found by
  // column and rotation alone.
  return vird2_proofs::fold_expression<Fp>(
      e, [](const Fp& v) { return v; }, selector,
      [&](std::size_t, std::size_t col, vird2_proofs::Rotation r) { return fixed(col, r); },
      [&](std::size_t, std::size_t col, vird2_proofs::Rotation r) { return advice(col, r); },
      [](std::size_t, std::size_t, vird2_proofs::Rotation) { return Fp::zero(); }, [](const Fp& v) { return -v; },
      [](const Fp& l, const Fp& r) { return l + r; }, [](const Fp& l, const Fp& r) { return l * r; },
      [](const Fp& v, const Fp& f) { return v * f; });
}

// Every failing constraint as "gate name / constraint name @ row", every failing lookup and copy.
inline std::vector<std::string> mock_verify(const ConstraintSystem& cs, const MockAssignment& a) {
  std::vector<std::string> failures;
  // Cells are evaluated once up front, since a single cell may be read by several gates, rotations
  // and lookups.
  std::vector<std::vector<Fp>> adv(a.advice.size()), fix(a.fixed.size());
  for (std::size_t c = 0; c < a.advice.size(); ++c)
    for (const Assigned& v : a.advice[c]) adv[c].push_back(vird2_proofs::assigned_evaluate(v));
  for (std::size_t c = 0; c < a.fixed.size(); ++c)
    for (const Assigned& v : a.fixed[c]) fix[c].push_back(vird2_proofs::assigned_evaluate(v));
  const std::size_t n = a.n;
  // Rotations wrap around the full n rows, not usable_end. Adding n before the cast keeps a
  // negative rotation from underflowing: row 0 with rotation -1 and n = 2048 gives (0 + 2048 +
  // 2047) % 2048 = 2047.
  auto at = [n](std::size_t row, vird2_proofs::Rotation r) {
    return (row + n + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r) + static_cast<std::ptrdiff_t>(n))) % n;
  };
  auto eval = [&](const Expression& e, std::size_t row) {
    return evaluate_expression(
        e, [&](const Selector& s) { return a.selectors[s.index][row] ? Fp::one() : Fp::zero(); },
        [&](std::size_t col, vird2_proofs::Rotation r) { return fix[col][at(row, r)]; },
        [&](std::size_t col, vird2_proofs::Rotation r) { return adv[col][at(row, r)]; });
  };
  for (const auto& g : cs.gates) {
    for (std::size_t i = 0; i < g.polynomials.size(); ++i) {
      // A polynomial with a simple selector is evaluated only on rows where that selector is on.
      // One without is evaluated on every usable row, including rows the layout never assigned.
      const auto sel = vird2_proofs::find_simple_selector(g.polynomials[i]);
      for (std::size_t row = 0; row < a.usable_end; ++row) {
        if (sel && !a.selectors[sel->index][row]) continue;
        if (!eval(g.polynomials[i], row).is_zero().to_bool_vartime())
          failures.push_back(g.name + " / " + g.constraint_names[i] + " @ " + std::to_string(row));
      }
    }
  }
  for (std::size_t li = 0; li < cs.lookups.size(); ++li) {
    const auto& l = cs.lookups[li];
    // Joins the encodings of all expressions into one key, so a lookup over several columns
    // matches only if the whole tuple stands on a single table row.
    auto key_of = [&](const std::vector<Expression>& exprs, std::size_t row) {
      std::string key;
      for (const auto& e : exprs) {
        const auto b = eval(e, row).to_bytes();
        key.append(reinterpret_cast<const char*>(b.data()), b.size());
      }
      return key;
    };
    std::set<std::string> table;
    for (std::size_t row = 0; row < a.usable_end; ++row) table.insert(key_of(l.table_expressions, row));
    for (std::size_t row = 0; row < a.usable_end; ++row) {
      // No selector skips rows here. An input expression that is switched off on a row must still
      // evaluate to something the table holds, or that row is reported.
      const std::string key = key_of(l.input_expressions, row);
      if (!table.count(key)) failures.push_back("lookup " + std::to_string(li) + " @ " + std::to_string(row));
    }
  }
  for (const auto& c : a.copies)
    if (!(a.cell(c.l, c.lr) == a.cell(c.r, c.rr)))
      failures.push_back("copy " + vird2_proofs::debug(c.l) + "@" + std::to_string(c.lr) + " = " +
                         vird2_proofs::debug(c.r) + "@" + std::to_string(c.rr));
  return failures;
}

// The chip's columns as both circuits prepare them, and the range table.
struct TestConfig {
  EccConfig ecc;
  TableColumn table_idx;
};

// Both run_mock and ProofCircuit configure through this function, so a layout checked by the mock
// has the same columns in a real proof. Creation order fixes the column indices. The table column
// is returned as well because its contents are loaded later, during synthesis.
inline TestConfig configure_test_circuit(ConstraintSystem& cs) {
  std::array<Column, 10> advices;
  for (auto& a : advices) {
    a = cs.new_advice_column();
    cs.enable_copy_constraints(a);
  }
  std::array<Column, 8> lagrange;
  for (auto& l : lagrange) l = cs.new_fixed_column();
  // The first Lagrange column also holds the constants, so no extra fixed column is spent on them.
  cs.allow_constants(lagrange[0]);
  const TableColumn table = cs.new_table_column();
  // The range check works in the last of the ten advice columns, which the chip receives too.
  const LookupRangeCheckConfig range = vird2_gadgets::setup_lookup_range_check(cs, advices[9], table);
  return {EccChip::configure(cs, advices, lagrange, range), table};
}

using vird2_gadgets::load_range_table;

using Synth = std::function<PlonkStatus(const EccChip&, Layouter&)>;

// The shared pointers keep the assignment and constraint system alive after run_mock returns.
// Copies of an Outcome share them, so tampering through one copy is seen by the others.
struct Outcome {
  PlonkStatus status;
  std::vector<std::string> failures;
  std::shared_ptr<MockAssignment> assignment;
  std::shared_ptr<ConstraintSystem> cs;

  // Replaces the first advice cell that evaluates to `from` and checks again.
  std::vector<std::string> tamper(const Fp& from, const Fp& to) const {
    // The search goes column by column, then row by row, and changes only the first match, so
    // `from` should be a value that stands in no earlier cell. The change is not undone: a second
    // call on the same Outcome starts from the tampered cells.
    for (auto& col : assignment->advice)
      for (auto& v : col)
        if (vird2_proofs::assigned_evaluate(v) == from) {
          v = Assigned::trivial(to);
          return mock_verify(*cs, *assignment);
        }
    // A missing value marks the test as failed here, because the empty list returned next would
    // otherwise read as a check that found nothing wrong.
    ADD_FAILURE() << "no advice cell holds the value to tamper with";
    return {};
  }
};

// Whether any failure names this gate (and constraint, when given).
inline bool fails(const std::vector<std::string>& failures, const std::string& gate, const std::string& constraint = "") {
  // The separator after the name makes the match exact: gate "add" gives the prefix "add / ",
  // which does not match a gate called "add complete". Lookup and copy failures have another form
  // and are found by reading the list itself.
  const std::string prefix = constraint.empty() ? gate + " / " : gate + " / " + constraint + " @";
  for (const auto& f : failures)
    if (f.rfind(prefix, 0) == 0) return true;
  return false;
}

// Configures the test circuit, lays out the synthesis with the single-pass planner (or V1) against
// the mock back end and checks every constraint.
inline Outcome run_mock(std::uint32_t k, const Synth& synth, EccCircuitVersion version = EccCircuitVersion::AnchoredBase,
                        bool v1 = false, bool load_table = true) {
  auto csp = std::make_shared<ConstraintSystem>();
  ConstraintSystem& cs = *csp;
  const TestConfig config = configure_test_circuit(cs);
  auto a = std::make_shared<MockAssignment>(k, cs);
  const EccChip chip = EccChip::construct(config.ecc, version);
  auto body = [&](Layouter& l) -> PlonkStatus {
    if (load_table) BRELM_TRY_VOID(load_range_table(l, config.table_idx));
    return synth(chip, l);
  };
  PlonkStatus st;
  if (v1) {
    // Both passes get the same body, witnesses included. It therefore runs more than once, and
    // whatever `synth` stores through its captures is overwritten by the later pass.
    st = vird2_proofs::v1_lay_out(*a, cs.constants, body, body);
  } else {
    st = vird2_proofs::single_pass_lay_out(*a, cs.constants, body);
  }
  Outcome o{st, {}, a, csp};
  // Constraints are checked only after a complete layout. A failed one leaves the list empty, so a
  // caller has to look at status before reading an empty list as success.
  if (st.ok()) o.failures = mock_verify(cs, *a);
  return o;
}

// A circuit for key generation and proving: `synth` runs with witnesses or, for keys, with the
// witness-free flag set (the synthesis must then pass unknown values).
struct ProofCircuit {
  using Config = TestConfig;
  std::function<PlonkStatus(const EccChip&, Layouter&, bool with_witness)> synth;
  bool with_witness = true;
  bool v1 = false;  // the two-pass planner: a witness-free measuring pass, then the assigning pass

  static Config configure(ConstraintSystem& cs) { return configure_test_circuit(cs); }
  PlonkStatus lay_out(const Config& config, Assignment& a, std::vector<Column> constants) const {
    const EccChip chip = EccChip::construct(config.ecc, EccCircuitVersion::AnchoredBase);
    auto pass = [&](bool witness) {
      // `witness` is captured by value because it is a parameter of `pass`, which has returned by
      // the time the planner calls this lambda. The chip and config are locals or arguments of
      // lay_out and outlive the planner call, so references suffice for them.
      return [&, witness](Layouter& l) -> PlonkStatus {
        BRELM_TRY_VOID(load_range_table(l, config.table_idx));
        return synth(chip, l, witness);
      };
    };
    // The measuring pass is witness-free even when proving, so the synthesis must open the same
    // regions with and without values.
    if (v1) return vird2_proofs::v1_lay_out(a, std::move(constants), pass(false), pass(with_witness));
    return vird2_proofs::single_pass_lay_out(a, std::move(constants), pass(with_witness));
  }
};

// keygen (witness-free), prove (with witnesses) and verify.
inline PlonkStatus keygen_prove_verify(std::uint32_t k, const ProofCircuit& circuit) {
  const vird2_proofs::CommitmentParams params = vird2_proofs::new_commitment_params(k);
  // Keys come from a copy without witnesses, so they cannot depend on the values that are proved
  // afterwards.
  ProofCircuit keys_circuit = circuit;
  keys_circuit.with_witness = false;
  auto vk = vird2_proofs::generate_verifying_key(params, keys_circuit);
  if (!vk.ok()) return platform::err(std::move(vk).error());
  auto pk = vird2_proofs::generate_proving_key(params, vk.value(), keys_circuit);
  if (!pk.ok()) return platform::err(std::move(pk).error());
  // The fixed seed gives the prover the same randomness on every run, which keeps a failure
  // repeatable.
  std::mt19937_64 rng(7);
  vird2_proofs::TranscriptWriter w;
  const std::vector<ProofCircuit> circuits{circuit};
  // One default entry for the one circuit: the test configuration adds no instance column, so
  // there are no public values to list.
  const std::vector<vird2_proofs::InstanceEntry> instances(1);
  BRELM_TRY_VOID(vird2_proofs::prove_circuits<ProofCircuit>(params, pk.value(), circuits, instances, rng, w));
  const std::vector<std::uint8_t> proof = std::move(w).finish();
  vird2_proofs::TranscriptReader r(proof);
  return vird2_proofs::verify_plonk_proof(params, vk.value(), vird2_proofs::Msm(params), instances, r);
}

// ---- Native helpers ----

inline std::mt19937_64& rng() { return vird2_test::rng(); }
inline Fq rand_fq() { return marso_curves::random_field_element<Fq>(rng()); }
inline Fp rand_fp() { return vird2_test::rand_fp(); }
// A random multiple of the generator is on the curve by construction, so no square root or retry
// is needed.
inline MoraviAffine rand_point() {
  return marso_curves::moravi_point_to_affine(
      marso_curves::moravi_point_mul_vartime(marso_curves::moravi_generator(), rand_fq()));
}
inline MoraviAffine mul_native(const MoraviAffine& p, const Fq& k) {
  return marso_curves::moravi_point_to_affine(marso_curves::moravi_point_mul_vartime(p.to_projective(), k));
}
inline MoraviAffine add_native(const MoraviAffine& a, const MoraviAffine& b) {
  return marso_curves::moravi_point_to_affine(marso_curves::moravi_point_add(a.to_projective(), b.to_projective()));
}
// The point held by two cells, as the proof evaluates them.
inline MoraviAffine cell_point(const EccAssignedPoint& p) {
  // Meant for runs with witnesses, as both coordinates are fetched with get().
  return {vird2_proofs::assigned_evaluate(p.x.value.get()), vird2_proofs::assigned_evaluate(p.y.value.get())};
}
// An Fp read as an integer and reduced into Fq.
// 2^e in the base field.
inline marso_curves::Fp pow2(unsigned e) {
  // Doubles 1 e times, so e = 3 goes 1, 2, 4, 8 and e = 0 gives 1. Large exponents are reduced
  // modulo the field's prime.
  marso_curves::Fp acc = marso_curves::Fp::one();
  for (unsigned i = 0; i < e; ++i) acc = acc.dbl();
  return acc;
}
// Needed where a base-field value serves as a scalar, as with the hash sum in the nullifier test.
inline Fq fp_as_fq(const Fp& x) { return Fq::from_limbs(x.to_canonical()); }

}  // namespace ecc_test
