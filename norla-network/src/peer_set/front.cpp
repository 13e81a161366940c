#include "norla_network/peer_set/front.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_network::peer_set {

namespace {
constexpr std::string_view kTarget = "norla_network::peer_set::set";

std::string panic_text(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const platform::Panic& e) {
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "a peer set background task panicked";
  }
}

PeerResult shutdown_result() { return platform::err(SharedPeerError(PeerError(PeerError::Kind::ServiceShutdown))); }
}  // namespace

struct FrontResponse::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<PeerSetResponse> dispatched;
  std::optional<PeerResult> failed;
  std::atomic<bool> caller_gone{false};  // every copy of the caller's response has gone
};

struct FrontResponse::Caller {
  explicit Caller(std::shared_ptr<State> state) : s(std::move(state)) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() { s->caller_gone.store(true); }
  std::shared_ptr<State> s;
};

FrontResponse::FrontResponse(std::shared_ptr<State> s) : s_(s), caller_(std::make_shared<Caller>(std::move(s))) {}

std::optional<PeerResult> FrontResponse::try_get() {
  std::optional<PeerSetResponse> d;
  {
    std::lock_guard lk(s_->mu);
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
      { std::lock_guard lk(s->mu); }
      s->cv.notify_all();
    });
    std::unique_lock lk(s_->mu);
    if (!s_->cv.wait_until(lk, deadline, [&] { return s_->failed || s_->dispatched || stop.stop_requested(); }))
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
  std::mutex mu;
  std::condition_variable changed;  // a request queued or taken, the front failed, a stop asked for
  std::deque<Pending> queue;
  bool stop = false;
  bool woken = false;  // the peer set's wake-up fired since the worker last polled
  std::optional<std::string> failure;  // set once: the front serves no more
  WatchSender<bool> eligibility{false};
  std::optional<WatchReceiver<SharedSnapshot>> ready_peers;
  TaskHandle worker;
  std::mutex join_mu;  // one joiner at a time
  bool joined = false;

  static void fail_one(Pending& p) {
    {
      std::lock_guard lk(p.response->mu);
      p.response->failed = shutdown_result();
    }
    p.response->cv.notify_all();
  }
  // Refuses further calls and fails the waiting ones.
  void fail(std::string why) {
    std::deque<Pending> dropped;
    {
      std::lock_guard lk(mu);
      if (!failure) failure = std::move(why);
      dropped.swap(queue);
    }
    changed.notify_all();
    for (auto& p : dropped) fail_one(p);
  }
};

struct NetworkService::TaskList {
  std::mutex mu;
  std::vector<std::function<void()>> aborts;
  // Set by the first copy of a handle carrying this list: from then on another handle may be shutting down
  // with a snapshot of the list, so a later registration could be missed.
  bool shared = false;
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
  std::lock_guard lk(tasks_->mu);
  tasks_->shared = true;
}

namespace {

// The worker's body: owns the peer set and the supervised tasks.
class Worker {
 public:
  Worker(std::shared_ptr<NetworkService::Shared> s, FrontParts parts) : s_(std::move(s)), p_(std::move(parts)) {}

  void run(const std::atomic<bool>& aborted) {
    // The peer set's wake-up (a maintenance request queued, admission left for the next poll) ends the
    // worker's wait at once instead of at its next poll interval.
    std::weak_ptr<NetworkService::Shared> weak = s_;
    p_.peer_set->wakeup()->register_waker([weak] {
      auto s = weak.lock();
      if (!s) return;
      {
        std::lock_guard lk(s->mu);
        s->woken = true;
      }
      s->changed.notify_all();
    });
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
      if (aborted.load() || stop_requested()) {
        shut_down("the network service is shutting down");
        return;
      }
      if (auto e = supervise()) {
        s_->fail(*e);
        return;
      }
      {
        std::lock_guard lk(s_->mu);
        s_->woken = false;
      }
      auto r = p_.peer_set->poll_ready();
      if (!r.ok()) {
        platform::log::info(kTarget, "the peer set failed, shutting down its tasks", {{"error", r.error().message}});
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
          std::lock_guard lk(s_->mu);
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
        if (freed && !next) s_->changed.notify_all();
        if (next) {
          s_->changed.notify_all();  // a buffer slot is free
          auto response = p_.peer_set->call(std::move(next->request));
          {
            std::lock_guard lk(next->response->mu);
            next->response->dispatched = std::move(response);
          }
          next->response->cv.notify_all();
          continue;
        }
      }
      std::unique_lock lk(s_->mu);
      s_->changed.wait_for(lk, FRONT_POLL_INTERVAL, [&] {
        return s_->stop || s_->woken || (!s_->queue.empty() && (r.value() == Readiness::Ready ||
                                                   std::holds_alternative<req::PollPeerSet>(s_->queue.front().request)));
      });
    }
  }

  bool stop_requested() {
    std::lock_guard lk(s_->mu);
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
      platform::log::info(kTarget, "a peer set background task exited, shutting down other peer set tasks",
                          {{"background_tasks", guards_.size() - 1}, {"task", guards_[i].name}});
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
    for (auto& g : guards_) {
      try {
        g.handle.join();
      } catch (...) {
        // Its panic was reported when it ended, or the shut-down is what ended it.
      }
    }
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
  auto tasks = std::make_shared<TaskList>();
  NetworkService front(shared, tasks);

  auto worker = std::make_shared<Worker>(shared, std::move(parts));
  shared->worker = TaskHandle::spawn([worker](const std::atomic<bool>& aborted) { worker->run(aborted); });

  // The driver keeps the peer set polled when no caller is waiting; it ends with the front's first error.
  NetworkService handle = front.request_handle();
  auto error = driver_task.error;
  driver_task.name = "peer set driver";
  driver_task.handle = TaskHandle::spawn([handle, error](const std::atomic<bool>& aborted) {
    while (!aborted.load()) {
      {
        std::unique_lock lk(handle.s_->mu);
        handle.s_->changed.wait_for(lk, FRONT_POLL_INTERVAL * 5,
                                    [&] { return handle.s_->failure.has_value() || aborted.load(); });
        if (handle.s_->failure || aborted.load()) break;
      }
      auto r = handle.call(NetworkRequest(req::PollPeerSet{})).wait_for(std::chrono::seconds(30));
      if (r && !r->ok()) {
        *error = r->error().message();
        return;
      }
    }
    std::lock_guard lk(handle.s_->mu);
    if (handle.s_->failure) *error = *handle.s_->failure;
  });
  driver_task.stop = [shared] { shared->changed.notify_all(); };

  std::lock_guard lk(tasks->mu);
  tasks->aborts.push_back([shared] {
    {
      std::lock_guard lk2(shared->mu);
      shared->stop = true;
    }
    shared->changed.notify_all();
  });
  tasks->aborts.push_back([shared] { shared->changed.notify_all(); });
  return front;
}

FrontResponse NetworkService::call(NetworkRequest request) const {
  auto state = std::make_shared<FrontResponse::State>();
  Pending p{std::move(request), state};
  {
    std::unique_lock lk(s_->mu);
    s_->changed.wait(lk, [&] { return s_->failure.has_value() || s_->queue.size() < FRONT_CAPACITY; });
    if (!s_->failure) {
      s_->queue.push_back(std::move(p));
      lk.unlock();
      s_->changed.notify_all();
      return FrontResponse(state);
    }
  }
  Shared::fail_one(p);
  return FrontResponse(state);
}

std::optional<std::string> NetworkService::failure() const {
  std::lock_guard lk(s_->mu);
  return s_->failure;
}
bool NetworkService::failed() const { return failure().has_value(); }

std::optional<std::string> NetworkService::wait_failure_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lk(s_->mu);
  s_->changed.wait_for(lk, timeout, [&] { return s_->failure.has_value(); });
  return s_->failure;
}

WatchReceiver<bool> NetworkService::subscribe_eligibility() const { return s_->eligibility.subscribe(); }
WatchReceiver<SharedSnapshot> NetworkService::subscribe_ready_peers() const { return *s_->ready_peers; }

NetworkService NetworkService::request_handle() const { return NetworkService(s_, nullptr); }

void NetworkService::register_abort(std::function<void()> abort) {
  if (!tasks_) platform::panic("network tasks are registered before external handles are shared");
  std::lock_guard lk(tasks_->mu);
  if (tasks_->shared) platform::panic("network tasks are registered before external handles are shared");
  tasks_->aborts.push_back(std::move(abort));
}

void NetworkService::shut_down() const {
  // The registered aborts first: they make the tasks return while the worker winds the peer set down.
  if (tasks_) {
    std::vector<std::function<void()>> aborts;
    {
      std::lock_guard lk(tasks_->mu);
      aborts = tasks_->aborts;
    }
    for (auto& a : aborts) a();
  }
  {
    std::lock_guard lk(s_->mu);
    s_->stop = true;
  }
  s_->changed.notify_all();
  std::lock_guard jl(s_->join_mu);
  if (s_->joined) return;
  s_->joined = true;
  s_->worker.abort();
  try {
    s_->worker.join();
  } catch (...) {
    // A panic of the worker was the peer set's end; nothing more to stop.
  }
}

}  // namespace norla_network::peer_set
