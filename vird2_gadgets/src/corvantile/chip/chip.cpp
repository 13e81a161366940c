// Configuration of the Corvantile chip: the generator lookup and its two gates, and the table load.
#include <corvantile/corvantile.hpp>

#include "vird2_gadgets/corvantile/chip.hpp"

namespace vird2_gadgets::corvantile {

using vird2_proofs::Constraint;
using vird2_proofs::Expression;
using vird2_proofs::GateCells;
using vird2_proofs::Rotation;
using vird2_proofs::SelectedConstraints;

namespace {

Expression cst(std::uint64_t v) { return Expression::constant(Fp::from_u64(v)); }
Expression scale(Expression e, std::uint64_t f) { return vird2_proofs::expression_scale(std::move(e), Fp::from_u64(f)); }

// The double-and-add helpers. Each call makes its own queries, in the order the key's pinned text
// depends on: x_r queries x_a, x_p, lambda_1; Y_A queries x_a, lambda_1, lambda_2, then builds x_r.
Expression x_r(GateCells& rec, const DoubleAndAdd& d, Rotation r) {
  Expression x_a = rec.query_cell(d.x_a, r);
  Expression x_p = rec.query_cell(d.x_p, r);
  Expression lambda_1 = rec.query_cell(d.lambda_1, r);
  return lambda_1 * lambda_1 - x_a - x_p;
}

// (lambda_1 + lambda_2) * (x_a - x_r): twice the accumulator's y on a word row.
Expression y_a2(GateCells& rec, const DoubleAndAdd& d, Rotation r) {
  Expression x_a = rec.query_cell(d.x_a, r);
  Expression lambda_1 = rec.query_cell(d.lambda_1, r);
  Expression lambda_2 = rec.query_cell(d.lambda_2, r);
  return (lambda_1 + lambda_2) * (x_a - x_r(rec, d, r));
}

}  // namespace

// Lays out one message word per row. The lookup ties the word and the point P to the generator
// table, the Corvantile gate moves the accumulator from A to (A + P) + A on the next row, and the
// initial gate fixes the starting y. No column holds the accumulator's y: it is derived from x_a
// and the two slopes, except after the last word.
CorvantileConfig corvantile_configure(ConstraintSystem& cs, const std::array<Column, 5>& advices,
                                      const Column& witness_pieces, const Column& fixed_y_q,
                                      const GeneratorTableConfig& table, const LookupRangeCheckConfig& lookup_config,
                                      bool allow_init_from_private_point) {
  for (const Column& a : advices) cs.enable_copy_constraints(a);
  CorvantileConfig c;
  // Complex because it also enters the lookup inputs, where a simple selector is not allowed.
  c.q_corvantile1 = cs.new_complex_selector();
  c.q_corvantile4 = cs.new_selector();
  // A fixed column and not a selector, since it takes three values: 1 inside a piece, 0 on the
  // last row of a piece that has a successor, 2 on the last row of the message.
  c.q_corvantile2 = cs.new_fixed_column();
  c.fixed_y_q = fixed_y_q;
  // advices[2] is skipped because it carries the running sums. merkle_path_configure rebuilds the
  // array in this same order.
  c.double_and_add = {advices[0], advices[1], advices[3], advices[4]};
  c.bits = advices[2];
  c.witness_pieces = witness_pieces;
  c.generator_table = table;
  c.lookup_config = lookup_config;
  c.allow_init_from_private_point = allow_init_from_private_point;
  const DoubleAndAdd& d = c.double_and_add;

  const MoraviAffine s0 = ::corvantile::s_table()[0];
  const Fp two_inv = Fp::from_u64(2).invert().unwrap();
  vird2_proofs::declare_lookup(cs, [&](GateCells& rec) {
    Expression s1 = rec.use_selector(c.q_corvantile1);
    Expression q_s2 = rec.query_cell(c.q_corvantile2, 0);
    // For q_s2 = 0, 1, 2 this gives q_s3 = 0, 0, 2 and q_run = 0, 1, 0. So q_run is set only where
    // the next row continues the same piece, and q_s3 is nonzero only on the final row. On the
    // last row of a piece the word is z itself, which the lookup then forces below 1024, closing
    // the running sum.
    Expression q_s3 = q_s2 * (q_s2 - cst(1));
    Expression q_run = q_s2 - q_s3;
    Expression z_cur = rec.query_cell(c.bits, 0);
    Expression z_next = rec.query_cell(c.bits, 1);
    Expression x_p = rec.query_cell(d.x_p, 0);
    Expression lambda_1 = rec.query_cell(d.lambda_1, 0);
    Expression x_a = rec.query_cell(d.x_a, 0);
    // The word is z_i - 2^10 * q_run * z_{i+1}: the product is scaled as a whole.
    Expression word = z_cur - scale(q_run * z_next, kTableRows);
    // The secant through A and P: y_P = y_A - lambda_1 * (x_A - x_P).
    Expression y_p = vird2_proofs::expression_scale(y_a2(rec, d, 0), two_inv) - lambda_1 * (x_a - x_p);
    // Rows with the selector off must still match some table row. Their inputs become (0, s0.x,
    // s0.y), which is row 0 of the table; plain zeros would need a row with both coordinates zero.
    Expression off = cst(1) - s1;
    std::vector<std::pair<Expression, TableColumn>> pairs;
    pairs.emplace_back(s1 * word, table.table_idx);
    pairs.emplace_back(s1 * x_p + vird2_proofs::expression_scale(off, s0.x), table.table_x);
    pairs.emplace_back(s1 * y_p + vird2_proofs::expression_scale(off, s0.y), table.table_y);
    return pairs;
  });

  vird2_proofs::add_gate(cs, "Initial y_Q", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_corvantile4);
    // With the private start, y_Q sits in the x_p column one row above the first word, hence
    // rotation -1; otherwise it comes from the fixed column on the same row. hash_to_point enables
    // the selector on row 1 or row 0 to match.
    Expression y_q = allow_init_from_private_point ? rec.query_cell(d.x_p, -1) : rec.query_cell(c.fixed_y_q, 0);
    Expression y_a = y_a2(rec, d, 0);
    std::vector<Constraint> cons;
    // y_a2 returns twice the y, so y_Q is doubled rather than halving the other side.
    cons.emplace_back("init_y_q_check", scale(std::move(y_q), 2) - std::move(y_a));
    return SelectedConstraints{std::move(q), std::move(cons)};
  });

  vird2_proofs::add_gate(cs, "Corvantile gate", [&](GateCells& rec) {
    Expression q = rec.use_selector(c.q_corvantile1);
    Expression q_s2 = rec.query_cell(c.q_corvantile2, 0);
    Expression q_s3 = q_s2 * (q_s2 - cst(1));
    // On the final row this cell holds the finished y coordinate and not a slope, which is why the
    // y check treats it separately.
    Expression lambda_1_next = rec.query_cell(d.lambda_1, 1);
    Expression lambda_2 = rec.query_cell(d.lambda_2, 0);
    Expression x_a = rec.query_cell(d.x_a, 0);
    Expression x_a_next = rec.query_cell(d.x_a, 1);
    Expression x_r_cur = x_r(rec, d, 0);
    Expression y_a_cur = y_a2(rec, d, 0);
    Expression y_a_next = y_a2(rec, d, 1);
    std::vector<Constraint> cons;
    // Adds A to R = A + P: the square of lambda_2 equals the sum of the three x coordinates, which
    // pins x_a on the next row.
    cons.emplace_back("Secant line", lambda_2 * lambda_2 - (x_a_next + std::move(x_r_cur) + x_a));
    // The constants scale the inner factors, not the products.
    Expression lhs = scale(lambda_2, 4) * (x_a - x_a_next);
    // Both sides are four times lambda_2 * (x_a - x_a_next) = y_a + y_a_next. With q_s3 = 0 the
    // right side is 2 * Y_A + 2 * Y_A_next, where Y is twice y. With q_s3 = 2 the Y_A_next factor
    // becomes 0 and the last term is 4 * lambda_1_next, so the next row's lambda_1 cell must equal
    // the final y.
    Expression rhs = scale(std::move(y_a_cur), 2) + (cst(2) - q_s3) * std::move(y_a_next) +
                     scale(q_s3, 2) * std::move(lambda_1_next);
    cons.emplace_back("y check", std::move(lhs) - std::move(rhs));
    return SelectedConstraints{std::move(q), std::move(cons)};
  });
  return c;
}

// Fills the three columns that the lookup reads with word i beside the coordinates of generator i.
// Row 0 also serves the rows where the lookup is switched off. The first failing assignment ends
// the load and its error is returned.
PlonkStatus load_generator_table(Layouter& layouter, const GeneratorTableConfig& table) {
  const auto s = ::corvantile::s_table();
  return layouter.lay_out_table("generator_table", [&](vird2_proofs::TableAssigner& t) -> PlonkStatus {
    for (std::size_t i = 0; i < kTableRows; ++i) {
      BRELM_TRY_VOID(t.assign_cell("table_idx", table.table_idx, i, [&] { return Value<Fp>::known(Fp::from_u64(i)); }));
      BRELM_TRY_VOID(t.assign_cell("table_x", table.table_x, i, [&] { return Value<Fp>::known(s[i].x); }));
      BRELM_TRY_VOID(t.assign_cell("table_y", table.table_y, i, [&] { return Value<Fp>::known(s[i].y); }));
    }
    return {};
  });
}

// Field order, spacing and names are all part of the text, and the closing _marker entry is
// literal text with no value behind it. Any change here changes the output for the same
// configuration.
std::string debug(const CorvantileConfig& c) {
  using vird2_proofs::debug;
  auto tc = [](const TableColumn& t) { return "TableColumn { inner: " + debug(t.inner) + " }"; };
  return "CorvantileConfig { q_corvantile1: " + debug(c.q_corvantile1) + ", q_corvantile2: " + debug(c.q_corvantile2) +
         ", q_corvantile4: " + debug(c.q_corvantile4) + ", fixed_y_q: " + debug(c.fixed_y_q) +
         ", double_and_add: DoubleAndAdd { x_a: " + debug(c.double_and_add.x_a) + ", x_p: " +
         debug(c.double_and_add.x_p) + ", lambda_1: " + debug(c.double_and_add.lambda_1) + ", lambda_2: " +
         debug(c.double_and_add.lambda_2) + " }, bits: " + debug(c.bits) + ", witness_pieces: " +
         debug(c.witness_pieces) + ", generator_table: GeneratorTableConfig { table_idx: " +
         tc(c.generator_table.table_idx) + ", table_x: " + tc(c.generator_table.table_x) + ", table_y: " +
         tc(c.generator_table.table_y) + " }, lookup_config: " + vird2_gadgets::debug(c.lookup_config) +
         ", allow_init_from_private_point: " + (c.allow_init_from_private_point ? "true" : "false") +
         ", _marker: PhantomData<(vird2_gadgets::corvantile::CircuitHashDomain, "
         "vird2_gadgets::corvantile::TesmaraCommitDomains, vird2_gadgets::ecc::EccFixedBases)> }";
}

std::string debug(const CorvantileChip& c) { return "CorvantileChip { config: " + debug(c.config) + " }"; }

}  // namespace vird2_gadgets::corvantile
