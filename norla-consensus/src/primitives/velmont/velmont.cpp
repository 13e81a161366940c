#include "norla_consensus/primitives/velmont.hpp"

#include <chrono>
#include <mutex>
#include <new>

#include "norla_consensus/primitives/pool.hpp"
#include "norla_consensus/primitives/semaphore.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "reddsa/random.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_consensus::primitives {

std::shared_ptr<Semaphore> single_verify_semaphore() {
  static auto* s = new std::shared_ptr<Semaphore>(std::make_shared<Semaphore>(pool_threads()));
  return *s;
}

namespace velmont {

using batch_control::BoxedError;
using batch_control::Future;
using batch_control::Promise;
using Outcome = std::optional<bool>;  // none: the validation task failed

namespace {

struct Keys {
  ::groth16::Groth16VerifyingKey spend, output;
};
// Never torn down, like the pool: a drop flush may still validate while the process exits.
platform::Mutex& keys_mu() {
  static auto* mu = new platform::Mutex;
  return *mu;
}
std::shared_ptr<const Keys>& keys_slot() REQUIRES(keys_mu()) {
  static auto* k = new std::shared_ptr<const Keys>;
  return *k;
}
std::shared_ptr<const Keys> keys() {
  platform::MutexLock lock(keys_mu());
  return keys_slot();
}

// True when every queued signature and proof verifies. Without keys nothing with a proof can be shown valid.
bool validate(velmont_crypto::VelmontBatchValidator& v) {
  const auto k = keys();
  const bool has_proofs = v.queued_spend_proofs() + v.queued_output_proofs() > 0;
  if (!k) {
    if (has_proofs) return false;
    static const auto* none = new ::groth16::Groth16VerifyingKey{};
    return v.validate(*none, *none, reddsa::os_random());
  }
  return v.validate(k->spend, k->output, reddsa::os_random());
}

BoxedError failed() {
  return batch_control::box(TransactionError::of(TransactionError::Kind::VelmontVerificationFailed));
}

void record_duration(std::chrono::steady_clock::time_point start, bool success) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto result = success ? "success" : "failure";
  platform::metrics::histogram("norla.consensus.batch.duration_seconds",
                               {{"verifier", "groth16_velmont"}, {"result", result}})
      .record(secs);
}

// An invalid proof or signature is a false answer, never an exception. A validation task that panics, or
// whose allocations (queued items, multiplication tables, the pool's partial sums) run out of memory,
// fails alone: no result for its items (a batch's items are retried alone and the flush fails, a single
// check fails). This is the owner of the task; on the pool a panic would end the process instead.
Outcome run_validation(velmont_crypto::VelmontBatchValidator& v) {
  try {
    return platform::catch_panic([&] { return Outcome(validate(v)); },
                                 [](const platform::Panic& p) {
                                   platform::log::error("norla_consensus::primitives::velmont",
                                                        "Velmont validation task panicked",
                                                        {{"message", p.message()}, {"file", p.file()},
                                                         {"line", static_cast<std::uint64_t>(p.line())}});
                                   return Outcome();
                                 });
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

void install_verifying_keys(const ::groth16::Groth16VerifyingKey& spend, const ::groth16::Groth16VerifyingKey& output) {
  auto k = std::make_shared<const Keys>(Keys{spend, output});
  platform::MutexLock lock(keys_mu());
  keys_slot() = std::move(k);
}

struct Verifier::Channel {
  Promise<Outcome> sender{[] { return Outcome(); }};
  Future<Outcome> receiver = sender.future();
  bool awaited = false;  // an item waits for this batch's outcome
};

Verifier::Verifier()
    : batch_(std::make_unique<velmont_crypto::VelmontBatchValidator>()), channel_(std::make_shared<Channel>()) {}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;

Verifier::~Verifier() {
  // Nothing waits on a batch whose every item failed the checks before batching: no work to leave behind.
  if (!channel_ || !batch_ || !channel_->awaited) return;
  // Drop flush: validate what is left on the pool so waiting items finish.
  auto channel = std::move(channel_);
  std::shared_ptr<velmont_crypto::VelmontBatchValidator> batch(std::move(batch_));
  spawn_fifo([channel, batch] { channel->sender.set(run_validation(*batch)); });
}

Future<Answer> Verifier::item(Item it) {
  if (!it.bundle || !batch_->check_bundle(*it.bundle, it.sighash)) return Future<Answer>::ready(Answer(platform::err(failed())));
  auto out = std::make_shared<Promise<Answer>>(
      [] { return Answer(platform::err(batch_control::text_error("verifier was dropped without flushing"))); });
  auto f = out->future();
  channel_->awaited = true;
  channel_->receiver.then([out](const Outcome& o) {
    if (!o) {
      out->set(platform::err(batch_control::text_error("threadpool unexpectedly dropped channel sender")));
    } else if (*o) {
      platform::metrics::counter("proofs.velmont.verified").increment();
      out->set(platform::Unit{});
    } else {
      platform::metrics::counter("proofs.velmont.invalid").increment();
      out->set(platform::err(failed()));
    }
  });
  return f;
}

Future<platform::Status<BoxedError>> Verifier::flush() {
  auto channel = std::move(channel_);
  channel_ = std::make_shared<Channel>();
  std::shared_ptr<velmont_crypto::VelmontBatchValidator> batch(std::move(batch_));
  batch_ = std::make_unique<velmont_crypto::VelmontBatchValidator>();
  const auto start = std::chrono::steady_clock::now();
  auto done = std::make_shared<Promise<platform::Status<BoxedError>>>([] { return platform::Status<BoxedError>(); });
  auto f = done->future();
  run_on_pool<Outcome>([batch] { return run_validation(*batch); }, [] { return Outcome(); },
                       [channel, done, start](const Outcome& o) {
                         record_duration(start, o.value_or(false));
                         channel->sender.set(o);
                         // A failed validation task is a failure of the flush: the batch service stops and
                         // the fallback answers.
                         if (o) {
                           done->set(platform::Status<BoxedError>());
                         } else {
                           done->set(platform::err(batch_control::text_error("Velmont batch validation task failed")));
                         }
                       });
  return f;
}

Future<Answer> VerifySingle::operator()(Item it) const {
  auto validator = std::make_shared<velmont_crypto::VelmontBatchValidator>();
  if (!it.bundle || !validator->check_bundle(*it.bundle, it.sighash)) return Future<Answer>::ready(Answer(platform::err(failed())));
  auto out = std::make_shared<Promise<Answer>>(
      [] { return Answer(platform::err(batch_control::text_error("Velmont bundle validation thread panicked"))); });
  auto f = out->future();
  single_verify_semaphore()->acquire_then([validator, out](Semaphore::Permit permit) {
    if (!permit) {
      out->set(platform::err(batch_control::text_error("semaphore closed")));
      return;
    }
    auto held = std::make_shared<Semaphore::Permit>(std::move(permit));
    run_on_pool<Outcome>(
        [validator, held] {
          Outcome o = run_validation(*validator);
          held->reset();  // released when the validation ends
          return o;
        },
        [] { return Outcome(); },
        [out](const Outcome& o) {
          if (!o) {
            out->set(platform::err(batch_control::text_error("Velmont bundle validation thread panicked")));
          } else if (*o) {
            out->set(platform::Unit{});
          } else {
            out->set(platform::err(failed()));
          }
        });
  });
  return f;
}

Service make_service(batch_control::BatchSettings settings, std::shared_ptr<const platform::Clock> clock) {
  return Service(batch_control::Batch<Verifier>(Verifier(), settings, std::move(clock)), VerifySingle{});
}

Service& verifier() {
  static Service* instance = new Service(make_service(batch_control::BatchSettings{}));
  return *instance;
}

}  // namespace velmont
}  // namespace norla_consensus::primitives
