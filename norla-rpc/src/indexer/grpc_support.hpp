#pragma once
// What both gRPC servers share: status conversion, the writer side of a stream channel, the task group that
// owns the stream tasks' threads (kept between streams), the bind-failure text and the server handle's insides.
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/support/server_interceptor.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "norla_rpc/indexer/server.hpp"
#include "norla_rpc/indexer/stream_channel.hpp"
#include "platform/runtime/worker_threads.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc::indexer::grpc_support {

inline grpc::Status no_task_status() {
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "no thread left for the stream");
}

inline grpc::Status to_grpc(const CallStatus& s) {
  return grpc::Status(static_cast<grpc::StatusCode>(static_cast<int>(s.code)), s.message);
}

// The threads of the stream tasks, kept between streams: a task takes a thread whose last task has ended,
// and a thread starts only when every kept one is busy, so no stream waits behind another. The rest are
// joined when the server ends.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { join_all(); }

  // Runs `body` inside the span current here. False when it needs a new thread and the system refuses one;
  // the call then fails instead of the process.
  [[nodiscard]] bool spawn(std::function<void()> body);
  // Waits for every task handed over, then joins the threads.
  void join_all() { workers_.stop(); }

 private:
  platform::runtime::WorkerThreads workers_;
};

// A call that is over before it streams anything: its status goes out alone, in the response head.
template <class Msg>
class FinishedStream final : public grpc::ServerWriteReactor<Msg> {
 public:
  explicit FinishedStream(const grpc::Status& status) { this->Finish(status); }
  void OnDone() override { delete this; }
};

template <class Msg>
grpc::ServerWriteReactor<Msg>* finished(const grpc::Status& status) {
  return new FinishedStream<Msg>(status);
}

// The writer of a server-streaming call: sends the channel's items as they come. It is woken by the
// channel (an item, its end), by the end of its write and by the call's cancellation (the client leaving,
// its deadline, the server shutting down), and waits for nothing in between. However the call ends, the
// channel's receiver is closed so that its task stops.
//
// One thread at a time drives the call (the one that found it idle); the others leave their change in the
// state and return, and the driver looks again before it lets go. The call's operations run with no lock
// held, and nothing touches the call once its status is on the way (the library may end it at once).
template <class Msg, class T>
class ChannelStream final : public grpc::ServerWriteReactor<Msg> {
 public:
  using Convert = std::function<Msg(const T&)>;

  // Owned by the call until it is over; `on_done` then runs. Nothing is sent before `start` or `fail`.
  static ChannelStream* create(std::shared_ptr<StreamChannel<T>> channel, Convert convert,
                               std::function<void()> on_done = {}) {
    auto core = std::make_shared<Core>();
    core->channel = std::move(channel);
    core->convert = std::move(convert);
    auto* stream = new ChannelStream(core, std::move(on_done));
    {
      platform::MutexLock lock(core->mu);
      core->stream = stream;
    }
    core->wake = std::make_shared<platform::channel::Notifier>([weak = std::weak_ptr<Core>(core)] {
      if (auto c = weak.lock()) c->drive();
    });
    core->channel->watch_items(core->wake);
    return stream;
  }

  // Starts streaming; with `head` the response head goes out at once, otherwise with the first message or
  // the status (or when `opener` is called).
  void start(bool head) {
    const auto core = core_;  // the call may be over, and this gone, before the drive returns
    {
      platform::MutexLock lock(core->mu);
      core->started = true;
      core->head_wanted = head;
    }
    core->drive();
  }
  // Ends the call with `status` before it streamed anything.
  void fail(grpc::Status status) {
    const auto core = core_;
    {
      platform::MutexLock lock(core->mu);
      core->started = true;
      core->failure = std::move(status);
    }
    core->drive();
  }
  // Sends the response head now if nothing went out yet; usable from the task and after the call is over.
  std::function<void()> opener() const {
    return [weak = std::weak_ptr<Core>(core_)] {
      auto c = weak.lock();
      if (!c) return;
      {
        platform::MutexLock lock(c->mu);
        c->head_wanted = true;
      }
      c->drive();
    };
  }

  void OnWriteDone(bool ok) override {
    const auto core = core_;
    {
      platform::MutexLock lock(core->mu);
      core->writing = false;
      if (!ok) core->write_failed = true;
    }
    core->drive();
  }
  void OnCancel() override {
    const auto core = core_;
    {
      platform::MutexLock lock(core->mu);
      core->cancelled = true;
    }
    // The task stops now, even with a write still in flight.
    core->channel->close_receiver();
    core->drive();
  }
  void OnDone() override {
    {
      platform::MutexLock lock(core_->mu);
      core_->stream = nullptr;
    }
    core_->channel->unwatch_items(core_->wake);
    auto on_done = std::move(on_done_);
    delete this;
    if (on_done) on_done();
  }

 private:
  struct Core {
    enum class Step : std::uint8_t { None, Head, Write, Finish };

    platform::Mutex mu;
    ChannelStream* stream GUARDED_BY(mu) = nullptr;
    // Set before the call is shared.
    std::shared_ptr<StreamChannel<T>> channel;
    std::shared_ptr<platform::channel::Notifier> wake;
    Convert convert;
    // Written under `mu` by the driver and read by it with `mu` released (the library holds them while
    // the write or the finish is in flight); only the one driving thread touches them.
    Msg pending;  // the message of the write in flight
    grpc::Status status;  // the status on its way
    std::optional<grpc::Status> failure GUARDED_BY(mu);
    bool driving GUARDED_BY(mu) = false;
    bool started GUARDED_BY(mu) = false;
    bool head_wanted GUARDED_BY(mu) = false;
    bool head_out GUARDED_BY(mu) = false;
    bool writing GUARDED_BY(mu) = false;
    bool write_failed GUARDED_BY(mu) = false;
    bool cancelled GUARDED_BY(mu) = false;
    bool finished GUARDED_BY(mu) = false;

    void drive() {
      platform::UniqueMutexLock lock(mu);
      if (driving) return;  // the driver looks again after its current step
      driving = true;
      for (;;) {
        const Step step = next();
        if (step == Step::None) break;
        ChannelStream* s = stream;
        lock.unlock();
        if (step == Step::Head) s->StartSendInitialMetadata();
        if (step == Step::Write) s->StartWrite(&pending);
        if (step == Step::Finish) {
          channel->close_receiver();
          s->Finish(status);
        }
        lock.lock();
      }
      driving = false;
    }

    // What the call does next, with `mu` held.
    Step next() REQUIRES(mu) {
      if (finished || !started) return Step::None;
      if (failure) return finish(*failure);
      if (cancelled || write_failed) return writing ? Step::None : finish(grpc::Status::CANCELLED);
      if (head_wanted && !head_out) {
        head_out = true;
        return Step::Head;
      }
      if (writing) return Step::None;
      auto r = channel->recv_for(std::chrono::steady_clock::duration::zero());
      using State = typename StreamChannel<T>::RecvState;
      if (r.state == State::Waiting) return Step::None;
      if (r.state == State::Ended) return finish(grpc::Status::OK);
      if (auto* s = std::get_if<CallStatus>(&*r.item)) return finish(to_grpc(*s));
      pending = convert(std::get<T>(*r.item));
      writing = true;
      head_out = true;
      return Step::Write;
    }
    Step finish(grpc::Status s) REQUIRES(mu) {
      status = std::move(s);
      finished = true;
      head_out = true;
      return Step::Finish;
    }
  };

  ChannelStream(std::shared_ptr<Core> core, std::function<void()> on_done)
      : core_(std::move(core)), on_done_(std::move(on_done)) {}

  std::shared_ptr<Core> core_;
  std::function<void()> on_done_;
};

// "host:port" for gRPC.
std::string grpc_address(const norla_rpc::node::SocketAddr& addr);
// Why the address cannot be bound, as the system tells it (tried with a plain socket).
std::string bind_failure(const norla_rpc::node::SocketAddr& addr);

// Builds and starts a server on `addr` with the services in order and the interceptors around every call;
// none and the bind failure when the endpoint cannot be opened.
struct BuiltServer {
  std::unique_ptr<grpc::Server> server;
  norla_rpc::node::SocketAddr local_addr;
};
using Interceptors = std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>>;
[[nodiscard]] platform::Result<BuiltServer, ServerError> build_server(const norla_rpc::node::SocketAddr& addr,
                                                                      const std::vector<grpc::Service*>& services,
                                                                      const char* endpoint_name,
                                                                      Interceptors interceptors = {});

}  // namespace norla_rpc::indexer::grpc_support

namespace norla_rpc::indexer {

// The server, its services and the threads of its stream tasks, in the order they must stop.
struct ServerTask::Impl {
  std::vector<std::unique_ptr<grpc::Service>> services;
  std::shared_ptr<grpc_support::TaskGroup> tasks = std::make_shared<grpc_support::TaskGroup>();
  std::unique_ptr<grpc::Server> server;
  norla_rpc::node::SocketAddr local_addr;
  std::once_flag shut_down;
  platform::Mutex wait_mutex;
  bool waited GUARDED_BY(wait_mutex) = false;
};

}  // namespace norla_rpc::indexer
