#pragma once
// The columns the layout and permutation suites place their cells in.
#include "vird2_proofs/circuit.hpp"

namespace vird2_columns_test {

inline const vird2_proofs::Column A0 = vird2_proofs::advice_column(0), A1 = vird2_proofs::advice_column(1),
                                  A2 = vird2_proofs::advice_column(2);
inline const vird2_proofs::Column F0 = vird2_proofs::fixed_column(0), F1 = vird2_proofs::fixed_column(1),
                                  F2 = vird2_proofs::fixed_column(2);
inline const vird2_proofs::Column I0 = vird2_proofs::instance_column(0);

}  // namespace vird2_columns_test
