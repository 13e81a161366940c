/*
 * Builds the expression trees that gates and lookups are made of, and walks them to find selectors
 * and degrees. The static factories assemble nodes without checks, while the expression_ functions
 * on top of them enforce where simple selectors may appear. The range, boolean and select helpers
 * are composed from those checked functions, so the same rules reach them. Each node owns its
 * children, which makes copying a tree a deep copy and moving it cheap.
 */
#include "vird2_proofs/circuit.hpp"

namespace vird2_proofs {

// Like the other factories, sets just the fields its kind uses and leaves the rest at their
// defaults. Equality compares all fields, so a stray value in an unused one would make equal
// expressions differ.
Expression Expression::constant(const Fp& v) {
  Expression e;
  e.kind_ = Kind::Constant;
  e.value_ = v;
  return e;
}
Expression Expression::selector(const Selector& s) {
  Expression e;
  e.kind_ = Kind::Selector;
  e.selector_ = s;
  return e;
}
Expression Expression::query(ColumnType t, std::size_t query_index, std::size_t column_index, Rotation rotation) {
  Expression e;
  // Whatever is neither Advice nor Fixed becomes an Instance query.
  e.kind_ = t == ColumnType::Advice ? Kind::Advice : t == ColumnType::Fixed ? Kind::Fixed : Kind::Instance;
  e.query_index_ = query_index;
  e.column_index_ = column_index;
  e.rotation_ = rotation;
  return e;
}
Expression Expression::negated(Expression c) {
  Expression e;
  e.kind_ = Kind::Negated;
  // The operand moves to the heap and belongs to this node alone; one-operand kinds use a_ and
  // leave b_ null.
  e.a_ = std::make_unique<Expression>(std::move(c));
  return e;
}
Expression Expression::sum(Expression l, Expression r) {
  Expression e;
  e.kind_ = Kind::Sum;
  e.a_ = std::make_unique<Expression>(std::move(l));
  e.b_ = std::make_unique<Expression>(std::move(r));
  return e;
}
Expression Expression::product(Expression l, Expression r) {
  Expression e;
  e.kind_ = Kind::Product;
  e.a_ = std::make_unique<Expression>(std::move(l));
  e.b_ = std::make_unique<Expression>(std::move(r));
  return e;
}
Expression Expression::scaled(Expression c, const Fp& f) {
  Expression e;
  e.kind_ = Kind::Scaled;
  e.value_ = f;
  e.a_ = std::make_unique<Expression>(std::move(c));
  return e;
}

// Copies both subtrees recursively, so the cost grows with the size of the tree.
Expression::Expression(const Expression& o)
    : kind_(o.kind_),
      value_(o.value_),
      selector_(o.selector_),
      query_index_(o.query_index_),
      column_index_(o.column_index_),
      rotation_(o.rotation_),
      a_(o.a_ ? std::make_unique<Expression>(*o.a_) : nullptr),
      b_(o.b_ ? std::make_unique<Expression>(*o.b_) : nullptr) {}

Expression& Expression::operator=(const Expression& o) {
  if (this != &o) {
    // The copy is complete before the old tree is touched, so a failed allocation leaves this
    // object unchanged, and o may even be one of its own subtrees.
    Expression tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

// Compares structure, not algebraic value: a + b and b + a are unequal.
bool operator==(const Expression& x, const Expression& y) {
  if (x.kind_ != y.kind_ || !(x.value_ == y.value_) || !(x.selector_ == y.selector_) ||
      x.query_index_ != y.query_index_ || x.column_index_ != y.column_index_ || x.rotation_ != y.rotation_)
    return false;
  // Child presence must match before the next line dereferences y's children on the strength of
  // x's.
  if (static_cast<bool>(x.a_) != static_cast<bool>(y.a_) || static_cast<bool>(x.b_) != static_cast<bool>(y.b_))
    return false;
  return (!x.a_ || *x.a_ == *y.a_) && (!x.b_ || *x.b_ == *y.b_);
}

bool has_simple_selector(const Expression& e) {
  using K = Expression::Kind;
  switch (e.kind()) {
    case K::Selector:
      return e.selector_value().is_simple();
    case K::Negated:
    case K::Scaled:
      return has_simple_selector(e.left());
    case K::Sum:
    case K::Product:
      return has_simple_selector(e.left()) || has_simple_selector(e.right());
    default:
      return false;
  }
}

// Returns the one simple selector in the tree, or nothing. Finding one on both sides of a sum or
// product panics, even if it is the same selector twice.
std::optional<Selector> find_simple_selector(const Expression& e) {
  using K = Expression::Kind;
  switch (e.kind()) {
    case K::Selector:
      if (e.selector_value().is_simple()) return e.selector_value();
      return std::nullopt;
    case K::Negated:
    case K::Scaled:
      return find_simple_selector(e.left());
    case K::Sum:
    case K::Product: {
      auto l = find_simple_selector(e.left());
      auto r = find_simple_selector(e.right());
      if (l && r)
        platform::panic("two simple selectors cannot be in the same expression (vird2_proofs/src/plonk/circuit:657)");
      return l ? l : r;
    }
    default:
      return std::nullopt;
  }
}

// Sums take the larger degree and products add theirs. For s * (a * b + c) with single queries,
// that is 1 + max(2, 1) = 3.
std::size_t expression_degree(const Expression& e) {
  using K = Expression::Kind;
  switch (e.kind()) {
    case K::Constant:
      return 0;
    case K::Selector:
    case K::Fixed:
    case K::Advice:
    case K::Instance:
      return 1;
    case K::Negated:
    case K::Scaled:
      return expression_degree(e.left());
    case K::Sum:
      return std::max(expression_degree(e.left()), expression_degree(e.right()));
    case K::Product:
      break;
  }
  return expression_degree(e.left()) + expression_degree(e.right());
}

Expression expression_add(Expression a, Expression b) {
  if (has_simple_selector(a) || has_simple_selector(b))
    platform::panic("attempted to use a simple selector in an addition (vird2_proofs/src/plonk/circuit:738)");
  return Expression::sum(std::move(a), std::move(b));
}
Expression expression_sub(Expression a, Expression b) {
  if (has_simple_selector(a) || has_simple_selector(b))
    platform::panic("attempted to use a simple selector in a subtraction (vird2_proofs/src/plonk/circuit:748)");
  // There is no subtraction node; a - b is stored as a + (-b).
  return Expression::sum(std::move(a), Expression::negated(std::move(b)));
}
Expression expression_mul(Expression a, Expression b) {
  // A simple selector may appear in one factor, which is how a gate is switched on, but not in
  // both.
  if (has_simple_selector(a) && has_simple_selector(b))
    platform::panic(
        "attempted to multiply two expressions containing simple selectors (vird2_proofs/src/plonk/circuit:758)");
  return Expression::product(std::move(a), std::move(b));
}
Expression expression_neg(Expression a) { return Expression::negated(std::move(a)); }
Expression expression_scale(Expression a, const Fp& f) { return Expression::scaled(std::move(a), f); }

// Multiplies word by (i - word) for i from 1 to range - 1, which is zero exactly when word lies in
// 0 to range - 1. Range 4 gives word * (1 - word) * (2 - word) * (3 - word), of degree 4 for a
// single query. Ranges 0 and 1 both return word itself.
Expression range_check_expression(const Expression& word, std::size_t range) {
  Expression acc = word;
  for (std::size_t i = 1; i < range; ++i)
    acc = expression_mul(std::move(acc), expression_sub(Expression::constant(Fp::from_u64(i)), word));
  return acc;
}
Expression bool_check_expression(const Expression& x) { return range_check_expression(x, 2); }
// Computes a * b + (1 - a) * c, so a = 1 yields b and a = 0 yields c. Nothing here forces a to be
// 0 or 1; that needs its own constraint, such as bool_check_expression.
Expression conditional_select_expression(const Expression& a, const Expression& b, const Expression& c) {
  return expression_add(expression_mul(a, b),
                        expression_mul(expression_sub(Expression::constant(Fp::one()), a), c));
}

}  // namespace vird2_proofs
