#include "norla_consensus/cache/caches.hpp"

#include "norla_consensus/error/transaction_error.hpp"

namespace norla_consensus::cache {

const VerificationCache<ScriptCheck, BoxError>& transparent_script_cache() {
  static const VerificationCache<ScriptCheck, BoxError> cache(
      [](ScriptCheck c) {
        // Runs on the thread that waits for the answer.
        return std::async(std::launch::deferred, [c = std::move(c)]() -> platform::Status<BoxError> {
          if (auto s = norla_script::is_valid(*c.transaction, c.input_index); !s.ok())
            return platform::err(BoxError::from(TransactionError::from_script(s.error())));
          return {};
        });
      },
      kDefaultCapacity, "transparent_script");
  return cache;
}

std::future<platform::Status<BoxError>> cached_script_check(
    const std::shared_ptr<const norla_script::CachedScriptTransaction>& transaction, std::size_t input_index) {
  std::optional<VerificationCacheKey> key;
  if (const auto& digest = transaction->cache_key()) key = VerificationCacheKey::script(input_index, *digest);
  return transparent_script_cache().call({key, ScriptCheck{transaction, input_index}});
}

}  // namespace norla_consensus::cache
