#pragma once
// The pool library's checks of action bundles for the Vird2 verifiers: the batch collects every action's
// spend-authorisation signature and the binding signature in one RedMoravi batch, and the bundles' proofs
// in one proof batch against the verifying key of the verifier's circuit version.
#include <cstdint>
#include <memory>

#include "norla_consensus/primitives/vird2.hpp"
#include "vird2_proofs/action_verifier.hpp"

namespace norla_consensus::primitives::vird2 {

// The action circuit's verifying key of one circuit version; bundles under a version without a key fail.
void install_action_verifying_key(std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key);

std::shared_ptr<const Backend> pool_library_backend();

}  // namespace norla_consensus::primitives::vird2
