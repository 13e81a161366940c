/*
 * Rations concurrent proving work and hands out the keys it needs, all of them held once per
 * process. A caller blocks in acquire_proving_permit until its turn comes, and the permit goes
 * back through ProvingPermit::release. Action keys are chosen in two steps: a consensus branch id
 * gives a circuit generation from 0 to 2, and circuit_version turns that into the protocol version
 * the key caches are asked for. The warmup follows the same path for the block after the chain
 * tip, so the slow key builds can happen on a background thread before a request needs them.
 */
#include "kirrow_core/json_rpc/proving_cache.hpp"

#include <array>
#include <deque>
#include <limits>
#include <mutex>

#include "dravo_primitives/transaction.hpp"
#include "dravo_proofs/brelm_params.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "dravo_proofs/prover.hpp"
#include "platform/log.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "vird2_gadgets/action/circuit.hpp"
#include "vird2_proofs/action_verifier.hpp"
#include "platform/native_lock.hpp"

namespace kirrow_core::json_rpc::proving {

namespace {

// A counting semaphore whose waiters are served in arrival order (std::counting_semaphore promises no
// order). Never closed: it lives until the process ends.
class FairSemaphore {
 public:
  explicit FairSemaphore(std::uint32_t permits) : free_(permits) {}

  // Queues a ticket and sleeps until that ticket is at the front and a permit is free. With
  // tickets 5 and 6 queued and one permit free, 6 goes back to sleep even if it wakes first.
  void acquire() {
    platform::NativeUniqueLock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    ready_.wait(lock.native(), [&]() REQUIRES(mutex_) { return free_ > 0 && waiting_.front() == ticket; });
    // The ticket leaves the queue only after its wait ends; if it stayed at the front, no later
    // ticket could pass the check.
    waiting_.pop_front();
    --free_;
    // The next in line may find a permit too.
    ready_.notify_all();
  }

  // Call once for each acquire: the count has no upper bound here, so an extra call would let one
  // more job run at once.
  void release() {
    {
      platform::MutexLock lock(mutex_);
      ++free_;
    }
    // Wakes all waiters because only the front ticket may proceed; a single wakeup could land on
    // another one, which would sleep again and leave the permit idle.
    ready_.notify_all();
  }

  // A snapshot: the count may change as soon as the lock is dropped, so it suits reporting, not
  // deciding whether acquire will block.
  std::uint32_t available() const {
    platform::MutexLock lock(mutex_);
    return free_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::condition_variable ready_;
  std::uint32_t free_ GUARDED_BY(mutex_);
  std::uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;
  std::deque<std::uint64_t> waiting_ GUARDED_BY(mutex_);
};

// Built on first use, and shared by every permit in the process.
FairSemaphore& proving_semaphore() {
  static FairSemaphore semaphore(kProvingPermits);
  return semaphore;
}

// Accepts the generations circuit_generation_for_branch returns, 0 to 2, and panics on others;
// action_verifying_key relies on that before it indexes its slots.
tesmara::ProtocolVersion circuit_version(std::uint8_t generation) {
  switch (generation) {
    case 0:
      return tesmara::ProtocolVersion::InsecureV1;
    case 1:
      return tesmara::ProtocolVersion::V2;
    case 2:
      return tesmara::ProtocolVersion::V3;
    default:
      platform::panic("action circuit generation out of range: " + std::to_string(generation));
  }
}

// One lazily built key with its own flag, so building one generation does not hold up callers of
// another.
struct ActionVkSlot {
  std::once_flag once;
  std::unique_ptr<vird2_proofs::ActionVerifyingKey> key;
};


}  // namespace

// Gives back the permit already held before taking over the other's, and leaves the other empty so
// that one permit is never returned twice. Without the self check, assigning a permit to itself
// would give it up.
ProvingPermit& ProvingPermit::operator=(ProvingPermit&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

// Clearing the flag in the same step makes a second call do nothing.
void ProvingPermit::release() noexcept {
  if (std::exchange(held_, false)) proving_semaphore().release();
}

ProvingPermit acquire_proving_permit() {
  proving_semaphore().acquire();
  return ProvingPermit(true);
}

std::uint32_t available_proving_permits() { return proving_semaphore().available(); }

// Several branches share a generation. An id not listed gives nullopt, and the warmup then skips
// the action keys.
std::optional<std::uint8_t> circuit_generation_for_branch(std::uint32_t id) {
  switch (id) {
    case 0xC2D6D0B4:  // Nu5
    case 0xC8E71055:  // Nu6
    case 0x4DEC4DF0:  // Nu6_1
      return 0;
    case 0x5437F330:  // Nu6_2
      return 1;
    case 0x37A5165B:  // Nu6_3
    case 0x77190AD9:  // Nu7
      return 2;
    default:
      return std::nullopt;
  }
}

platform::Result<const dravo_proofs::LocalProver*, ProvingError> velmont_parameters() {
  return &dravo_proofs::brelm_prover();
}

platform::Result<const VelmontVerifyingKeys*, ProvingError> velmont_verifying_keys() {
  return &dravo_proofs::brelm_verifying_keys();
}

const vird2_gadgets::action::ActionKeys& action_proving_key(std::uint8_t generation) {
  return tesmara::process_action_proving_keys().keys_for(circuit_version(generation));
}

const tesmara::ActionProver& action_prover(std::uint8_t generation) {
  return tesmara::process_action_proving_keys().prover_for(circuit_version(generation));
}

// The first caller for a generation builds the key while others for that generation wait. If the
// build throws, the flag stays unset and the next call tries again.
const vird2_proofs::ActionVerifyingKey& action_verifying_key(std::uint8_t generation) {
  static std::array<ActionVkSlot, 3> slots;
  const auto version = circuit_version(generation);  // range check
  auto& slot = slots[generation];
  // Its own key generation, which stops at the verifying key: verifying never needs the proving key.
  std::call_once(slot.once, [&] {
    // The build is given the protocol version's number, not the generation that indexes the slots.
    slot.key = std::make_unique<vird2_proofs::ActionVerifyingKey>(
        vird2_gadgets::action::tesmara_verifying_key_build(static_cast<std::uint8_t>(version)));
  });
  return *slot.key;
}

// The reader shares ownership of the client, so the client lives at least as long as any copy of
// the reader. Each call asks the node afresh.
TipReader node_tip_reader(std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client) {
  return [client = std::move(client)]() -> platform::Result<std::uint32_t, ProvingError> {
    auto tip = client->get_blockchain_info();
    if (!tip.ok()) return platform::err(ProvingError(proving_error::TipUnreadable{tip.error().message()}));
    return tip.value().blocks;
  };
}

WarmupOutcome proving_cache_warmup(const TipReader& tip, const dravo_protocol::WalletNetwork& network) {
  auto height = tip();
  if (!height.ok()) {
    platform::log::debug(kProvingLogTarget, "Skipping proving-cache warmup: failed to read chain tip: " + height.error().message());
    return WarmupOutcome::NoTip;
  }
  // Keys are picked for the next block, the first that could hold a new transaction: tip 100 gives
  // 101. At the largest 32-bit height the value stays put, since adding one would wrap to 0 and
  // pick the branch of height 0.
  const std::uint32_t next =
      height.value() == std::numeric_limits<std::uint32_t>::max() ? height.value() : height.value() + 1;
  const auto branch = dravo_protocol::branch_id_for_height(network, next);
  const auto generation = circuit_generation_for_branch(dravo_protocol::consensus_branch_id(branch));

  // The results are dropped on purpose; calling the accessors is what fills the caches.
  auto job = run_proving_job("proving_cache_warmup", [generation] {
    (void)velmont_verifying_keys();
    if (generation) {
      (void)action_proving_key(*generation);
      (void)action_verifying_key(*generation);
    }
    return true;
  });
  // A failure is logged and reported as an outcome, not thrown, as the warmup is only a head
  // start.
  if (!job.ok()) {
    platform::log::warn(kProvingLogTarget, "Proving-cache warmup task failed: " + job.error().message);
    return WarmupOutcome::Failed;
  }
  platform::log::info(kProvingLogTarget,
                      "Proving caches warmed for consensus branch " + std::string(dravo_primitives::branch_debug_name(branch)));
  return WarmupOutcome::Warmed;
}

// The stop token is passed to the gate alone, so a stop can end the wait there, but once the
// warmup has begun, joining the thread waits for it to return.
std::jthread spawn_proving_cache_warmup(TipReader tip, dravo_protocol::WalletNetwork network, WarmupGate gate) {
  return std::jthread([tip = std::move(tip), network, gate = std::move(gate)](std::stop_token stop) mutable {
    // The tip is all the warmup reads of the node: the reader, and the node's state it may hold open, is let
    // go before the wait and the long key builds, so a wallet stopped meanwhile closes that state without
    // waiting.
    const TipReader once = [height = tip()] { return height; };
    tip = nullptr;
    // An empty gate means no wait; a gate that returns false ends the thread with nothing built.
    if (gate && !gate(stop)) return;
    (void)proving_cache_warmup(once, network);
  });
}

}  // namespace kirrow_core::json_rpc::proving
