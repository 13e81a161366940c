/*
 * Builds the five identities that tie a lookup's running product z and its permuted columns a and
 * s to the compressed input and table. The expressions are returned next to the polynomials and
 * blinds that a later opening needs.
 */
#include "vird2_proofs/lookup.hpp"

namespace vird2_proofs {

std::pair<LookupConstructed, std::array<PolyExpr, 5>> lookup_constraints(LookupCommitted c, const Fp& beta,
                                                                         const Fp& gamma, PolyHandle l0,
                                                                         PolyHandle l_blind, PolyHandle l_last) {
  using E = PolyExpr;
  auto at = [](PolyHandle l, Rotation r) { return E::leaf(l.index, r); };
  const PolyHandle z = c.product_leaf, a = c.permuted.permuted_input_leaf, s = c.permuted.permuted_table_leaf;
  const E one = E::constant(Fp::one());
  // Drops the last and blinding rows, where the step rules e3 and e5 must not apply.
  const E active = E::diff(one, E::sum(at(l_last, l_last.rotation), at(l_blind, l_blind.rotation)));
  const E e1 = E::product(E::diff(one, at(z, 0)), at(l0, l0.rotation));
  const E e2 = E::product(E::diff(E::product(at(z, 0), at(z, 0)), at(z, 0)), at(l_last, l_last.rotation));
  // Together with right, this restates z[i+1] = z[i] * P[i] from lookup_grand_product_with, with
  // the division multiplied out.
  const E left = E::product(E::product(at(z, 1), E::sum(at(a, 0), E::constant(beta))),
                            E::sum(at(s, 0), E::constant(gamma)));
  const E right = E::product(E::product(at(z, 0), E::sum(c.permuted.compressed_input_expression, E::constant(beta))),
                             E::sum(c.permuted.compressed_table_expression, E::constant(gamma)));
  const E e3 = E::product(E::diff(left, right), active);
  const E e4 = E::product(E::diff(at(a, 0), at(s, 0)), at(l0, l0.rotation));
  // On an active row, a equals either s in that row or its own previous value.
  const E e5 = E::product(E::product(E::diff(at(a, 0), at(s, 0)), E::diff(at(a, 0), at(a, -1))), active);
  // Moves come last because the expressions above still read c.
  LookupConstructed out{std::move(c.permuted.permuted_input_poly), c.permuted.permuted_input_blind,
                        std::move(c.permuted.permuted_table_poly), c.permuted.permuted_table_blind,
                        std::move(c.product_poly), c.product_blind};
  return {std::move(out), {e1, e2, e3, e4, e5}};
}

}  // namespace vird2_proofs
