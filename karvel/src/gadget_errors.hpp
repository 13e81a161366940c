#pragma once

#include "karvel/r1cs.hpp"

namespace karvel::detail {

// A gadget asked for a witness value that the prover did not assign.
inline R1csError missing() { return R1csError::of(R1csError::Kind::AssignmentMissing); }

}  // namespace karvel::detail
