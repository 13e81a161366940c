// Brelm's two Velmont parameter files, compiled into the program: the assembler copies them in whole
// (the build passes their paths and rebuilds this file when they change).
#include <cstdint>

#include "dravo_proofs/brelm_params.hpp"

// Each file lies between a start and an end label, so its length follows from two addresses and no
// size has to be stored. The second .balign may insert padding after the spend file, which is why
// that file needs an end label of its own. .popsection puts the assembler back in the section it
// was in before.
asm(".pushsection .rodata.brelm_velmont_params,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl brelm_velmont_spend_params\n"
    ".hidden brelm_velmont_spend_params\n"
    "brelm_velmont_spend_params:\n"
    ".incbin \"" BRELM_SPEND_PARAMS_FILE "\"\n"
    ".globl brelm_velmont_spend_params_end\n"
    ".hidden brelm_velmont_spend_params_end\n"
    "brelm_velmont_spend_params_end:\n"
    ".balign 64\n"
    ".globl brelm_velmont_output_params\n"
    ".hidden brelm_velmont_output_params\n"
    "brelm_velmont_output_params:\n"
    ".incbin \"" BRELM_OUTPUT_PARAMS_FILE "\"\n"
    ".globl brelm_velmont_output_params_end\n"
    ".hidden brelm_velmont_output_params_end\n"
    "brelm_velmont_output_params_end:\n"
    ".popsection\n");

extern "C" {
// Declared as arrays so that the name yields the label's address; a pointer declaration would load
// the file's first bytes as an address.
[[gnu::visibility("hidden")]] extern const std::uint8_t brelm_velmont_spend_params[];
[[gnu::visibility("hidden")]] extern const std::uint8_t brelm_velmont_spend_params_end[];
[[gnu::visibility("hidden")]] extern const std::uint8_t brelm_velmont_output_params[];
[[gnu::visibility("hidden")]] extern const std::uint8_t brelm_velmont_output_params_end[];
}

namespace dravo_proofs {

std::span<const std::uint8_t> embedded_spend_file() {
  return {brelm_velmont_spend_params, brelm_velmont_spend_params_end};
}

std::span<const std::uint8_t> embedded_output_file() {
  return {brelm_velmont_output_params, brelm_velmont_output_params_end};
}

}  // namespace dravo_proofs
