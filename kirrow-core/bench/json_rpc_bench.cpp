// Authorised no-op calls over loopback: a full round trip per call (connect, Basic check, dialect layer,
// binding, answer), by 1 and by 16 clients at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "platform/log.hpp"

namespace {

using namespace kirrow_core;
namespace jr = platform::jsonrpc;

struct Served {
  std::filesystem::path dir;
  std::unique_ptr<json_rpc::RpcServerHandle> server;
  std::string authorization;
  std::string port;

  Served() {
    (void)platform::log::set_filter("warn");
    std::string t = (std::filesystem::temp_directory_path() / "kirrow-rpc-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
    json_rpc::RpcServerInputs in;
    in.rpc.bind.push_back(*config::parse_socket_addr("127.0.0.1:0"));
    in.datadir = dir;
    if (!in.base_rpc.add(*json_rpc::find_declaration("getwalletstatus"), [](json_rpc::BoundParams&) {
          return json_rpc::OperationResult(platform::json::JsonValue());
        }).ok())
      std::abort();
    auto started = json_rpc::start_rpc_server(std::move(in));
    if (!started.ok()) std::abort();
    server = std::move(started).value();
    port = std::to_string(server->local_addr()->port);
    std::ifstream cookie(dir / ".cookie", std::ios::binary);
    const std::string credential((std::istreambuf_iterator<char>(cookie)), {});
    authorization = "Basic " + platform::base64_encode(credential);
  }
  ~Served() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

Served& served() {
  static Served s;
  return s;
}

void BM_AuthorisedNoopCall(benchmark::State& state) {
  Served& s = served();
  jr::HttpClientRequest r;
  r.url = jr::HttpUrl{"127.0.0.1", s.port, "/"};
  r.headers.emplace_back("Authorization", s.authorization);
  r.body = R"({"jsonrpc":"2.0","method":"getwalletstatus","params":[],"id":1})";
  for (auto _ : state) {
    auto answer = jr::http_post(r);
    if (!answer.ok() || answer.value().status != 200) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthorisedNoopCall)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
