/*
 * Answers vird2 verification requests, either in batches or one at a time. Verifier queues items
 * and ties each answer to the current batch's channel; flush puts a fresh batch and channel in
 * place, validates the old items on the pool and publishes one outcome for all of them.
 * VerifySingle checks an item alone once the shared semaphore grants a permit. Both paths end in
 * the same validate function, which uses the installed backend or else the pool library one.
 */
#include "norla_consensus/primitives/vird2.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"

#include <chrono>
#include <mutex>

#include "norla_consensus/primitives/pool.hpp"
#include "norla_consensus/primitives/semaphore.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::primitives::vird2 {

using batch_control::BoxedError;
using batch_control::Future;
using batch_control::Promise;
using Outcome = std::optional<bool>;  // none: the pool dropped the job

namespace {

// Never torn down: pool jobs may still verify while the process exits.
platform::Mutex& backend_mu() {
  static auto* mu = new platform::Mutex;
  return *mu;
}
std::shared_ptr<const Backend>& backend_slot() REQUIRES(backend_mu()) {
  static auto* b = new std::shared_ptr<const Backend>;
  return *b;
}
std::shared_ptr<const Backend> backend() {
  {
    platform::MutexLock lock(backend_mu());
    // The pointer is copied under the lock, so a validation keeps its backend alive even if
    // another is installed meanwhile. An empty slot, also after installing null, falls through to
    // the library backend.
    if (backend_slot()) return backend_slot();
  }
  return pool_library_backend();
}

bool validate(const std::vector<Item>& items, std::uint8_t circuit_version) {
  // Nothing to check counts as valid without asking for a backend, so flushing an empty batch
  // records a success.
  if (items.empty()) return true;
  const auto b = backend();
  return b && b->validate(items, circuit_version);
}

BoxedError failed() { return batch_control::box(TransactionError::of(TransactionError::Kind::Vird2VerificationFailed)); }

void record_duration(std::chrono::steady_clock::time_point start, bool success) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto result = success ? "success" : "failure";
  platform::metrics::histogram("norla.consensus.batch.duration_seconds", {{"verifier", "vird2"}, {"result", result}})
      .record(secs);
}

}  // namespace

void install_backend(std::shared_ptr<const Backend> b) {
  platform::MutexLock lock(backend_mu());
  backend_slot() = std::move(b);
}

// A bundle with cross_address_enabled set passes for any circuit version; one with it cleared
// passes only for kCrossAddressCircuitVersion. A missing bundle is refused before its flags are
// read.
bool accepts(const Item& item, std::uint8_t circuit_version) {
  if (!item.bundle) return false;
  return item.bundle->flags().cross_address_enabled || circuit_version == kCrossAddressCircuitVersion;
}

// Shared by the verifier and the pool job, so it outlives whichever goes first. The receiver is
// made from the sender, which must therefore be declared before it.
struct Verifier::Channel {
  Promise<Outcome> sender{[] { return Outcome(); }};
  Future<Outcome> receiver = sender.future();
};

Verifier::Verifier(std::uint8_t circuit_version)
    : circuit_version_(circuit_version), channel_(std::make_shared<Channel>()) {}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;

Verifier::~Verifier() {
  // A moved-from verifier has a null channel, and an empty batch has nobody waiting. Otherwise the
  // leftover items go to the pool with their channel and version, since the job may run after this
  // object is gone.
  if (!channel_ || batch_.empty()) return;
  auto channel = std::move(channel_);
  spawn_fifo([channel, items = std::move(batch_), v = circuit_version_] { channel->sender.set(validate(items, v)); });
}

Future<Answer> Verifier::item(Item it) {
  // Refused before it is queued: the batch has a single verdict, so this item would turn the
  // answers of its valid neighbours false too.
  if (!accepts(it, circuit_version_)) {
    platform::metrics::counter("proofs.vird2.invalid").increment();
    return Future<Answer>::ready(Answer(
        platform::err(batch_control::text_error(std::string("could not validate vird2 proof: ") + kCrossAddressRefusal))));
  }
  batch_.push_back(std::move(it));
  // Every flush publishes, so an answer left unset means the verifier went away with the batch.
  auto out = std::make_shared<Promise<Answer>>(
      [] { return Answer(platform::err(batch_control::text_error("verifier was dropped without flushing"))); });
  auto f = out->future();
  // Runs once per queued item with the batch's shared outcome. Five items with one bad proof add
  // five to the invalid counter and give five failed answers.
  channel_->receiver.then([out](const Outcome& o) {
    if (!o) {
      out->set(platform::err(batch_control::text_error(kPoolDroppedMessage)));
    } else if (*o) {
      platform::metrics::counter("proofs.vird2.verified").increment();
      out->set(platform::Unit{});
    } else {
      platform::metrics::counter("proofs.vird2.invalid").increment();
      out->set(platform::err(failed()));
    }
  });
  return f;
}

Future<platform::Status<BoxedError>> Verifier::flush() {
  // Channel and items are replaced together, so an item queued after this point waits for the next
  // batch's outcome and not for this one.
  auto channel = std::move(channel_);
  channel_ = std::make_shared<Channel>();
  std::vector<Item> items;
  items.swap(batch_);
  const auto start = std::chrono::steady_clock::now();
  auto done = std::make_shared<Promise<platform::Status<BoxedError>>>([] { return platform::Status<BoxedError>(); });
  auto f = done->future();
  run_on_pool<Outcome>([items = std::move(items), v = circuit_version_] { return Outcome(validate(items, v)); },
                       [] { return Outcome(); },
                       [channel, done, start](const Outcome& o) {
                         // A dropped job has no verdict and is recorded as a failure.
                         record_duration(start, o.value_or(false));
                         channel->sender.set(o);
                         // The flush reports success even for a false verdict or a dropped job;
                         // those reach only the items, through the channel set just before.
                         done->set(platform::Status<BoxedError>());
                       });
  return f;
}

Future<Answer> VerifySingle::operator()(Item it) const {
  auto out = std::make_shared<Promise<Answer>>(
      [] { return Answer(platform::err(batch_control::text_error("channel closed"))); });
  auto f = out->future();
  // Copied to a local so that the callback does not capture this, which may be gone by the time a
  // permit is granted.
  const std::uint8_t version = circuit_version;
  single_verify_semaphore()->acquire_then([out, it = std::move(it), version](Semaphore::Permit permit) mutable {
    if (!permit) {
      out->set(platform::err(batch_control::text_error("semaphore closed")));
      return;
    }
    auto held = std::make_shared<Semaphore::Permit>(std::move(permit));
    run_on_pool<Outcome>(
        [it = std::move(it), version, held] {
          // The rule that Verifier::item applies before queueing is applied here on the pool; a
          // refusal gives the general verification error, and the backend is not asked.
          const bool ok = accepts(it, version) && validate(std::vector<Item>{it}, version);
          // Frees the permit as soon as the check ends, without waiting for the last copy of the
          // closure to go.
          held->reset();
          return Outcome(ok);
        },
        [] { return Outcome(); },
        [out](const Outcome& o) {
          if (!o) {
            out->set(platform::err(batch_control::text_error("channel closed")));
          } else if (*o) {
            out->set(platform::Unit{});
          } else {
            out->set(platform::err(failed()));
          }
        });
  });
  return f;
}

std::optional<std::uint8_t> circuit_version_of(std::string_view label) {
  if (label == "vird2_pre_nu6_2") return 0;
  if (label == "vird2_nu6_2") return 1;
  if (label == "vird2_nu6_3_onward") return 2;
  return std::nullopt;
}

// The batch verifier and the single check get the same circuit version, so both apply the same
// acceptance rule and key.
Service make_service(std::uint8_t circuit_version, batch_control::BatchSettings settings,
                     std::shared_ptr<const platform::Clock> clock) {
  return Service(batch_control::Batch<Verifier>(Verifier(circuit_version), settings, std::move(clock)),
                 VerifySingle{circuit_version});
}

Service& verifier(std::string_view label) {
  // All three services are built on the first call, whatever the label, and are never destroyed.
  // Their order must match circuit_version_of: "vird2_nu6_2" gives 1 and so picks the second. An
  // unknown label panics before the array is indexed.
  static Service* instances[3] = {
      new Service(make_service(0, batch_control::BatchSettings{})),
      new Service(make_service(1, batch_control::BatchSettings{})),
      new Service(make_service(2, batch_control::BatchSettings{})),
  };
  const auto v = circuit_version_of(label);
  if (!v) platform::panic("unknown vird2 verifier label");
  return *instances[*v];
}

}  // namespace norla_consensus::primitives::vird2
