#pragma once
// The inner-product opening check: the proof's last section is read and turned into Msm terms, and
// a Guard keeps the round data until everything is summed in one multi-scalar multiplication.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "vird2_proofs/msm.hpp"
#include "vird2_proofs/transcript.hpp"

namespace vird2_proofs {

// How the opening stage failed: a point could not be read (or an opening query repeats), or a
// scalar could not be read. Callers outside the opening verifiers treat both alike.
enum class OpeningFailure : std::uint8_t { Rejected = 0, Unreadable = 1 };

struct Guard {
  Msm msm;  // P + xi S, with -c b z on U and -f on W
  std::vector<std::pair<SornaAffine, SornaAffine>> rounds;  // (L_j, R_j) in proof order
  std::vector<Fp> challenges;                               // u_0 .. u_(k-1)
  Fp neg_value;                                             // -v
  Fp neg_final_coefficient;                                 // -c
};

// b = prod over i of (1 + u_(k-1-i) x^(2^i)).
Fp challenge_poly_eval(const Fp& x, std::span<const Fp> challenges);
// The 2^k coefficients of init * prod over i of (1 + u_(k-1-i) X^(2^i)), by doubling the list.
// Panics on an empty challenge list.
std::vector<Fp> challenge_poly_coeffs(std::span<const Fp> challenges, const Fp& init);

// Reads S, k pairs (L_j, R_j), c and f, drawing xi, z and the round challenges; claim: the
// polynomial committed by msm has value v at x.
[[nodiscard]] platform::Result<Guard, OpeningFailure> verify_commitment_opening(const CommitmentParams& params,
                                                                              Msm msm, TranscriptReader& transcript,
                                                                              const Fp& x, const Fp& v);
// Adds the round terms (one batch inversion) and the generator scalars.
[[nodiscard]] Msm into_msm(Guard guard);

}  // namespace vird2_proofs
