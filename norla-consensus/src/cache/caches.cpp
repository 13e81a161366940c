#include "norla_consensus/cache/caches.hpp"

#include <memory>

#include "norla_consensus/error/transaction_error.hpp"
#include "norla_consensus/primitives/pool.hpp"

namespace norla_consensus::cache {

namespace {

using ScriptAnswer = batch_control::Future<platform::Status<BoxError>>;

platform::Status<BoxError> run_script_check(const ScriptCheck& c) {
  if (auto s = norla_script::is_valid(*c.transaction, c.input_index); !s.ok())
    return platform::err(BoxError::from(TransactionError::from_script(s.error())));
  return {};
}

}  // namespace

const VerificationCache<ScriptCheck, BoxError>& transparent_script_cache() {
  static const VerificationCache<ScriptCheck, BoxError> cache(
      [](ScriptCheck c) {
        // A check asked for by a pool worker (a block's transactions are started on the pool) runs there.
        if (primitives::in_pool_body()) return ScriptAnswer::ready(run_script_check(c));
        // Otherwise on the data-parallel pool, like the proof and signature checks: every input's check is
        // handed over before any is waited for, so they run on all the cores the process may use.
        return primitives::run_on_pool<platform::Status<BoxError>>(
            [c = std::move(c)] { return run_script_check(c); },
            [] { return platform::Status<BoxError>(platform::err(BoxError::text(primitives::kPoolDroppedMessage))); });
      },
      kDefaultCapacity, "transparent_script");
  return cache;
}

ScriptAnswer cached_script_check(
    const std::shared_ptr<const norla_script::CachedScriptTransaction>& transaction, std::size_t input_index) {
  std::optional<VerificationCacheKey> key;
  if (const auto& digest = transaction->cache_key()) key = VerificationCacheKey::script(input_index, *digest);
  return transparent_script_cache().call({key, ScriptCheck{transaction, input_index}});
}

}  // namespace norla_consensus::cache
