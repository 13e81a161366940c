#pragma once
// Proving permits and the process-wide proving caches. Proving is heavy: at most two proving jobs
// (PCDT proving, extraction, sends, the start-up warm-up) run at once, and the keys they need are built
// once per process and then shared read-only. A job owns its permit: a caller that stops waiting does not
// free a slot while the job it started still runs.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "dravo_protocol/network.hpp"
#include "platform/error_kinds.hpp"
#include "platform/panic.hpp"
#include "platform/result.hpp"
#include "platform/runtime/thread_group.hpp"

namespace kirrow_chain {
class ValidatorRpcClient;
}
namespace dravo_proofs {
class LocalProver;
}
namespace groth16 {
struct Groth16VerifyingKey;
}
namespace tesmara {
class ActionProver;
}
namespace vird2_gadgets::action {
struct ActionKeys;
}
namespace vird2_proofs {
struct ActionVerifyingKey;
}

namespace kirrow_core::json_rpc::proving {

inline constexpr const char* kProvingLogTarget = "kirrow_core::components::json_rpc::methods::proving_cache";
inline constexpr std::uint32_t kProvingPermits = 2;

// One slot of the process-wide proving semaphore; move-only, released when destroyed.
class ProvingPermit {
 public:
  ProvingPermit() = default;
  ProvingPermit(ProvingPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ProvingPermit& operator=(ProvingPermit&& other) noexcept;
  ProvingPermit(const ProvingPermit&) = delete;
  ProvingPermit& operator=(const ProvingPermit&) = delete;
  ~ProvingPermit() { release(); }

  bool held() const { return held_; }
  void release() noexcept;

 private:
  friend ProvingPermit acquire_proving_permit();
  explicit ProvingPermit(bool held) : held_(held) {}
  bool held_ = false;
};

// Waits for a permit; waiters are served in arrival order.
[[nodiscard]] ProvingPermit acquire_proving_permit();
// Permits free right now (for tests and diagnostics).
std::uint32_t available_proving_permits();

// A proving job that ended in a panic: `task` names the job.
struct JobFailure {
  std::string task;
  std::string message;
};

template <class T>
using JobResult = platform::Result<T, JobFailure>;

// Runs `job` on its own thread, which owns `permit` until the job has finished; the permit is released
// when the job ends, whether or not anyone still waits for the future. A panic inside the job becomes a
// JobFailure naming `task`.
template <class F>
[[nodiscard]] std::future<JobResult<std::invoke_result_t<F&>>> spawn_proving_job(ProvingPermit permit,
                                                                               std::string task, F job) {
  using T = std::invoke_result_t<F&>;
  // The thread owns itself (it is joined once it has returned), so the job outlives a caller that stops
  // waiting; its state is shared because the thread's function must be copyable.
  struct Job {
    ProvingPermit permit;
    std::string task;
    F job;
    std::promise<JobResult<T>> promise;
  };
  auto state = std::make_shared<Job>(Job{std::move(permit), std::move(task), std::move(job), {}});
  auto future = state->promise.get_future();
  platform::runtime::spawn_self_owned([state] {
    auto result = platform::catch_panic(
        [&]() -> JobResult<T> { return state->job(); },
        [&](const platform::Panic& p) -> JobResult<T> { return platform::err(JobFailure{state->task, p.what()}); });
    // The slot frees before the waiter wakes, so a caller that runs the next job at once finds it.
    state->permit.release();
    state->promise.set_value(std::move(result));
  });
  return future;
}

// Takes a permit, runs `job` as a proving job and waits for its result.
template <class F>
[[nodiscard]] JobResult<std::invoke_result_t<F&>> run_proving_job(std::string task, F job) {
  return spawn_proving_job(acquire_proving_permit(), std::move(task), std::move(job)).get();
}

// The action-circuit generation of a consensus branch: 0 for Nu5, Nu6 and Nu6_1, 1 for Nu6_2, 2 for Nu6_3
// and Nu7, none for earlier upgrades and unknown ids.
std::optional<std::uint8_t> circuit_generation_for_branch(std::uint32_t consensus_branch_id);
// The same mapping under the verifying side's name.
inline std::optional<std::uint8_t> tesmara_revision_for_branch(std::uint32_t consensus_branch_id) {
  return circuit_generation_for_branch(consensus_branch_id);
}

// Why the proving caches cannot be built or warmed.
namespace proving_error {
// The chain tip could not be read; `text` is the node client's error text.
struct TipUnreadable {
  static constexpr std::string_view kName = "TipUnreadable";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace proving_error
using ProvingError = platform::ErrorKinds<proving_error::TipUnreadable>;

// The Velmont parameters (the prover holding them) from Brelm's compiled-in parameter files, read and
// checked on the first call; it never fails (files that fail their digests stop the program).
[[nodiscard]] platform::Result<const dravo_proofs::LocalProver*, ProvingError> velmont_parameters();
// The Velmont spend and output verifying keys, taken from the prover (which they build first).
using VelmontVerifyingKeys = std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>;
[[nodiscard]] platform::Result<const VelmontVerifyingKeys*, ProvingError> velmont_verifying_keys();
// The generation of every Harvenel bundle's circuit, whatever the branch.
inline constexpr std::uint8_t kHarvenelCircuitGeneration = 2;
// The action-circuit keys of a generation 0, 1 or 2 (both Tesmara-family pools use them), built once.
const vird2_gadgets::action::ActionKeys& action_proving_key(std::uint8_t generation);
const tesmara::ActionProver& action_prover(std::uint8_t generation);
const vird2_proofs::ActionVerifyingKey& action_verifying_key(std::uint8_t generation);
inline const vird2_proofs::ActionVerifyingKey& tesmara_verifying_key(std::uint8_t revision) {
  return action_verifying_key(revision);
}

// What the start-up warm-up reads: the chain tip height, or why it could not be read.
using TipReader = std::function<platform::Result<std::uint32_t, ProvingError>()>;

// The node's tip height through `getblockchaininfo`, the node client's error text on failure.
TipReader node_tip_reader(std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client);

enum class WarmupOutcome : std::uint8_t { NoTip, Warmed, Failed };
// Builds the caches for the branch the next block uses, holding a permit while it does; it only logs.
// Run it on a thread of its own (`spawn_proving_cache_warmup`): no call waits for it; the owner joins the
// thread at shutdown, so the caches are never torn down under it.
WarmupOutcome proving_cache_warmup(const TipReader& tip, const dravo_protocol::WalletNetwork& network);
// Blocks until the warm-up may build, or returns false when `stop` came first (nothing is built then).
using WarmupGate = std::function<bool(const std::stop_token& stop)>;
// The tip is read at once; the builds wait for `gate` (none: at once), so that they do not take the cores
// a sync still catching up needs. The thread's stop ends a wait at the gate.
[[nodiscard]] std::jthread spawn_proving_cache_warmup(TipReader tip, dravo_protocol::WalletNetwork network,
                                                      WarmupGate gate = nullptr);

}  // namespace kirrow_core::json_rpc::proving
