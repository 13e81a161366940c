// Authorised no-op calls over loopback: a full round trip per call (connect, Basic check, dialect layer,
// time limit, binding, answer), by 1 and by 16 clients at once; the same over kept-alive connections, and
// without the request time limit (rpc.timeout = 0) to show what the hand-over to its pool costs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "platform/log.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace json_rpc_bench {

namespace {

using namespace kirrow_core;
namespace jr = platform::jsonrpc;

struct Served {
  std::filesystem::path dir;
  std::unique_ptr<json_rpc::RpcServerHandle> server;
  std::string authorization;
  std::string port;

  explicit Served(std::uint64_t timeout_secs) {
    (void)platform::log::set_filter("warn");
    std::string t = (std::filesystem::temp_directory_path() / "kirrow-rpc-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
    json_rpc::RpcServerInputs in;
    in.rpc.bind.push_back(*config::parse_socket_addr("127.0.0.1:0"));
    in.datadir = dir;
    in.rpc.timeout = timeout_secs;
    if (!in.base_rpc.add(*json_rpc::find_declaration("getwalletstatus"), [](json_rpc::BoundParams&) {
          return json_rpc::OperationResult(platform::json::JsonValue());
        }).ok())
      std::abort();
    auto started = json_rpc::start_rpc_server(std::move(in));
    if (!started.ok()) std::abort();
    server = std::move(started).value();
    port = std::to_string(server->local_addr()->port);
    auto credential = jr::read_cookie_file(dir / jr::kCookieFileName);
    if (!credential.ok()) std::abort();
    authorization = "Basic " + platform::base64_encode(credential.value().view());
  }
  ~Served() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

Served& served(bool time_limit) {
  static Served limited(30);
  static Served unlimited(0);
  return time_limit ? limited : unlimited;
}

constexpr const char* kCall = R"({"jsonrpc":"2.0","method":"getwalletstatus","params":[],"id":1})";

// One connection per call: the client's own form.
void BM_AuthorisedNoopCall(benchmark::State& state) {
  Served& s = served(state.range(0) != 0);
  jr::HttpClientRequest r;
  r.url = jr::HttpUrl{"127.0.0.1", s.port, "/"};
  r.headers.emplace_back("Authorization", s.authorization);
  r.body = kCall;
  for (auto _ : state) {
    auto answer = jr::http_post(r);
    if (!answer.ok() || answer.value().status != 200) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthorisedNoopCall)->ArgName("time_limit")->Arg(1)->Arg(0)->Threads(1)->Threads(16)->UseRealTime();

// Reads one answer (head and Content-Length body) from a kept-alive connection; false on failure.
bool read_answer(int fd, std::string& buf) {
  for (;;) {
    const auto head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto cl = buf.find("Content-Length: ");
      if (cl == std::string::npos || cl > head_end) return false;
      const std::size_t length = std::stoul(buf.substr(cl + 16));
      const std::size_t total = head_end + 4 + length;
      if (buf.size() >= total) {
        const bool ok = buf.compare(0, 12, "HTTP/1.1 200") == 0;
        buf.erase(0, total);
        return ok;
      }
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

// Kept-alive connections: the server's own cost per call, without connection set-up.
void BM_AuthorisedNoopCallKeptAlive(benchmark::State& state) {
  Served& s = served(state.range(0) != 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(s.port)));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("connect failed");
    ::close(fd);
    return;
  }
  const std::string body = kCall;
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: " +
                              s.authorization + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string buf;
  for (auto _ : state) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
        !read_answer(fd, buf)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthorisedNoopCallKeptAlive)->ArgName("time_limit")->Arg(1)->Arg(0)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

}  // namespace json_rpc_bench
