/*
 * Runs a real HttpServer on a loopback port and talks to it over raw sockets, so that broken and
 * unfinished requests can be sent as well as good ones. The tests get their server from
 * echo_server, whose handler sends back method, path and body, which lets each expected reply be
 * worked out by hand. They cover replies and keep-alive, malformed and random input, the
 * connection limits, a failed bind and stopping. After bad input or a refused connection, an
 * ordinary request shows that the server still answers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "components/runtime/http_server.hpp"
#include "platform/test_support/raw_http_client.hpp"

using namespace norlad::components::runtime;
using norlad::config::SocketAddr;
using norlad_test::RawConn;

namespace {

std::unique_ptr<HttpServer> echo_server(HttpServerLimits limits = {}) {
  // Port 0 lets the system choose a free port, so tests must read the real one from local_addr().
  auto s = HttpServer::start(
      SocketAddr::v4(127, 0, 0, 1, 0),
      [](const HttpRequest& r) {
        if (r.path() == "/throw") throw std::runtime_error("handler failure");
        // The spaces are added even when the body is empty, so a GET of /one gives "GET /one "
        // with a trailing space. The query is not part of path(): "/a/b?x=1" comes back as "/a/b".
        return text_response(200, r.method + " " + r.path() + " " + r.body);
      },
      limits);
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

}  // namespace

TEST(RuntimeHttpServer, AnswersWithLengthAndTypeAndKeepsAlive) {
  auto server = echo_server();
  const std::uint16_t port = server->local_addr().port;
  ASSERT_NE(port, 0);

  auto r = norlad_test::request(port, "POST", "/a/b?x=1", "payload");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "POST /a/b payload");
  EXPECT_NE(r->headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << r->headers;
  // "POST /a/b payload" is 4 + 1 + 4 + 1 + 7 = 17 bytes.
  EXPECT_NE(r->headers.find("Content-Length: 17"), std::string::npos) << r->headers;

  // Two requests on one kept-alive connection both go through the handler.
  RawConn c(port);
  ASSERT_TRUE(c.ok());
  for (const char* path : {"/one", "/two"}) {
    c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The connection stays open after this reply, so the test reads one response here instead of
    // reading until the server closes.
    auto reply = norlad_test::parse_reply(c.read_response());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, std::string("GET ") + path + " ");
  }

  // HEAD gets the header with the body's length but no body bytes.
  RawConn h(port);
  h.send("HEAD /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto head = norlad_test::parse_reply(h.read_all());
  ASSERT_TRUE(head.has_value());
  // The handler's text would be "HEAD /x ", which is 4 + 1 + 2 + 1 = 8 bytes.
  EXPECT_NE(head->headers.find("Content-Length: 8"), std::string::npos) << head->headers;
  EXPECT_EQ(head->body, "");

  // A throwing handler is a 500, not a dead server.
  auto failed = norlad_test::request(port, "GET", "/throw");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
}

TEST(RuntimeHttpServer, MalformedRequestsEndTheConnectionOnly) {
  HttpServerLimits limits;
  // Kept short because the request that never finishes is ended only by this time-out, and the
  // test waits for that.
  limits.read_timeout = std::chrono::milliseconds(300);
  limits.max_body = 1024;
  auto server = echo_server(limits);
  const std::uint16_t port = server->local_addr().port;
  // Each entry gets its own connection. The entry with zero bytes passes its length explicitly,
  // since a plain C string would end at the first zero.
  const std::vector<std::string> bad = {
      "garbage\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a'),  // over the body limit
      "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'h') + "\r\n\r\n",  // over the header limit
      std::string("\0\0\0\0\xff\xfe", 6),
      "GET / HTTP/1.1\r\nHost: x\r\n",  // never finished: the read time-out ends it
      "",
  };
  for (const std::string& b : bad) {
    RawConn c(port);
    ASSERT_TRUE(c.ok());
    c.send(b);
    if (b.empty()) continue;  // just connect and leave
    const std::string answer = c.read_all(3000);
    // An error status and a close without any answer both pass; only a 200 is wrong. The message
    // shows at most 40 bytes, as some inputs are thousands long.
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << b.substr(0, 40);
  }
  auto r = norlad_test::request(port, "GET", "/still");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "GET /still ");
}

TEST(RuntimeHttpServer, ConnectionCapAndCountingWindow) {
  HttpServerLimits limits;
  limits.max_connections = 3;
  // Set far above what the test opens (four connections and at most 100 retries), so only the cap
  // of three can refuse one.
  limits.window_connections = 1000;
  auto server = echo_server(limits);
  const std::uint16_t port = server->local_addr().port;

  // Three idle connections hold every permit; the fourth is closed with no answer.
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConn>(port));
    held.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n");  // answered and kept alive
    // Reading the reply proves that the server has taken this connection and given it a permit.
    // Without the wait, the extra connection below could arrive before all three permits are held.
    ASSERT_FALSE(held.back()->read_response().empty());
  }
  {
    RawConn extra(port);
    extra.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(extra.read_all(), "");
  }
  held.pop_back();  // a permit comes back once the server sees the close
  std::optional<norlad_test::Reply> again;
  // The server notices the close in its own time, so early attempts may still be refused and give
  // no reply.
  for (int attempt = 0; attempt < 100 && !again; ++attempt) again = norlad_test::request(port, "GET", "/again");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body, "GET /again ");
}

TEST(RuntimeHttpServer, WindowCapClosesUntilTheWindowHasPassed) {
  HttpServerLimits limits;
  limits.window_connections = 2;
  // The first three requests have to fall within these 200 ms for the third to be refused; the 250
  // ms sleep then outlasts the window.
  limits.window = std::chrono::milliseconds(200);
  auto server = echo_server(limits);
  const std::uint16_t port = server->local_addr().port;
  EXPECT_TRUE(norlad_test::request(port, "GET", "/1").has_value());
  EXPECT_TRUE(norlad_test::request(port, "GET", "/2").has_value());
  EXPECT_FALSE(norlad_test::request(port, "GET", "/3").has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(norlad_test::request(port, "GET", "/4").has_value());  // starts a new window
  EXPECT_TRUE(norlad_test::request(port, "GET", "/5").has_value());
  // Requests 1, 2, 4 and 5 count; the refused third does not.
  EXPECT_EQ(server->served_connections(), 4u);
}

TEST(RuntimeHttpServer, BindFailureIsAnErrorAndStopIsIdempotent) {
  auto first = echo_server();
  // Uses the address the first server really got, with its chosen port. Port 0 would just pick
  // another free port and the bind would succeed.
  auto second = HttpServer::start(first->local_addr(), [](const HttpRequest&) { return text_response(200, ""); });
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().is<platform::jsonrpc::http_bind_error::Bind>()) << second.error().debug();
  EXPECT_FALSE(second.error().message().empty());
  const std::uint16_t port = first->local_addr().port;
  RawConn idle(port);  // an open connection does not keep stop waiting
  first->stop();
  first->stop();
  EXPECT_FALSE(norlad_test::request(port, "GET", "/").has_value());
}

TEST(RuntimeHttpServer, RandomBytesNeverStopTheServer) {
  HttpServerLimits limits;
  limits.read_timeout = std::chrono::milliseconds(200);
  auto server = echo_server(limits);
  const std::uint16_t port = server->local_addr().port;
  std::mt19937 rng(12345);
  const std::string prefixes[] = {"", "GET / HTTP/1.1\r\n", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n", "GET "};
  for (int i = 0; i < 150; ++i) {
    // The prefix repeats every 4 rounds and the closing blank line every 3, so any 12 rounds in a
    // row try each prefix both with and without that ending.
    std::string blob = prefixes[static_cast<std::size_t>(i) % std::size(prefixes)];
    const std::size_t len = rng() % 300;
    for (std::size_t k = 0; k < len; ++k) blob.push_back(static_cast<char>(rng() & 0xff));
    if (i % 3 == 0) blob += "\r\n\r\n";
    RawConn c(port);
    ASSERT_TRUE(c.ok()) << i;
    c.send(blob);
    (void)c.read_all(5);  // no need to wait for the server: closing early is a case too
  }
  std::optional<norlad_test::Reply> r;
  // Connections left a moment ago may still occupy the server, so a missing reply is tried again,
  // up to 100 times.
  for (int attempt = 0; attempt < 100 && !r; ++attempt) r = norlad_test::request(port, "GET", "/alive");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "GET /alive ");
}
