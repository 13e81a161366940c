#pragma once
// Brelm's Velmont parameter files (data/params/ in the tree), compiled into the program, and their digests.
// The files come from a one-party setup (dravo_proofs/tools/velmont_params_gen.cpp): whoever ran it could
// forge Velmont proofs.
#include <cstdint>
#include <span>
#include <string_view>

#include "dravo_proofs/prover.hpp"

namespace dravo_proofs {

inline constexpr std::string_view kSpendFileSha256 = "a2131c6da08e24342fdae95d403cae0b15b35a32653108bb60caede8bb96a773";
inline constexpr std::string_view kSpendFileBlake2b =
    "60c0a8f0f781e41965fff1a0cf489486062d09a170f9130dbcfec219be3e90a0c60417d7aaa652cd78820916490c2b6e82f1249baee9c27c95ee4498458775e9";
inline constexpr std::string_view kOutputFileSha256 = "528ff157ce080ccfb995348399d2d7f680629c113506b40575527ec60dda4d67";
inline constexpr std::string_view kOutputFileBlake2b =
    "10cc4180c76c05beeb05f75ce22ba3e18a0be10ecc6a687c2306c67d4435c85c18df41a89a5d89bbf3f1295bee2a8a5ce8874464b60da516d57972c0ce866dec";

// The committed files as compiled into the program.
std::span<const std::uint8_t> embedded_spend_file();
std::span<const std::uint8_t> embedded_output_file();

// The process-wide prover over the compiled-in files, built on the first call and shared from then on; a
// file that fails its digest stops the program.
const LocalProver& brelm_prover();
// The process-wide copies of its two verifying keys (building the prover first if needed).
const std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>& brelm_verifying_keys();

}  // namespace dravo_proofs
