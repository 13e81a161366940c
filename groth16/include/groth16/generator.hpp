#pragma once
// One-party parameter generation for any circuit: draws the toxic waste (tau, alpha, beta, gamma,
// delta) from the operating system, evaluates the circuit's QAP at tau and wipes the secrets.
// Whoever runs it knows the trapdoor until it is wiped; production parameters come from a run whose
// trapdoor is destroyed (see docs/decisions.md).
#include "groth16/params.hpp"
#include "karvel/r1cs.hpp"

namespace groth16 {

struct ToxicWaste {
  Scalar tau, alpha, beta, gamma, delta;
  static ToxicWaste random();
};

// The circuit is synthesized without a witness: its value functions are never called.
[[nodiscard]] karvel::R1csResult<Groth16Parameters> generate_random_parameters(karvel::R1csCircuit&& circuit);
// Deterministic form for tests; wipes nothing the caller owns.
[[nodiscard]] karvel::R1csResult<Groth16Parameters> generate_parameters(karvel::R1csCircuit&& circuit, const ToxicWaste& tw);

}  // namespace groth16
