#pragma once
// The process-wide verification caches of the node's verifiers.
#include <memory>

#include "norla_consensus/cache/verification_cache.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_script/script.hpp"

namespace norla_consensus::cache {

struct ScriptCheck {
  std::shared_ptr<const norla_script::CachedScriptTransaction> transaction;
  std::size_t input_index = 0;
};

// Script verification of one transparent input behind the "transparent_script" cache (20000 keys). The key
// is the input index with the prepared transaction's digest; a transaction without one is never cached.
// A failure is boxed as the TransactionError Script variant.
batch_control::Future<platform::Status<BoxError>> cached_script_check(
    const std::shared_ptr<const norla_script::CachedScriptTransaction>& transaction, std::size_t input_index);

const VerificationCache<ScriptCheck, BoxError>& transparent_script_cache();

// Empties the script cache and the Velmont and Vird2 proof caches, so the next verification of a
// transaction seen before does the whole work again (benchmarks of verification, not of the caches).
void clear_verification_caches();

}  // namespace norla_consensus::cache
