#include <array>
#include <mutex>

#include <tbb/task_arena.h>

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
std::array<std::shared_ptr<const vird2_proofs::ActionVerifyingKey>, 3>& keys() REQUIRES(keys_mu()) {
  static auto* k = new std::array<std::shared_ptr<const vird2_proofs::ActionVerifyingKey>, 3>;
  return *k;
}
ActionVerifyingKeySource& key_source() REQUIRES(keys_mu()) {
  static auto* s = new ActionVerifyingKeySource;
  return *s;
}
// One per circuit version: held while that version's key builds, so its other verifications wait for it.
std::array<platform::Mutex, 3>& build_mu() {
  static auto* mu = new std::array<platform::Mutex, 3>;
  return *mu;
}

std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key_of(std::uint8_t version) {
  if (version >= 3) return nullptr;
  ActionVerifyingKeySource source;
  {
    platform::MutexLock lock(keys_mu());
    if (keys()[version] || !key_source()) return keys()[version];
    source = key_source();
  }
  platform::MutexLock building(build_mu()[version]);
  {
    platform::MutexLock lock(keys_mu());
    if (keys()[version]) return keys()[version];
  }
  // Isolated: the build's own parallel jobs run on this thread meanwhile, and it must not take up another
  // verification of this version there, which would wait on the lock this thread holds.
  auto key = tbb::this_task_arena::isolate([&] { return source(version); });
  if (!key || key->circuit_version != version) return nullptr;
  platform::MutexLock lock(keys_mu());
  if (!keys()[version]) keys()[version] = std::move(key);
  return keys()[version];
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
  platform::MutexLock lock(keys_mu());
  keys()[key->circuit_version] = std::move(key);
}

void set_action_verifying_key_source(ActionVerifyingKeySource source) {
  platform::MutexLock lock(keys_mu());
  key_source() = std::move(source);
}

std::shared_ptr<const Backend> pool_library_backend() {
  static const auto* b = new std::shared_ptr<const Backend>(std::make_shared<PoolLibraryBackend>());
  return *b;
}

}  // namespace norla_consensus::primitives::vird2
