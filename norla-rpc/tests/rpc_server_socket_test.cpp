// The JSON-RPC server over real sockets on 127.0.0.1 (port 0): authorisation, the 1.0 compatibility,
// keep-alive, the body cap, malformed HTTP and the connection limit, with a small fake method table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "norla_rpc/server/server.hpp"
#include "platform/runtime/thread_group.hpp"
#include "rpc_server_support.hpp"

namespace {

using rpc_server_test::b64;

using namespace norla_rpc;
using namespace norla_rpc::server;

// A blocking loopback client with a receive time-out, so a broken server fails the test instead of hanging.
class Client {
 public:
  // Connects at once and records the outcome in connected_ instead of asserting it, because one
  // test expects the connection to be refused. If socket() fails, fd_ is -1, connect() fails on it
  // too, and the client also reports itself as not connected.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Ten seconds and zero microseconds. After that recv() returns -1, which the readers below
    // treat just like a closed connection, so a test that must tell the two apart has to measure
    // time or look at the bytes received.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Closing the socket is how a test gives its connection slot back to the server; the connection
  // limit test destroys a client for exactly that.
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Closes only the sending direction. The server sees the end of the input, so it stops waiting
  // for the rest of a truncated request, while its answer can still be read here.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // False once the peer stopped taking bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it the
      // process would get SIGPIPE, which by default ends the whole test run.
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      // send() may take fewer bytes than offered, so the view moves forward by what was taken and
      // the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything until the server closes the connection.
  std::string read_all() {
    // Reads straight from the socket and does not look at pending_, so bytes buffered by
    // read_head() or read_response() would be missing here. Use either this or those two on one
    // client.
    std::string out;
    char buf[65536];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      // A close, a reset and the receive time-out all end the reading, and whatever arrived before
      // is still returned.
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The head of an interim answer (no body follows it).
  std::string read_head() {
    // Looks in pending_ before receiving, and leaves whatever follows the blank line there, so a
    // read_response() called next starts exactly where the interim head ended.
    for (;;) {
      const auto head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string r = pending_.substr(0, head_end + 4);
        pending_.erase(0, r.size());
        return r;
      }
      char buf[4096];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // One response, framed by its Content-Length; empty when the connection ended first.
  std::string read_response() {
    // The buffer is examined before each recv(). When several pipelined answers arrive in one
    // read, each call takes one off the front and the later calls need no further bytes; receiving
    // first would block on a silent connection.
    for (;;) {
      const auto head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        // Only the head is searched, so the same words inside a body cannot match. Lowering works
        // byte by byte, which keeps the position found valid in pending_ itself.
        const auto cl = lower(pending_.substr(0, head_end)).find("content-length:");
        // "content-length:" is 15 characters long, so the number starts after them; stoul skips
        // the space and stops at the line end. Without the header the length stays 0 and the
        // answer ends at its blank line.
        if (cl != std::string::npos) length = std::stoul(pending_.substr(cl + 15));
        // Complete only when head, blank line and body are all there: with head_end at 100 and a
        // length of 38, 100 + 4 + 38 = 142 bytes are needed. With fewer, the loop receives more
        // and parses the head again.
        if (pending_.size() >= head_end + 4 + length) {
          std::string r = pending_.substr(0, head_end + 4 + length);
          pending_.erase(0, r.size());
          return r;
        }
      }
      char buf[65536];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  static std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower() is undefined for negative values other
    // than EOF, and a plain char may be negative for bytes above 127.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received but not yet handed out by read_head() or read_response(). It carries the start
  // of the next answer from one call to the other.
  std::string pending_;
};

// Builds one complete request whose Content-Length is the real size of the body. An empty
// auth_header or content_type leaves that header out. With close set, the server ends the
// connection and read_all() returns promptly; with close unset, use read_response(), since
// read_all() would otherwise wait for the time-out on a connection that is kept alive.
std::string post(std::string_view body, std::string_view auth_header = {}, bool close = true,
                 std::string_view content_type = "application/json") {
  std::string r = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!content_type.empty()) r += "Content-Type: " + std::string(content_type) + "\r\n";
  if (!auth_header.empty()) r += "Authorization: " + std::string(auth_header) + "\r\n";
  if (close) r += "Connection: close\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

// When there is no line end, find() gives npos and the whole text is returned; an empty response
// therefore gives an empty status line, which matches none of the expected ones.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
std::string body_of(const std::string& response) {
  // A response without a blank line and one with an empty body both give "". Tests that expect an
  // empty body check the status line as well.
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// Calls of "strict", which always refuses its parameters.
std::atomic<int> g_strict_calls{0};

// Released by a test to let "hold" calls finish.
std::atomic<bool> g_release{false};

// Builds a new table on each call. "hold", "getblockcount" and "strict" answer on the calling
// thread, while "echo" answers through a callback from another thread, so both kinds of method are
// exercised.
std::shared_ptr<const MethodTable> fake_table() {
  auto t = std::make_shared<MethodTable>();
  MethodCallback hold;
  hold.kind = MethodCallback::Kind::Synchronous;
  hold.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t max) {
    // Blocks its worker like a long poll; bounded so a broken test cannot hang.
    for (int i = 0; i < 10000 && !g_release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop ends either on the release or after 10000 sleeps of 1 ms, at least ten seconds.
    // Reading the flag once more tells which it was, and the answer carries that to the test.
    const bool released = g_release.load();
    return write_response(id, ResultWriter([released](JsonWriter& w) {
                            w.string(released ? "released" : "timed out");
                            return ResultWriteStatus{};
                          }),
                          max);
  };
  t->insert("hold", hold);
  MethodCallback count;
  count.kind = MethodCallback::Kind::Synchronous;
  count.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t max) {
    return write_response(id, ResultWriter([](JsonWriter& w) {
                            w.uint(1234);
                            return ResultWriteStatus{};
                          }),
                          max);
  };
  t->insert("getblockcount", count);
  MethodCallback strict;
  strict.kind = MethodCallback::Kind::Synchronous;
  strict.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t) {
    // Counted before the refusal is written, so an unchanged counter proves that a request was
    // turned away before it reached the method.
    ++g_strict_calls;
    return write_error_response(id, ErrorObject::invalid_params("invalid length 0, expected 1"));
  };
  t->insert("strict", strict);
  MethodCallback later;
  later.kind = MethodCallback::Kind::Asynchronous;
  // The answering threads belong to the table, which joins them when the server lets it go.
  later.async = [answers = std::make_shared<platform::runtime::ThreadGroup>()](
                    const RequestId& id, std::optional<std::string_view> params, ConnectionId, std::size_t max,
                    Respond respond) {
    // The parameters come as a view, and the answering thread may still run after this call has
    // returned, so they are copied first. A call without parameters echoes null.
    std::string p(params.value_or("null"));
    // The call returns without an answer; respond is invoked later from the spawned thread. The id
    // and the size limit are captured by value for the same reason as the parameters.
    answers->spawn([id, p, max, respond] {
      respond(write_response(id, ResultWriter([&](JsonWriter& w) {
                               w.raw(p);
                               return ResultWriteStatus{};
                             }),
                             max));
    });
  };
  t->insert("echo", later);
  return t;
}

// A running server on a free loopback port with its own fake table. Binding is enough for it to
// serve: the tests connect right after construction, with no separate run step.
struct Server {
  std::unique_ptr<JsonRpcServer> server;
  std::uint16_t port = 0;
  explicit Server(RpcAuth auth, std::size_t max_connections = kMaxConnections) {
    auto table = fake_table();
    const EnvelopeLimits limits = node_envelope_limits(kFrameworkMaxRequestBytes, kMaxRequestSize);
    auto svc = std::make_shared<const RpcHttpService>(std::move(auth),
                                                      layered_call_handler(table, method_names_of(*table)), limits);
    ServerSettings s;
    s.listen_addr = norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0);
    s.max_connections = max_connections;
    auto bound = JsonRpcServer::bind(s, svc);
    EXPECT_TRUE(bound.ok()) << (bound.ok() ? "" : bound.error().message());
    server = std::move(bound).value();
    // Port 0 lets the system choose, so the real port is known only after the bind and has to be
    // read back from the server.
    port = server->local_addr().port;
  }
  // One request on its own connection, read until the server closes it. The request must lead to a
  // close, through its own "Connection: close" or through a refusal that ends the connection;
  // otherwise the read lasts until the client's time-out. The result of send() is ignored because
  // a server may refuse before it has taken every byte.
  std::string exchange(std::string_view request) {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
  }
};

constexpr std::string_view kCount = R"({"jsonrpc":"2.0","method":"getblockcount","params":[],"id":1})";

// Two servers with different schemes are tried with each other's credentials: the cookie that
// opens c is refused by s, and the password that opens s is refused by c. The cookie with an extra
// "A" shows that the whole secret must match, not just its beginning.
TEST(RpcServerSocket, AuthorisationTableOverTheWire) {
  Server s(RpcAuth::static_digest(credentials_digest("alice", "pw")));
  const Cookie cookie;
  Server c(RpcAuth::cookie_secret(cookie.secret()));
  struct Case {
    Server* server;
    std::string header;
    bool ok;
  };
  const Case cases[] = {
      {&s, "", false},
      {&s, "Basic " + b64("mallory:pw"), false},
      {&s, "Basic " + b64("alice:nope"), false},
      {&s, "Basic " + b64("__cookie__:" + std::string(cookie.secret().view())), false},
      {&s, "Basic " + b64("alice:pw"), true},
      {&c, "", false},
      {&c, "Basic " + b64("__cookie__:" + std::string(cookie.secret().view())), true},
      {&c, "Basic " + b64("__cookie__:" + std::string(cookie.secret().view()) + "A"), false},
      {&c, "Basic " + b64("alice:pw"), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.header);
    const auto r = k.server->exchange(post(kCount, k.header));
    if (k.ok) {
      EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
      EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":1,"result":1234})");
    } else {
      // The same answer whichever part was wrong.
      EXPECT_EQ(status_line(r), "HTTP/1.1 401 Unauthorized");
      EXPECT_NE(Client::lower(r).find("www-authenticate: basic realm=\"jsonrpc\""), std::string::npos) << r;
      EXPECT_EQ(body_of(r), R"({"error":{"code":401,"message":"unauthenticated method"},"id":null,"jsonrpc":"2.0"})");
    }
  }
  // With authorisation disabled a request without any Authorization header is served.
  Server open(RpcAuth::disabled());
  EXPECT_EQ(status_line(open.exchange(post(kCount))), "HTTP/1.1 200 OK");
}

TEST(RpcServerSocket, UnusableRequestsGetInvalidRequestWhileParameterErrorsKeepTheLegacyCode) {
  Server s(RpcAuth::static_digest(credentials_digest("alice", "pw")));
  const std::string auth = "Basic " + b64("alice:pw");
  const std::string invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})";
  // The counter is shared by the whole process and other calls may have raised it, so the test
  // compares it with its starting value instead of with zero.
  const int strict_before = g_strict_calls.load();
  // Ids that are valid JSON but not accepted: a negative number, an exponent, a fraction, a
  // boolean, an array, an object, and 18446744073709551616, which is one more than a 64-bit
  // unsigned integer can hold. The answer then carries a null id.
  for (const char* id : {"-1", "1e2", "1.5", "18446744073709551616", "true", "[1]", "{}"}) {
    const auto r = s.exchange(post(std::string(R"({"jsonrpc":"2.0","method":"strict","params":[],"id":)") + id + "}", auth));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK") << id;
    EXPECT_EQ(body_of(r), invalid) << id;
  }
  // An id named twice does not read: the body is a parse error.
  EXPECT_EQ(body_of(s.exchange(post(R"({"jsonrpc":"2.0","method":"strict","params":[],"id":1,"id":2})", auth))),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  // "params" that is neither an array nor an object is an invalid request, of a notification too.
  EXPECT_EQ(body_of(s.exchange(post(R"([{"jsonrpc":"2.0","method":"strict","id":true},{"jsonrpc":"2.0","method":"strict","params":"x"}])", auth))),
            "[" + invalid + "," + invalid + "]");
  // Here the id itself is readable, so the refusal carries 3 and not null.
  EXPECT_EQ(body_of(s.exchange(post(R"({"jsonrpc":"2.0","method":"strict","params":"x","id":3})", auth))),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})");
  // The fake "getblockcount" ignores its parameters, yet the call is still refused: the shape of
  // "params" is checked before the method is called.
  EXPECT_EQ(body_of(s.exchange(post(R"({"jsonrpc":"2.0","method":"getblockcount","params":"x","id":3})", auth))),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})");
  EXPECT_EQ(g_strict_calls.load(), strict_before);  // none of them ran

  // A method's parameter failure is still answered with the legacy code -1, in 2.0 and in the 1.0 shape.
  EXPECT_EQ(body_of(s.exchange(post(R"({"jsonrpc":"2.0","method":"strict","params":[],"id":4})", auth))),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-1,"message":"Invalid params","data":"invalid length 0, expected 1"}})");
  // The 1.0 shape has "result":null next to the error and writes the error's "data" before
  // "message". The bodies are compared as text, so member order matters here.
  EXPECT_EQ(body_of(s.exchange(post(R"({"jsonrpc":"1.0","method":"strict","params":[],"id":5})", auth))),
            R"({"jsonrpc":"1.0","id":5,"result":null,"error":{"code":-1,"data":"invalid length 0, expected 1","message":"Invalid params"}})");

  // Authorisation comes before the size: without credentials an oversized declaration hears 401.
  const std::string oversized = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(MAX_REQUEST_BODY_BYTES + 1) + "\r\n\r\n{";
  // Only one byte of the declared body is sent, so the refusal cannot have waited for the rest.
  // The same holds for the authorised request below, which gets as far as the size check.
  EXPECT_EQ(status_line(s.exchange(oversized)), "HTTP/1.1 401 Unauthorized");
  const std::string authorised = "POST / HTTP/1.1\r\nAuthorization: " + auth +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(MAX_REQUEST_BODY_BYTES + 1) + "\r\n\r\n{";
  EXPECT_EQ(status_line(s.exchange(authorised)), "HTTP/1.1 413 Payload Too Large");
}

// Where generic clients meet the node's server: a body that does not read is the parse error with one
// status whatever its first byte; a body of notifications only is answered 204, with no body and no
// content type for a client to parse; a body sent with a content coding hears that it is not supported.
TEST(RpcServerSocket, ParseErrorsNotificationsAndContentCodingsHaveOneHttpAnswerEach) {
  Server s(RpcAuth::disabled());
  // The list mixes broken JSON with texts that are valid JSON but no call, such as null, 42 and
  // {}. The last one lacks its closing brace, and its id of 1 is not recovered: the answer still
  // has a null id.
  for (const char* body : {"", "}", "null", "42", "{", "[", "{}", "[1,", R"({"jsonrpc":"2.0","id":1,"method":"x")"}) {
    const auto r = s.exchange(post(body));
    EXPECT_EQ(status_line(r), "HTTP/1.1 400 Bad Request") << body;
    EXPECT_NE(r.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << r;
    EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})") << body;
  }
  // The batch also names "hold2", which the fake table does not have. A notification gets no
  // answer even when its method is unknown, so the batch as a whole is still a 204.
  for (const char* body : {R"({"jsonrpc":"2.0","method":"getblockcount"})",
                           R"([{"jsonrpc":"2.0","method":"getblockcount"},{"jsonrpc":"2.0","method":"hold2"}])"}) {
    const auto r = s.exchange(post(body));
    EXPECT_EQ(status_line(r), "HTTP/1.1 204 No Content") << body;
    EXPECT_EQ(r.find("Content-Type"), std::string::npos) << r;
    EXPECT_EQ(r.find("Content-Length"), std::string::npos) << r;
    EXPECT_EQ(body_of(r), "") << r;
  }
  const auto coded = [&](std::string_view coding) {
    std::string r = post(kCount);
    // Puts the header right after the request line: "POST / HTTP/1.1" has 15 characters, so the
    // first line end is at 15 and the new header goes in at 17.
    r.insert(r.find("\r\n") + 2, "Content-Encoding: " + std::string(coding) + "\r\n");
    return s.exchange(r);
  };
  // The coding is repeated in the answer as it was sent, so "GZIP" stays in capitals. A list is
  // refused as a whole even when it also names identity.
  for (const char* coding : {"gzip", "GZIP", "deflate", "br", "gzip, identity"}) {
    const auto r = coded(coding);
    EXPECT_EQ(status_line(r), "HTTP/1.1 415 Unsupported Media Type") << coding;
    EXPECT_EQ(body_of(r), "Content-Encoding " + std::string(coding) +
                              " is not supported: send the request body without a content coding\n");
    EXPECT_NE(r.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << r;
  }
  // identity means no coding at all, so the body is read as usual.
  EXPECT_EQ(body_of(coded("identity")), R"({"jsonrpc":"2.0","id":1,"result":1234})");
}

TEST(RpcServerSocket, TricklingAndIdleStrangersDoNotCauseTooManyConnections) {
  // As many half-sent heads and silent sockets as there are slots, and more: a client with credentials is
  // still served, and the stragglers are closed at the head deadline, not after the idle time.
  auto table = fake_table();
  auto svc = std::make_shared<const RpcHttpService>(RpcAuth::static_digest(credentials_digest("alice", "pw")),
                                                    layered_call_handler(table, method_names_of(*table)), EnvelopeLimits{});
  // Bound by hand because the Server helper has no way to set the head deadline. Half a second
  // keeps the test short.
  ServerSettings settings;
  settings.listen_addr = norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0);
  settings.max_connections = 5;
  settings.head_timeout = std::chrono::milliseconds(500);
  auto bound = JsonRpcServer::bind(settings, svc);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  const auto port = bound.value()->local_addr().port;
  std::vector<std::unique_ptr<Client>> strangers;
  // Fifteen connections against five slots: the eight even ones send half a head, the seven odd
  // ones send nothing. None has shown credentials when the real clients arrive.
  for (int i = 0; i < 15; ++i) {
    strangers.push_back(std::make_unique<Client>(port));
    if (i % 2 == 0) strangers.back()->send("POST / HTTP/1.1\r\nHost: x\r\nContent-");
  }
  const std::string auth = "Basic " + b64("alice:pw");
  for (int i = 0; i < 5; ++i) {
    Client c(port);
    c.send(post(kCount, auth));
    EXPECT_EQ(status_line(c.read_all()), "HTTP/1.1 200 OK") << i;
  }
  const auto started = std::chrono::steady_clock::now();
  // The stragglers are closed without a single byte of an answer. A receive time-out would look
  // the same here, so the time check that follows is what proves the close.
  for (auto& c : strangers) EXPECT_EQ(c->read_all(), "");
  // Eight seconds is less than the client's receive time-out of ten, so even one connection that
  // was left open would make this fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST(RpcServerSocket, OnePointZeroAndVersionLessCallsOnOneKeptAliveConnection) {
  Server s(RpcAuth::disabled());
  Client c(s.port);
  ASSERT_TRUE(c.connected());
  // Each request with its exact answer. A call without a version gets an answer without one, still
  // in the shape with both "result" and "error". Its echoed object was sent with "b" first and
  // comes back with "a" first, so the expected text has the keys in that order.
  const std::pair<std::string_view, std::string_view> calls[] = {
      {R"({"jsonrpc":"1.0","id":"curltest","method":"getblockcount","params":[]})",
       R"({"jsonrpc":"1.0","id":"curltest","result":1234,"error":null})"},
      {R"({"method":"echo","params":[{"b":1,"a":[true]}],"id":2})", R"({"id":2,"result":[{"a":[true],"b":1}],"error":null})"},
      {R"({"jsonrpc":"1.0","method":"nosuch","params":[],"id":3})",
       R"({"jsonrpc":"1.0","id":3,"result":null,"error":{"code":-32601,"message":"Method not found"}})"},
      {kCount, R"({"jsonrpc":"2.0","id":1,"result":1234})"},
      {R"([{"jsonrpc":"2.0","method":"echo","params":[1],"id":1},{"jsonrpc":"2.0","method":"getblockcount","id":2}])",
       R"([{"jsonrpc":"2.0","id":1,"result":[1]},{"jsonrpc":"2.0","id":2,"result":1234}])"},
  };
  for (const auto& [request, answer] : calls) {
    SCOPED_TRACE(request);
    // Sent as text/plain, which the server must accept as well. The connection is shared by all
    // calls, so a failed send ends the test: the later answers would no longer line up with their
    // requests.
    ASSERT_TRUE(c.send(post(request, {}, false, "text/plain")));
    const auto r = c.read_response();
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
    EXPECT_NE(Client::lower(r).find("content-type: application/json; charset=utf-8"), std::string::npos);
    EXPECT_EQ(body_of(r), answer);
  }
  // Pipelined: all requests in one write, answered in order.
  std::string all;
  for (const auto& call : calls) all += post(call.first, {}, false);
  ASSERT_TRUE(c.send(all));
  // Relies on read_response() keeping surplus bytes between calls, since several answers may
  // arrive in one read.
  for (const auto& [request, answer] : calls) EXPECT_EQ(body_of(c.read_response()), answer) << request;
}

TEST(RpcServerSocket, BodyCapIsExactAndOversizedBodiesGetNoJsonAnswer) {
  Server s(RpcAuth::disabled());
  std::string exact(kCount);
  // Pads the call with trailing spaces, which JSON allows, so the body has exactly the largest
  // permitted size and is still the same valid call.
  exact.resize(MAX_REQUEST_BODY_BYTES, ' ');
  auto r = s.exchange(post(exact));
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":1,"result":1234})");

  // Declared too long: refused before any of the body is read.
  {
    Client c(s.port);
    // One byte more than the cap is declared but only "{" is sent, so an answer that needed the
    // body would not come.
    c.send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(MAX_REQUEST_BODY_BYTES + 1) + "\r\n\r\n{");
    r = c.read_all();
    EXPECT_EQ(status_line(r), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(r.find("jsonrpc"), std::string::npos);
  }
  // Chunked past the cap: refused once the cap is passed; the client may see the connection reset.
  {
    Client c(s.port);
    c.send("POST / HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    // A chunk starts with its size in hexadecimal: 10000 stands for the 0x10000 = 65536 spaces
    // that follow.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // The bound lies one chunk past the cap, so the total exceeds it even when the cap is no
    // multiple of 65536: if the cap were 131072, four chunks or 262144 bytes would go out. No
    // final zero chunk is sent, so the body never ends properly. A failed send only means that the
    // server has already refused.
    for (std::size_t sent = 0; sent <= MAX_REQUEST_BODY_BYTES + 0x10000; sent += 0x10000)
      if (!c.send(chunk)) break;
    r = c.read_all();
    EXPECT_EQ(r.find("jsonrpc"), std::string::npos);
    // A reset can discard an answer that was already on its way, so an empty read is accepted; if
    // anything did arrive, it must be the 413.
    if (!r.empty()) {
      EXPECT_EQ(status_line(r), "HTTP/1.1 413 Payload Too Large");
    }
  }
  // The refusals above must leave the server able to serve a new connection.
  EXPECT_EQ(status_line(s.exchange(post(kCount))), "HTTP/1.1 200 OK");
}

TEST(RpcServerSocket, MalformedHttpIsAnsweredOrClosedAndTheServerKeepsServing) {
  Server s(RpcAuth::static_digest(credentials_digest("u", "p")));
  // The second entry has an explicit length because it begins with a zero byte, which would
  // otherwise end the text at once. None of the entries carries credentials.
  const std::string junk[] = {
      "GARBAGE\r\n\r\n",
      std::string("\x00\x01\x02\xff\xfe\r\n\r\n", 10),
      "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
      "POST / HTTP/9.9\r\n\r\n",
      "POST / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST / HTTP/1.1\r\nBad Header\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",  // then the client closes
  };
  for (const auto& bytes : junk) {
    // Cut to 40 characters because one entry holds a header of 20000 letters.
    SCOPED_TRACE(bytes.substr(0, 40));
    Client c(s.port);
    c.send(bytes);
    // Without this the server would go on waiting for the missing bytes of entries such as the one
    // that declares 10 bytes and sends "short".
    c.finish_sending();
    const auto r = c.read_all();
    if (!r.empty()) {
      // Both answers fit: a request whose head can be read may be refused for its missing
      // credentials before its other defect matters. Closing without any answer is allowed too.
      EXPECT_TRUE(status_line(r) == "HTTP/1.1 400 Bad Request" || status_line(r) == "HTTP/1.1 401 Unauthorized") << r;
      EXPECT_EQ(r.find("result"), std::string::npos);
    }
  }
  // A header value with a byte outside tab and 32..126 is unauthorised.
  auto r = s.exchange(post(kCount, "Basic \x80" + b64("u:p")));
  EXPECT_EQ(status_line(r), "HTTP/1.1 401 Unauthorized");
  // The same credentials without the stray byte are accepted, so that byte alone caused the 401.
  r = s.exchange(post(kCount, "Basic " + b64("u:p")));
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  // Authorised but not POST, or not JSON: the framework's answers.
  r = s.exchange("GET / HTTP/1.1\r\nAuthorization: Basic " + b64("u:p") + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(body_of(r), "Used HTTP Method is not allowed. POST is required\n");
  // An authorised POST with a length of 0 is not a special case; it gets the same parse error as
  // broken JSON.
  r = s.exchange(post("", "Basic " + b64("u:p")));
  EXPECT_EQ(status_line(r), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  r = s.exchange(post("{\"jsonrpc\":\"2.0\",\"method\":", "Basic " + b64("u:p")));
  EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
}

TEST(RpcServerSocket, ContinueIsSentAfterAuthorisationAndRefusalsWithABodyCloseTheConnection) {
  Server s(RpcAuth::static_digest(credentials_digest("u", "p")));
  {
    Client c(s.port);
    ASSERT_TRUE(c.send("POST / HTTP/1.1\r\nAuthorization: Basic " + b64("u:p") +
                       "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(kCount.size()) + "\r\n\r\n"));
    // The body has not been sent yet, so this answer can rest only on the head. The body follows
    // once the interim answer has been read.
    const std::string interim = c.read_head();
    EXPECT_EQ(status_line(interim), "HTTP/1.1 100 Continue");
    ASSERT_TRUE(c.send(kCount));
    const auto r = c.read_response();
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":1,"result":1234})");
  }
  {
    // Refused with its body unread: the answer says the connection ends, and it does.
    Client c(s.port);
    // The request does not ask for a close, so the "connection: close" in the answer is the
    // server's own decision. Bytes of an unread body would otherwise stand where the next request
    // is expected.
    ASSERT_TRUE(c.send(post(kCount, "Basic " + b64("u:x"), false)));
    const auto r = c.read_all();
    EXPECT_EQ(status_line(r), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(Client::lower(r).find("connection: close"), std::string::npos) << r;
  }
  {
    // Refused without a body: the connection stays usable.
    Client c(s.port);
    // This request has no body, so nothing is left on the connection after the refusal and the
    // next request can be read from its first byte.
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(status_line(c.read_response()), "HTTP/1.1 401 Unauthorized");
    ASSERT_TRUE(c.send(post(kCount, "Basic " + b64("u:p"), false)));
    EXPECT_EQ(body_of(c.read_response()), R"({"jsonrpc":"2.0","id":1,"result":1234})");
  }
}

TEST(RpcServerSocket, ConnectionsBeyondTheLimitGet429UntilOneCloses) {
  Server s(RpcAuth::disabled(), 2);
  auto first = std::make_unique<Client>(s.port);
  Client second(s.port);
  // A finished connect() does not show that the server has registered the connection. One answered
  // call on each client does, so both slots are surely taken before the third client tries.
  for (Client* c : {first.get(), &second}) {
    ASSERT_TRUE(c->send(post(kCount, {}, false)));
    ASSERT_EQ(status_line(c->read_response()), "HTTP/1.1 200 OK");
  }
  auto r = s.exchange(post(kCount));
  EXPECT_EQ(status_line(r), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(body_of(r), "Too many connections. Please try again later.");
  first.reset();
  // The server notices the close on its own I/O thread; retry until the slot is free.
  bool served = false;
  // Up to 200 attempts with pauses of 10 ms, so about two seconds of waiting before the slot
  // counts as not released.
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    served = status_line(s.exchange(post(kCount))) == "HTTP/1.1 200 OK";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  // The second client held its slot throughout; the refusals and the change of the other slot must
  // not have disturbed its connection.
  ASSERT_TRUE(second.send(post(kCount, {}, false)));
  EXPECT_EQ(status_line(second.read_response()), "HTTP/1.1 200 OK");
}

TEST(RpcServerSocket, ConcurrentClientsAreAllAnswered) {
  Server s(RpcAuth::disabled());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      Client c(s.port);
      for (int i = 0; i < 10; ++i) {
        // The number is different for each request, for example 307 for thread 3 and its request
        // 7, so an answer delivered to the wrong connection is noticed.
        const std::string body = R"({"jsonrpc":"2.0","method":"echo","params":[)" + std::to_string(t * 100 + i) + R"(],"id":1})";
        // A broken connection ends this thread early, and the answers it did not get show up as a
        // total below 80, which is 8 threads times 10 requests.
        if (!c.send(post(body, {}, false))) return;
        if (body_of(c.read_response()) == R"({"jsonrpc":"2.0","id":1,"result":[)" + std::to_string(t * 100 + i) + "]}")
          ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

TEST(RpcServerSocket, BlockedCallsDoNotHoldUpOtherConnections) {
  Server s(RpcAuth::disabled());
  // The flag is shared by the process, so it is reset before the calls go out; if it were still
  // set, "hold" would return at once and the test would show nothing.
  g_release = false;
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Client>(s.port));
    ASSERT_TRUE(held.back()->send(post(R"({"jsonrpc":"2.0","method":"hold","id":1})", {}, false)));
  }
  // Answered while the three calls are still blocked: they are released only afterwards, and report so.
  EXPECT_EQ(body_of(s.exchange(post(kCount))), R"({"jsonrpc":"2.0","id":1,"result":1234})");
  g_release = true;
  // The text shows how each call ended: "timed out" here would mean it left through its own bound
  // and not through the release.
  for (auto& c : held) EXPECT_EQ(body_of(c->read_response()), R"({"jsonrpc":"2.0","id":1,"result":"released"})");
}

// The node's real method registration behind the server: every method answers its own name, except the
// block count and hash, so parameter decoding and the legacy code rewrite are the real ones.
MethodOutcome named(std::string s) {
  // The writer owns its copy of the text because it runs later, when the answer is written, after
  // this function has returned.
  return ResultWriter([s = std::move(s)](JsonWriter& w) -> ResultWriteStatus {
    w.string(s);
    return {};
  });
}

// Stands in for the node behind the real registration. The arguments are ignored on purpose in
// most methods: what is tested is that they decode and that each RPC name reaches the right
// function.
class NamingServer : public RpcServer {
 public:
// Defines an override that replies with its own name. __VA_OPT__ adds the comma only when there
// are parameters: get_info becomes get_info(Reply r), and z_get_treestate becomes
// z_get_treestate(std::string, Reply r). Because of override, a signature that does not match the
// base class fails to compile.
#define ANSWER(fn, ...) \
  void fn(__VA_ARGS__ __VA_OPT__(, ) Reply r) override { r(named(#fn)); }
  ANSWER(get_info)
  ANSWER(get_deprecation_info)
  ANSWER(get_blockchain_info)
  ANSWER(get_address_balance, GetAddressBalanceRequest)
  ANSWER(get_zavi_address_balance, GetZaviAddressBalanceRequest)
  ANSWER(get_zavi_state, GetZaviStateRequest)
  ANSWER(send_raw_transaction, std::string, std::optional<bool>)
  ANSWER(get_block, std::string, std::optional<std::uint8_t>)
  ANSWER(get_block_header, std::string, std::optional<bool>)
  ANSWER(get_mempool_info)
  ANSWER(get_raw_mempool, std::optional<bool>)
  ANSWER(z_get_treestate, std::string)
  ANSWER(z_get_subtrees_by_index, std::string, std::uint16_t, std::optional<std::uint16_t>)
  ANSWER(get_raw_transaction, std::string, std::optional<std::uint8_t>, std::optional<std::string>)
  ANSWER(get_address_tx_ids, GetAddressTxIdsRequest)
  ANSWER(get_address_wallet_summary, std::string)
  ANSWER(get_address_utxos, GetAddressUtxosRequest)
  ANSWER(get_block_template, std::optional<GetBlockTemplateParameters>)
  ANSWER(submit_block, HexData, std::optional<SubmitBlockParameters>)
  ANSWER(get_mining_info)
  ANSWER(get_network_sol_ps, std::optional<std::int32_t>, std::optional<std::int32_t>)
  ANSWER(get_network_hash_ps, std::optional<std::int32_t>, std::optional<std::int32_t>)
  ANSWER(get_network_info)
  ANSWER(get_peer_info)
  ANSWER(ping)
  ANSWER(validate_address, std::string)
  ANSWER(z_validate_address, std::string)
  ANSWER(z_convert_tex, std::string)
  ANSWER(get_standard_fee)
  ANSWER(get_block_subsidy, std::optional<std::uint32_t>)
  ANSWER(get_difficulty)
  ANSWER(z_list_unified_receivers, std::string)
  ANSWER(invalidate_block, std::string)
  ANSWER(reconsider_block, std::string)
  ANSWER(generate, std::uint32_t)
  ANSWER(generate_to_address, std::uint32_t, std::string)
  ANSWER(add_node, PeerSocketAddr, AddNodeCommand)
  ANSWER(get_tx_out, std::string, std::uint32_t, std::optional<bool>)
#undef ANSWER
  MethodOutcome get_best_block_hash() override { return named("get_best_block_hash"); }
  MethodOutcome get_best_block_height_and_hash() override { return named("get_best_block_height_and_hash"); }
  MethodOutcome stop() override { return named("stop"); }
  // Returns its outcome directly and not through a Reply, and as a number, so the test sees a
  // value that is not a name.
  MethodOutcome get_block_count() override {
    return ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
      w.uint(12);
      return {};
    });
  }
  // Replies from another thread after the call has returned, so the registration is also tested
  // with a late answer. The Reply is moved into the thread, and the index appears in the text to
  // show that it was decoded.
  void get_block_hash(std::int32_t index, Reply r) override {
    replies_.spawn([index, r = std::move(r)] { r(named("hash at " + std::to_string(index))); });
  }

 private:
  platform::runtime::ThreadGroup replies_;  // joined when the server drops its methods
};

TEST(RpcServerSocket, NodeMethodRegistrationBehindTheServer) {
  norla_rpc::node::RpcConfig config;
  config.listen_addr = norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0);
  // With cookies off and no user configured, the requests below need no Authorization header.
  config.enable_cookie_auth = false;
  auto task = start_rpc_server(config, std::make_unique<NamingServer>());
  ASSERT_TRUE(task.ok()) << task.error().message();
  const auto port = task.value()->local_addr().port;
  auto exchange = [&](std::string_view body) {
    Client c(port);
    c.send(post(body));
    return body_of(c.read_all());
  };
  EXPECT_EQ(exchange(R"({"jsonrpc":"2.0","method":"getblockcount","id":1})"), R"({"jsonrpc":"2.0","id":1,"result":12})");
  EXPECT_EQ(exchange(R"({"jsonrpc":"1.0","method":"getblockhash","params":[5],"id":"w"})"),
            R"({"jsonrpc":"1.0","id":"w","result":"hash at 5","error":null})");
  // The RPC name has no underscore while the function name has one, so the answer shows which
  // function the registration chose.
  EXPECT_EQ(exchange(R"({"jsonrpc":"2.0","method":"getinfo","params":[],"id":2})"),
            R"({"jsonrpc":"2.0","id":2,"result":"get_info"})");
  // Parameters that do not decode: the framework's -32602 reaches the client as -1, message and data kept.
  const auto refused = exchange(R"({"jsonrpc":"2.0","method":"getblockhash","params":["five"],"id":3})");
  // Parsed and not compared as text, because the wording of the decoding error is not what this
  // test fixes; only the code and the presence of a message count.
  auto doc = parse_json(refused);
  ASSERT_TRUE(doc.ok()) << refused;
  const JsonValue* error = doc.value().find("error");
  ASSERT_NE(error, nullptr) << refused;
  ASSERT_NE(error->find("code"), nullptr);
  EXPECT_EQ(error->find("code")->sint, -1) << refused;
  EXPECT_NE(error->find("message"), nullptr);
  // Only the parameter failure is changed to -1; an unknown method keeps its -32601.
  EXPECT_EQ(exchange(R"({"jsonrpc":"2.0","method":"nosuch","id":4})"),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST(RpcServerSocket, StartOnPortZeroLogsTheBoundPortAndStopsWithTheTask) {
  norla_rpc::node::RpcConfig config;
  config.listen_addr = norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, 0);
  config.enable_cookie_auth = false;
  // The endpoint is logged during the start, so capturing begins before it. It also ends before
  // the first assertion, so a failed start does not leave stderr captured.
  testing::internal::CaptureStderr();
  auto task = start_rpc_server(config, fake_table());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(task.ok()) << task.error().message();
  const auto addr = task.value()->local_addr();
  EXPECT_NE(addr.port, 0);
  EXPECT_NE(log.find("Opened RPC endpoint at 127.0.0.1:" + std::to_string(addr.port)), std::string::npos) << log;

  std::stop_source stop;
  // The call blocks until a stop is requested, so it gets its own thread. Up to the join there are
  // only EXPECT checks: an ASSERT would leave the test early and destroy a joinable thread, which
  // terminates the process.
  std::thread runner([&] { run_rpc_server(*task.value(), stop.get_token()); });
  {
    Client c(addr.port);
    c.send(post(kCount));
    EXPECT_EQ(body_of(c.read_all()), R"({"jsonrpc":"2.0","id":1,"result":1234})");
  }
  stop.request_stop();
  // The join comes before the next connection attempt, so the run has ended and the port must no
  // longer accept anyone.
  runner.join();
  Client after(addr.port);
  EXPECT_FALSE(after.connected());

  // A taken port is a start error that is not about credentials.
  norla_rpc::node::RpcConfig clash = config;
  // Keeps its port for the rest of the test, so the start below is certain to find it taken.
  Server holder(RpcAuth::disabled());
  clash.listen_addr = norla_rpc::node::SocketAddr::v4(127, 0, 0, 1, holder.port);
  auto refused = start_rpc_server(clash, fake_table());
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().is_static_credentials_error());
  const auto* bind_failed = refused.error().listener.get_if<norla_rpc::server::listen_error::BindFailed>();
  ASSERT_NE(bind_failed, nullptr);
  // The platform's step is kept, so the taken port is told from a socket that could not be opened.
  EXPECT_TRUE(bind_failed->cause.is<platform::jsonrpc::http_bind_error::Bind>()) << bind_failed->cause.debug();
  // rfind with position 0 tests for a prefix: only the part up to the address is fixed, and the
  // text after it comes from the cause.
  EXPECT_EQ(refused.error().message().rfind("binding the RPC listener to " + clash.listen_addr->to_string() + ": ", 0), 0u)
      << refused.error().message();

  norla_rpc::node::RpcConfig bad = config;
  // In HTTP Basic the first colon ends the user name, so "a:b" with the password "x" would be sent
  // as "a:b:x" and read as user "a" with password "b:x". The start has to fail instead.
  bad.rpc_user = "a:b";
  bad.rpc_password = platform::SecretString("x");
  auto bad_start = start_rpc_server(bad, fake_table());
  ASSERT_FALSE(bad_start.ok());
  EXPECT_TRUE(bad_start.error().is_static_credentials_error());
  EXPECT_EQ(bad_start.error().message(),
            "rpc.rpc_user must not contain ':', which separates the user from the password in HTTP Basic authentication");
}

}  // namespace
