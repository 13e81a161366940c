#include "circuit_keys/circuit_keys.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/panic.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace zavi_engine::circuit_keys {

namespace {

std::atomic<bool> token_proving_key_built{false};

struct TokenVerifying {
  // Either points into the proving key's table entry or owns a key built on its own.
  const vird2_proofs::VerifyingKey* vk = nullptr;
  const vird2_proofs::CommitmentParams* params = nullptr;
  std::unique_ptr<vird2_proofs::CommitmentParams> own_params;
  std::unique_ptr<vird2_proofs::VerifyingKey> own_vk;
};

const TokenVerifying& token_verifying() {
  static const TokenVerifying v = [] {
    TokenVerifying t;
    if (token_proving_key_built.load(std::memory_order_acquire)) {
      const auto& keys = token_proving_key();
      t.vk = &keys.vk;
      t.params = &keys.params;
      return t;
    }
    t.own_params = std::make_unique<vird2_proofs::CommitmentParams>(
        vird2_proofs::params_new(vird2_gadgets::action::kCircuitK));
    vird2_gadgets::action::ActionCircuit empty;
    empty.circuit_version = kTokenCircuitVersion;
    auto vk = vird2_proofs::generate_verifying_key(*t.own_params, empty);
    // The action circuit is fixed and fits its k: a failure here is a broken build, not an input.
    if (!vk.ok()) platform::panic("token verifying key generation failed: " + vird2_proofs::message(vk.error()));
    t.own_vk = std::make_unique<vird2_proofs::VerifyingKey>(std::move(vk).value());
    t.vk = t.own_vk.get();
    t.params = t.own_params.get();
    return t;
  }();
  return v;
}

}  // namespace

const vird2_gadgets::action::ActionKeys& token_proving_key() {
  const auto& keys = tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3);
  token_proving_key_built.store(true, std::memory_order_release);
  return keys;
}

const vird2_proofs::VerifyingKey& token_verifying_key() { return *token_verifying().vk; }
const vird2_proofs::CommitmentParams& token_params() { return *token_verifying().params; }

}  // namespace zavi_engine::circuit_keys
