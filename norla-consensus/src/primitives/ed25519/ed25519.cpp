/*
 * Checks Ed25519 signatures on the thread pool, in batches or one at a time. A Verifier collects
 * items and ties each one's future to its current channel; flush, or destruction, sends the
 * collected items to one job, whose single outcome answers all their futures. One bad signature
 * thus refuses the whole batch, while VerifySingle gives an item a verdict of its own. A job the
 * pool dropped is answered with an error, so callers are not left waiting.
 */
#include "norla_consensus/primitives/ed25519.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <openssl/evp.h>

#include <chrono>
#include <optional>

#include "norla_consensus/primitives/pool.hpp"
#include "platform/metrics.hpp"

namespace norla_consensus::primitives::ed25519 {

using batch_control::BoxedError;
using batch_control::Future;
using batch_control::Promise;
using Outcome = std::optional<platform::Status<Ed25519Error>>;  // none: the pool dropped the job

platform::Status<Ed25519Error> verify_signature(std::span<const std::uint8_t> public_key,
                                                std::span<const std::uint8_t> signature,
                                                std::span<const std::uint8_t> message) {
  if (public_key.size() != 32 || signature.size() != 64) return platform::err(Ed25519Error::InvalidSliceLength);
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (key == nullptr) return platform::err(Ed25519Error::MalformedPublicKey);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest type is null because Ed25519 in OpenSSL is one-shot and takes no separate digest.
  // Both calls return 1 only on success, and other results can be negative, hence the comparison
  // with 1. A context that cannot be allocated also ends as InvalidSignature.
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return platform::err(Ed25519Error::InvalidSignature);
  return {};
}

platform::Status<Ed25519Error> verify_item(const Item& item) {
  return verify_signature(item.verification_key, item.signature, item.message);
}

platform::Status<Ed25519Error> verify_batch(const std::vector<Item>& items) {
  // Small batches stay on the calling pool thread; larger ones spread their signatures over the pool.
  if (items.size() < 16) {
    for (const auto& it : items) BRELM_TRY_VOID(verify_item(it));
    return {};
  }
  // Each task writes only the slots of its own range, so no lock is needed. parallel_for returns
  // after all ranges are done, so the scan below reads settled values.
  std::vector<std::optional<Ed25519Error>> errors(items.size());
  // A range splits only while it holds more than 8 items, so a batch of 16 makes at most two
  // ranges of 8.
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, items.size(), 8),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i < r.end(); ++i) {
                                auto s = verify_item(items[i]);
                                if (!s.ok()) errors[i] = s.error();
                              }
                            });
  // The first failure in item order, whatever order the pool ran them in.
  for (const auto& e : errors)
    if (e) return platform::err(*e);
  return {};
}

// The per-batch result channel: every item of the batch reads its one published outcome.
struct Verifier::Channel {
  // A sender destroyed without a value publishes an empty Outcome. It must stay declared before
  // receiver, whose initialiser reads it.
  Promise<Outcome> sender{[] { return Outcome(); }};
  Future<Outcome> receiver = sender.future();
};

namespace {

BoxedError boxed(Ed25519Error e) { return batch_control::box(Ed25519BoxedError{e}); }

// Runs once for each item, so the counters count items, not batches: 20 items with one bad
// signature add 20 to the invalid counter. A dropped job adds to neither.
Answer answer_of(const Outcome& o) {
  if (!o) return platform::err(batch_control::text_error(kPoolDroppedMessage));
  if (o->ok()) {
    platform::metrics::counter("signatures.ed25519.validated").increment();
    return platform::Unit{};
  }
  platform::metrics::counter("signatures.ed25519.invalid").increment();
  return platform::err(boxed(o->error()));
}

void record_duration(std::chrono::steady_clock::time_point start, bool success) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto result = success ? "success" : "failure";
  platform::metrics::histogram("norla.consensus.batch.duration_seconds", {{"verifier", "ed25519"}, {"result", result}})
      .record(secs);
}

}  // namespace

Verifier::Verifier() : channel_(std::make_shared<Channel>()) {}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;

Verifier::~Verifier() {
  // A moved-from verifier has a null channel_ and nothing left to publish.
  if (!channel_ || batch_.empty()) return;
  // Drop flush: verify what is left and publish, without waiting and without a timing sample.
  auto channel = std::move(channel_);
  // The job owns the items and shares the channel, because this object is gone by the time it
  // runs.
  spawn_fifo([channel, items = std::move(batch_)] { channel->sender.set(Outcome(verify_batch(items))); });
}

Future<Answer> Verifier::item(Item it) {
  batch_.push_back(it);
  auto out = std::make_shared<Promise<Answer>>(
      [] { return Answer(platform::err(batch_control::text_error(kPoolDroppedMessage))); });
  auto f = out->future();
  // The continuation holds the item's promise, keeping it alive until the batch outcome arrives.
  // Nothing is verified here; that waits for flush or the destructor.
  channel_->receiver.then([out](const Outcome& o) { out->set(answer_of(o)); });
  return f;
}

Future<platform::Status<BoxedError>> Verifier::flush() {
  // The channel and the items are replaced together, before the job is queued. An item added after
  // this call joins the new channel and the next batch, so it can't receive this batch's outcome.
  auto channel = std::move(channel_);
  channel_ = std::make_shared<Channel>();
  std::vector<Item> items;
  items.swap(batch_);
  // Taken before queuing, so the recorded duration includes the wait for a pool thread.
  const auto start = std::chrono::steady_clock::now();
  auto done = std::make_shared<Promise<platform::Status<BoxedError>>>([] { return platform::Status<BoxedError>(); });
  auto f = done->future();
  // The published outcome wakes the items; the flush itself always succeeds.
  run_on_pool<Outcome>([items = std::move(items)] { return Outcome(verify_batch(items)); }, [] { return Outcome(); },
                       [channel, done, start](const Outcome& o) {
                         // A dropped job has no outcome and is recorded as a failure.
                         record_duration(start, o && o->ok());
                         channel->sender.set(o);
                         done->set(platform::Status<BoxedError>());
                       });
  return f;
}

// Leaves the signature counters and the batch histogram untouched, unlike the batch path.
Future<Answer> VerifySingle::operator()(Item it) const {
  auto out = std::make_shared<Promise<Answer>>(
      [] { return Answer(platform::err(batch_control::text_error(kPoolDroppedMessage))); });
  auto f = out->future();
  run_on_pool<Outcome>([it] { return Outcome(verify_item(it)); }, [] { return Outcome(); }, [out](const Outcome& o) {
    if (!o) {
      out->set(platform::err(batch_control::text_error(kPoolDroppedMessage)));
    } else if (o->ok()) {
      out->set(platform::Unit{});
    } else {
      out->set(platform::err(boxed(o->error())));
    }
  });
  return f;
}

Service make_service(batch_control::BatchSettings settings, std::shared_ptr<const platform::Clock> clock) {
  return Service(batch_control::Batch<Verifier>(Verifier(), settings, std::move(clock)), VerifySingle{});
}

Service& verifier() {
  // Lives for the whole process and is never destroyed, so its worker never ends.
  static Service* instance = new Service(make_service(batch_control::BatchSettings{}));
  return *instance;
}

}  // namespace norla_consensus::primitives::ed25519
