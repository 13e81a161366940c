#pragma once
// The Velmont spend and output verifying keys of Brelm's committed parameters (data/params), embedded in
// the program so the node needs no parameter file to verify; installed at start-up.
#include <cstdint>
#include <span>
#include <string>

#include "commands/velmont_key_error.hpp"
#include "groth16/params.hpp"
#include "platform/result.hpp"

namespace norlad::commands::velmont_keys {

// The key bytes in the parameter files' verifying-key form (velmont_keys_data.cpp, generated).
std::span<const std::uint8_t> spend_verifying_key();
std::span<const std::uint8_t> output_verifying_key();

// Both keys, every point checked; an embedded key that does not decode is an error.
[[nodiscard]] platform::Result<std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>, VelmontKeyError>
decode();
// Decodes both keys and installs them in the Velmont verifier.
[[nodiscard]] platform::Status<VelmontKeyError> install();

}  // namespace norlad::commands::velmont_keys
