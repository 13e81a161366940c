#pragma once
// The indexer gRPC server: opens the configured endpoint with the indexer service and the server-reflection
// service, and serves until it is shut down.
#include <chrono>
#include <memory>
#include <string>

#include "norla_rpc/indexer/methods.hpp"
#include "norla_rpc/node/socket_addr.hpp"
#include "platform/result.hpp"

namespace norla_rpc::indexer {

inline constexpr const char* kServerTarget = "norla_rpc::indexer::server";

// The keep-alive pings the servers accept: clients (the wallet pings every 60 s, also on an idle channel)
// may ping this often without sending data before the transport counts a strike against them; the
// framework's default of five minutes would cut such a client with "too many pings" after a few minutes.
inline constexpr std::chrono::milliseconds kMinClientPingInterval{30'000};

// A server that could not start or stopped serving.
struct ServerError {
  std::string message;
};

// A running gRPC server: the node's task handle for it.
class ServerTask {
 public:
  struct Impl;
  explicit ServerTask(std::unique_ptr<Impl> impl);
  ServerTask(const ServerTask&) = delete;
  ServerTask& operator=(const ServerTask&) = delete;
  // Shuts the server down and waits for its calls and stream tasks.
  ~ServerTask();

  // The address actually bound (the system's port when port 0 was configured).
  const norla_rpc::node::SocketAddr& local_addr() const;
  // Ends every call and stops accepting; `wait` then returns.
  void shutdown();
  // Blocks until the server has stopped serving.
  [[nodiscard]] platform::Status<ServerError> wait();

 private:
  std::unique_ptr<Impl> impl_;
};

struct StartedServer {
  std::unique_ptr<ServerTask> task;
  norla_rpc::node::SocketAddr local_addr;
};

// Binds `listen_addr` and starts serving `handles`; a bind failure is returned as the error.
[[nodiscard]] platform::Result<StartedServer, ServerError> init(const norla_rpc::node::SocketAddr& listen_addr,
                                                                IndexerHandles handles, StreamSettings settings = {});

}  // namespace norla_rpc::indexer
