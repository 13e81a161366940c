#pragma once
// What both gRPC servers share: status conversion, the writer side of a stream channel, the task group that
// owns the stream tasks' threads, the bind-failure text and the server handle's insides.
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/support/server_interceptor.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "norla_rpc/indexer/server.hpp"
#include "norla_rpc/indexer/stream_channel.hpp"

namespace norla_rpc::indexer::grpc_support {

inline grpc::Status no_task_status() {
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "no thread left for the stream");
}

inline grpc::Status to_grpc(const CallStatus& s) {
  return grpc::Status(static_cast<grpc::StatusCode>(static_cast<int>(s.code)), s.message);
}

// Threads of the stream tasks; finished ones are joined as new ones start, the rest when the server ends.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { join_all(); }

  // Runs `body` on a thread of its own inside the span current here. False when the system refuses another
  // thread; the call then fails instead of the process.
  [[nodiscard]] bool spawn(std::function<void()> body);
  void join_all();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Task> tasks_;
};

// Writes the channel's items to the call until the task ends, a status arrives or the client goes away.
template <class Msg, class T, class Convert>
grpc::Status drain(grpc::ServerContext& ctx, grpc::ServerWriter<Msg>& writer, StreamChannel<T>& channel,
                   Convert&& convert) {
  using Channel = StreamChannel<T>;
  // The response headers go out at once, as soon as the stream is set up (its subscription made).
  writer.SendInitialMetadata();
  for (;;) {
    if (ctx.IsCancelled()) {
      channel.close_receiver();
      return grpc::Status::CANCELLED;
    }
    auto r = channel.recv_for(std::chrono::milliseconds(100));
    if (r.state == Channel::RecvState::Waiting) continue;
    if (r.state == Channel::RecvState::Ended) {
      channel.close_receiver();
      return grpc::Status::OK;
    }
    if (auto* status = std::get_if<CallStatus>(&*r.item)) {
      channel.close_receiver();
      return to_grpc(*status);
    }
    const Msg m = convert(std::get<T>(*r.item));
    if (!writer.Write(m)) {
      channel.close_receiver();
      return grpc::Status::CANCELLED;
    }
  }
}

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
  std::mutex wait_mutex;
  bool waited = false;
};

}  // namespace norla_rpc::indexer
