#include "tesmara_prover/action_prover.hpp"

#include <string>

#include <tbb/task_arena.h>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "vird2_proofs/error.hpp"
#include "vird2_proofs/pool.hpp"

namespace tesmara {

namespace {

// The proving system draws 64-bit words.
struct WordSource {
  reddsa::RandomSource& rng;
  std::uint64_t operator()() {
    std::uint8_t b[8];
    rng.fill(b);
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    return w;
  }
};

// The circuit copies every private input (note parts, nk, rivk, alpha, rcv and the trapdoors): wiped
// once the proof exists.
void wipe_witness(vird2_gadgets::action::ActionCircuit& c) {
  auto wipe = [](auto& opt) {
    if (opt) platform::secure_wipe(&*opt, sizeof(*opt));
    opt.reset();
  };
  wipe(c.path), wipe(c.pos), wipe(c.g_d_old), wipe(c.pk_d_old), wipe(c.v_old);
  wipe(c.rho_old), wipe(c.psi_old), wipe(c.rcm_old), wipe(c.cm_old), wipe(c.alpha), wipe(c.ak), wipe(c.nk);
  wipe(c.rivk), wipe(c.g_d_new), wipe(c.pk_d_new), wipe(c.v_new), wipe(c.psi_new);
  wipe(c.rcm_new), wipe(c.rcv);
}

constexpr std::string_view kBatchLogTarget = "tesmara::bundle::batch_validity";

marso_curves::MoraviAffine affine_of(const Fp& x, const Fp& y) { return marso_curves::MoraviAffine{x, y}; }

}  // namespace

vird2_gadgets::action::ActionInstance vird2_action_instance(const ActionInstance& i) {
  const std::array<Fp, 10> p = instance_to_public_inputs(i);
  vird2_gadgets::action::ActionInstance out;
  out.anchor = p[0];
  out.cv_net = affine_of(p[1], p[2]);
  out.nf_old = p[3];
  out.rk = affine_of(p[4], p[5]);
  out.cmx = p[6];
  out.enable_spend = i.enable_spend;
  out.enable_output = i.enable_output;
  out.disable_cross_address = i.disable_cross_address;
  return out;
}

vird2_gadgets::action::ActionCircuit vird2_action_circuit(const ActionWitness& w) {
  const vird2_gadgets::action::ActionSpend spend{w.spend.note, w.spend.fvk, w.spend.scope, w.spend.witness};
  return vird2_gadgets::action::circuit_from_action_context_unchecked(spend, w.output_note, w.alpha, w.rcv,
                                                                     w.circuit_version);
}

platform::Result<std::vector<std::uint8_t>, tesmara::ProofCreationError> Vird2ActionProver::create_proof(
    std::span<const ActionWitness> circuits, std::span<const ActionInstance> instances,
    reddsa::RandomSource& rng) const {
  std::vector<vird2_gadgets::action::ActionCircuit> cs;
  cs.reserve(circuits.size());
  for (const auto& w : circuits) cs.push_back(vird2_action_circuit(w));
  std::vector<vird2_gadgets::action::ActionInstance> is;
  is.reserve(instances.size());
  for (const auto& i : instances) is.push_back(vird2_action_instance(i));
  WordSource words{rng};
  auto proof = vird2_gadgets::action::create_action_proof(keys_, cs, is, words);
  for (auto& c : cs) wipe_witness(c);
  if (!proof.ok())
    return platform::err(
        tesmara::ProofCreationError(tesmara::proof_creation_error::ProofSystem{vird2_proofs::debug(proof.error()),
                                                                                vird2_proofs::message(proof.error())}));
  return std::move(proof).value();
}

const LazyActionProvingKeys::Slot& LazyActionProvingKeys::slot(ProtocolVersion version) const {
  const auto v = static_cast<std::size_t>(version);
  if (v >= slots_.size()) platform::panic("an action circuit version is 0, 1 or 2");
  Slot& s = slots_[v];
  std::call_once(s.once, [&] {
    // The other first users of this version block until the build ends, so it must end whatever the
    // shared pool holds. In a pool of its own, where this thread keeps a slot, it goes on when waiting
    // jobs hold every thread of the shared pool; isolated, no thread waiting inside it takes up work from
    // outside it (a job that may wait, directly or not, for this very build).
    vird2_proofs::ThreadPool pool(static_cast<int>(vird2_proofs::current_num_threads()));
    pool.install([&] {
      tbb::this_task_arena::isolate([&] {
        s.keys = std::make_unique<vird2_gadgets::action::ActionKeys>(
            vird2_gadgets::action::tesmara_proving_key_build(static_cast<std::uint8_t>(v)));
      });
    });
    s.prover = std::make_unique<Vird2ActionProver>(*s.keys);
  });
  return s;
}

const ActionProver& LazyActionProvingKeys::prover_for(ProtocolVersion version) const { return *slot(version).prover; }
const vird2_gadgets::action::ActionKeys& LazyActionProvingKeys::keys_for(ProtocolVersion version) const {
  return *slot(version).keys;
}

const LazyActionProvingKeys& process_action_proving_keys() {
  // Never destroyed: a proof still running on a thread that a bounded shutdown left behind (the node's
  // block template builder, mid-proof) reads these keys while the exit handlers run.
  static const LazyActionProvingKeys* const keys = new LazyActionProvingKeys();
  return *keys;
}

bool ActionBatchCollector::queue_bundle(const Bundle<Authorized>& bundle, const Bytes32& sighash) {
  if (!bundle.flags().cross_address_enabled &&
      verifying_key_.circuit_version != static_cast<std::uint8_t>(ProtocolVersion::V3))
    return true;
  for (const auto& a : bundle.actions()) signatures_.queue_spend_auth(a.rk.bytes(), a.authorization, sighash);
  signatures_.queue_binding(binding_verification_key(bundle).bytes(), bundle.authorization().binding_signature,
                            sighash);
  std::vector<vird2_gadgets::action::ActionInstance> is;
  is.reserve(bundle.actions().size());
  for (const auto& a : bundle.actions()) is.push_back(vird2_action_instance(action_instance(a, bundle.flags(), bundle.anchor())));
  proofs_.add_to_batch(bundle.authorization().proof, std::move(is));
  return false;
}

bool validate_action_batch(ActionBatchCollector collector, reddsa::RandomSource& rng) {
  auto signatures = reddsa::redmoravi_batch_verify(collector.signatures_, rng);
  if (!signatures.ok()) {
    platform::log::debug(kBatchLogTarget,
                         "RedMoravi batch validation failed: " + std::string(reddsa::to_message(signatures.error())));
    return false;
  }
  return collector.proofs_.finalize(collector.verifying_key_);
}

bool verify_authorized_bundle(const Bundle<Authorized>& bundle, const Bytes32& sighash,
                              const vird2_gadgets::action::ActionKeys& keys) {
  return verify_authorized_bundle(bundle, sighash, vird2_gadgets::action::action_verifying_key(keys));
}

bool verify_authorized_bundle(const Bundle<Authorized>& bundle, const Bytes32& sighash,
                              const vird2_proofs::ActionVerifyingKey& verifying_key) {
  ActionBatchCollector collector(verifying_key);
  if (collector.queue_bundle(bundle, sighash)) return false;
  return validate_action_batch(std::move(collector), reddsa::os_random());
}

}  // namespace tesmara
