/*
 * Builds small circuits and the helpers that turn them into keys, proofs and verdicts. A circuit's
 * configure declares columns, gates and lookups, and its lay_out fills the rows, starting from the
 * instance column. make_keys runs key generation with the witness withheld through the circuit's
 * public known flag; make_proof then runs the prover with those keys, and verify checks the
 * resulting bytes against them. Selectors, fixed cells and copies are recorded whatever known
 * says, because the keys depend on them and have to match the layout used for proving.
 */
#pragma once
// Small circuits for prove-then-verify tests and benchmarks, with key and proof helpers.
#include <random>

#include "vird2_proofs_test_support/test_util.hpp"
#include "vird2_proofs/prover.hpp"
#include "vird2_proofs/verifier.hpp"

namespace vird2_test {
using namespace vird2_proofs;

using St = platform::Status<PlonkError>;

// Both arguments are captured by value, so the closure does not depend on the caller's locals.
// With known false it yields no value, which is different from yielding zero.
inline Assignment::ValueFn known_value(bool known, const Fp& v) {
  return [known, v]() -> std::optional<Assigned> {
    if (!known) return std::nullopt;
    return Assigned::trivial(v);
  };
}

// Rows 0 .. rows-1: a * b = c, b equal to a fixed column, a(i+1) = c(i) by a rotated gate and by a
// copy, a(0) copied from the instance, every c and then every b looked up in a table of 0..7 (two
// lookup arguments). With instance 2 the
// values are a = 2, 6, 6, ..., b = 3, 1, 1, ..., c = 6. `bad_row` breaks the product on one row.
struct ChainCircuit {
  struct Config {
    Column a, b, c, f, instance;
    Selector s_mul, s_chain, q_lookup;
    TableColumn table;
  };
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    k.a = cs.new_advice_column();
    k.b = cs.new_advice_column();
    k.c = cs.new_advice_column();
    k.f = cs.new_fixed_column();
    k.instance = cs.new_instance_column();
    // Lists the columns that lay_out names in record_copy. b and f are missing because the mul
    // gate ties them together without a copy.
    for (const Column& col : {k.a, k.c, k.instance}) cs.enable_copy_constraints(col);
    k.s_mul = cs.new_selector();
    k.s_chain = cs.new_selector();
    // Complex because the selector is multiplied into lookup inputs, where a simple selector is
    // not allowed.
    k.q_lookup = cs.new_complex_selector();
    k.table = cs.new_table_column();
    add_gate(cs, "mul", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_mul);
      Expression a = r.query_cell(k.a, 0);
      Expression b = r.query_cell(k.b, 0);
      Expression c = r.query_cell(k.c, 0);
      Expression f = r.query_cell(k.f, 0);
      Expression b2 = r.query_cell(k.b, 0);
      return SelectedConstraints{std::move(s), {a * b - c, std::move(b2) - f}};
    });
    add_gate(cs, "chain", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_chain);
      Expression next = r.query_cell(k.a, 1);
      Expression c = r.query_cell(k.c, 0);
      return SelectedConstraints{std::move(s), {std::move(next) - c}};
    });
    declare_lookup(cs, [&](GateCells& r) {
      std::vector<std::pair<Expression, TableColumn>> v;
      Expression q = r.use_selector(k.q_lookup);
      Expression c = r.query_cell(k.c, 0);
      // On rows with the selector off the input is 0, which passes because the table contains 0. A
      // table without 0 would make the unused rows fail.
      v.emplace_back(std::move(q) * std::move(c), k.table);
      return v;
    });
    declare_lookup(cs, [&](GateCells& r) {
      std::vector<std::pair<Expression, TableColumn>> v;
      Expression q = r.use_selector(k.q_lookup);
      Expression b = r.query_cell(k.b, 0);
      v.emplace_back(std::move(q) * std::move(b), k.table);
      return v;
    });
    return k;
  }
  St lay_out(const Config& k, Assignment& as, std::vector<Column>) const {
    for (std::size_t r = 0; r < 8; ++r) BRELM_TRY_VOID(as.record_fixed(k.table.inner, r, known_value(true, fp(r))));
    auto inst = as.read_instance(k.instance, 0);
    if (!inst.ok()) return platform::err(std::move(inst).error());
    const std::optional<Fp> iv = inst.value();
    // During key generation the instance has no value. Zero then stands in so the loop can run,
    // and the closures below hold it back from the advice cells.
    Fp a = iv.value_or(Fp::zero());
    for (std::size_t r = 0; r < rows; ++r) {
      // The factor 3 limits the usable instance: 2 gives c = 6, which is in the table, while 3
      // would give 9 and fail the lookup.
      const Fp b = r == 0 ? fp(3) : fp(1);
      // Breaks the mul gate alone. With instance 2 and bad_row 1, c becomes 7, still in the table,
      // and the following rows take a = 7, so the chain gate, the copies and the lookups hold.
      const Fp c = r == bad_row ? a * b + fp(1) : a * b;
      BRELM_TRY_VOID(as.record_selector(k.s_mul, r));
      BRELM_TRY_VOID(as.record_selector(k.q_lookup, r));
      // Left off on the last row, where the rotated query would reach a cell of a that this layout
      // does not assign.
      if (r + 1 < rows) BRELM_TRY_VOID(as.record_selector(k.s_chain, r));
      BRELM_TRY_VOID(as.record_fixed(k.f, r, known_value(true, b)));
      // a and c derive from the instance and so need its value as well as known; b is a constant
      // of the layout and needs known alone.
      BRELM_TRY_VOID(as.record_advice(k.a, r, known_value(known && iv.has_value(), a)));
      BRELM_TRY_VOID(as.record_advice(k.b, r, known_value(known, b)));
      BRELM_TRY_VOID(as.record_advice(k.c, r, known_value(known && iv.has_value(), c)));
      if (r == 0) {
        BRELM_TRY_VOID(as.record_copy(k.instance, 0, k.a, 0));
      } else {
        BRELM_TRY_VOID(as.record_copy(k.c, r - 1, k.a, r));
      }
      a = c;
    }
    return {};
  }
  // Part of the circuit's shape: it decides the selectors and copies, so keys and proofs need the
  // same number. bad_row touches the witness alone and may differ between the two.
  std::size_t rows = 4;
  bool known = true;
  // The default matches no row, which leaves the witness correct.
  std::size_t bad_row = SIZE_MAX;
};

// Five advice columns in a ring of copies with the instance, every one in its own permutation set
// (degree 3, so one column per set), and one addition gate: no lookups.
struct RingCircuit {
  struct Config {
    std::array<Column, 5> a;
    Column instance;
    Selector s;
  };
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    for (Column& c : k.a) c = cs.new_advice_column();
    k.instance = cs.new_instance_column();
    // The instance joins after the five advice columns, making six permutation columns and, at one
    // per set, six sets. a[4] counts as well although no copy names it.
    for (const Column& c : k.a) cs.enable_copy_constraints(c);
    cs.enable_copy_constraints(k.instance);
    k.s = cs.new_selector();
    add_gate(cs, "sum", [&](GateCells& r) {
      Expression s = r.use_selector(k.s);
      Expression x0 = r.query_cell(k.a[0], 0);
      Expression x1 = r.query_cell(k.a[1], 0);
      Expression x4 = r.query_cell(k.a[4], 0);
      return SelectedConstraints{std::move(s), {x0 + x1 - x4}};
    });
    return k;
  }
  // Row 0: a0 = instance, a1 = a0 (copy), a2 = a1, a3 = a2, a4 = a0 + a1 (gate).
  St lay_out(const Config& k, Assignment& as, std::vector<Column>) const {
    auto inst = as.read_instance(k.instance, 0);
    if (!inst.ok()) return platform::err(std::move(inst).error());
    const std::optional<Fp> iv = inst.value();
    const Fp v = iv.value_or(Fp::zero());
    const bool have = known && iv.has_value();
    BRELM_TRY_VOID(as.record_selector(k.s, 0));
    // With instance 5, columns 0 to 3 hold 5 and column 4 holds 10. The copies below bind the
    // first four to the instance, and the sum gate binds the fifth.
    for (std::size_t j = 0; j < 4; ++j) BRELM_TRY_VOID(as.record_advice(k.a[j], 0, known_value(have, v)));
    BRELM_TRY_VOID(as.record_advice(k.a[4], 0, known_value(have, v + v)));
    BRELM_TRY_VOID(as.record_copy(k.instance, 0, k.a[0], 0));
    for (std::size_t j = 1; j < 4; ++j) BRELM_TRY_VOID(as.record_copy(k.a[j - 1], 0, k.a[j], 0));
    return {};
  }
  bool known = true;
};

// One instance column of ten values copied into an advice column; the last three are flags and
// must be 0 or 1.
struct TenInputCircuit {
  struct Config {
    Column a, instance;
    Selector s_bool;
  };
  static Config configure(ConstraintSystem& cs) {
    Config k{};
    k.a = cs.new_advice_column();
    k.instance = cs.new_instance_column();
    cs.enable_copy_constraints(k.a);
    cs.enable_copy_constraints(k.instance);
    k.s_bool = cs.new_selector();
    add_gate(cs, "flag", [&](GateCells& r) {
      Expression s = r.use_selector(k.s_bool);
      Expression a = r.query_cell(k.a, 0);
      Expression a2 = r.query_cell(k.a, 0);
      // a * (a - 1) is zero for 0 and 1 and for no other field element, so a flag of 2 would leave
      // 2 and break the gate.
      return SelectedConstraints{std::move(s), {std::move(a) * (std::move(a2) - Expression::constant(Fp::one()))}};
    });
    return k;
  }
  St lay_out(const Config& k, Assignment& as, std::vector<Column>) const {
    for (std::size_t r = 0; r < 10; ++r) {
      auto inst = as.read_instance(k.instance, r);
      if (!inst.ok()) return platform::err(std::move(inst).error());
      const std::optional<Fp> iv = inst.value();
      // Rows 0 to 6 are left free to hold any field element.
      if (r >= 7) BRELM_TRY_VOID(as.record_selector(k.s_bool, r));
      BRELM_TRY_VOID(as.record_advice(k.a, r, known_value(known && iv.has_value(), iv.value_or(Fp::zero()))));
      // This copy is what ties the cell to the public input. The advice assignment above merely
      // supplies a witness, and a prover could fill in another value if the copy were gone.
      BRELM_TRY_VOID(as.record_copy(k.instance, r, k.a, r));
    }
    return {};
  }
  bool known = true;
};

// Parameters and proving key from one make_keys call. The verifying key is reached as pk.vk, since
// it is moved into the proving key during generation.
template <class C>
struct Keys {
  CommitmentParams params;
  ProvingKey pk;
};

template <class C>
Keys<C> make_keys(std::uint32_t k, C unknown) {
  // Changes the by-value copy, so the caller's circuit keeps its witness. C needs a public known
  // member for this to compile.
  unknown.known = false;
  CommitmentParams params = new_commitment_params(k);
  auto vk = generate_verifying_key(params, unknown);
  // A failure here is a broken test setup and not a result under test, so it ends the run with the
  // error text instead of returning a status.
  if (!vk.ok()) platform::panic("key generation failed: " + debug(vk.error()));
  auto pk = generate_proving_key(params, std::move(vk).value(), unknown);
  if (!pk.ok()) platform::panic("key generation failed: " + debug(pk.error()));
  return Keys<C>{std::move(params), std::move(pk).value()};
}

// Instances as owned columns, and the span form the prover and verifier take.
struct OwnedInstances {
  // The entries hold spans into these row buffers, so resizing a row after construction would
  // leave them pointing at released memory.
  std::vector<std::vector<std::vector<Fp>>> columns;  // proof, column, row
  std::vector<InstanceEntry> entries;
  explicit OwnedInstances(std::vector<std::vector<std::vector<Fp>>> c) : columns(std::move(c)) {
    for (const auto& proof : columns) {
      InstanceEntry e;
      for (const auto& col : proof) e.emplace_back(col);
      entries.push_back(std::move(e));
    }
  }
  // Moving keeps the row buffers, so the entries stay valid.
  OwnedInstances(OwnedInstances&&) = default;
  // A copied entries vector would still point into the source object's rows and dangle once that
  // object is gone, hence no copying.
  OwnedInstances(const OwnedInstances&) = delete;
  OwnedInstances& operator=(const OwnedInstances&) = delete;
};

// Takes one instance entry per circuit, in the same order. The generator handed to the prover is
// seeded here, so a rerun with equal arguments draws the same random numbers.
template <class C>
std::vector<std::uint8_t> make_proof(const Keys<C>& keys, const std::vector<C>& circuits,
                                     std::span<const InstanceEntry> instances, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  TranscriptWriter w;
  const St st = prove_circuits<C>(keys.params, keys.pk, circuits, instances, rng, w);
  if (!st.ok()) platform::panic("proof creation failed: " + debug(st.error()));
  return std::move(w).finish();
}

// Starts from a fresh Msm, so nothing accumulates across calls. The reader is local, so the status
// does not tell the caller how many proof bytes were consumed; a test interested in that needs its
// own reader.
template <class C>
St verify(const Keys<C>& keys, std::span<const InstanceEntry> instances, std::span<const std::uint8_t> proof) {
  TranscriptReader r(proof);
  return verify_plonk_proof(keys.params, keys.pk.vk, Msm(keys.params), instances, r);
}

}  // namespace vird2_test
