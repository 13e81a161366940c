#pragma once
// The pool library's checks of action bundles for the Vird2 verifiers: the batch collects every action's
// spend-authorisation signature and the binding signature in one RedMoravi batch, and the bundles' proofs
// in one proof batch against the verifying key of the verifier's circuit version.
#include <cstdint>
#include <future>
#include <memory>

#include "norla_consensus/primitives/vird2.hpp"
#include "vird2_proofs/action_verifier.hpp"

namespace norla_consensus::primitives::vird2 {

// The action circuit's verifying key of one circuit version; bundles under a version without a key fail.
void install_action_verifying_key(std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key);

using ActionVerifyingKeyFuture = std::shared_future<std::shared_ptr<const vird2_proofs::ActionVerifyingKey>>;
// The verifying key of circuit version `version` (0-2) while it is still being built: a verification of that
// version waits for it, holding no lock, and one that yields no key leaves the version without a key. The
// builder must not need the data-parallel pool's threads, which waiting verifications may all hold.
void provide_action_verifying_key(std::uint8_t version, ActionVerifyingKeyFuture key);

std::shared_ptr<const Backend> pool_library_backend();

}  // namespace norla_consensus::primitives::vird2
