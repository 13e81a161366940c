#pragma once
// Deposit-right proofs: 4,256 bytes that show knowledge of a right under a root, with its nullifier and
// value commitment, bound to a 32-byte value (the spending transaction's signature hash) absorbed into
// the transcript before the proof system runs. Keys are built in the process on first use.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brelm_token_primitives/deposit_right.hpp"
#include "platform/result.hpp"

namespace reddsa {
class RandomSource;
}

namespace brelm_token_primitives {

inline constexpr std::size_t kDepositRightProofSize = 4256;

// Pre-checks the witness (the errors of the value functions), proves with the operating system's random
// source and verifies the fresh proof before returning it, so an unsatisfied witness is never answered
// with a proof ("invalid deposit-right proof").
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, DepositRightError> prove_deposit_right(
    const DepositRightWitness& witness, const Bytes32& binding);
// The same with the caller's random source.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, DepositRightError> prove_deposit_right(
    const DepositRightWitness& witness, const Bytes32& binding, reddsa::RandomSource& rng);

// The proof size (checked first), the instance, the proof itself and its length; or a stored key-creation
// error.
[[nodiscard]] platform::Status<DepositRightError> verify_deposit_right(const DepositRightPublic& public_values,
                                                                       const Bytes32& binding,
                                                                       std::span<const std::uint8_t> proof);

}  // namespace brelm_token_primitives
