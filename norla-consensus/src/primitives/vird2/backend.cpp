/*
 * Checks a batch of bundles against the verifying key of one circuit version. Keys sit in a
 * process-wide table of three futures, indexed by version and guarded by one mutex, so a key can
 * be provided while it is still being built. A validation copies the future under the lock, waits
 * for it, queues the bundles in one collector and checks them together.
 */
#include <array>
#include <future>
#include <mutex>

#include "norla_consensus/primitives/vird2_backend.hpp"
#include "platform/thread_annotations.hpp"
#include "reddsa/batch.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace norla_consensus::primitives::vird2 {

namespace {

// Never torn down: pool jobs may still verify while the process exits.
platform::Mutex& keys_mu() {
  static auto* mu = new platform::Mutex;
  return *mu;
}
std::array<ActionVerifyingKeyFuture, 3>& keys() REQUIRES(keys_mu()) {
  static auto* k = new std::array<ActionVerifyingKeyFuture, 3>;
  return *k;
}
std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key_of(std::uint8_t version) {
  if (version >= 3) return nullptr;
  ActionVerifyingKeyFuture key;
  {
    platform::MutexLock lock(keys_mu());
    key = keys()[version];
  }
  // Waited for outside the lock: a key still building holds up its own version's verifications alone.
  return key.valid() ? key.get() : nullptr;
}

class PoolLibraryBackend final : public Backend {
 public:
  bool validate(std::span<const Item> items, std::uint8_t circuit_version) const override {
    for (const auto& it : items)
      if (!it.library) return false;
    const auto key = key_of(circuit_version);
    if (!key) return false;
    tesmara::ActionBatchCollector collector(*key);
    for (const auto& it : items)
      if (collector.queue_bundle(*it.library, it.sighash)) return false;
    return tesmara::validate_action_batch(std::move(collector), reddsa::os_random());
  }
};

}  // namespace

void install_action_verifying_key(std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key) {
  if (!key || key->circuit_version >= 3) return;
  // Read before key is moved from below.
  const std::uint8_t version = key->circuit_version;
  std::promise<std::shared_ptr<const vird2_proofs::ActionVerifyingKey>> ready;
  ready.set_value(std::move(key));
  provide_action_verifying_key(version, ready.get_future().share());
}

void provide_action_verifying_key(std::uint8_t version, ActionVerifyingKeyFuture key) {
  if (version >= 3) return;
  platform::MutexLock lock(keys_mu());
  // Validations that already copied the earlier future carry on with that key; later ones see this
  // one.
  keys()[version] = std::move(key);
}

std::shared_ptr<const Backend> pool_library_backend() {
  static const auto* b = new std::shared_ptr<const Backend>(std::make_shared<PoolLibraryBackend>());
  return *b;
}

}  // namespace norla_consensus::primitives::vird2
