#include "norla_network/peer_set/front.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/native_lock.hpp"
#include "peer_set/log_targets.hpp"

namespace norla_network::peer_set {

namespace {

std::string panic_text(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const platform::Panic& e) {
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  }
}

PeerResult shutdown_result() { return platform::err(SharedPeerError(PeerError(PeerError::Kind::ServiceShutdown))); }
}  // namespace

struct FrontResponse::State {
  platform::Mutex mu;
  std::condition_variable cv;
  std::optional<PeerSetResponse> dispatched GUARDED_BY(mu);
  std::optional<PeerResult> failed GUARDED_BY(mu);
  std::atomic<bool> caller_gone{false};  // every copy of the caller's response has gone
  std::weak_ptr<platform::channel::Notifier> worker_wake;  // told when the caller goes before the dispatch
};

struct FrontResponse::Caller {
  explicit Caller(std::shared_ptr<State> state) : s(std::move(state)) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() {
    s->caller_gone.store(true);
    bool waiting = false;
    {
      platform::MutexLock lk(s->mu);
      waiting = !s->dispatched && !s->failed;
    }
    // Still queued: the worker drops it at once, which frees its buffer slot.
    if (waiting)
      if (auto w = s->worker_wake.lock()) w->notify();
  }
  std::shared_ptr<State> s;
};

FrontResponse::FrontResponse(std::shared_ptr<State> s) : s_(s), caller_(std::make_shared<Caller>(std::move(s))) {}

std::optional<PeerResult> FrontResponse::try_get() {
  std::optional<PeerSetResponse> d;
  {
    platform::MutexLock lk(s_->mu);
    if (s_->failed) return s_->failed;
    d = s_->dispatched;
  }
  if (!d) return std::nullopt;
  return d->try_get();
}

std::optional<PeerResult> FrontResponse::wait_for(std::chrono::nanoseconds timeout) { return wait_for(timeout, {}); }

std::optional<PeerResult> FrontResponse::wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<PeerSetResponse> d;
  {
    // Registered before the lock is taken: a stop already requested runs the callback right here.
    std::stop_callback on_stop(stop, [s = s_] {
      { platform::MutexLock lk(s->mu); }
      s->cv.notify_all();
    });
    platform::NativeUniqueLock lk(s_->mu);
    if (!s_->cv.wait_until(lk.native(), deadline, [&]() REQUIRES(s_->mu) { return s_->failed || s_->dispatched || stop.stop_requested(); }))
      return std::nullopt;
    if (s_->failed) return s_->failed;
    if (!s_->dispatched) return std::nullopt;  // stopped
    d = s_->dispatched;
  }
  const auto now = std::chrono::steady_clock::now();
  return d->wait_for(deadline > now ? deadline - now : std::chrono::nanoseconds(0), std::move(stop));
}

struct Pending {
  NetworkRequest request;
  std::shared_ptr<FrontResponse::State> response;
};

struct NetworkService::Shared {
  platform::Mutex mu;
  // Two conditions, so that a request queued or taken does not wake the driver, which waits on `changed` all
  // the time: `room` for callers waiting for a buffer slot, `changed` for everything else.
  std::condition_variable room;     // a buffer slot freed, the front failed
  std::condition_variable changed;  // the front failed, a stop asked for, a wake-up, a driver poll answered
  std::deque<Pending> queue GUARDED_BY(mu);
  bool stop GUARDED_BY(mu) = false;
  std::uint64_t wakeups GUARDED_BY(mu) = 0;  // the peer set's wake-ups so far, which the driver answers with a poll
  std::uint64_t driver_polls GUARDED_BY(mu) = 0;  // the driver's polls answered so far
  // What the worker sleeps on: the peer set's notifier, which every source of its work tells, and which the
  // front tells of a request queued, a caller gone, a stop and the front's failure.
  SharedWakeup events;
  std::optional<std::string> failure GUARDED_BY(mu);  // set once: the front serves no more
  WatchSender<bool> eligibility{false};
  std::optional<WatchReceiver<SharedSnapshot>> ready_peers;
  TaskHandle worker;
  platform::Mutex join_mu;  // one joiner at a time
  bool joined GUARDED_BY(join_mu) = false;

  static void fail_one(Pending& p) {
    {
      platform::MutexLock lk(p.response->mu);
      p.response->failed = shutdown_result();
    }
    p.response->cv.notify_all();
  }
  // Refuses further calls and fails the waiting ones.
  void fail(std::string why) {
    std::deque<Pending> dropped;
    {
      platform::MutexLock lk(mu);
      if (!failure) failure = std::move(why);
      dropped.swap(queue);
    }
    room.notify_all();
    changed.notify_all();
    events->notify();
    for (auto& p : dropped) fail_one(p);
  }
  void request_stop() {
    {
      platform::MutexLock lk(mu);
      stop = true;
    }
    changed.notify_all();
    events->notify();
  }
};

struct NetworkService::TaskList {
  platform::Mutex mu;
  std::vector<std::function<void()>> aborts GUARDED_BY(mu);
  // Set by the first copy of a handle carrying this list: from then on another handle may be shutting down
  // with a snapshot of the list, so a later registration could be missed.
  bool shared GUARDED_BY(mu) = false;
};

NetworkService::NetworkService(const NetworkService& o) : s_(o.s_), tasks_(o.tasks_) { mark_tasks_shared(); }

NetworkService& NetworkService::operator=(const NetworkService& o) {
  if (this != &o) {
    s_ = o.s_;
    tasks_ = o.tasks_;
    mark_tasks_shared();
  }
  return *this;
}

void NetworkService::mark_tasks_shared() {
  if (!tasks_) return;
  platform::MutexLock lk(tasks_->mu);
  tasks_->shared = true;
}

namespace {

// The worker's body: owns the peer set and the supervised tasks.
class Worker {
 public:
  Worker(std::shared_ptr<NetworkService::Shared> s, FrontParts parts) : s_(std::move(s)), p_(std::move(parts)) {}

  void run(const std::atomic<bool>& aborted) {
    p_.handle_rx.watch(s_->events);  // the task list arriving, or its sender going
    try {
      loop(aborted);
    } catch (const platform::Panic& e) {
      // A broken invariant ends the worker; callers must not wait for it.
      s_->fail(e.what());
      throw;
    } catch (const std::exception& e) {
      s_->fail(e.what());
      throw;
    }
  }

 private:
  void loop(const std::atomic<bool>& aborted) {
    for (;;) {
      // Read before looking at anything, so that whatever changes during this pass ends the wait below.
      const std::uint64_t seen = s_->events->generation();
      if (aborted.load() || stop_requested()) {
        shut_down("the network service is shutting down");
        return;
      }
      if (auto e = supervise()) {
        s_->fail(*e);
        return;
      }
      auto r = p_.peer_set->poll_ready();
      if (!r.ok()) {
        platform::log::info(kSetTarget, "the peer set failed, shutting down its tasks", {{"error", r.error().message}});
        shut_down(r.error().message);
        return;
      }
      // Only a change is sent, since a send wakes every subscriber; without subscribers the watch keeps its
      // old value, so the change is sent again on the next pass.
      if (const bool e = p_.peer_set->eligible(); e != eligible_ && s_->eligibility.send(e)) eligible_ = e;
      {
        std::optional<Pending> next;
        bool freed = false;
        {
          platform::MutexLock lk(s_->mu);
          // Requests whose callers have gone are dropped unsent, freeing their buffer slots.
          freed = std::erase_if(s_->queue, [](const Pending& p) { return p.response->caller_gone.load(); }) > 0;
          // PollPeerSet only makes the readiness code run, which it just did: it needs no ready peer.
          if (!s_->queue.empty() &&
              (r.value() == Readiness::Ready ||
               std::holds_alternative<req::PollPeerSet>(s_->queue.front().request))) {
            next.emplace(std::move(s_->queue.front()));
            s_->queue.pop_front();
          }
        }
        if (freed && !next) s_->room.notify_all();
        if (next) {
          s_->room.notify_all();  // a buffer slot is free
          auto response = p_.peer_set->call(std::move(next->request));
          {
            platform::MutexLock lk(next->response->mu);
            next->response->dispatched = std::move(response);
          }
          next->response->cv.notify_all();
          continue;
        }
      }
      wait_for_work(seen);
    }
  }

  // Sleeps until a source of work notifies or the peer set's next deadline comes, on the peer set's clock
  // (a test's manual clock wakes it when moved past the deadline).
  void wait_for_work(std::uint64_t seen) {
    const std::optional<Instant> deadline = p_.peer_set->next_deadline();
    s_->events->wait(*p_.peer_set->clock(), seen, deadline);
  }

  bool stop_requested() {
    platform::MutexLock lk(s_->mu);
    return s_->stop;
  }

  // Takes the task list once, then watches it; an error once the peer set must stop.
  std::optional<std::string> supervise() {
    if (guards_.empty()) {
      std::optional<BackgroundTasks> got;
      switch (p_.handle_rx.try_recv(got)) {
        case OneShotReceiver<BackgroundTasks>::Status::Empty: return std::nullopt;
        case OneShotReceiver<BackgroundTasks>::Status::Closed:
          if (received_) break;
          return std::string("sender did not send peer background tasks before it was dropped");
        case OneShotReceiver<BackgroundTasks>::Status::Value:
          received_ = true;
          if (got->empty()) platform::panic("the peer set requires at least one background task");
          guards_ = std::move(*got);
          for (auto& g : guards_) g.handle.watch_exit(s_->events);  // the first to end shuts all down
          break;
      }
    }
    if (guards_.empty()) {
      shut_down("all peer set background tasks have exited");
      return std::string("all peer set background tasks have exited");
    }
    for (std::size_t i = 0; i < guards_.size(); ++i) {
      const auto state = guards_[i].handle.state();
      if (state == TaskHandle::State::Running) continue;
      std::string why;
      if (state == TaskHandle::State::Panicked) {
        why = panic_text(guards_[i].handle.panic());
      } else if (*guards_[i].error) {
        why = **guards_[i].error;
      } else {
        why = "a peer set background task exited";
      }
      platform::log::info(kSetTarget, "a peer set background task exited, shutting down other peer set tasks",
                          {{"background_tasks", guards_.size() - 1}});
      shut_down(why);
      return why;
    }
    return std::nullopt;
  }

  void shut_down(const std::string& why) {
    // Callers first, so that tasks waiting on the front (the driver, a crawl) return.
    s_->fail(why);
    if (p_.discover) p_.discover->close_receiver();
    p_.peer_set.reset();
    p_.demand.close_channel();
    // A list sent but not yet taken still lands here.
    if (guards_.empty()) {
      std::optional<BackgroundTasks> got;
      if (p_.handle_rx.try_recv(got) == OneShotReceiver<BackgroundTasks>::Status::Value) guards_ = std::move(*got);
    }
    p_.handle_rx = OneShotReceiver<BackgroundTasks>();
    for (auto& g : guards_) {
      g.handle.abort();
      if (g.stop) g.stop();
    }
    // A task's panic was reported when it ended, or the shut-down is what ended it.
    for (auto& g : guards_) g.handle.join_keeping_panic();
    guards_.clear();
  }

  std::shared_ptr<NetworkService::Shared> s_;
  FrontParts p_;
  BackgroundTasks guards_;
  bool received_ = false;
  bool eligible_ = false;  // the value last sent on the eligibility watch
};

}  // namespace

NetworkService NetworkService::start(FrontParts parts, BackgroundTask& driver_task) {
  auto shared = std::make_shared<Shared>();
  shared->ready_peers.emplace(parts.peer_set->subscribe_ready_peers());
  const SharedPeerSetWakeup wakeup = parts.peer_set->wakeup();
  shared->events = wakeup->notifier();
  // The peer set's wake-up (a maintenance request queued, admission left for the next poll) is counted for
  // the driver; the wake-up tells the worker's notifier itself.
  std::weak_ptr<Shared> weak = shared;
  wakeup->register_waker([weak] {
    auto s = weak.lock();
    if (!s) return;
    {
      platform::MutexLock lk(s->mu);
      ++s->wakeups;
    }
    s->changed.notify_all();
  });
  wakeup->wake();  // the driver's first poll
  auto tasks = std::make_shared<TaskList>();
  NetworkService front(shared, tasks);

  auto worker = std::make_shared<Worker>(shared, std::move(parts));
  // The abort tells the worker's notifier, so a sleeping worker sees its flag at once.
  shared->worker =
      TaskHandle::spawn([worker](const std::atomic<bool>& aborted) { worker->run(aborted); }, shared->events);

  // The driver polls the peer set through the front whenever the peer set's wake-up fires; it ends with the
  // front's first error.
  NetworkService handle = front.request_handle();
  auto error = driver_task.error;
  driver_task.name = "peer set driver";
  driver_task.handle = TaskHandle::spawn_with_stop([handle, error](const std::atomic<bool>& aborted,
                                                                   const std::stop_token& stop) {
    Shared& s = *handle.s_;
    // The lock is taken before notifying, so an abort between the predicate and the sleep is not lost.
    std::stop_callback on_stop(stop, [&s] {
      { platform::MutexLock lk(s.mu); }
      s.changed.notify_all();
    });
    std::uint64_t seen = 0;
    for (;;) {
      {
        platform::NativeUniqueLock lk(s.mu);
        s.changed.wait(lk.native(), [&]() REQUIRES(s.mu) { return s.failure.has_value() || aborted.load() || s.wakeups != seen; });
        if (s.failure || aborted.load()) break;
        seen = s.wakeups;  // wake-ups during the poll below ask for another one
      }
      auto r = handle.call(NetworkRequest(req::PollPeerSet{})).wait_for(std::chrono::seconds(30), stop);
      if (r && !r->ok()) {
        *error = r->error().message();
        return;
      }
      if (r) {
        {
          platform::MutexLock lk(s.mu);
          ++s.driver_polls;
        }
        s.changed.notify_all();
      }
    }
    platform::MutexLock lk(s.mu);
    if (s.failure) *error = *s.failure;
  });
  driver_task.stop = [shared] {
    { platform::MutexLock lk(shared->mu); }
    shared->changed.notify_all();
  };

  platform::MutexLock lk(tasks->mu);
  tasks->aborts.push_back([shared] { shared->request_stop(); });
  tasks->aborts.push_back([shared] {
    { platform::MutexLock lk2(shared->mu); }
    shared->changed.notify_all();
  });
  return front;
}

FrontResponse NetworkService::call(NetworkRequest request) const {
  auto state = std::make_shared<FrontResponse::State>();
  state->worker_wake = s_->events;
  Pending p{std::move(request), state};
  {
    platform::NativeUniqueLock lk(s_->mu);
    s_->room.wait(lk.native(), [&]() REQUIRES(s_->mu) { return s_->failure.has_value() || s_->queue.size() < FRONT_CAPACITY; });
    if (!s_->failure) {
      s_->queue.push_back(std::move(p));
      lk.unlock();
      s_->events->notify();
      return FrontResponse(state);
    }
  }
  Shared::fail_one(p);
  return FrontResponse(state);
}

std::optional<std::string> NetworkService::failure() const {
  platform::MutexLock lk(s_->mu);
  return s_->failure;
}
bool NetworkService::failed() const { return failure().has_value(); }

std::optional<std::string> NetworkService::wait_failure_for(std::chrono::nanoseconds timeout) const {
  platform::NativeUniqueLock lk(s_->mu);
  s_->changed.wait_for(lk.native(), timeout, [&]() REQUIRES(s_->mu) { return s_->failure.has_value(); });
  return s_->failure;
}

std::uint64_t NetworkService::wait_driver_polls_for(std::uint64_t at_least, std::chrono::nanoseconds timeout) const {
  platform::NativeUniqueLock lk(s_->mu);
  s_->changed.wait_for(lk.native(), timeout, [&]() REQUIRES(s_->mu) { return s_->driver_polls >= at_least || s_->failure.has_value(); });
  return s_->driver_polls;
}

WatchReceiver<bool> NetworkService::subscribe_eligibility() const { return s_->eligibility.subscribe(); }
WatchReceiver<SharedSnapshot> NetworkService::subscribe_ready_peers() const { return *s_->ready_peers; }

NetworkService NetworkService::request_handle() const { return NetworkService(s_, nullptr); }

void NetworkService::register_abort(std::function<void()> abort) {
  if (!tasks_) platform::panic("network tasks are registered before external handles are shared");
  platform::MutexLock lk(tasks_->mu);
  if (tasks_->shared) platform::panic("network tasks are registered before external handles are shared");
  tasks_->aborts.push_back(std::move(abort));
}

void NetworkService::shut_down() const {
  // The registered aborts first: they make the tasks return while the worker winds the peer set down.
  if (tasks_) {
    std::vector<std::function<void()>> aborts;
    {
      platform::MutexLock lk(tasks_->mu);
      aborts = tasks_->aborts;
    }
    for (auto& a : aborts) a();
  }
  s_->request_stop();
  platform::MutexLock jl(s_->join_mu);
  if (s_->joined) return;
  s_->joined = true;
  s_->worker.abort();
  // A panic of the worker was the peer set's end; nothing more to stop.
  s_->worker.join_keeping_panic();
}

}  // namespace norla_network::peer_set
