#pragma once
// The last step of building an account's unified spending key from a seed, shared with the wallet store.
#include "dravo_keys/unified_keys.hpp"

namespace dravo_keys {

// The last step of `usk_from_seed`: the unified spending key, refused (the transparent derivation error)
// when the transparent account key yields no external incoming viewing key. The keys are taken over
// (move them in), so on refusal they are released, and wiped by their own types, inside the call.
[[nodiscard]] platform::Result<UnifiedSpendingKey, UnifiedKeyDerivationError> assemble_unified_spending_key(
    dravo_transparent::TransparentAccountPrivKey transparent, velmont_crypto::ExtendedSpendingKey velmont,
    tesmara::SpendingKey tesmara);

}  // namespace dravo_keys
