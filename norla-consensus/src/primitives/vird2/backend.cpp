#include <array>
#include <mutex>

#include "norla_consensus/primitives/vird2_backend.hpp"
#include "reddsa/batch.hpp"
#include "tesmara/authorization.hpp"
#include "tesmara/value.hpp"
#include "platform/thread_annotations.hpp"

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
std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key_of(std::uint8_t version) {
  platform::MutexLock lock(keys_mu());
  return version < 3 ? keys()[version] : nullptr;
}

bool verify_proof(const dravo_primitives::ActionBundle& b, const vird2_proofs::ActionVerifyingKey& key) {
  using ActionType = dravo_primitives::ActionBundle::ActionType;
  const auto flags = b.flags();
  const auto anchor = b.anchor();
  auto inputs = [&](const ActionType& a) {
    return tesmara::instance_to_public_inputs(tesmara::action_instance(a, flags, anchor));
  };
  auto restricts = [&](const ActionType&) { return !flags.cross_address_enabled; };
  return vird2_proofs::verify_action_proof(std::span<const std::uint8_t>(b.authorization().proof), key,
                                           std::span<const ActionType>(b.actions()), inputs, restricts)
      .ok();
}

class PoolLibraryBackend final : public Backend {
 public:
  bool validate(std::span<const Item> items, std::uint8_t circuit_version) const override {
    for (const auto& it : items)
      if (!it.library) return false;
    if (!verify_action_signatures(items)) return false;
    const auto key = key_of(circuit_version);
    if (!key) return false;
    for (const auto& it : items)
      if (!verify_proof(*it.library, *key)) return false;
    return true;
  }
};

}  // namespace

void install_action_verifying_key(std::shared_ptr<const vird2_proofs::ActionVerifyingKey> key) {
  if (!key || key->circuit_version >= 3) return;
  platform::MutexLock lock(keys_mu());
  keys()[key->circuit_version] = std::move(key);
}

bool verify_action_signatures(std::span<const Item> items) {
  reddsa::BatchVerifier<reddsa::MoraviCurve> batch;
  for (const auto& it : items) {
    if (!it.library) return false;
    const auto& b = *it.library;
    // The binding key: the sum of the actions' value commitments less the commitment to the balance.
    tesmara::ValueCommitment sum = b.actions().front().cv_net;
    for (std::size_t i = 1; i < b.actions().size(); ++i) sum = sum + b.actions()[i].cv_net;
    const auto balance = tesmara::ValueCommitment::derive(tesmara::ValueSum::from_i64(b.value_balance()),
                                                          tesmara::ValueCommitTrapdoor::zero());
    const auto bvk = tesmara::into_bvk(sum - balance);
    for (const auto& a : b.actions()) batch.queue_spend_auth(a.rk.bytes(), a.authorization, it.sighash);
    batch.queue_binding(bvk.bytes(), b.authorization().binding_signature, it.sighash);
  }
  return batch.verify().ok();
}

std::shared_ptr<const Backend> pool_library_backend() {
  static const auto* b = new std::shared_ptr<const Backend>(std::make_shared<PoolLibraryBackend>());
  return *b;
}

}  // namespace norla_consensus::primitives::vird2
