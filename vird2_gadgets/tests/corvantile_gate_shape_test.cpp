// The Corvantile chip's lookup and gates as printed into the verifying key: the tree of every
// expression, the query order and the cells each gate records. The expected trees are built here
// node by node, so a rewrite that keeps the algebra but moves a scaling or a query shows up.
#include <gtest/gtest.h>

#include <memory>

#include <corvantile/corvantile.hpp>

#include "vird2_gadgets/corvantile/chip.hpp"

namespace {

namespace vc = vird2_gadgets::corvantile;
using vird2_proofs::Column;
using vird2_proofs::ColumnType;
using vird2_proofs::ConstraintSystem;
using vird2_proofs::Expression;
using vird2_proofs::Fp;
using vird2_proofs::CellQuery;
using vird2_proofs::Rotation;

// Keeps the constraint system together with the columns and the configuration made from it, since
// query indices only mean something for the system that issued them.
struct Fresh {
  ConstraintSystem cs;
  std::array<Column, 5> adv;
  Column fixed_y_q;
  vc::GeneratorTableConfig table;
  vc::CorvantileConfig config;
};

// Allocates five advice columns, one fixed column and three table columns, then configures the
// chip. The allocation order decides the column indices that show up in the expected trees. adv[2]
// is passed twice, once among the five and once on its own.
std::unique_ptr<Fresh> configure(bool private_init) {
  auto f = std::make_unique<Fresh>();
  for (Column& a : f->adv) a = f->cs.new_advice_column();
  f->fixed_y_q = f->cs.new_fixed_column();
  f->table = {f->cs.new_table_column(), f->cs.new_table_column(), f->cs.new_table_column()};
  f->config = vc::corvantile_configure(f->cs, f->adv, f->adv[2], f->fixed_y_q, f->table, {}, private_init);
  return f;
}

Expression k(std::uint64_t v) { return Expression::constant(Fp::from_u64(v)); }
// Written as a sum with a negated right side because the comparison is on the tree, not on its
// value.
Expression sub(Expression a, Expression b) { return Expression::sum(std::move(a), Expression::negated(std::move(b))); }
Expression add(Expression a, Expression b) { return Expression::sum(std::move(a), std::move(b)); }
Expression mul(Expression a, Expression b) { return Expression::product(std::move(a), std::move(b)); }
// A scaling node differs in the printed text from a product with a constant, even where both have
// the same value.
Expression scaled(Expression a, const Fp& f) { return Expression::scaled(std::move(a), f); }

// Builds expected trees with the query indices the fresh system handed out.
struct Q {
  // Only a reference, so the system has to outlive this helper and every helper that contains it.
  const ConstraintSystem& cs;
  Expression adv(const Column& c, Rotation r) const {
    return Expression::query(ColumnType::Advice, cs.get_advice_query_index(c, r), c.index, r);
  }
  Expression fixed(const Column& c, Rotation r) const {
    return Expression::query(ColumnType::Fixed, cs.get_fixed_query_index(c, r), c.index, r);
  }
};

struct DA {
  Q q;
  vc::DoubleAndAdd d;
  // The x of the sum of accumulator and generator by the chord rule: lambda_1^2 - x_a - x_p.
  Expression x_r(Rotation r) const {
    return sub(sub(mul(q.adv(d.lambda_1, r), q.adv(d.lambda_1, r)), q.adv(d.x_a, r)), q.adv(d.x_p, r));
  }
  // This is twice the accumulator's y, not y itself: (lambda_1 + lambda_2) * (x_a - x_r) = 2y. The
  // factors of two and one half in the expected gates follow from that.
  Expression y_a(Rotation r) const {
    return mul(add(q.adv(d.lambda_1, r), q.adv(d.lambda_2, r)), sub(q.adv(d.x_a, r), x_r(r)));
  }
};

// Turns trees into their printed form, so that a mismatch shows readable text and any difference
// in structure counts.
std::vector<std::string> texts(const std::vector<Expression>& es) {
  std::vector<std::string> out;
  for (const Expression& e : es) out.push_back(vird2_proofs::debug(e));
  return out;
}

TEST(CorvantileGateShape, LookupAndGatesMatchTheirTrees) {
  const auto f = configure(false);
  const ConstraintSystem& cs = f->cs;
  const vc::CorvantileConfig& c = f->config;
  const Q q{cs};
  const DA da{q, c.double_and_add};
  const Expression s1 = Expression::selector(c.q_corvantile1);
  const Expression q_s2 = q.fixed(c.q_corvantile2, 0);
  // Zero when q_s2 is 0 or 1, and 2 * (2 - 1) = 2 when q_s2 is 2, so it singles out the last row
  // of a message.
  const Expression q_s3 = mul(q_s2, sub(q_s2, k(1)));
  const vc::DoubleAndAdd& d = c.double_and_add;

  // With the selector off the lookup input collapses to word 0 and this generator, an entry the
  // table contains, so unused rows pass.
  const auto s0 = ::corvantile::s_table()[0];
  const Fp half = Fp::from_u64(2).invert().unwrap();
  const Expression off = sub(k(1), s1);
  // The factor q_s2 - q_s3 is 1 inside a piece and 0 for both 0 and 2. Inside a piece a running
  // sum of 2053 followed by 2 gives 2053 - 2 * 1024 = 5; on a piece's last word the running sum is
  // itself the word.
  const Expression word =
      sub(q.adv(c.bits, 0), scaled(mul(sub(q_s2, q_s3), q.adv(c.bits, 1)), Fp::from_u64(1024)));
  // The generator's y is never read from a cell. It is derived from the slope as y_a - lambda_1 *
  // (x_a - x_p), with y_a halved because the helper returns 2y.
  const Expression y_p =
      sub(scaled(da.y_a(0), half), mul(q.adv(d.lambda_1, 0), sub(q.adv(d.x_a, 0), q.adv(d.x_p, 0))));

  ASSERT_EQ(cs.lookups.size(), 1u);
  EXPECT_EQ(texts(cs.lookups[0].input_expressions),
            texts({mul(s1, word), add(mul(s1, q.adv(d.x_p, 0)), scaled(off, s0.x)),
                   add(mul(s1, y_p), scaled(off, s0.y))}));
  EXPECT_EQ(texts(cs.lookups[0].table_expressions),
            texts({q.fixed(f->table.table_idx.inner, 0), q.fixed(f->table.table_x.inner, 0),
                   q.fixed(f->table.table_y.inner, 0)}));

  ASSERT_EQ(cs.gates.size(), 2u);
  EXPECT_EQ(cs.gates[0].name, "Initial y_Q");
  EXPECT_EQ(cs.gates[0].constraint_names, std::vector<std::string>{"init_y_q_check"});
  const Expression s4 = Expression::selector(c.q_corvantile4);
  // The fixed y of Q is doubled to match the doubled accumulator y of the first row.
  EXPECT_EQ(texts(cs.gates[0].polynomials),
            texts({mul(s4, sub(scaled(q.fixed(f->fixed_y_q, 0), Fp::from_u64(2)), da.y_a(0)))}));

  EXPECT_EQ(cs.gates[1].name, "Corvantile gate");
  EXPECT_EQ(cs.gates[1].constraint_names, (std::vector<std::string>{"Secant line", "y check"}));
  const Expression l2 = q.adv(d.lambda_2, 0);
  // Requires lambda_2^2 = x_a(next) + x_r + x_a, the chord rule for the second addition of the
  // step.
  const Expression secant = sub(mul(l2, l2), add(add(q.adv(d.x_a, 1), da.x_r(0)), q.adv(d.x_a, 0)));
  // With q_s3 = 0 the right side is 2Y + 2Y(next), where Y is the doubled y. With q_s3 = 2 the
  // factor of Y(next) vanishes and 4 * lambda_1(next) remains, so the row after the last word
  // carries the plain y in lambda_1.
  const Expression y_check =
      sub(mul(scaled(l2, Fp::from_u64(4)), sub(q.adv(d.x_a, 0), q.adv(d.x_a, 1))),
          add(add(scaled(da.y_a(0), Fp::from_u64(2)), mul(sub(k(2), q_s3), da.y_a(1))),
              mul(scaled(q_s3, Fp::from_u64(2)), q.adv(d.lambda_1, 1))));
  EXPECT_EQ(texts(cs.gates[1].polynomials), texts({mul(s1, secant), mul(s1, y_check)}));
}

TEST(CorvantileGateShape, QueryOrderAndRecordedCells) {
  for (const bool private_init : {false, true}) {
    SCOPED_TRACE(private_init);
    const auto f = configure(private_init);
    const ConstraintSystem& cs = f->cs;
    const vc::CorvantileConfig& c = f->config;
    const vc::DoubleAndAdd& d = c.double_and_add;
    // An ASSERT inside a lambda returns only from the lambda, so the fixed-query and cell checks
    // still run after a size mismatch.
    auto adv_order = [&](std::vector<CellQuery> want) {
      ASSERT_EQ(cs.advice_queries.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(cs.get_advice_query_index(want[i].column, want[i].rotation), i) << "advice query " << i;
      }
    };
    // Enabling equality queries the five columns at rotation 0 first; then the lookup adds bits[+1],
    // and the gates the rest in the order they first query them.
    std::vector<CellQuery> order;
    for (const Column& a : f->adv) order.push_back({a, 0});
    order.push_back({c.bits, 1});
    // With a private starting point y(Q) is read from the x_p cell one row up instead of from the
    // fixed column, which adds this query.
    if (private_init) order.push_back({d.x_p, -1});
    for (const CellQuery& qc : std::vector<CellQuery>{{d.lambda_1, 1}, {d.x_a, 1}, {d.lambda_2, 1}, {d.x_p, 1}})
      order.push_back(qc);
    adv_order(order);

    // The y(Q) column comes last because the initial gate, configured after the lookup, is the
    // first to read it; the private variant never does.
    std::vector<CellQuery> fixed{{c.q_corvantile2, 0},
                                   {f->table.table_idx.inner, 0},
                                   {f->table.table_x.inner, 0},
                                   {f->table.table_y.inner, 0}};
    if (!private_init) fixed.push_back({f->fixed_y_q, 0});
    ASSERT_EQ(cs.fixed_queries.size(), fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i)
      EXPECT_EQ(cs.get_fixed_query_index(fixed[i].column, fixed[i].rotation), i) << "fixed query " << i;

    // The cells one doubled-y expression touches, in query order. x_a and lambda_1 appear twice,
    // because the gate records each query it makes and not the set of distinct cells.
    auto y_a_cells = [&](Rotation r) {
      return std::vector<CellQuery>{{d.x_a, r}, {d.lambda_1, r}, {d.lambda_2, r},
                                      {d.x_a, r}, {d.x_p, r},      {d.lambda_1, r}};
    };
    std::vector<CellQuery> init{private_init ? CellQuery{d.x_p, -1} : CellQuery{f->fixed_y_q, 0}};
    for (const CellQuery& qc : y_a_cells(0)) init.push_back(qc);
    EXPECT_EQ(cs.gates[0].cells_used, init);

    // Eight direct queries come first, then the six for the current row's y and the six for the
    // next row's, 20 in all.
    std::vector<CellQuery> gate{{c.q_corvantile2, 0}, {d.lambda_1, 1}, {d.lambda_2, 0}, {d.x_a, 0},
                                  {d.x_a, 1},           {d.x_a, 0},      {d.x_p, 0},      {d.lambda_1, 0}};
    for (const CellQuery& qc : y_a_cells(0)) gate.push_back(qc);
    for (const CellQuery& qc : y_a_cells(1)) gate.push_back(qc);
    EXPECT_EQ(cs.gates[1].cells_used, gate);

    // Complex selector first, then the simple one; one fixed column of the chip's own.
    EXPECT_FALSE(c.q_corvantile1.is_simple());
    EXPECT_TRUE(c.q_corvantile4.is_simple());
    // Neighbouring indices show that the chip allocates no other selector between the two.
    EXPECT_EQ(c.q_corvantile4.index, c.q_corvantile1.index + 1);
  }
}

}  // namespace
