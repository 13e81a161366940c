/*
 * Collects a circuit's columns, selectors, gates, lookups and copy constraints into a
 * ConstraintSystem and derives the degree it needs. Columns and selectors are numbered by
 * counters, while each distinct pair of column and rotation gets a query index equal to its
 * position in a list. Gate code obtains expressions through GateCells, which registers the query
 * as it goes; the finished polynomials then go in through push_gate or push_lookup. Because
 * expressions store these positions, query lists may grow at the end but must not be reordered.
 */
#include <sstream>

#include "vird2_proofs/circuit.hpp"

namespace vird2_proofs {

namespace {
// Compares the column index but not its type, so a list must hold queries of one column type. The
// list's size is returned when nothing matches.
std::size_t find_query(const std::vector<Query>& qs, const Column& c, Rotation r) {
  for (std::size_t i = 0; i < qs.size(); ++i)
    if (qs[i].first.index == c.index && qs[i].second == r) return i;
  return qs.size();
}
std::size_t register_in(std::vector<Query>& qs, const Column& c, Rotation r, bool& added) {
  const std::size_t i = find_query(qs, c, r);
  added = i == qs.size();
  // When the query is new, i is the old size and so already the position of the appended entry:
  // with two queries stored, a third gets index 2.
  if (added) qs.emplace_back(c, r);
  return i;
}
}  // namespace

Column ConstraintSystem::new_advice_column() {
  const Column c = advice_column(num_advice_columns++);
  // Each advice column needs its own counter slot, which register_advice_query indexes by column
  // number.
  advice_query_counts.push_back(0);
  return c;
}
Column ConstraintSystem::new_fixed_column() { return fixed_column(num_fixed_columns++); }
Column ConstraintSystem::new_instance_column() { return instance_column(num_instance_columns++); }
// The second field is the simple flag. Simple selectors may not appear in sums or lookup inputs;
// complex ones may.
Selector ConstraintSystem::new_selector() { return {num_selectors++, true}; }
Selector ConstraintSystem::new_complex_selector() { return {num_selectors++, false}; }
TableColumn ConstraintSystem::new_table_column() { return {new_fixed_column()}; }

std::size_t ConstraintSystem::register_advice_query(const Column& c, Rotation r) {
  bool added = false;
  const std::size_t i = register_in(advice_queries, c, r, added);
  // A repeated query leaves the counter alone, so it holds the number of distinct rotations
  // queried on the column. blinding_count takes its row count from the largest of these.
  if (added) {
    if (c.index >= advice_query_counts.size()) {
      std::ostringstream os;
      os << "index out of bounds: the len is " << advice_query_counts.size() << " but the index is " << c.index
         << " (vird2_proofs/src/plonk/circuit:1112)";
      platform::panic(os.str());
    }
    ++advice_query_counts[c.index];
  }
  return i;
}
std::size_t ConstraintSystem::register_fixed_query(const Column& c, Rotation r) {
  bool added = false;
  return register_in(fixed_queries, c, r, added);
}
std::size_t ConstraintSystem::register_instance_query(const Column& c, Rotation r) {
  bool added = false;
  return register_in(instance_queries, c, r, added);
}
std::size_t ConstraintSystem::register_query(const Column& c, Rotation r) {
  switch (c.column_type) {
    case ColumnType::Advice:
      return register_advice_query(c, r);
    case ColumnType::Fixed:
      return register_fixed_query(c, r);
    case ColumnType::Instance:
      break;
  }
  return register_instance_query(c, r);
}

// The get variants never register anything: asking for a query that was not registered earlier
// panics.
std::size_t ConstraintSystem::get_advice_query_index(const Column& c, Rotation r) const {
  const std::size_t i = find_query(advice_queries, c, r);
  if (i == advice_queries.size()) platform::panic("get_advice_query_index called for non-existent query");
  return i;
}
std::size_t ConstraintSystem::get_fixed_query_index(const Column& c, Rotation r) const {
  const std::size_t i = find_query(fixed_queries, c, r);
  if (i == fixed_queries.size()) platform::panic("get_fixed_query_index called for non-existent query");
  return i;
}
std::size_t ConstraintSystem::get_instance_query_index(const Column& c, Rotation r) const {
  const std::size_t i = find_query(instance_queries, c, r);
  if (i == instance_queries.size()) platform::panic("get_instance_query_index called for non-existent query");
  return i;
}
std::size_t ConstraintSystem::get_column_query_index(const Column& c, Rotation r) const {
  switch (c.column_type) {
    case ColumnType::Advice:
      return get_advice_query_index(c, r);
    case ColumnType::Fixed:
      return get_fixed_query_index(c, r);
    case ColumnType::Instance:
      break;
  }
  return get_instance_query_index(c, r);
}

// Keeps the columns in the order of their first addition, and adding one again changes nothing.
void ConstraintSystem::permutation_add_column(const Column& c) {
  for (const Column& e : permutation.columns)
    if (e == c) return;
  permutation.columns.push_back(c);
}
void ConstraintSystem::enable_copy_constraints(const Column& c) {
  // Also registers the column at rotation 0, so a query for its current row exists even if no gate
  // reads it.
  register_query(c, 0);
  permutation_add_column(c);
}
void ConstraintSystem::allow_constants(const Column& c) {
  // A column found here already went through enable_copy_constraints on its first call, so
  // returning early loses nothing.
  for (const Column& e : constants)
    if (e == c) return;
  constants.push_back(c);
  enable_copy_constraints(c);
}
// Draws on the same counter as new_fixed_column, so the two never hand out the same index.
Column ConstraintSystem::allocate_fixed_column() { return fixed_column(num_fixed_columns++); }

Expression GateCells::query_cell(const Column& column, Rotation rotation) {
  // Records each call, repeats included, whereas register_query folds repeats into one index.
  cells_used.push_back({column, rotation});
  const std::size_t qi = cs_.register_query(column, rotation);
  return Expression::query(column.column_type, qi, column.index, rotation);
}
Expression GateCells::use_selector(const Selector& s) {
  selectors_used.push_back(s);
  return Expression::selector(s);
}

namespace {
void finish_gate(ConstraintSystem& cs, std::string name, std::vector<std::string> labels, std::vector<Expression> polys,
                 std::vector<Selector> sels, std::vector<CellQuery> cells) {
  // Both push_gate overloads end here, so an empty constraint list panics before the gate is
  // stored.
  if (polys.empty())
    platform::panic("Gates must contain at least one constraint. (vird2_proofs/src/plonk/circuit:1216)");
  cs.gates.push_back(Gate{std::move(name), std::move(labels), std::move(polys), std::move(sels), std::move(cells)});
}
}  // namespace

// Splits the constraints into two parallel lists; labels[i] names polys[i].
void push_gate(ConstraintSystem& cs, std::string name, std::vector<Constraint> constraints,
               std::vector<Selector> selectors_used, std::vector<CellQuery> cells_used) {
  std::vector<std::string> labels;
  std::vector<Expression> polys;
  labels.reserve(constraints.size());
  polys.reserve(constraints.size());
  for (Constraint& c : constraints) {
    labels.push_back(std::move(c.name));
    polys.push_back(std::move(c.poly));
  }
  finish_gate(cs, std::move(name), std::move(labels), std::move(polys), std::move(selectors_used),
              std::move(cells_used));
}

void push_gate(ConstraintSystem& cs, std::string name, SelectedConstraints guarded, std::vector<Selector> selectors_used,
               std::vector<CellQuery> cells_used) {
  std::vector<std::string> labels;
  std::vector<Expression> polys;
  labels.reserve(guarded.constraints.size());
  polys.reserve(guarded.constraints.size());
  for (Constraint& c : guarded.constraints) {
    labels.push_back(std::move(c.name));
    // The selector is copied for each constraint, so every polynomial vanishes where the selector
    // is zero. The product adds the degrees: a selector of degree 1 over a constraint of degree 3
    // gives 4. If both sides contain a simple selector, expression_mul panics.
    polys.push_back(expression_mul(guarded.selector, std::move(c.poly)));
  }
  finish_gate(cs, std::move(name), std::move(labels), std::move(polys), std::move(selectors_used),
              std::move(cells_used));
}

// Pairs each input with its table column at rotation 0 and returns the position of the new
// argument in cs.lookups. The table query is registered through rec, so rec has to work on the
// same system as cs.
std::size_t push_lookup(ConstraintSystem& cs, GateCells& rec,
                        std::vector<std::pair<Expression, TableColumn>> pairs) {
  LookupArgument arg;
  for (auto& [input, table] : pairs) {
    if (has_simple_selector(input))
      platform::panic(
          "expression containing simple selector supplied to lookup argument (vird2_proofs/src/plonk/circuit:1070)");
    Expression t = rec.query_cell(table.inner, 0);
    arg.input_expressions.push_back(std::move(input));
    arg.table_expressions.push_back(std::move(t));
  }
  const std::size_t index = cs.lookups.size();
  cs.lookups.push_back(std::move(arg));
  return index;
}

std::size_t lookup_required_degree(const LookupArgument& a) {
  assert_eq(a.input_expressions.size(), a.table_expressions.size(), "vird2_proofs/src/plonk/lookup:26");
  std::size_t in = 1, tb = 1;
  for (const auto& e : a.input_expressions) in = std::max(in, expression_degree(e));
  for (const auto& e : a.table_expressions) tb = std::max(tb, expression_degree(e));
  // With inputs and tables of degree 1 this gives 2 + 1 + 1 = 4, which is also the floor; an input
  // of degree 3 raises it to 6.
  return std::max<std::size_t>(4, 2 + in + tb);
}

std::size_t constraint_system_degree(const ConstraintSystem& cs) {
  // Starts at 3, so a system without gates or lookups still has degree 3. minimum_degree can raise
  // the result but not lower it.
  std::size_t d = 3;
  for (const auto& l : cs.lookups) d = std::max(d, lookup_required_degree(l));
  for (const auto& g : cs.gates)
    for (const auto& p : g.polynomials) d = std::max(d, expression_degree(p));
  if (cs.minimum_degree) d = std::max(d, *cs.minimum_degree);
  return d;
}

}  // namespace vird2_proofs
