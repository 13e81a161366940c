#pragma once
// Field and expression shorthands of the note-commitment gates, shared by its source files.
#include "vird2_gadgets/note_commit/y_canonical.hpp"

namespace vird2_gadgets::note_commit {

inline Fp pow2(unsigned e) {
  Fp acc = Fp::one();
  for (unsigned i = 0; i < e; ++i) acc = acc.dbl();
  return acc;
}
inline vird2_proofs::Expression scale(vird2_proofs::Expression e, const Fp& f) {
  return vird2_proofs::expression_scale(std::move(e), f);
}
inline vird2_proofs::Expression constant(const Fp& f) { return vird2_proofs::Expression::constant(f); }

}  // namespace vird2_gadgets::note_commit
