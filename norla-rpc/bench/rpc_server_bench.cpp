// The JSON-RPC server: a trivial call over a kept-alive loopback connection, and the HTTP layer's work on
// a 1.0 request and its answer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "norla_rpc/server/server.hpp"

namespace {

using namespace norla_rpc;
using namespace norla_rpc::server;

// One method with a constant result, so a round trip measures transport, HTTP and envelope work.
// The callback ignores its parameters but passes on the id and the size limit.
std::shared_ptr<const MethodTable> trivial_table() {
  auto t = std::make_shared<MethodTable>();
  MethodCallback count;
  count.kind = MethodCallback::Kind::Synchronous;
  count.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t max) {
    return write_response(id, ResultWriter([](JsonWriter& w) {
                            w.uint(3'000'000);
                            return ResultWriteStatus{};
                          }),
                          max);
  };
  t->insert("getblockcount", count);
  return t;
}

void BM_RpcLoopbackRoundTrip(benchmark::State& state) {
  auto table = trivial_table();
  EnvelopeLimits limits;
  auto svc = std::make_shared<const RpcHttpService>(RpcAuth::disabled(),
                                                    layered_call_handler(table, method_names_of(*table)), limits);
  ServerSettings s;
  // Port 0 lets the system choose a free port; the client reads the real one from local_addr()
  // after the bind.
  s.listen_addr = norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0);
  s.worker_threads = 2;
  auto server = JsonRpcServer::bind(s, svc);
  if (!server.ok()) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Turns on TCP_NODELAY, so the small request is sent at once and not held back to be merged with
  // later data.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.value()->local_addr().port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string body = R"({"jsonrpc":"2.0","method":"getblockcount","params":[],"id":1})";
  // HTTP/1.1 connections persist by default, so no Connection header is needed to reuse the socket
  // on every pass.
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  char buf[4096];
  for (auto _ : state) {
    // A short send counts as failure because the server would wait for the rest of the body.
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that ends
    // the process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      state.SkipWithError("send failed");
      break;
    }
    // One small answer: read until its body (the last bytes are the closing brace) is in.
    std::size_t got = 0;
    // The answer can arrive in pieces, so the whole buffer is examined after each read. Stopping
    // at a final brace suits this flat reply; a nested result could show an inner brace at the end
    // of a partial read. The reply must also fit in 4,096 bytes, since a full buffer makes recv
    // ask for zero bytes and return 0.
    for (;;) {
      const auto n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) {
        state.SkipWithError("connection ended");
        break;
      }
      got += static_cast<std::size_t>(n);
      const std::string_view seen(buf, got);
      const auto head = seen.find("\r\n\r\n");
      if (head != std::string_view::npos && seen.ends_with("}")) break;
    }
  }
  ::close(fd);
}
// Wall time is used because this thread mostly blocks while server threads work, and its CPU time
// would miss that.
BENCHMARK(BM_RpcLoopbackRoundTrip)->UseRealTime();

void BM_RpcRewriteV1Request(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"1.0","id":"curltest","method":"getblock","params":["0000000000000000000a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6",1]})";
  for (auto _ : state) {
    auto r = rewrite_request_body(body);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RpcRewriteV1Request);

// Same method and parameters as the 1.0 case; only the version and the id differ, which makes the
// two times comparable.
void BM_RpcForwardV2Request(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getblock","params":["0000000000000000000a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6",1]})";
  for (auto _ : state) {
    auto r = rewrite_request_body(body);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RpcForwardV2Request);

// Builds an array of range(0) objects, with a comma before each but the first: 2 gives vout 0 and
// vout 1 with one comma between them.
void BM_RpcRewriteV1Response(benchmark::State& state) {
  std::string result = "[";
  for (int i = 0; i < state.range(0); ++i) {
    if (i) result += ',';
    result += R"({"txid":"0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9","vout":)" + std::to_string(i) + "}";
  }
  result += "]";
  const std::string body = R"({"jsonrpc":"2.0","id":"curltest","result":)" + result + "}";
  for (auto _ : state) {
    auto r = rewrite_response_body(body, JsonRpcDialect::V1);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// One entry shows the fixed cost, 1,000 how the cost grows with the body.
BENCHMARK(BM_RpcRewriteV1Response)->Arg(1)->Arg(1000);

}  // namespace
