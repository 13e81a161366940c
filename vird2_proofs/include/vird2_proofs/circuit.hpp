/*
 * Expressions are trees that chips build with the query and operator functions, and that
 * fold_expression later reduces to a value such as a degree or a text. While a circuit is
 * configured, add_gate and declare_lookup run a closure against a GateCells recorder bound to one
 * ConstraintSystem, then pass the closure's result and the recorder's lists to push_gate or
 * push_lookup. The ConstraintSystem is the shared state: it holds the column counts, the query
 * lists, the gates and the lookups. Selector compression takes that record together with the
 * selector activations and returns a new record plus columns of field values.
 */
#pragma once
// Constraint system: columns, queries, expressions, gates, lookups, selector compression and the
// texts that are hashed into every verifying key.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vird2_proofs/poly.hpp"

namespace vird2_proofs {

enum class ColumnType : std::uint8_t { Advice = 0, Fixed = 1, Instance = 2 };

// The index counts within one column type, so a column is identified by both fields: advice 0 and
// fixed 0 compare unequal.
struct Column {
  std::size_t index = 0;
  ColumnType column_type = ColumnType::Advice;
  friend bool operator==(const Column&, const Column&) = default;
};
inline Column advice_column(std::size_t i) { return {i, ColumnType::Advice}; }
inline Column fixed_column(std::size_t i) { return {i, ColumnType::Fixed}; }
inline Column instance_column(std::size_t i) { return {i, ColumnType::Instance}; }

// Equality covers the flag as well as the index, so two selectors with the same index but
// different simple flags are not equal.
struct Selector {
  std::size_t index = 0;
  bool simple = false;
  bool is_simple() const noexcept { return simple; }
  friend bool operator==(const Selector&, const Selector&) = default;
};

// A distinct type with no conversion to Column, so a lookup table column cannot be passed by
// accident where an ordinary column is expected; callers have to reach for inner.
struct TableColumn {
  Column inner;  // a fixed column
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

// One node layout serves all kinds, and kind_ decides which fields mean anything: the others keep
// their defaults. Each node owns its children through unique_ptr, so a tree never shares a subtree
// with another tree.
class Expression {
 public:
  enum class Kind : std::uint8_t { Constant, Selector, Fixed, Advice, Instance, Negated, Sum, Product, Scaled };

  static Expression constant(const Fp& v);
  static Expression selector(const Selector& s);
  static Expression query(ColumnType t, std::size_t query_index, std::size_t column_index, Rotation rotation);
  // Raw nodes with no selector checks (the builders below apply them).
  static Expression negated(Expression c);
  static Expression sum(Expression l, Expression r);
  static Expression product(Expression l, Expression r);
  static Expression scaled(Expression c, const Fp& f);

  // Copying is declared by hand because the unique_ptr children would make a defaulted copy
  // deleted. Moving only transfers the child pointers, but it leaves the source with its old kind
  // and null children, so a moved-from expression may only be assigned to or destroyed.
  Expression(const Expression& o);
  Expression& operator=(const Expression& o);
  Expression(Expression&&) noexcept = default;
  Expression& operator=(Expression&&) noexcept = default;
  ~Expression() = default;

  Kind kind() const noexcept { return kind_; }
  const Fp& value() const noexcept { return value_; }  // constant, or scaling factor
  const Selector& selector_value() const noexcept { return selector_; }
  std::size_t query_index() const noexcept { return query_index_; }
  std::size_t column_index() const noexcept { return column_index_; }
  Rotation rotation() const noexcept { return rotation_; }
  // Neither accessor checks its pointer. Test kind() first: leaf kinds have no children, and
  // Negated and Scaled have only the left one.
  const Expression& left() const { return *a_; }   // child of Negated / Scaled, left of Sum / Product
  const Expression& right() const { return *b_; }  // right of Sum / Product

  friend bool operator==(const Expression& x, const Expression& y);

 private:
  // Private, so outside code has to go through the factories and cannot create an empty
  // placeholder; types with an Expression member therefore need one supplied when they are
  // constructed.
  Expression() = default;
  Kind kind_ = Kind::Constant;
  Fp value_{};
  Selector selector_{};
  std::size_t query_index_ = 0, column_index_ = 0;
  Rotation rotation_ = 0;
  std::unique_ptr<Expression> a_, b_;
};

// Builders: consume their operands, never simplify, and keep simple selectors as whole-constraint
// factors.
Expression expression_add(Expression a, Expression b);
// There is no subtraction kind, so a difference has to be expressed through the existing ones.
Expression expression_sub(Expression a, Expression b);
Expression expression_mul(Expression a, Expression b);
Expression expression_neg(Expression a);
Expression expression_scale(Expression a, const Fp& f);
// Operands are taken by value: a named expression is copied with its whole tree unless it is moved
// in. Grouping is kept, so a * b * c has the product a * b as its left child, and a * (b * c) is a
// different tree.
inline Expression operator+(Expression a, Expression b) { return expression_add(std::move(a), std::move(b)); }
inline Expression operator-(Expression a, Expression b) { return expression_sub(std::move(a), std::move(b)); }
inline Expression operator*(Expression a, Expression b) { return expression_mul(std::move(a), std::move(b)); }
inline Expression operator-(Expression a) { return expression_neg(std::move(a)); }

// Bottom-up fold; Sum and Product fold the left child fully before the right one.
template <class T, class OnConst, class OnSel, class OnFixed, class OnAdvice, class OnInstance, class OnNeg, class OnSum,
          class OnProd, class OnScaled>
T fold_expression(const Expression& e, const OnConst& on_constant, const OnSel& on_selector, const OnFixed& on_fixed,
                  const OnAdvice& on_advice, const OnInstance& on_instance, const OnNeg& on_negated,
                  const OnSum& on_sum, const OnProd& on_product, const OnScaled& on_scaled) {
  // T appears only in the result and cannot be deduced, so the recursion names it explicitly. The
  // handlers are passed on by reference and may keep state across the whole walk.
  auto rec = [&](const Expression& x) {
    return fold_expression<T>(x, on_constant, on_selector, on_fixed, on_advice, on_instance, on_negated, on_sum,
                              on_product, on_scaled);
  };
  using K = Expression::Kind;
  // As an example, take handlers that return 0 for a constant, 1 for a query, the larger side for
  // a sum and the total for a product. For advice * (advice + constant), the left child gives 1,
  // the sum gives max(1, 0) = 1, and the product gives 2.
  switch (e.kind()) {
    case K::Constant:
      return on_constant(e.value());
    case K::Selector:
      return on_selector(e.selector_value());
    case K::Fixed:
      return on_fixed(e.query_index(), e.column_index(), e.rotation());
    case K::Advice:
      return on_advice(e.query_index(), e.column_index(), e.rotation());
    case K::Instance:
      return on_instance(e.query_index(), e.column_index(), e.rotation());
    case K::Negated:
      return on_negated(rec(e.left()));
    case K::Sum: {
      // Two separate statements fix the order. Written as two arguments of on_sum, the calls could
      // run in either order, which would show in handlers with side effects.
      T l = rec(e.left());
      T r = rec(e.right());
      return on_sum(std::move(l), std::move(r));
    }
    case K::Product: {
      T l = rec(e.left());
      T r = rec(e.right());
      return on_product(std::move(l), std::move(r));
    }
    case K::Scaled:
      break;
  }
  // Scaled is handled here so that every path ends in a return. A kind added to the enum without
  // its own case would also arrive here and be treated as a scaling.
  return on_scaled(rec(e.left()), e.value());
}

bool has_simple_selector(const Expression& e);
std::optional<Selector> find_simple_selector(const Expression& e);
std::size_t expression_degree(const Expression& e);

// Gate helpers with fixed tree shapes.
Expression range_check_expression(const Expression& word, std::size_t range);
Expression bool_check_expression(const Expression& x);
Expression conditional_select_expression(const Expression& a, const Expression& b, const Expression& c);

struct CellQuery {
  Column column;
  Rotation rotation = 0;
  friend bool operator==(const CellQuery&, const CellQuery&) = default;
};

struct Gate {
  std::string name;
  std::vector<std::string> constraint_names;
  std::vector<Expression> polynomials;
  std::vector<Selector> selectors_used;
  std::vector<CellQuery> cells_used;
};

struct PermutationArgument {
  std::vector<Column> columns;
};

struct LookupArgument {
  std::vector<Expression> input_expressions;
  std::vector<Expression> table_expressions;
};

using Query = std::pair<Column, Rotation>;

// A plain copyable record. Copying it also clones every expression tree in its gates and lookups,
// so pass it by reference or move it where a second copy is not needed.
struct ConstraintSystem {
  std::size_t num_fixed_columns = 0;
  std::size_t num_advice_columns = 0;
  std::size_t num_instance_columns = 0;
  std::size_t num_selectors = 0;
  std::vector<Gate> gates;
  // Query expressions carry a query index next to the column index, so the order of these lists
  // matters: reordering or removing entries would invalidate indices already stored in
  // expressions.
  std::vector<Query> advice_queries;
  std::vector<Query> instance_queries;
  std::vector<Query> fixed_queries;
  std::vector<std::size_t> advice_query_counts;
  PermutationArgument permutation;
  std::vector<LookupArgument> lookups;
  std::vector<Column> constants;
  std::optional<std::size_t> minimum_degree;
  std::vector<Column> selector_columns;

  // Column and selector creation.
  Column new_advice_column();
  Column new_fixed_column();
  Column new_instance_column();
  Selector new_selector();          // simple
  Selector new_complex_selector();  // complex
  TableColumn new_table_column();

  std::size_t register_advice_query(const Column& c, Rotation r);
  std::size_t register_fixed_query(const Column& c, Rotation r);
  std::size_t register_instance_query(const Column& c, Rotation r);
  std::size_t register_query(const Column& c, Rotation r);
  // The lookups from here on are const and cannot add a missing query, unlike the register
  // functions above.
  std::size_t get_advice_query_index(const Column& c, Rotation r) const;
  std::size_t get_fixed_query_index(const Column& c, Rotation r) const;
  std::size_t get_instance_query_index(const Column& c, Rotation r) const;
  std::size_t get_column_query_index(const Column& c, Rotation r) const;
  void permutation_add_column(const Column& c);
  void enable_copy_constraints(const Column& c);
  // Declares a fixed column as a constants column (once) and enables copy constraints on it.
  void allow_constants(const Column& c);
  Column allocate_fixed_column();
};

// Records what one gate or lookup closure queries.
class GateCells {
 public:
  explicit GateCells(ConstraintSystem& cs) : cs_(cs) {}
  Expression query_cell(const Column& column, Rotation rotation);
  Expression use_selector(const Selector& s);
  std::vector<Selector> selectors_used;
  std::vector<CellQuery> cells_used;

 private:
  // A reference, so the recorder must not outlive the constraint system it was built on.
  ConstraintSystem& cs_;
};

struct Constraint {
  std::string name;
  Expression poly;
  // Being implicit, this lets a closure return a braced list that mixes bare expressions with
  // named constraints. Elements of such a list are copied into the vector, trees included.
  Constraint(Expression p) : poly(std::move(p)) {}  // NOLINT: a bare expression is an unnamed constraint
  Constraint(std::string n, Expression p) : name(std::move(n)), poly(std::move(p)) {}
};

// Constraints that all get the selector expression as their left factor.
struct SelectedConstraints {
  Expression selector;
  std::vector<Constraint> constraints;
};

void push_gate(ConstraintSystem& cs, std::string name, std::vector<Constraint> constraints,
               std::vector<Selector> selectors_used, std::vector<CellQuery> cells_used);
void push_gate(ConstraintSystem& cs, std::string name, SelectedConstraints guarded, std::vector<Selector> selectors_used,
               std::vector<CellQuery> cells_used);

// The closure's return type selects the push_gate overload: a vector of Constraint, or a
// SelectedConstraints with a common selector. The closure must finish before the recorder's lists
// are moved out, since its queries are what fill them.
template <class Closure>
void add_gate(ConstraintSystem& cs, std::string name, Closure&& closure) {
  GateCells rec(cs);
  auto constraints = closure(rec);
  push_gate(cs, std::move(name), std::move(constraints), std::move(rec.selectors_used), std::move(rec.cells_used));
}

std::size_t push_lookup(ConstraintSystem& cs, GateCells& rec,
                        std::vector<std::pair<Expression, TableColumn>> pairs);
template <class Closure>
std::size_t declare_lookup(ConstraintSystem& cs, Closure&& closure) {
  GateCells rec(cs);
  auto pairs = closure(rec);
  // The recorder is passed by reference instead of being emptied first, so push_lookup can still
  // query through it.
  return push_lookup(cs, rec, std::move(pairs));
}

std::size_t lookup_required_degree(const LookupArgument& a);
std::size_t constraint_system_degree(const ConstraintSystem& cs);

// ---- Selector compression ----

struct SelectorUsage {
  std::size_t selector = 0;
  std::vector<bool> activations;
  std::size_t max_degree = 0;
};
struct SelectorSubstitution {
  std::size_t selector = 0;
  std::size_t combination_index = 0;
  Expression expression;
};
// New columns are requested through the allocate callback, so the combining step needs no access
// to a ConstraintSystem.
std::pair<std::vector<std::vector<Fp>>, std::vector<SelectorSubstitution>> combine_selectors(
    std::vector<SelectorUsage> usages, std::size_t max_degree, const std::function<Expression()>& allocate);
// The system is taken by value and returned, so a caller that passes a copy keeps its uncompressed
// original.
std::pair<ConstraintSystem, std::vector<std::vector<Fp>>> compress_selectors(
    ConstraintSystem cs, const std::vector<std::vector<bool>>& activations);

// ---- Debug texts ----

std::string debug(const Column& c);
std::string debug_rotation(Rotation r);
std::string debug(const Selector& s);
std::string debug(const Expression& e);
// Query is only an alias of std::pair, yet argument-dependent lookup still finds this overload,
// because it also searches the namespace of the template argument Column.
std::string debug(const Query& q);
std::string debug(const PermutationArgument& p);
std::string debug(const LookupArgument& l);
std::string debug(const Assigned& a);
std::string debug(const std::optional<Assigned>& a);
std::string debug_point(const SornaAffine& p);
// The pinned constraint-system record hashed into the verifying key.
std::string pinned_constraint_system(const ConstraintSystem& cs);

// ---- Copy-constraint argument, verifier side ----

struct PermutationSetEval {
  // One entry per column set. Because permutation_set_terms takes both a running accumulator and
  // first_set, the sets can be split over several calls, each given the accumulator that the
  // previous one returned.
  Fp z, z_next;
};
// Folds the product check of sets [first_set, first_set + sets.size()) into acc with y.
Fp permutation_set_terms(Fp acc, std::span<const PermutationSetEval> sets, std::span<const Column> columns,
                         std::span<const Fp> permutation_evals, std::size_t set_size, std::size_t first_set,
                         std::span<const Fp> advice_evals, std::span<const Fp> fixed_evals,
                         std::span<const Fp> instance_evals, const ConstraintSystem& cs, const Fp& beta,
                         const Fp& gamma, const Fp& x, const Fp& y, const Fp& l_last, const Fp& l_blind);

}  // namespace vird2_proofs
