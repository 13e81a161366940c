#include "vird2_gadgets/poseidon/pow5.hpp"

#include <string>

namespace vird2_gadgets::poseidon {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::PlonkStatus;
using vird2_proofs::RegionHandle;
using vird2_proofs::SelectedConstraints;
using vird2_proofs::Value;

namespace {

Expression pow5(const Expression& x) {
  Expression x2 = Expression(x) * Expression(x);
  Expression x2b = x2;
  Expression x4 = std::move(x2) * std::move(x2b);
  return std::move(x4) * Expression(x);
}

Fp sbox(const Fp& x) { return vird2_poseidon::poseidon_sbox(x); }


}  // namespace

Pow5Config pow5_configure(ConstraintSystem& cs, const std::array<Column, kWidth>& state, const Column& partial_sbox,
                          const std::array<Column, kWidth>& rc_a, const std::array<Column, kWidth>& rc_b) {
  Pow5Config k;
  k.state = state;
  k.partial_sbox = partial_sbox;
  k.rc_a = rc_a;
  k.rc_b = rc_b;
  const vird2_poseidon::PoseidonConstants consts = vird2_poseidon::poseidon_constants();
  for (std::size_t r = 0; r < 64; ++r) k.round_constants[r] = consts.round_constants[r];
  k.mds = consts.mds;
  k.mds_inv = consts.mds_inv;

  for (const Column& col : state) cs.enable_copy_constraints(col);
  for (const Column& col : rc_b) cs.enable_copy_constraints(col);
  k.s_full = cs.new_selector();
  k.s_partial = cs.new_selector();
  k.s_pad_and_add = cs.new_selector();

  // Queries are recorded in the order the gates first mention them; the weighted terms are scaled
  // expressions summed left to right. Both fix the constraint system's form, hence the keys.
  const Matrix3 m = k.mds, minv = k.mds_inv;
  using vird2_proofs::expression_scale;
  vird2_proofs::add_gate(cs, "full round", [&](GateCells& r) {
    Expression s = r.use_selector(k.s_full);
    std::vector<Constraint> cons;
    for (std::size_t i = 0; i < kWidth; ++i) {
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
  vird2_proofs::add_gate(cs, "partial rounds", [&](GateCells& r) {
    Expression s = r.use_selector(k.s_partial);
    Expression x0 = r.query_cell(state[0], 0);
    Expression p = r.query_cell(partial_sbox, 0);
    Expression a0 = r.query_cell(rc_a[0], 0);
    auto in = [&](std::size_t j) { return r.query_cell(state[j], 0) + r.query_cell(rc_a[j], 0); };
    auto mid = [&](std::size_t i) {
      Expression e = expression_scale(Expression(p), m[i][0]);
      e = std::move(e) + expression_scale(in(1), m[i][1]);
      return std::move(e) + expression_scale(in(2), m[i][2]);
    };
    auto next = [&](std::size_t i) {
      Expression e = expression_scale(r.query_cell(state[0], 1), minv[i][0]);
      e = std::move(e) + expression_scale(r.query_cell(state[1], 1), minv[i][1]);
      return std::move(e) + expression_scale(r.query_cell(state[2], 1), minv[i][2]);
    };
    std::vector<Constraint> cons;
    cons.emplace_back(pow5(std::move(x0) + std::move(a0)) - Expression(p));
    cons.emplace_back(pow5(mid(0) + r.query_cell(rc_b[0], 0)) - next(0));
    cons.emplace_back(mid(1) + r.query_cell(rc_b[1], 0) - next(1));
    cons.emplace_back(mid(2) + r.query_cell(rc_b[2], 0) - next(2));
    return SelectedConstraints{std::move(s), std::move(cons)};
  });
  vird2_proofs::add_gate(cs, "pad-and-add", [&](GateCells& r) {
    Expression cap_prev = r.query_cell(state[2], -1);
    Expression cap_next = r.query_cell(state[2], 1);
    Expression s = r.use_selector(k.s_pad_and_add);
    std::vector<Constraint> cons;
    for (std::size_t i = 0; i < kRate; ++i) {
      Expression prev = r.query_cell(state[i], -1);
      Expression cur = r.query_cell(state[i], 0);
      Expression next = r.query_cell(state[i], 1);
      cons.emplace_back(std::move(prev) + std::move(cur) - std::move(next));
    }
    cons.emplace_back(std::move(cap_prev) - std::move(cap_next));
    return SelectedConstraints{std::move(s), std::move(cons)};
  });
  return k;
}

std::string debug(const StateWord& w) { return "StateWord(" + vird2_proofs::debug(w.cell) + ")"; }

PlonkResult<State> Pow5Chip::initial_state(Layouter& layouter, std::uint64_t length) const {
  const Pow5Config& k = config_;
  return layouter.lay_out_region("initial state", [&](RegionHandle& r) -> PlonkResult<State> {
    State s;
    for (std::size_t i = 0; i < kWidth; ++i) {
      const Fp v = i == 2 ? Fp::from_u128(0, length) : Fp::zero();
      BRELM_TRY(cell, r.put_advice_constant([i] { return "state_" + std::to_string(i); }, k.state[i], 0, v));
      s[i] = StateWord{AssignedCell<Fp>{cell.value, cell.cell}};
    }
    return s;
  });
}

PlonkResult<State> Pow5Chip::pad_and_add(Layouter& layouter, const State& initial, const InputBlock& block) const {
  const Pow5Config& k = config_;
  for (const auto& w : block)
    if (!w) platform::panic("Input is not padded");
  return layouter.lay_out_region("pad-and-add", [&](RegionHandle& r) -> PlonkResult<State> {
    BRELM_TRY_VOID(r.enable_selector(k.s_pad_and_add, 1));
    for (std::size_t i = 0; i < kWidth; ++i) {
      BRELM_TRY(copy, initial[i].cell.copy_into_advice([i] { return "load state_" + std::to_string(i); }, r, k.state[i], 0));
      (void)copy;
    }
    std::array<Value<Fp>, kRate> inputs;
    for (std::size_t i = 0; i < kRate; ++i) {
      if (const auto* m = std::get_if<AssignedCell<Fp>>(&*block[i])) {
        BRELM_TRY(copy, m->copy_into_advice([i] { return "load input_" + std::to_string(i); }, r, k.state[i], 1));
        (void)copy;
        inputs[i] = m->value;
      } else {
        const Fp pad = std::get<Fp>(*block[i]);
        BRELM_TRY(fixed, r.put_fixed([i] { return "load pad_" + std::to_string(i); }, k.rc_b[i], 1, [&] { return Value<Fp>::known(pad); }));
        const AssignedCell<Fp> pad_cell{Value<Fp>::known(pad), fixed.cell};
        BRELM_TRY(copy, pad_cell.copy_into_advice([i] { return "load input_" + std::to_string(i); }, r, k.state[i], 1));
        (void)copy;
        inputs[i] = Value<Fp>::known(pad);
      }
    }
    State out;
    for (std::size_t i = 0; i < kWidth; ++i) {
      const Value<Fp> v = i < kRate ? initial[i].cell.value + inputs[i] : initial[i].cell.value;
      BRELM_TRY(cell, r.put_advice([i] { return "load output_" + std::to_string(i); }, k.state[i], 2, [&] { return v; }));
      out[i] = StateWord{cell};
    }
    return out;
  });
}

namespace {

// The state words on rows 1 .. 36 of the permutation region and the S-box cells of the partial
// rows, computed once before the region opens (a planner may run the body twice). After the first
// full round every word depends on all three inputs, so one unknown input leaves everything unknown.
struct PermutationWitness {
  bool known = false;
  std::array<std::array<Fp, kWidth>, kPermutationRows> rows{};  // rows[0] is the input
  std::array<Fp, kPartialRoundPairs> sbox{};
};

void mix_in_place(const Matrix3& m, std::array<Fp, kWidth>& v) {
  std::array<Fp, kWidth> out;
  for (std::size_t i = 0; i < kWidth; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  v = out;
}

PermutationWitness permutation_witness(const Pow5Config& k, const State& initial) {
  PermutationWitness w;
  for (const StateWord& word : initial)
    if (!word.cell.value.is_known()) return w;
  w.known = true;
  std::array<Fp, kWidth> v = {initial[0].cell.value.get(), initial[1].cell.value.get(), initial[2].cell.value.get()};
  w.rows[0] = v;
  std::size_t row = 0;
  auto full = [&](std::size_t round) {
    for (std::size_t j = 0; j < kWidth; ++j) v[j] = sbox(v[j] + k.round_constants[round][j]);
    mix_in_place(k.mds, v);
    w.rows[++row] = v;
  };
  for (std::size_t i = 0; i < kFullRoundsPerSide; ++i) full(i);
  for (std::size_t p = 0; p < kPartialRoundPairs; ++p) {
    const std::size_t round = kFullRoundsPerSide + 2 * p;
    for (std::size_t half = 0; half < 2; ++half) {
      const auto& rc = k.round_constants[round + half];
      v[0] = sbox(v[0] + rc[0]);
      if (half == 0) w.sbox[p] = v[0];
      v[1] = v[1] + rc[1];
      v[2] = v[2] + rc[2];
      mix_in_place(k.mds, v);
    }
    w.rows[++row] = v;
  }
  const std::size_t first = kFullRoundsPerSide + 2 * kPartialRoundPairs;
  for (std::size_t i = 0; i < kFullRoundsPerSide; ++i) full(first + i);
  return w;
}

}  // namespace

PlonkResult<State> Pow5Chip::permute(Layouter& layouter, const State& initial) const {
  const Pow5Config& k = config_;
  const PermutationWitness w = permutation_witness(k, initial);
  auto value = [&w](std::size_t row, std::size_t i) {
    return w.known ? Value<Fp>::known(w.rows[row][i]) : Value<Fp>();
  };
  return layouter.lay_out_region("permute", [&](RegionHandle& r) -> PlonkResult<State> {
    for (std::size_t i = 0; i < kWidth; ++i) {
      BRELM_TRY(copy, initial[i].cell.copy_into_advice([i] { return "load state_" + std::to_string(i); }, r, k.state[i], 0));
      (void)copy;
    }
    State cells;
    auto put_rc = [&](const std::array<Column, kWidth>& cols, std::size_t round, std::size_t row) -> PlonkStatus {
      for (std::size_t i = 0; i < kWidth; ++i) {
        const Fp rc = k.round_constants[round][i];
        BRELM_TRY(cell, r.put_fixed([round, i] { return "round_" + std::to_string(round) + " rc_" + std::to_string(i); }, cols[i], row, [&] { return Value<Fp>::known(rc); }));
        (void)cell;
      }
      return {};
    };
    auto put_state = [&](std::size_t round, std::size_t row) -> PlonkStatus {
      for (std::size_t i = 0; i < kWidth; ++i) {
        auto name = [round, i] { return "round_" + std::to_string(round) + " state_" + std::to_string(i); };
        const Value<Fp> v = value(row, i);
        BRELM_TRY(cell, r.put_advice(name, k.state[i], row, [&] { return v; }));
        cells[i] = StateWord{cell};
      }
      return {};
    };
    auto full_round = [&](std::size_t round, std::size_t row) -> PlonkStatus {
      BRELM_TRY_VOID(r.enable_selector(k.s_full, row));
      BRELM_TRY_VOID(put_rc(k.rc_a, round, row));
      return put_state(round + 1, row + 1);
    };
    auto partial_pair = [&](std::size_t pair, std::size_t round, std::size_t row) -> PlonkStatus {
      BRELM_TRY_VOID(r.enable_selector(k.s_partial, row));
      BRELM_TRY_VOID(put_rc(k.rc_a, round, row));
      const Value<Fp> p = w.known ? Value<Fp>::known(w.sbox[pair]) : Value<Fp>();
      BRELM_TRY(pcell, r.put_advice([round] { return "round_" + std::to_string(round) + " partial_sbox"; }, k.partial_sbox, row, [&] { return p; }));
      (void)pcell;
      BRELM_TRY_VOID(put_rc(k.rc_b, round + 1, row));
      return put_state(round + 2, row + 1);
    };
    for (std::size_t i = 0; i < kFullRoundsPerSide; ++i) BRELM_TRY_VOID(full_round(i, i));
    for (std::size_t p = 0; p < kPartialRoundPairs; ++p)
      BRELM_TRY_VOID(partial_pair(p, kFullRoundsPerSide + 2 * p, kFullRoundsPerSide + p));
    const std::size_t first = kFullRoundsPerSide + 2 * kPartialRoundPairs;
    for (std::size_t i = 0; i < kFullRoundsPerSide; ++i)
      BRELM_TRY_VOID(full_round(first + i, kFullRoundsPerSide + kPartialRoundPairs + i));
    return cells;
  });
}

}  // namespace vird2_gadgets::poseidon
