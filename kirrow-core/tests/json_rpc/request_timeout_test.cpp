// `rpc.timeout` over a real loopback server: a call that runs past it hears the time-out while its work
// goes on to its end; a body that announced a transaction before the limit passed is named in the answer,
// and one that would announce after it learns that a plain time-out was answered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "support.hpp"

namespace kirrow_core::json_rpc {
namespace {

using namespace platform::json;
namespace jr = platform::jsonrpc;

// A handler's sync points: it waits at `release` until the test opens it, and reports its end.
struct Step {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::promise<bool> finished;  // the announcement's outcome (true when none was made)

  void open() {
    {
      std::lock_guard l(m);
      released = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return released; });
  }
};

constexpr std::string_view kTxid = "5f1c0a7e2b9d4c3f8e6a1b0d7c9e2f4a6b8d0c1e3f5a7b9d2c4e6f8a0b1c3d5e";

struct SlowEndpoint {
  testing::TempDir dir;
  std::mutex m;
  std::map<std::string, std::shared_ptr<Step>> steps;
  std::unique_ptr<RpcServerHandle> server;
  std::uint16_t port = 0;

  std::shared_ptr<Step> step(const std::string& name) {
    std::lock_guard l(m);
    auto& s = steps[name];
    if (!s) s = std::make_shared<Step>();
    return s;
  }

  SlowEndpoint() {
    RpcServerInputs in;
    in.rpc.bind = {config::parse_socket_addr("127.0.0.1:0").value()};
    in.rpc.timeout = 1;
    in.datadir = dir.path();
    // "block-*": waits, then ends; "announce-*": announces, then waits; "late-*": waits, then announces.
    EXPECT_TRUE(in.base_rpc.add(*find_declaration("z_viewtransaction"), [this](BoundParams& p) {
                  const std::string name = p.take<std::string>(0).value_or("");
                  auto s = step(name);
                  bool announced = true;
                  if (name.starts_with("announce")) announced = announce_transaction(kTxid);
                  s->wait();
                  if (name.starts_with("late")) announced = announce_transaction(kTxid);
                  s->finished.set_value(announced);
                  return OperationResult(json_string("done"));
                }).ok());
    EXPECT_TRUE(in.base_rpc.add(*find_declaration("getwalletstatus"), [](BoundParams&) {
                  return OperationResult(json_object({{"ok", json_bool(true)}}));
                }).ok());
    auto started = start_rpc_server(std::move(in));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    if (!started.ok()) return;
    server = std::move(started).value();
    port = server->local_addr()->port;
  }

  ~SlowEndpoint() {
    // Nothing may be left waiting when the server joins its work.
    std::lock_guard l(m);
    for (auto& [name, s] : steps) s->open();
  }

  jr::HttpClientResponse call(const std::string& body) {
    std::ifstream in(dir.path() / ".cookie", std::ios::binary);
    const std::string cookie((std::istreambuf_iterator<char>(in)), {});
    jr::HttpClientRequest r;
    r.url = jr::HttpUrl{"127.0.0.1", std::to_string(port), "/"};
    r.headers.emplace_back("Authorization", "Basic " + platform::base64_encode(cookie));
    r.content_type = "application/json";
    r.body = body;
    auto answer = jr::http_post(r);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message);
    return answer.ok() ? std::move(answer).value() : jr::HttpClientResponse{};
  }
  jr::HttpClientResponse view(const std::string& name, std::string_view version = "\"jsonrpc\":\"2.0\",", int id = 7) {
    return call("{" + std::string(version) + R"("method":"z_viewtransaction","params":[")" + name + R"("],"id":)" +
                std::to_string(id) + "}");
  }
};

TEST(RpcRequestTimeLimit, OverrunAnswersTheTimeOutWhileTheWorkFinishes) {
  SlowEndpoint e;
  ASSERT_TRUE(e.server);
  EXPECT_EQ(e.call(R"({"jsonrpc":"2.0","method":"getwalletstatus","id":1})").body,
            R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})");

  auto plain = e.view("block-1");
  EXPECT_EQ(plain.status, 408u);
  EXPECT_EQ(plain.body, R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Request timed out after 1 seconds )"
                        R"((rpc.timeout); work it started may still complete"},"id":7})");
  // Detached, not cancelled: released after the answer, the work runs to its end.
  auto s = e.step("block-1");
  s->open();
  EXPECT_TRUE(s->finished.get_future().get());

  // The legacy dialects hear it in their own shape, still as 408.
  auto legacy = e.view("block-2", "\"jsonrpc\":\"1.0\",", 9);
  EXPECT_EQ(legacy.status, 408u);
  EXPECT_EQ(legacy.body.rfind(R"({"jsonrpc":"1.0","result":null,"error":{"code":-32000,)", 0), 0u) << legacy.body;
  EXPECT_TRUE(legacy.body.ends_with(R"("id":9})")) << legacy.body;
  e.step("block-2")->open();

  // The server keeps serving meanwhile.
  EXPECT_EQ(e.call(R"({"jsonrpc":"2.0","method":"getwalletstatus","id":2})").status, 200u);
}

TEST(RpcRequestTimeLimit, RecordedTransactionIsNeverAPlainTimeOut) {
  SlowEndpoint e;
  ASSERT_TRUE(e.server);
  // Announced before the limit passed: the answer names the transaction, with its own code.
  auto named = e.view("announce-1");
  EXPECT_EQ(named.status, 408u);
  auto parsed = parse_json(named.body);
  ASSERT_TRUE(parsed.ok()) << named.body;
  const JsonValue* error = parsed.value().find("error");
  ASSERT_NE(error, nullptr) << named.body;
  EXPECT_EQ(error->find("code")->sint, kRequestTimedOutAfterRecording);
  EXPECT_NE(error->find("message")->string.find("has recorded transaction " + std::string(kTxid) + " and is still sending it"),
            std::string::npos)
      << named.body;
  const JsonValue* txids = error->find("data")->find("txids");
  ASSERT_NE(txids, nullptr);
  ASSERT_EQ(txids->array.size(), 1u);
  EXPECT_EQ(txids->array[0].string, kTxid);
  auto s = e.step("announce-1");
  s->open();
  EXPECT_TRUE(s->finished.get_future().get());

  // After a plain time-out was answered, the announcement is refused: the body must not record.
  auto late = e.view("late-1");
  EXPECT_EQ(late.status, 408u);
  EXPECT_NE(late.body.find(R"("code":-32000)"), std::string::npos) << late.body;
  auto l = e.step("late-1");
  l->open();
  EXPECT_FALSE(l->finished.get_future().get());

  // Outside a served request there is no limit to pass.
  EXPECT_TRUE(announce_transaction(kTxid));
}

TEST(RpcRequestTimeLimit, TimeoutMessagesAndLimits) {
  EXPECT_EQ(request_timeout_error(30, {}).message,
            "Request timed out after 30 seconds (rpc.timeout); work it started may still complete");
  const auto two = request_timeout_error(5, {"aa", "bb"});
  EXPECT_EQ(two.code, kRequestTimedOutAfterRecording);
  EXPECT_EQ(two.message,
            "Request timed out after 5 seconds (rpc.timeout), but the wallet has recorded transactions aa, bb and is "
            "still sending them; follow them with z_viewtransaction");
  EXPECT_EQ(two.data, std::optional<std::string>(R"({"txids":["aa","bb"]})"));
}

}  // namespace
}  // namespace kirrow_core::json_rpc
