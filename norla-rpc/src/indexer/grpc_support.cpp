#include "grpc_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/log.hpp"
#include "request_check.hpp"
#include "platform/thread_name.hpp"

namespace norla_rpc::indexer::grpc_support {

bool TaskGroup::spawn(std::function<void()> body) {
  try {
    // A stream task logs inside the span of the call that started it.
    workers_.run([body = std::move(body), span = platform::log::Span::current()] {
      platform::set_thread_name("grpc stream");
      const platform::log::SpanGuard entered = span.enter();
      body();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::string grpc_address(const norla_rpc::node::SocketAddr& addr) { return addr.to_string(); }

std::string bind_failure(const norla_rpc::node::SocketAddr& addr) {
  const int family = addr.is_v6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int rc = 0;
  if (addr.is_v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(addr.port);
    std::memcpy(&sa.sin6_addr, addr.ip.data(), 16);
    sa.sin6_scope_id = addr.scope_id;
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(addr.port);
    std::memcpy(&sa.sin_addr, addr.ip.data(), 4);
    rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  const int e = errno;
  ::close(fd);
  if (rc == 0) return "the gRPC transport refused the address";
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

platform::Result<BuiltServer, ServerError> build_server(const norla_rpc::node::SocketAddr& addr,
                                                        const std::vector<grpc::Service*>& services,
                                                        const char* endpoint_name, Interceptors interceptors) {
  grpc::ServerBuilder builder;
  if (!interceptors.empty()) builder.experimental().SetInterceptorCreators(std::move(interceptors));
  int port = 0;
  builder.AddListeningPort(grpc_address(addr), grpc::InsecureServerCredentials(), &port);
  // An endpoint is this process's alone: a second server on the same address must fail to bind.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // No compression scheme is served. The algorithms stay known to the library so that a compressed request
  // reaches the method wrappers, which refuse it with their own status; the library must not inflate it
  // first (a small compressed body can expand without bound). Responses go out uncompressed.
  builder.AddChannelArgument(GRPC_ARG_ENABLE_PER_MESSAGE_DECOMPRESSION, 0);
  // Keep-alive pings of clients are accepted at the interval above, with or without calls open.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS,
                             static_cast<int>(kMinClientPingInterval.count()));
  // Request messages above the methods' limit still reach them, which refuse them with their own status.
  builder.SetMaxReceiveMessageSize(kTransportMessageCap);
  for (auto* s : services) builder.RegisterService(s);
  auto server = builder.BuildAndStart();
  if (!server || port == 0) {
    if (server) server->Shutdown();
    return platform::err(ServerError{std::string("failed to open ") + endpoint_name + " at " + addr.to_string() + ": " +
                                     bind_failure(addr)});
  }
  BuiltServer out{std::move(server), addr};
  out.local_addr.port = static_cast<std::uint16_t>(port);
  return out;
}

}  // namespace norla_rpc::indexer::grpc_support

namespace norla_rpc::indexer {

ServerTask::ServerTask(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServerTask::~ServerTask() {
  if (!impl_) return;
  shutdown();
  (void)wait();
  impl_->tasks->join_all();
}

const norla_rpc::node::SocketAddr& ServerTask::local_addr() const { return impl_->local_addr; }

void ServerTask::shutdown() {
  std::call_once(impl_->shut_down, [&] {
    // Calls in flight are cancelled at once; their stream tasks notice the closed channel.
    impl_->server->Shutdown(std::chrono::system_clock::now());
  });
}

platform::Status<ServerError> ServerTask::wait() {
  platform::MutexLock lock(impl_->wait_mutex);
  if (!impl_->waited) {
    impl_->server->Wait();
    impl_->waited = true;
  }
  return {};
}

}  // namespace norla_rpc::indexer
