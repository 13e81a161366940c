#pragma once
// Prover-side records of a lookup argument and its five constraint expressions.
#include <array>
#include <utility>

#include "vird2_proofs/polyexpr.hpp"

namespace vird2_proofs {

// The lookup's state after its permuted columns were committed.
struct PermutedLookup {
  Polynomial<Fp, LagrangeCoeff> compressed_input;
  Polynomial<Fp, LagrangeCoeff> compressed_table;
  PolyExpr compressed_input_expression;
  PolyExpr compressed_table_expression;
  Polynomial<Fp, LagrangeCoeff> permuted_input;
  Polynomial<Fp, LagrangeCoeff> permuted_table;
  Polynomial<Fp, Coeff> permuted_input_poly;
  Polynomial<Fp, Coeff> permuted_table_poly;
  PolyLeaf permuted_input_leaf;
  PolyLeaf permuted_table_leaf;
  Fp permuted_input_blind;
  Fp permuted_table_blind;
};

// ... and after its grand product was committed.
struct LookupCommitted {
  PermutedLookup permuted;
  Polynomial<Fp, Coeff> product_poly;
  PolyLeaf product_leaf;
  Fp product_blind;
};

struct LookupConstructed {
  Polynomial<Fp, Coeff> permuted_input_poly;
  Fp permuted_input_blind;
  Polynomial<Fp, Coeff> permuted_table_poly;
  Fp permuted_table_blind;
  Polynomial<Fp, Coeff> product_poly;
  Fp product_blind;
};

// The five constraints: first-row start, last-row boolean, the product step on active rows, the
// first-row equality of the permuted columns, and the permuted input's repeat-or-match rule.
std::pair<LookupConstructed, std::array<PolyExpr, 5>> lookup_constraints(LookupCommitted committed, const Fp& beta,
                                                                         const Fp& gamma, PolyLeaf l0,
                                                                         PolyLeaf l_blind, PolyLeaf l_last);

}  // namespace vird2_proofs
