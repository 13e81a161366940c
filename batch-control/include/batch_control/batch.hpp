#pragma once
// The batch verification service: callers queue one item at a time and await its result; one worker thread
// hands the items to an inner batch verifier and tells it when the collected items form a batch: when their
// weight reaches `max_items_weight_in_batch`, `idle_latency` after the latest item, or at the latest
// `max_latency` after the first one. Several flushed batches run at once, up to `max_batches`.
//
// Inner service contract (`Inner`):
//   using Item = ...;  using Response = ...;
//   Future<platform::Result<Response, BoxedError>> item(Item);  // resolves once the item's batch is verified
//   Future<platform::Status<BoxedError>> flush();                // verifies the items since the last flush;
//                                                                // an error is a permanent worker failure
//   optional: static constexpr const char* kind;                 // names the worker in logs
// An item's weight is `item.request_weight()` when the item type defines it, else 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.hpp"
#include "batch_control/error.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"
#include "batch_control/future.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/capture_exception.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/result.hpp"

namespace batch_control {

// The most batches' worth of permits that the semaphore holds.
inline constexpr std::size_t QUEUE_BATCH_LIMIT = 64;

// Threads of the data-parallel pool the caller runs in (the global pool outside one).
std::size_t data_parallel_threads();

namespace detail {
void warn_worker_finished(const std::string& worker_error);
// Tracing spans without the logging header: a span handle, and the guard of an entered span, both opaque.
using SpanHandle = std::shared_ptr<const void>;
using EnteredSpan = std::shared_ptr<void>;
// The INFO span "batch worker" with the inner service's `kind`, which the worker thread runs in.
SpanHandle worker_span(const char* kind);
// The span current on the calling thread, and entering a span on this thread until the guard goes.
SpanHandle current_span();
EnteredSpan enter_span(const SpanHandle& span);
template <class I>
std::size_t weight_of(const I& item) {
  if constexpr (requires { item.request_weight(); }) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(item.request_weight()));
  } else {
    return 1;
  }
}
}  // namespace detail

struct BatchSettings {
  std::size_t max_items_weight_in_batch = 64;
  std::optional<std::size_t> max_batches;  // none: the data-parallel pool's thread count
  std::chrono::milliseconds max_latency{100};
  std::chrono::milliseconds idle_latency{5};
};

template <class Inner>
class Batch {
 public:
  using Item = typename Inner::Item;
  using Response = typename Inner::Response;
  using Answer = platform::Result<Response, BoxedError>;

  // A manual clock never fires the batch timer by itself: each of its moves waits until the worker has
  // acted on it.
  Batch(Inner inner, BatchSettings settings, std::shared_ptr<const platform::Clock> clock = platform::system_clock())
      : shared_(std::make_shared<Shared>()) {
    Shared& s = *shared_;
    s.max_weight = std::max<std::size_t>(1, settings.max_items_weight_in_batch);
    const std::size_t batches = settings.max_batches.value_or(data_parallel_threads());
    s.max_batches = std::max<std::size_t>(1, batches);
    {
      // No other thread sees the state yet; the lock is for the analysis.
      platform::MutexLock lock(s.mu);
      s.permits = s.max_weight * std::clamp<std::size_t>(batches, 1, QUEUE_BATCH_LIMIT);
      s.senders = 1;
    }
    s.max_latency = settings.max_latency;
    s.idle_latency = settings.idle_latency;
    s.clock = std::move(clock);
    s.manual_clock = dynamic_cast<const platform::ManualClock*>(s.clock.get());
    if (s.manual_clock) {
      std::weak_ptr<Shared> weak = shared_;
      s.clock_subscription = s.manual_clock->subscribe([weak](std::uint64_t gen) {
        if (auto sp = weak.lock()) sp->await_generation(gen);
      });
    }
    if constexpr (requires { Inner::kind; }) s.span = detail::worker_span(Inner::kind);
    s.inner = std::make_unique<Inner>(std::move(inner));
    s.worker = std::thread([sp = shared_] { run_worker(sp); });
  }

  Batch(const Batch& o) : shared_(o.shared_) {
    platform::MutexLock lock(shared_->mu);
    ++shared_->senders;
  }
  Batch& operator=(const Batch& o) {
    if (this != &o) {
      Batch copy(o);
      swap(copy);
    }
    return *this;
  }
  Batch(Batch&& o) noexcept : shared_(std::move(o.shared_)), permit_(std::move(o.permit_)) {}
  Batch& operator=(Batch&& o) noexcept {
    if (this != &o) {
      release();
      shared_ = std::move(o.shared_);
      permit_ = std::move(o.permit_);
    }
    return *this;
  }
  ~Batch() { release(); }

  // Readiness without waiting: none while no permit is free, else ready or the worker's error.
  std::optional<platform::Status<BoxedError>> poll_ready() {
    Shared& s = *shared_;
    platform::UniqueMutexLock lock(s.mu);
    if (s.worker_panic) std::rethrow_exception(s.worker_panic);
    if (s.worker_finished) {
      lock.unlock();
      BoxedError e = s.worker_error();
      detail::warn_worker_finished(e->debug());
      return platform::Status<BoxedError>(platform::err(std::move(e)));
    }
    if (s.queue_closed) {
      lock.unlock();
      return platform::Status<BoxedError>(platform::err(s.worker_error()));
    }
    if (permit_) {  // a second readiness check holds one permit, not two
      permit_ = false;
      ++s.permits;
    }
    if (s.semaphore_closed) {
      lock.unlock();
      return platform::Status<BoxedError>(platform::err(s.worker_error()));
    }
    if (s.permits == 0) return std::nullopt;
    --s.permits;
    permit_ = true;
    return platform::Status<BoxedError>();
  }

  // Readiness, waiting for a permit.
  platform::Status<BoxedError> ready() {
    for (;;) {
      if (auto r = poll_ready()) return std::move(*r);
      platform::NativeUniqueLock lock(shared_->mu);
      shared_->sem_cv.wait(lock.native(), [&]() REQUIRES(shared_->mu) {
        return shared_->permits > 0 || shared_->semaphore_closed || shared_->queue_closed ||
               shared_->worker_finished;
      });
    }
  }

  // Queues one item; needs the permit of a successful readiness check.
  Future<Answer> call(Item item) {
    if (!permit_) platform::panic("poll_ready must be called before a batch request");
    permit_ = false;
    Shared& s = *shared_;
    Promise<Answer> promise([] { return Answer(platform::err(BoxedError(std::make_shared<const Closed>()))); });
    Future<Answer> f = promise.future();
    {
      platform::MutexLock lock(s.mu);
      if (!s.queue_closed) {
        s.queue.push_back(Message{std::move(item), std::move(promise), detail::current_span()});
        s.cv.notify_all();
        return f;
      }
      ++s.permits;  // the message and its permit are dropped
      s.sem_cv.notify_one();
    }
    promise.set(Answer(platform::err(s.worker_error())));
    return f;
  }

  // Readiness then call, or the readiness error as the answer.
  Future<Answer> oneshot(Item item) {
    auto r = ready();
    if (!r.ok()) return Future<Answer>::ready(Answer(platform::err(std::move(r).error())));
    return call(std::move(item));
  }

  void swap(Batch& o) noexcept {
    std::swap(shared_, o.shared_);
    std::swap(permit_, o.permit_);
  }

 private:
  struct Message {
    Item item;
    Promise<Answer> answer;
    detail::SpanHandle span;  // the caller's, for handing the item on
  };

  struct Shared {
    platform::Mutex mu;
    std::condition_variable cv;      // wakes the worker
    std::condition_variable sem_cv;  // wakes readiness checks
    std::condition_variable progress_cv;
    std::deque<Message> queue GUARDED_BY(mu);
    std::size_t senders GUARDED_BY(mu) = 0;
    bool queue_closed GUARDED_BY(mu) = false;
    std::size_t permits GUARDED_BY(mu) = 0;
    bool semaphore_closed GUARDED_BY(mu) = false;
    bool worker_finished GUARDED_BY(mu) = false;
    std::exception_ptr worker_panic GUARDED_BY(mu);
    std::deque<platform::Status<BoxedError>> finished_batches GUARDED_BY(mu);

    // The error handle: the first failure wins.
    platform::Mutex error_mu;
    std::optional<ServiceError> error GUARDED_BY(error_mu);

    std::size_t max_weight = 1;
    std::size_t max_batches = 1;
    std::chrono::milliseconds max_latency{};
    std::chrono::milliseconds idle_latency{};
    std::shared_ptr<const platform::Clock> clock;
    const platform::ManualClock* manual_clock = nullptr;  // the same clock, when it is a manual one
    std::uint64_t clock_subscription = 0;
    std::thread worker;
    detail::SpanHandle span;  // the worker thread's
    // The worker's entry into `span`, held here for the reason the inner service is (below); only the
    // worker sets and clears it.
    detail::EnteredSpan worker_entered;
    // The inner service while the worker runs; only the worker uses it. It lives here rather than on the
    // worker's stack so that what it holds (a verifier's pending batch and result channel) stays reachable
    // from the service's handles: a process-wide service's worker idles until the process ends, and
    // LeakSanitizer skips the stack of a thread whose id the kernel gave to an earlier thread of the process
    // ("not found in registry"), which would report that state as leaked at exit.
    std::unique_ptr<Inner> inner;

    // Manual-clock hand-shake: the generation the worker last acted on, and whether it is parked.
    std::uint64_t observed_generation GUARDED_BY(mu) = 0;
    bool parked GUARDED_BY(mu) = false;

    BoxedError worker_error() {
      platform::MutexLock lock(error_mu);
      if (error) return std::make_shared<const ServiceError>(*error);
      return std::make_shared<const Closed>();
    }

    void await_generation(std::uint64_t gen) {
      platform::NativeUniqueLock lock(mu);
      cv.notify_all();
      progress_cv.wait(lock.native(),
                       [&]() REQUIRES(mu) { return worker_finished || (parked && observed_generation >= gen); });
    }
  };

  // The worker's own state; only the worker thread touches it.
  struct Worker {
    explicit Worker(std::shared_ptr<Shared> sp) : s(std::move(sp)), inner(*s->inner) {}
    std::shared_ptr<Shared> s;
    Inner& inner;
    std::size_t pending_weight = 0;
    std::optional<platform::Clock::time_point> timer;
    platform::Clock::time_point deadline{};
    std::size_t running = 0;
    bool failed = false;
    // The message being handed on. A panic of the inner service leaves it here, unanswered, until the
    // panic is recorded: its caller, answered Closed when it goes, then finds the panic at its next
    // readiness check.
    std::optional<Message> in_hand;

    void register_failure(BoxedError e) {
      {
        platform::MutexLock lock(s->error_mu);
        if (s->error) return;
        s->error.emplace(std::move(e));
      }
      {
        platform::MutexLock lock(s->mu);
        s->queue_closed = true;
        s->semaphore_closed = true;
      }
      s->cv.notify_all();
      s->sem_cv.notify_all();
      timer.reset();
      failed = true;
    }

    void hand_on(Message& m) {
      if (failed) {
        m.answer.set(Answer(platform::err(s->worker_error())));
        return;
      }
      const detail::EnteredSpan entered = detail::enter_span(m.span);
      pending_weight += detail::weight_of(m.item);
      Future<Answer> f = inner.item(std::move(m.item));
      auto answer = std::make_shared<Promise<Answer>>(std::move(m.answer));
      f.then([answer](const Answer& a) { answer->set(a); });
    }

    void flush() {
      if (failed) return;
      Future<platform::Status<BoxedError>> f = inner.flush();
      ++running;
      std::weak_ptr<Shared> weak = s;
      f.then([weak](const platform::Status<BoxedError>& r) {
        if (auto sp = weak.lock()) {
          {
            platform::MutexLock lock(sp->mu);
            sp->finished_batches.push_back(r);
          }
          sp->cv.notify_all();
        }
      });
      pending_weight = 0;
      timer.reset();
    }

    void run() {
      Shared& sh = *s;
      const bool manual = sh.manual_clock != nullptr;
      platform::NativeUniqueLock lock(sh.mu);
      for (;;) {
        if (manual) sh.observed_generation = sh.manual_clock->generation();
        const auto now = sh.clock->now();
        const bool queued = !sh.queue.empty();
        // Running batches first, then the batch timer, then the queue.
        if (!sh.finished_batches.empty()) {
          platform::Status<BoxedError> r = std::move(sh.finished_batches.front());
          sh.finished_batches.pop_front();
          --running;
          if (!r.ok()) {
            lock.unlock();
            register_failure(r.error());
            lock.lock();
          }
          continue;
        }
        const bool timer_enabled = timer.has_value() && !(queued && now < deadline);
        if (timer_enabled && now >= *timer) {
          lock.unlock();
          flush();
          lock.lock();
          continue;
        }
        if (queued && running < sh.max_batches) {
          Message& m = in_hand.emplace(std::move(sh.queue.front()));
          sh.queue.pop_front();
          lock.unlock();
          const bool was_empty = pending_weight == 0;
          hand_on(m);
          if (pending_weight >= sh.max_weight) {
            flush();
          } else if (was_empty && pending_weight > 0) {
            const auto t = sh.clock->now();
            deadline = t + sh.max_latency;
            timer = std::min(deadline, t + sh.idle_latency);
          } else if (timer) {
            timer = std::min(deadline, sh.clock->now() + sh.idle_latency);
          }
          in_hand.reset();  // its answer promise is already moved out or set
          lock.lock();
          ++sh.permits;
          sh.sem_cv.notify_one();
          continue;
        }
        if (sh.queue.empty() && (sh.senders == 0 || sh.queue_closed)) break;
        sh.parked = true;
        sh.progress_cv.notify_all();
        if (!manual && timer_enabled) {
          sh.cv.wait_until(lock.native(), *timer);
        } else {
          sh.cv.wait(lock.native());
        }
        sh.parked = false;
      }
      lock.unlock();
      teardown();
    }

    void teardown() {
      register_failure(std::make_shared<const Closed>());
      std::deque<Message> left;
      {
        platform::MutexLock lock(s->mu);
        left.swap(s->queue);
        s->finished_batches.clear();
      }
      for (auto& m : left) m.answer.set(Answer(platform::err(s->worker_error())));
    }
  };

  static void run_worker(std::shared_ptr<Shared> sp) {
    {
      sp->worker_entered = detail::enter_span(sp->span);
      Worker w(sp);
      if (std::exception_ptr failure = platform::runtime::capture_exception([&] { w.run(); })) {
        std::deque<Message> left;
        {
          platform::MutexLock lock(sp->mu);
          sp->worker_panic = failure;
          sp->queue_closed = true;
          sp->semaphore_closed = true;
          left.swap(sp->queue);
        }
        sp->sem_cv.notify_all();
        // Dropping the messages (these and the one in hand, with the worker) answers their callers with
        // Closed.
      }
      // The inner service goes with the worker, on its thread (a verifier may flush what it still holds).
      sp->inner.reset();
    }
    sp->worker_entered.reset();  // left on the thread that entered it
    {
      platform::MutexLock lock(sp->mu);
      sp->worker_finished = true;
      sp->parked = true;
    }
    sp->progress_cv.notify_all();
    sp->sem_cv.notify_all();
    if (sp->manual_clock) sp->manual_clock->unsubscribe(sp->clock_subscription);
  }

  void release() {
    if (!shared_) return;
    std::thread worker;
    {
      platform::MutexLock lock(shared_->mu);
      if (permit_) {
        ++shared_->permits;
        shared_->sem_cv.notify_one();
        permit_ = false;
      }
      if (--shared_->senders == 0) {
        shared_->cv.notify_all();
        worker = std::move(shared_->worker);
      }
    }
    // The worker dropping its own last handle cannot join itself; it is adopted and joined once it returns.
    platform::runtime::join_or_adopt(worker);
    shared_.reset();
  }

  std::shared_ptr<Shared> shared_;
  bool permit_ = false;
};

}  // namespace batch_control
