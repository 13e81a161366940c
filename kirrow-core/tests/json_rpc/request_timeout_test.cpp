// `rpc.timeout` over a real loopback server: a call that runs past it hears the time-out while its work
// goes on to its end; a body that announced a transaction before the limit passed is named in the answer,
// and one that would announce after it learns that a plain time-out was answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>

#include "components/json_rpc/methods/balances/listing_gate.hpp"
#include "kirrow_core/database/call_stop.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "support.hpp"

namespace kirrow_core::json_rpc {
namespace request_timeout_test {

using namespace platform::json;
namespace jr = platform::jsonrpc;

// A handler's sync points: it reports its start, waits at `release` until the test opens it (or, for
// the handlers that watch it, until its call's stop signal), and reports its end.
struct Step {
  std::mutex m;
  std::condition_variable_any cv;
  bool released = false;
  std::promise<void> started;
  std::promise<bool> finished;  // the announcement's outcome (true when none was made), or whether it was stopped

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
  // Until opened or stopped; bounded, so a stop that never comes fails the test instead of hanging it.
  bool wait_or_stop(std::stop_token stop) {
    std::unique_lock l(m);
    cv.wait_for(l, stop, std::chrono::seconds(30), [&] { return released; });
    return stop.stop_requested();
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

  std::atomic<int> listings_entered{0};

  explicit SlowEndpoint(std::uint64_t timeout = 1) {
    RpcServerInputs in;
    in.rpc.bind = {config::parse_socket_addr("127.0.0.1:0").value()};
    in.rpc.timeout = timeout;
    in.datadir = dir.path();
    // "block-*": waits, then ends; "announce-*": announces, then waits; "late-*": waits, then announces.
    EXPECT_TRUE(in.base_rpc.add(*find_declaration("z_viewtransaction"), [this](BoundParams& p) {
                  const std::string name = p.take<std::string>(0).value_or("");
                  auto s = step(name);
                  s->started.set_value();
                  if (name.starts_with("watch")) {
                    // "watch-*": waits for its stop signal; "watch-announce-*" announces first.
                    const bool announced = !name.starts_with("watch-announce") || announce_transaction(kTxid);
                    EXPECT_TRUE(announced);
                    s->finished.set_value(s->wait_or_stop(database::current_call_stop()));
                    return OperationResult(json_string("done"));
                  }
                  bool announced = true;
                  if (name.starts_with("announce")) announced = announce_transaction(kTxid);
                  s->wait();
                  if (name.starts_with("late")) announced = announce_transaction(kTxid);
                  s->finished.set_value(announced);
                  return OperationResult(json_string("done"));
                }).ok());
    // A listing: "hold-*" keeps its turn until opened, whatever its stop signal; any other runs at once.
    EXPECT_TRUE(in.base_rpc.add(*find_declaration("z_listtransactions"), [this](BoundParams& p) {
                  ++listings_entered;
                  const std::string name = p.take<std::string>(0).value_or("");
                  if (name.starts_with("hold")) {
                    auto s = step(name);
                    s->started.set_value();
                    s->wait();
                    s->finished.set_value(true);
                  }
                  return OperationResult(json_array({}));
                }).ok());
    EXPECT_TRUE(in.base_rpc.add(*find_declaration("getwalletstatus"), [](BoundParams&) {
                  return OperationResult(json_object({{"ok", json_bool(true)}}));
                }).ok());
    auto started = start_rpc_server(std::move(in));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message());
    if (!started.ok()) return;
    server = std::move(started).value();
    port = server->local_addr()->port;
  }

  ~SlowEndpoint() {
    // Nothing may be left waiting when the server joins its work.
    std::lock_guard l(m);
    for (auto& [name, s] : steps) s->open();
  }

  std::string cookie() const {
    std::ifstream in(dir.path() / ".cookie", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  jr::HttpClientResponse call(const std::string& body) {
    jr::HttpClientRequest r;
    r.url = jr::HttpUrl{"127.0.0.1", std::to_string(port), "/"};
    r.headers.emplace_back("Authorization", "Basic " + platform::base64_encode(cookie()));
    r.content_type = "application/json";
    r.body = body;
    auto answer = jr::http_post(r);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message);
    return answer.ok() ? std::move(answer).value() : jr::HttpClientResponse{};
  }
  jr::HttpClientResponse listing(const std::string& name) {
    return call(R"({"jsonrpc":"2.0","method":"z_listtransactions","params":[")" + name + R"("],"id":3})");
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

// A call to z_viewtransaction on a raw socket that is closed once the handler has started.
void call_and_leave(SlowEndpoint& e, const std::string& name) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(e.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = R"({"jsonrpc":"2.0","method":"z_viewtransaction","params":[")" + name + R"("],"id":1})";
  const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nAuthorization: Basic " +
                              platform::base64_encode(e.cookie()) + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  e.step(name)->started.get_future().wait();
  ::close(fd);
}

TEST(RpcRequestTimeLimit, GivenUpWorkIsStoppedUnlessItRecordedATransaction) {
  struct Case {
    const char* what;
    std::uint64_t timeout;
    const char* name;
    bool leave;  // the client closes its connection while the call runs
    bool stopped;
  };
  const Case cases[] = {
      {"the time limit passes", 1, "watch-1", false, true},
      {"the client leaves, with no time limit", 0, "watch-2", true, true},
      {"the client leaves before the time limit", 30, "watch-3", true, true},
      {"the time limit passes after a transaction was announced", 1, "watch-announce-1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SlowEndpoint e(c.timeout);
    ASSERT_TRUE(e.server);
    auto s = e.step(c.name);
    auto finished = s->finished.get_future();
    const auto start = std::chrono::steady_clock::now();
    if (c.leave) {
      call_and_leave(e, c.name);
    } else {
      EXPECT_EQ(e.view(c.name).status, 408u);
    }
    if (!c.stopped) {
      // A recorded transaction's work is never cut short: it runs until it ends on its own.
      EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      s->open();
    }
    EXPECT_EQ(finished.get(), c.stopped);
    if (c.stopped) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    // The server serves on.
    EXPECT_EQ(e.call(R"({"jsonrpc":"2.0","method":"getwalletstatus","id":2})").status, 200u);
  }
}

TEST(RpcRequestTimeLimit, ListingsTakeTurnsAndTheOtherCallsDoNotWaitForThem) {
  static_assert(kConcurrentListings == 2);
  SlowEndpoint e;
  ASSERT_TRUE(e.server);
  // Two listings hold both turns past their time limit.
  auto first = std::async(std::launch::async, [&] { return e.listing("hold-1").status; });
  auto second = std::async(std::launch::async, [&] { return e.listing("hold-2").status; });
  e.step("hold-1")->started.get_future().wait();
  e.step("hold-2")->started.get_future().wait();
  // Other calls are answered meanwhile: one that waited for a turn would hear the time-out instead.
  EXPECT_EQ(e.call(R"({"jsonrpc":"2.0","method":"getwalletstatus","id":2})").status, 200u);
  // A third listing waits for a turn until its own limit passes, and never runs.
  EXPECT_EQ(e.listing("third").status, 408u);
  EXPECT_EQ(e.listings_entered.load(), 2);
  // The held listings hear their time-outs while their bodies still run. Their limits pass at about the time
  // the third's does, so they are opened only once answered: opened earlier, they could finish first.
  EXPECT_EQ(first.get(), 408u);
  EXPECT_EQ(second.get(), 408u);
  auto held_1 = e.step("hold-1")->finished.get_future();
  auto held_2 = e.step("hold-2")->finished.get_future();
  e.step("hold-1")->open();
  e.step("hold-2")->open();
  held_1.wait();
  held_2.wait();
  // The turns are free again once the held bodies have returned (a loaded machine may take a moment to
  // hand them back, and a call that found none, or ran past its one second, hears the time-out). The call
  // that is answered ran its body once.
  unsigned fourth = 0;
  int entered_before = 0;
  for (int attempt = 0; attempt < 10 && fourth != 200u; ++attempt) {
    entered_before = e.listings_entered.load();
    fourth = e.listing("fourth").status;
  }
  EXPECT_EQ(fourth, 200u);
  EXPECT_EQ(e.listings_entered.load() - entered_before, 1);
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

}  // namespace request_timeout_test
}  // namespace kirrow_core::json_rpc
