// The HTTP client against the platform's own HTTP server on loopback: URL forms, a JSON-RPC round trip
// with its headers, error objects and HTTP errors, the response cap, the time-out and kept-alive connections.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/jsonrpc/http_client.hpp"
#include "platform/jsonrpc/http_server.hpp"

namespace {

using namespace platform::jsonrpc;

TEST(HttpUrlParse, AcceptsHostPortFormsAndRefusesOthers) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
    const char* target;
  };
  // A missing port becomes 80 and a missing path "/". IPv6 brackets are dropped from the host.
  // Ports 0 and 65536 lie just outside the accepted range on either side.
  const Case cases[] = {
      {"http://127.0.0.1:8230", true, "127.0.0.1", "8230", "/"},
      {"http://localhost", true, "localhost", "80", "/"},
      {"http://[::1]:18232/rpc", true, "::1", "18232", "/rpc"},
      {"https://127.0.0.1:1", false, "", "", ""},
      {"http://", false, "", "", ""},
      {"http://host:0", false, "", "", ""},
      {"http://host:65536", false, "", "", ""},
      {"http://host:12ab", false, "", "", ""},
      {"http://user:pw@host:1", false, "", "", ""},
      {"http://[::1", false, "", "", ""},
      {"http://ho st:1", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_http_url(c.url);
    ASSERT_EQ(r.ok(), c.ok) << c.url;
    // The remaining columns of a refused URL are only fillers, and there is no value to compare
    // them with.
    if (!c.ok) continue;
    EXPECT_EQ(r.value().host, c.host) << c.url;
    EXPECT_EQ(r.value().port, c.port) << c.url;
    EXPECT_EQ(r.value().target, c.target) << c.url;
  }
}

TEST(HttpUrlParse, RefusalsNameTheirKindAndKeepTheirText) {
  struct Case {
    const char* url;
    std::string_view kind;
    const char* message;
  };
  const Case cases[] = {
      {"https://127.0.0.1:1", "SchemeNotHttp", "URL scheme must be http"},
      {"http://user:pw@host:1", "UserInfo", "URL must not carry user info"},
      {"http://[::1", "UnterminatedIpv6Host", "unterminated IPv6 host in URL"},
      {"http://[::1]x", "AfterIpv6Host", "invalid characters after IPv6 host in URL"},
      {"http://:80", "NoHost", "URL has no host"},
      {"http://ho st:1", "InvalidHost", "invalid host in URL"},
      {"http://host:65536", "InvalidPort", "invalid port in URL"},
  };
  for (const auto& c : cases) {
    auto r = parse_http_url(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().name(), c.kind) << c.url;
    EXPECT_EQ(r.error().message(), c.message) << c.url;
  }
  // The debug form also carries the offending text, which the plain message leaves out.
  EXPECT_EQ(parse_http_url("http://host:12ab").error().debug(), "InvalidPort { port: \"12ab\" }");
}

// Answers with a body chosen by the request body's method, and remembers the last request.
class ScriptedHandler : public HttpHandler {
 public:
  // The server calls this through a const interface, so the lock and the remembered request are
  // mutable. Branches look for the exact text of the method member, without spaces, and so depend
  // on how the client writes its JSON.
  HttpAnswer handle(const HttpRequest& request) const override {
    {
      // The lock ends with this block. "hang" takes the same non-recursive mutex again below, and
      // last() must not have to wait for an answer to be built.
      std::lock_guard lock(m_);
      last_ = request;
    }
    HttpAnswer a;
    a.content_type = kJsonContentType;
    const auto id_at = request.body.find("\"id\":");
    // Skips the five characters of "id": and stops at the next comma. With the id 7 the comma is
    // six past id_at, so 6 - 5 = 1 character is taken. The id must therefore not be the last
    // member of the request.
    const std::string id = request.body.substr(id_at + 5, request.body.find(',', id_at) - id_at - 5);
    if (request.body.find("\"method\":\"ok\"") != std::string::npos) {
      // Copies everything after the nine characters of "params":, so params must be the request's
      // last member.
      a.body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"echo":)" +
               request.body.substr(request.body.find("\"params\":") + 9, std::string::npos);
      // The copied tail still ends with the request's own brace. For [0,"a"]} this leaves [0,"a"],
      // and the two braces added next close the result and the response.
      a.body.pop_back();
      a.body += "}}";
    } else if (request.body.find("\"method\":\"fail\"") != std::string::npos) {
      // An error object under an HTTP error status: the client has to report the JSON-RPC error
      // and not the status.
      a.status = 500;
      a.body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-5,"message":"No such block"}})";
    } else if (request.body.find("\"method\":\"teapot\"") != std::string::npos) {
      a.status = 418;
      // No JSON here, so the status is all the client can report.
      a.body = "no";
    } else if (request.body.find("\"method\":\"wrongid\"") != std::string::npos) {
      // Well formed, but with a fixed id that is not the call's own as long as the client's ids
      // stay away from this number.
      a.body = R"({"jsonrpc":"2.0","id":999999999,"result":1})";
    } else if (request.body.find("\"method\":\"last\"") != std::string::npos) {
      a.body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})";
      a.close = true;
    } else if (request.body.find("\"method\":\"big\"") != std::string::npos) {
      a.body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":")" + std::string(4096, 'x') + "\"}";
    } else if (request.body.find("\"method\":\"hang\"") != std::string::npos) {
      std::unique_lock lock(m_);
      // The predicate covers a release that came before the wait. The flag is never reset, so
      // after release() a "hang" call answers at once.
      cv_.wait(lock, [&] { return released_; });
      a.body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})";
    }
    return a;
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Returns a copy made under the lock, so a test can read it while the server takes further
  // requests.
  HttpRequest last() const {
    std::lock_guard lock(m_);
    return last_;
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable HttpRequest last_;
  bool released_ = false;
};

struct Served {
  std::shared_ptr<ScriptedHandler> handler = std::make_shared<ScriptedHandler>();
  std::unique_ptr<HttpServer> server;
  JsonRpcClientSettings settings;
  Served() {
    HttpServerSettings s;
    // Port 0 lets the system pick a free port; the URL below is built from the one actually bound.
    s.listen_addr = Endpoint::loopback_v4(0);
    auto bound = HttpServer::bind(s, handler);
    // A constructor cannot use the ASSERT macros, so a failed bind is thrown and fails the test.
    if (!bound.ok()) throw std::runtime_error(bound.error().message());
    server = std::move(bound).value();
    settings.url = parse_http_url("http://127.0.0.1:" + std::to_string(server->local_addr().port)).value();
    settings.headers = {{"authorization", "Basic c2VjcmV0"}};
  }
  ~Served() {
    // Release comes before stop: a handler waiting in "hang" returns only once it is released.
    handler->release();
    server->stop();
  }
};

TEST(JsonRpcCall, RoundTripSendsPositionalParamsAndTheExtraHeader) {
  Served s;
  auto r = json_rpc_call(s.settings, "ok", R"([0,"a"])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto* echo = r.value().find("echo");
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(echo->array.size(), 2u);
  EXPECT_EQ(echo->array[1].string, "a");
  const auto seen = s.handler->last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.authorization, "Basic c2VjcmV0");
  EXPECT_NE(seen.body.find("\"jsonrpc\":\"2.0\""), std::string::npos);
}

TEST(JsonRpcCall, FailuresAreTypedAndNeverShowHeaderValues) {
  Served s;
  struct Case {
    const char* method;
    JsonRpcCallError::Kind kind;
  };
  const Case cases[] = {{"fail", JsonRpcCallError::Kind::Rpc},
                        {"teapot", JsonRpcCallError::Kind::HttpStatus},
                        {"wrongid", JsonRpcCallError::Kind::InvalidResponse}};
  for (const auto& c : cases) {
    auto r = json_rpc_call(s.settings, c.method, "[]");
    ASSERT_FALSE(r.ok()) << c.method;
    EXPECT_EQ(r.error().kind, c.kind) << c.method << ": " << r.error().message;
    // Looks for the credential part of the header value set by Served, which no error message may
    // repeat.
    EXPECT_EQ(r.error().message.find("c2VjcmV0"), std::string::npos);
  }
  auto rpc = json_rpc_call(s.settings, "fail", "[]");
  ASSERT_TRUE(rpc.error().rpc.has_value());
  EXPECT_EQ(rpc.error().rpc->code, -5);
  EXPECT_EQ(rpc.error().rpc->message, "No such block");
}

TEST(JsonRpcCall, ResponseAndRequestCapsAreEnforced) {
  Served s;
  JsonRpcClientSettings small = s.settings;
  // The "big" result holds 4096 characters, four times this cap.
  small.max_response_body = 1024;
  auto big = json_rpc_call(small, "big", "[]");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().transport, HttpClientError::Kind::BodyTooLarge);
  // Too small for any call: "jsonrpc":"2.0" with its two braces already takes 17 bytes. This
  // refusal is a kind of its own, while the response cap above shows up as a transport error.
  small.max_request_body = 16;
  auto request = json_rpc_call(small, "ok", "[]");
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.error().kind, JsonRpcCallError::Kind::RequestTooLarge);
  // The default cap lets the same answer through.
  EXPECT_TRUE(json_rpc_call(s.settings, "big", "[]").ok());
}

TEST(JsonRpcCall, AnAnswerThatNeverComesTimesOut) {
  Served s;
  JsonRpcClientSettings quick = s.settings;
  // The handler stays blocked until `s` is destroyed, so only the client's own limit can end this
  // call.
  quick.timeout = std::chrono::milliseconds(200);
  auto r = json_rpc_call(quick, "hang", "[]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().transport, HttpClientError::Kind::Timeout) << r.error().message;
}

TEST(JsonRpcCall, NobodyListeningIsAConnectError) {
  JsonRpcClientSettings settings;
  std::uint16_t port;
  {
    Served s;
    // Taken from a server that is gone at the end of this block, which leaves a port number with
    // no listener behind it.
    port = s.server->local_addr().port;
  }
  settings.url = parse_http_url("http://127.0.0.1:" + std::to_string(port)).value();
  auto r = json_rpc_call(settings, "ok", "[]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().transport, HttpClientError::Kind::Connect) << r.error().message;
}

// Calls one after another over one connection; it is spent by an answer that is not the call's, by the
// server's closing answer, and by the server going away between calls; a JSON-RPC error leaves it open.
TEST(JsonRpcCall, AKeptConnectionCarriesCallsUntilEitherEndEndsIt) {
  Served s;
  auto opened = HttpConnection::open(s.settings.url, std::chrono::seconds(5));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // Refers into `opened`, which has to outlive every use of `c`.
  HttpConnection& c = *opened.value();
  for (int i = 0; i < 3; ++i) {
    auto r = json_rpc_call(c, s.settings, "ok", "[" + std::to_string(i) + "]");
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The handler echoes the params, so the number coming back ties each answer to its own call.
    EXPECT_EQ(r.value().find("echo")->array.at(0).uint, static_cast<std::uint64_t>(i));
    EXPECT_TRUE(c.reusable());
  }
  EXPECT_EQ(s.handler->last().authorization, "Basic c2VjcmV0");
  auto rpc = json_rpc_call(c, s.settings, "fail", "[]");
  ASSERT_FALSE(rpc.ok());
  EXPECT_EQ(rpc.error().kind, JsonRpcCallError::Kind::Rpc);
  EXPECT_TRUE(c.reusable());
  // Four calls so far, three "ok" and one "fail", over one connection. This has to be checked
  // before the loop below opens more.
  EXPECT_EQ(s.server->served_connections(), 1u);

  struct Case {
    const char* method;
    bool ok;
  };
  // The two ways to spend a connection: "wrongid" fails the call itself, while "last" succeeds but
  // its answer asks for a close.
  for (const Case& e : {Case{"wrongid", false}, Case{"last", true}}) {
    SCOPED_TRACE(e.method);
    auto fresh = HttpConnection::open(s.settings.url, std::chrono::seconds(5));
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(json_rpc_call(*fresh.value(), s.settings, e.method, "[]").ok(), e.ok);
    EXPECT_FALSE(fresh.value()->reusable());
    // A spent connection fails the next call and does not quietly reconnect.
    auto again = json_rpc_call(*fresh.value(), s.settings, "ok", "[]");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, JsonRpcCallError::Kind::Transport);
  }

  // `c` is still open here, idle between calls. ~Served calls stop again, so stop has to bear a
  // second call.
  s.server->stop();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The client may see the server's close a little later, so it is polled every 10 ms for up to
  // five seconds.
  while (c.reusable() && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(c.reusable());
}

}  // namespace

namespace platform::jsonrpc {
namespace {

// Refuses every head with a held-back answer.
class HoldingHandler : public HttpHandler {
 public:
  // Returning an answer here settles the request on its head; the 401 the test expects comes from
  // this method and not from handle.
  std::optional<HttpAnswer> admit(const HttpRequest&) const override {
    HttpAnswer a;
    a.status = 401;
    a.delay = std::chrono::milliseconds(120);
    return a;
  }
  HttpAnswer handle(const HttpRequest&) const override { return HttpAnswer{}; }
};

TEST(HttpServerAnswers, AHeldBackAnswerWaitsAndTheLargeAnswerIsTheConfiguredOne) {
  HttpServerSettings s;
  s.listen_addr = Endpoint::loopback_v4(0);
  auto held = HttpServer::bind(s, std::make_shared<HoldingHandler>());
  ASSERT_TRUE(held.ok());
  HttpClientRequest r;
  r.url = parse_http_url("http://127.0.0.1:" + std::to_string(held.value()->local_addr().port)).value();
  r.body = "{}";
  // Read before the request goes out, so the measured time covers the whole delay. Only a lower
  // bound is checked, as a slow machine may add to it.
  const auto before = std::chrono::steady_clock::now();
  auto answer = http_post(r);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().status, 401u);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(120));
  held.value()->stop();

  // Only its handler is used below; the capped server is a second one, bound from `s` with port 0
  // again.
  Served served;
  s.max_body = 8;
  s.too_large_answer = HttpAnswer{413, "", "", {}, true, {}};
  auto capped = HttpServer::bind(s, served.handler);
  ASSERT_TRUE(capped.ok());
  r.url = parse_http_url("http://127.0.0.1:" + std::to_string(capped.value()->local_addr().port)).value();
  // Nine bytes, one over the cap of 8.
  r.body = std::string(9, ' ');
  auto large = http_post(r);
  ASSERT_TRUE(large.ok()) << large.error().message;
  EXPECT_EQ(large.value().status, 413u);
  // The empty body is the one set in too_large_answer, so the configured answer reached the
  // client.
  EXPECT_EQ(large.value().body, "");
  capped.value()->stop();
}

}  // namespace
}  // namespace platform::jsonrpc
