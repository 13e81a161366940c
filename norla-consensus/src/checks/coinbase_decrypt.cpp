/*
 * Tests whether a transaction's shielded outputs can be recovered with the all-zero outgoing
 * viewing key. default_coinbase_outputs_decrypt returns a callable that tries Velmont outputs
 * first and then the action bundles. The action part can be replaced for the whole process through
 * set_action_outputs_decrypt, whose function lives behind a mutex.
 */
#include <mutex>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "tesmara/action_encryption.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::checks {

namespace {
platform::Mutex& hook_mu() {
  // A function-local static is built on first use, so the mutex exists even if the setter runs
  // during another file's static initialisation.
  static platform::Mutex mu;
  return mu;
}
std::function<bool(const Transaction&, const Network&, Height)>& hook() REQUIRES(hook_mu()) {
  static std::function<bool(const Transaction&, const Network&, Height)> f;
  return f;
}

bool velmont_outputs_decrypt(const Transaction& t, const Network& network, Height height) {
  const auto& d = t.data();
  if (!d.velmont_bundle) return true;
  const auto worsel = norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Worsel, network);
  // The activation block itself already enforces the rule; a network without a Worsel height
  // leaves it off.
  const auto rule = (worsel && height.value >= *worsel) ? velmont_crypto::Drp212Enforcement::On
                                                        : velmont_crypto::Drp212Enforcement::Off;
  static constexpr std::array<std::uint8_t, 32> kZeroOvk{};
  for (const auto& o : d.velmont_bundle->shielded_outputs) {
    const velmont_crypto::OutputView view{o.cv, o.cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext};
    if (!velmont_crypto::velmont_try_output_recovery(rule, kZeroOvk, view)) return false;
  }
  return true;
}

// Every action of a bundle that may create notes must open with the all-zero outgoing viewing key,
// with the lead byte of its pool.
bool action_outputs_decrypt(const norla_chain::transaction::ActionBundle& b) {
  if (!b.flags().outputs_enabled) return true;
  const auto version = b.pool() == norla_chain::transaction::ActionPool::Harvenel ? tesmara::NoteVersion::V2
                                                                                   : tesmara::NoteVersion::V1;
  static const tesmara::OutgoingViewingKey kZeroOvk(tesmara::Bytes32{});
  for (const auto& a : b.actions()) {
    const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
    if (!tesmara::try_output_recovery_with_ovk(version, kZeroOvk, view)) return false;
  }
  return true;
}
}  // namespace

// Passing an empty function restores the built-in action check, because the callable tests its
// copy before using it.
void set_action_outputs_decrypt(std::function<bool(const Transaction&, const Network&, Height)> test) {
  platform::MutexLock lock(hook_mu());
  hook() = std::move(test);
}

CoinbaseOutputsDecrypt default_coinbase_outputs_decrypt() {
  return [](const Transaction& t, const Network& network, Height height) {
    if (!velmont_outputs_decrypt(t, network, height)) return false;
    const auto& d = t.data();
    const bool actions = (d.tesmara_bundle && d.tesmara_bundle->flags().outputs_enabled) ||
                         (d.harvenel_bundle && d.harvenel_bundle->flags().outputs_enabled);
    // Without a bundle that may create notes there is nothing left to try, so the lock is not
    // taken.
    if (!actions) return true;
    std::function<bool(const Transaction&, const Network&, Height)> f;
    {
      // The function is copied under the lock and called after release, so a slow test does not
      // hold up other threads, and one that calls the setter does not deadlock.
      platform::MutexLock lock(hook_mu());
      f = hook();
    }
    if (f) return f(t, network, height);
    return (!d.tesmara_bundle || action_outputs_decrypt(*d.tesmara_bundle)) &&
           (!d.harvenel_bundle || action_outputs_decrypt(*d.harvenel_bundle));
  };
}

}  // namespace norla_consensus::checks
