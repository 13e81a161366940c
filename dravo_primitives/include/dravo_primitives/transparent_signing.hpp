#pragma once
// Signing the transparent inputs of an unauthorised transaction over their signature hashes.
#include <vector>

#include "dravo_primitives/sighash.hpp"
#include "dravo_transparent/builder.hpp"

namespace dravo_primitives {

// Each input of the builder, in order, with its script_sig (hash type 0x01); the first error ends the
// whole operation. The cache is the transaction's, whose vin lists the builder's inputs in order.
[[nodiscard]] platform::Result<std::vector<TxIn>, dravo_transparent::TransparentBuildError> sign_transparent_inputs(
    std::span<const dravo_transparent::TransparentBuilderInput> inputs, const std::vector<std::uint32_t>& sequences,
    const dravo_transparent::TransparentSigningSet& keys, const TxDigestCache& cache);

}  // namespace dravo_primitives
