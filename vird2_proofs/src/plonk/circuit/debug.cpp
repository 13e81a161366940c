/*
 * Renders circuit structures and errors as text. Small renderers for columns, rotations, selectors
 * and expressions are nested by the larger ones, up to pinned_constraint_system, which writes a
 * whole constraint system as one string. Errors have two forms: debug gives the variant's name
 * with its data, and message gives a sentence for people. The output depends on the exact field
 * order, spacing and punctuation, so a small edit to a helper changes all strings built on it.
 */
#include "vird2_proofs/error.hpp"

namespace vird2_proofs {

namespace {
// Instance leaves the switch and is handled by the last return, a pattern the other switches here
// share.
const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Advice:
      return "Advice";
    case ColumnType::Fixed:
      return "Fixed";
    case ColumnType::Instance:
      break;
  }
  return "Instance";
}
// Applies f to each element and puts the separator before all but the first, so an empty vector
// gives [] and two elements give [a, b].
template <class T, class F>
std::string list(const std::vector<T>& v, const F& f) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += f(v[i]);
  }
  return s + "]";
}
// Shared by the three column kinds. Query 0 on fixed column 2 at rotation 1 gives: Fixed {
// query_index: 0, column_index: 2, rotation: Rotation(1) }.
std::string query_fields(const char* name, std::size_t q, std::size_t c, Rotation r) {
  return std::string(name) + " { query_index: " + std::to_string(q) + ", column_index: " + std::to_string(c) +
         ", rotation: " + debug_rotation(r) + " }";
}
}  // namespace

std::string debug(const Column& c) {
  return "Column { index: " + std::to_string(c.index) + ", column_type: " + type_name(c.column_type) + " }";
}
std::string debug_rotation(Rotation r) { return "Rotation(" + std::to_string(r) + ")"; }
// Prints the index and the simple flag, so simple selector 3 gives Selector(3, true).
std::string debug(const Selector& s) {
  return "Selector(" + std::to_string(s.index) + ", " + (s.simple ? "true" : "false") + ")";
}

std::string debug(const Expression& e) {
  // The fold hands each parent the finished strings of its children, so the lambdas do no
  // recursion themselves. A selector leaf wraps the selector's own text, and simple selector 0
  // therefore reads Selector(Selector(0, true)).
  return fold_expression<std::string>(
      e, [](const Fp& v) { return "Constant(" + v.to_hex() + ")"; },
      [](const Selector& s) { return "Selector(" + debug(s) + ")"; },
      [](std::size_t q, std::size_t c, Rotation r) { return query_fields("Fixed", q, c, r); },
      [](std::size_t q, std::size_t c, Rotation r) { return query_fields("Advice", q, c, r); },
      [](std::size_t q, std::size_t c, Rotation r) { return query_fields("Instance", q, c, r); },
      [](std::string c) { return "Negated(" + c + ")"; },
      [](std::string l, std::string r) { return "Sum(" + l + ", " + r + ")"; },
      [](std::string l, std::string r) { return "Product(" + l + ", " + r + ")"; },
      [](std::string c, const Fp& f) { return "Scaled(" + c + ", " + f.to_hex() + ")"; });
}

// Written as a tuple of column and rotation, without the query index, which is the entry's
// position in its list.
std::string debug(const Query& q) {
  std::string s = "(";
  s.append(debug(q.first)).append(", ").append(debug_rotation(q.second)).append(")");
  return s;
}
// Permutation and lookup arguments both print as Argument; the field names inside tell them apart.
std::string debug(const PermutationArgument& p) {
  return "Argument { columns: " + list(p.columns, [](const Column& c) { return debug(c); }) + " }";
}
// Inputs and tables are printed as two separate lists, and entries at the same position belong
// together.
std::string debug(const LookupArgument& l) {
  auto ex = [](const Expression& e) { return debug(e); };
  return "Argument { input_expressions: " + list(l.input_expressions, ex) +
         ", table_expressions: " + list(l.table_expressions, ex) + " }";
}
// The denominator appears for the Rational kind alone. Values are printed as stored, without
// reduction, so 2/4 and 1/2 give different texts.
std::string debug(const Assigned& a) {
  switch (a.kind) {
    case Assigned::Kind::Zero:
      return "Zero";
    case Assigned::Kind::Trivial:
      return "Trivial(" + a.num.to_hex() + ")";
    case Assigned::Kind::Rational:
      break;
  }
  return "Rational(" + a.num.to_hex() + ", " + a.den.to_hex() + ")";
}
std::string debug(const std::optional<Assigned>& a) { return a ? "Some(" + debug(*a) + ")" : "None"; }
std::string debug_point(const SornaAffine& p) { return p.to_string(); }

// Covers the counters, gate polynomials, queries, permutation, lookups, constants and minimum
// degree. Gate names, constraint labels and advice_query_counts are left out, so systems that
// differ in gate names or labels alone give the same string.
std::string pinned_constraint_system(const ConstraintSystem& cs) {
  // Flattens all gates into one list, so gate boundaries do not show: gates with two and one
  // polynomials print as three entries. Pointers avoid deep copies of the expression trees and
  // stay valid because cs is not changed during the call.
  std::vector<const Expression*> gates;
  for (const Gate& g : cs.gates)
    for (const Expression& p : g.polynomials) gates.push_back(&p);
  // Queries print in registration order, so registering the same ones in another order yields
  // another string.
  auto q = [](const Query& x) { return debug(x); };
  std::string s = "PinnedConstraintSystem { num_fixed_columns: " + std::to_string(cs.num_fixed_columns) +
                  ", num_advice_columns: " + std::to_string(cs.num_advice_columns) +
                  ", num_instance_columns: " + std::to_string(cs.num_instance_columns) +
                  ", num_selectors: " + std::to_string(cs.num_selectors) +
                  ", gates: " + list(gates, [](const Expression* e) { return debug(*e); }) +
                  ", advice_queries: " + list(cs.advice_queries, q) +
                  ", instance_queries: " + list(cs.instance_queries, q) +
                  ", fixed_queries: " + list(cs.fixed_queries, q) + ", permutation: " + debug(cs.permutation) +
                  ", lookups: " + list(cs.lookups, [](const LookupArgument& l) { return debug(l); }) +
                  ", constants: " + list(cs.constants, [](const Column& c) { return debug(c); }) +
                  ", minimum_degree: " +
                  (cs.minimum_degree ? "Some(" + std::to_string(*cs.minimum_degree) + ")" : std::string("None")) +
                  " }";
  return s;
}

// Gives the bare variant name unless the error carries data, which follows in brackets or braces.
std::string debug(const PlonkError& e) {
  using K = PlonkError::Kind;
  switch (e.kind) {
    case K::Synthesis:
      return "Synthesis";
    case K::InvalidInstances:
      return "InvalidInstances";
    case K::ConstraintSystemFailure:
      return "ConstraintSystemFailure";
    case K::BoundsFailure:
      return "BoundsFailure";
    case K::Opening:
      return "Opening";
    case K::Transcript:
      // Uses detail, whereas message prints message_text for the same error.
      return "Transcript(" + e.detail + ")";
    case K::NotEnoughRowsAvailable:
      return "NotEnoughRowsAvailable { current_k: " + std::to_string(e.current_k) + " }";
    case K::InstanceTooLarge:
      return "InstanceTooLarge";
    case K::NotEnoughColumnsForConstants:
      return "NotEnoughColumnsForConstants";
    case K::ColumnNotInPermutation:
      return "ColumnNotInPermutation(" + debug(e.column) + ")";
    case K::TableError:
      return "TableError(" + e.detail + ")";
    case K::IllegalHashFromPrivatePoint:
      break;
  }
  return "IllegalHashFromPrivatePoint";
}

// Unlike debug, this adds the values a user needs to act on, such as the current k or the column
// concerned.
std::string message(const PlonkError& e) {
  using K = PlonkError::Kind;
  switch (e.kind) {
    case K::Synthesis:
      return "General synthesis error";
    case K::InvalidInstances:
      return "Provided instances do not match the circuit";
    case K::ConstraintSystemFailure:
      return "The constraint system is not satisfied";
    case K::BoundsFailure:
      return "An out-of-bounds index was passed to the backend";
    case K::Opening:
      return "Multi-opening proof was invalid";
    case K::Transcript:
      return "Transcript error: " + e.message_text;
    case K::NotEnoughRowsAvailable:
      return "k = " + std::to_string(e.current_k) +
             " is too small for the given circuit. Try using a larger value of k";
    case K::InstanceTooLarge:
      return "Instance vectors are larger than the circuit";
    case K::NotEnoughColumnsForConstants:
      return "Too few fixed columns are enabled for global constants usage";
    case K::ColumnNotInPermutation:
      return "Column " + debug(e.column) +
             " must be included in the permutation. Help: try applying `meta.enable_equalty` on the column";
    case K::TableError:
      // The readable text wins; detail is the fallback when none was set.
      return e.message_text.empty() ? e.detail : e.message_text;
    case K::IllegalHashFromPrivatePoint:
      break;
  }
  return "Hashing from private point is disabled";
}

}  // namespace vird2_proofs
