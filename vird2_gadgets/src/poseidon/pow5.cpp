/*
 * Implements the Poseidon permutation on a three-word state as gates and regions.
 * configure_poseidon_chip registers the gates and fills the config that the region functions read
 * through the chip. A hash starts from poseidon_initial_state; poseidon_add_input then mixes in a
 * block and poseidon_permute_region runs the rounds. Each of these returns cells that the next
 * region copies in, which links the regions. The gates relate neighbouring rows, so the row
 * numbers used during assignment must agree with the offsets queried in the gates.
 */
#include "vird2_gadgets/poseidon/pow5.hpp"

#include <optional>
#include <string>

namespace vird2_gadgets::poseidon {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::PlonkStatus;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;

namespace {

// Raises x to the fifth power as x^2 * x^2 * x. The square is duplicated first because both
// factors are moved from.
Expression pow5(const Expression& x) {
  Expression x2 = Expression(x) * Expression(x);
  Expression x2b = x2;
  Expression x4 = std::move(x2) * std::move(x2b);
  return std::move(x4) * Expression(x);
}

Fp sbox(const Fp& x) { return vird2_poseidon::poseidon_sbox(x); }

}  // namespace

// Creates the three selectors, registers the full round, partial round and pad-and-add gates, and
// records columns and constants for assignment. The matrices and round constants used in the gates
// and in the config come from the same constants object, so witness and constraints agree.
PoseidonChipConfig configure_poseidon_chip(ConstraintSystem& cs, const std::array<Column, kWidth>& state,
                                           const Column& partial_sbox, const std::array<Column, kWidth>& rc_a,
                                           const std::array<Column, kWidth>& rc_b) {
  const vird2_poseidon::PoseidonConstants consts = vird2_poseidon::poseidon_constants();
  // State words are copied between regions, and padding words are copied out of the rc_b columns,
  // so both sets need copy constraints.
  for (const Column& col : state) cs.enable_copy_constraints(col);
  for (const Column& col : rc_b) cs.enable_copy_constraints(col);
  PoseidonChipConfig k;
  k.full_round_selector = cs.new_selector();
  k.partial_rounds_selector = cs.new_selector();
  k.pad_and_add_selector = cs.new_selector();

  // Queries are recorded in the order the gates first mention them; the weighted terms are scaled
  // expressions summed left to right. Both fix the constraint system's form, hence the keys.
  const Matrix3 m = consts.mds, minv = consts.mds_inv;
  using vird2_proofs::expression_scale;
  vird2_proofs::add_gate(cs, "full round", [&](GateCells& r) {
    Expression s = r.use_selector(k.full_round_selector);
    std::vector<Constraint> cons;
    for (std::size_t i = 0; i < kWidth; ++i) {
      // For each output word i the gate demands that the next row holds the sum over j of m[i][j]
      // * (x_j + a_j)^5.
      Expression next = r.query_cell(state[i], 1);
      auto term = [&](std::size_t j) {
        Expression x = r.query_cell(state[j], 0);
        Expression a = r.query_cell(rc_a[j], 0);
        return expression_scale(pow5(std::move(x) + std::move(a)), m[i][j]);
      };
      Expression sum = term(0);
      sum = std::move(sum) + term(1);
      sum = std::move(sum) + term(2);
      cons.emplace_back(std::move(sum) - std::move(next));
    }
    return SelectedConstraints{std::move(s), std::move(cons)};
  });
  // Checks two partial rounds on one row. The first S-box output has its own cell p, and the
  // second round is compared from the far side, by applying the inverse matrix to the next row.
  // This keeps every constraint at degree five before the selector instead of nesting one fifth
  // power in another.
  vird2_proofs::add_gate(cs, "partial rounds", [&](GateCells& r) {
    Expression s = r.use_selector(k.partial_rounds_selector);
    Expression x0 = r.query_cell(state[0], 0);
    Expression p = r.query_cell(partial_sbox, 0);
    Expression a0 = r.query_cell(rc_a[0], 0);
    auto in = [&](std::size_t j) { return r.query_cell(state[j], 0) + r.query_cell(rc_a[j], 0); };
    // Word i after the first round's matrix, with p standing for word 0.
    auto mid = [&](std::size_t i) {
      Expression e = expression_scale(Expression(p), m[i][0]);
      e = std::move(e) + expression_scale(in(1), m[i][1]);
      return std::move(e) + expression_scale(in(2), m[i][2]);
    };
    // Undoes the second round's matrix, which gives word i as it was just before that mix.
    auto next = [&](std::size_t i) {
      Expression e = expression_scale(r.query_cell(state[0], 1), minv[i][0]);
      e = std::move(e) + expression_scale(r.query_cell(state[1], 1), minv[i][1]);
      return std::move(e) + expression_scale(r.query_cell(state[2], 1), minv[i][2]);
    };
    std::vector<Constraint> cons;
    cons.emplace_back(pow5(std::move(x0) + std::move(a0)) - Expression(p));
    // Only word 0 passes through the S-box in the second round; words 1 and 2 just gain their
    // constants in the two lines below.
    cons.emplace_back(pow5(mid(0) + r.query_cell(rc_b[0], 0)) - next(0));
    cons.emplace_back(mid(1) + r.query_cell(rc_b[1], 0) - next(1));
    cons.emplace_back(mid(2) + r.query_cell(rc_b[2], 0) - next(2));
    return SelectedConstraints{std::move(s), std::move(cons)};
  });
  // The selector sits on the middle row: previous state above, input on it, new state below. Rate
  // words must add up, and the capacity word must pass through unchanged.
  vird2_proofs::add_gate(cs, "pad-and-add", [&](GateCells& r) {
    // The capacity word's two queries come before the selector; its difference is built first but
    // is the gate's last constraint.
    Expression cap_prev = r.query_cell(state[2], -1);
    Expression cap_next = r.query_cell(state[2], 1);
    Expression s = r.use_selector(k.pad_and_add_selector);
    Expression cap_diff = std::move(cap_prev) - std::move(cap_next);
    std::vector<Constraint> cons;
    for (std::size_t i = 0; i < kRate; ++i) {
      Expression prev = r.query_cell(state[i], -1);
      Expression cur = r.query_cell(state[i], 0);
      Expression next = r.query_cell(state[i], 1);
      cons.emplace_back(std::move(prev) + std::move(cur) - std::move(next));
    }
    cons.emplace_back(std::move(cap_diff));
    return SelectedConstraints{std::move(s), std::move(cons)};
  });
  k.state_columns = state;
  k.sbox_column = partial_sbox;
  k.first_constant_columns = rc_a;
  k.second_constant_columns = rc_b;
  // Needs at least 64 rows of constants. Rounds are looked up with at(), so a round number of 64
  // or more throws.
  k.round_constant_rows.assign(consts.round_constants.begin(), consts.round_constants.begin() + 64);
  k.mds = consts.mds;
  return k;
}

std::string debug(const StateWord& w) { return "StateWord(" + vird2_proofs::debug(w.cell) + ")"; }

// Starts with two zero rate words and the input length in capacity word 2, so inputs of different
// lengths start from different states. The words are assigned as constants, which leaves the
// prover no choice over them.
PlonkResult<State> poseidon_initial_state(const PoseidonChip& chip, Layouter& layouter, std::uint64_t length) {
  const PoseidonChipConfig& k = chip.config;
  return layouter.lay_out_region("initial state", [&](RegionHandle& r) -> PlonkResult<State> {
    State s;
    for (std::size_t i = 0; i < kWidth; ++i) {
      const Fp v = i == 2 ? Fp::from_u128(0, length) : Fp::zero();
      BRELM_TRY(cell, r.put_advice_constant([i] { return "state_" + std::to_string(i); }, k.state_columns[i], 0, v));
      s[i] = StateWord{AssignedCell<Fp>{cell.value, cell.cell}};
    }
    return s;
  });
}

// Uses three rows: old state on 0, input on 1, result on 2. The selector is enabled on row 1
// because the gate looks one row up and one row down.
PlonkResult<State> poseidon_add_input(const PoseidonChip& chip, Layouter& layouter, const State& initial,
                                      const AbsorbBlock& block) {
  const PoseidonChipConfig& k = chip.config;
  return layouter.lay_out_region("add input", [&](RegionHandle& r) -> PlonkResult<State> {
    BRELM_TRY_VOID(r.enable_selector(k.pad_and_add_selector, 1));
    for (std::size_t i = 0; i < kWidth; ++i) {
      BRELM_TRY(copy, initial[i].cell.copy_into_advice([i] { return "load state_" + std::to_string(i); }, r,
                                                        k.state_columns[i], 0));
      (void)copy;
    }
    std::array<Value<Fp>, kRate> inputs;
    for (std::size_t i = 0; i < kRate; ++i) {
      // Each rate slot must hold a message cell or a padding constant; an empty slot stops the
      // program.
      if (!block[i]) platform::panic("Input is not padded");
      auto input_name = [i] { return "load input_" + std::to_string(i); };
      if (const auto* m = std::get_if<AssignedCell<Fp>>(&*block[i])) {
        BRELM_TRY(copy, m->copy_into_advice(input_name, r, k.state_columns[i], 1));
        (void)copy;
        inputs[i] = m->value;
      } else {
        // Padding is placed in a fixed column and then copied into the advice cell, so the prover
        // cannot replace it with another value.
        const Fp pad = std::get<Fp>(*block[i]);
        BRELM_TRY(fixed, r.put_fixed([i] { return "load pad_" + std::to_string(i); }, k.second_constant_columns[i], 1,
                                     [&] { return Value<Fp>::known(pad); }));
        const AssignedCell<Fp> pad_cell{Value<Fp>::known(pad), fixed.cell};
        BRELM_TRY(copy, pad_cell.copy_into_advice(input_name, r, k.state_columns[i], 1));
        (void)copy;
        inputs[i] = Value<Fp>::known(pad);
      }
    }
    State out;
    for (std::size_t i = 0; i < kWidth; ++i) {
      // For a state (5, 7, 9) and inputs (1, 2) the output row is (6, 9, 9).
      const Value<Fp> v = i < kRate ? initial[i].cell.value + inputs[i] : initial[i].cell.value;
      BRELM_TRY(cell, r.put_advice([i] { return "load output_" + std::to_string(i); }, k.state_columns[i], 2,
                                   [&] { return v; }));
      out[i] = StateWord{cell};
    }
    return out;
  });
}

namespace {

using Words = std::array<Value<Fp>, kWidth>;
using Plain = std::array<Fp, kWidth>;

// The three words' values when all are known (after the first full round each word depends on all
// three inputs, so a partly known state leaves every derived value unknown).
std::optional<Plain> known_values(const State& s) {
  if (!s[0].cell.value.is_known() || !s[1].cell.value.is_known() || !s[2].cell.value.is_known()) return std::nullopt;
  return Plain{s[0].cell.value.get(), s[1].cell.value.get(), s[2].cell.value.get()};
}

// M applied to v, each output summed from word 0 up.
Plain mix(const Matrix3& m, const Plain& v) {
  Plain out;
  for (std::size_t i = 0; i < kWidth; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

// An absent state becomes three unknown values, so cells are still laid out when no witness is
// available.
Words known_words(const std::optional<Plain>& v) {
  if (!v) return {};
  return {Value<Fp>::known((*v)[0]), Value<Fp>::known((*v)[1]), Value<Fp>::known((*v)[2])};
}

// Writes one row of constants. The caller picks the columns, since a partial row holds two rounds'
// constants side by side.
PlonkStatus assign_round_constants(RegionHandle& r, const std::array<Column, kWidth>& columns,
                                   const std::array<Fp, kWidth>& rc, std::size_t round, std::size_t row) {
  for (std::size_t i = 0; i < kWidth; ++i) {
    BRELM_TRY(cell, r.put_fixed([round, i] { return "round_" + std::to_string(round) + " rc_" + std::to_string(i); },
                                columns[i], row, [&] { return Value<Fp>::known(rc[i]); }));
    (void)cell;
  }
  return {};
}

PlonkResult<State> assign_next_state(RegionHandle& r, const PoseidonChipConfig& k, const Words& next,
                                     std::size_t round, std::size_t row) {
  State cells;
  for (std::size_t i = 0; i < kWidth; ++i) {
    auto name = [round, i] { return "round_" + std::to_string(round) + " state_" + std::to_string(i); };
    BRELM_TRY(cell, r.put_advice(name, k.state_columns[i], row, [&] { return next[i]; }));
    cells[i] = StateWord{cell};
  }
  return cells;
}

// Copies the incoming words onto row 0, which binds the permutation's input to the cells of the
// region before it.
PlonkResult<State> poseidon_load_state(RegionHandle& r, const PoseidonChipConfig& k, const State& input) {
  State copies;
  for (std::size_t i = 0; i < kWidth; ++i) {
    BRELM_TRY(copy, input[i].cell.copy_into_advice([i] { return "load state_" + std::to_string(i); }, r,
                                                    k.state_columns[i], 0));
    copies[i] = StateWord{std::move(copy)};
  }
  return copies;
}

// Full round r on row t; returns the words written on row t + 1.
PlonkResult<State> poseidon_full_round(RegionHandle& r, const PoseidonChipConfig& k, const State& words,
                                       std::size_t round, std::size_t row) {
  // The selector goes on the input row, as the gate reads the output from the row after it.
  BRELM_TRY_VOID(r.enable_selector(k.full_round_selector, row));
  const std::array<Fp, kWidth>& rc = k.round_constant_rows.at(round);
  BRELM_TRY_VOID(assign_round_constants(r, k.first_constant_columns, rc, round, row));
  std::optional<Plain> next = known_values(words);
  if (next) {
    Plain& x = *next;
    // Adds the constant and applies the S-box to all three words before mixing, in step with the
    // gate.
    for (std::size_t j = 0; j < kWidth; ++j) x[j] = sbox(x[j] + rc[j]);
    x = mix(k.mds, x);
  }
  // The cells are labelled with the following round, because they are that round's input.
  return assign_next_state(r, k, known_words(next), round + 1, row + 1);
}

// The partial rounds r and r + 1 on row t; only word 0 passes through an S-box in each.
PlonkResult<State> poseidon_partial_round(RegionHandle& r, const PoseidonChipConfig& k, const State& words,
                                          std::size_t round, std::size_t row) {
  BRELM_TRY_VOID(r.enable_selector(k.partial_rounds_selector, row));
  const std::array<Fp, kWidth>& rc = k.round_constant_rows.at(round);
  const std::array<Fp, kWidth>& rc_next = k.round_constant_rows.at(round + 1);
  BRELM_TRY_VOID(assign_round_constants(r, k.first_constant_columns, rc, round, row));
  std::optional<Plain> v = known_values(words);
  Value<Fp> y_0;
  if (v) {
    Plain& x = *v;
    x = {sbox(x[0] + rc[0]), x[1] + rc[1], x[2] + rc[2]};
    // y_0 must be captured here, before the mix below overwrites x[0], as the partial_sbox cell
    // holds the first round's S-box output.
    y_0 = Value<Fp>::known(x[0]);
  }
  BRELM_TRY(p, r.put_advice([round] { return "round_" + std::to_string(round) + " partial_sbox"; }, k.sbox_column,
                            row, [&] { return y_0; }));
  (void)p;
  // The second round's constants share this row but go in the second set of columns, where the
  // gate queries rc_b.
  BRELM_TRY_VOID(assign_round_constants(r, k.second_constant_columns, rc_next, round + 1, row));
  if (v) {
    Plain& u = *v;
    // Finishes the first round with its mix, then does the whole second round. The state between
    // the two rounds gets no cells of its own.
    u = mix(k.mds, u);
    u = {sbox(u[0] + rc_next[0]), u[1] + rc_next[1], u[2] + rc_next[2]};
    u = mix(k.mds, u);
  }
  return assign_next_state(r, k, known_words(v), round + 2, row + 1);
}

}  // namespace

// Runs half of the full rounds, then the pairs of partial rounds, then the other full rounds, each
// step reading the row that the step before it wrote. The returned cells lie on row 2 * half +
// pairs.
PlonkResult<State> poseidon_permute_region(const PoseidonChip& chip, Layouter& layouter, const State& initial) {
  const PoseidonChipConfig& k = chip.config;
  return layouter.lay_out_region("permute", [&](RegionHandle& r) -> PlonkResult<State> {
    BRELM_TRY(state, poseidon_load_state(r, k, initial));
    const std::size_t half = k.full_rounds_per_half, pairs = k.partial_round_pairs;
    for (std::size_t i = 0; i < half; ++i) {
      BRELM_TRY(next, poseidon_full_round(r, k, state, i, i));
      state = std::move(next);
    }
    // A pair covers two rounds but takes one row, so the round number grows by 2 while the row
    // grows by 1. With half = 4 and p = 3, this is round 10 on row 7.
    for (std::size_t p = 0; p < pairs; ++p) {
      BRELM_TRY(next, poseidon_partial_round(r, k, state, half + 2 * p, half + p));
      state = std::move(next);
    }
    // Rounds and rows resume after the pairs. With half = 4 and pairs = 28, this loop covers
    // rounds 60 to 63 on rows 32 to 35 and leaves the result on row 36.
    for (std::size_t i = 0; i < half; ++i) {
      BRELM_TRY(next, poseidon_full_round(r, k, state, half + 2 * pairs + i, half + pairs + i));
      state = std::move(next);
    }
    return state;
  });
}

}  // namespace vird2_gadgets::poseidon
