// The JSON-RPC server layer on its own, as a program that is not the node uses it: a toy method table on a
// loopback port, called over real HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base64.hpp"
#include "platform/jsonrpc/caller.hpp"
#include "platform/jsonrpc/server.hpp"

namespace {

using namespace platform::jsonrpc;
using Clock = std::chrono::steady_clock;

// A blocking loopback client with a receive time-out, so a broken server fails the test instead of hanging.
class Client {
 public:
  explicit Client(std::uint16_t port, int timeout_seconds = 10) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeout_seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything until the server closes the connection (or the receive time-out).
  std::string read_all() {
    std::string out;
    char buf[65536];
    for (;;) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The first `n` bytes from the server (fewer when the connection ended first).
  std::string read_some(std::size_t n) {
    while (pending_.size() < n) {
      char buf[4096];
      const auto got = ::recv(fd_, buf, std::min(sizeof buf, n - pending_.size()), 0);
      if (got <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(got));
    }
    std::string r = pending_.substr(0, n);
    pending_.erase(0, r.size());
    return r;
  }

  // Sends one byte whenever the server has said nothing for `gap`, until it closes the connection or
  // `limit` passes; true when the server closed it.
  bool trickle_until_closed(std::chrono::milliseconds gap, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(gap.count()));
      if (ready > 0) {
        char c;
        if (::recv(fd_, &c, 1, 0) <= 0) return true;
        continue;
      }
      if (!send(" ")) return true;
    }
    return false;
  }

  // One response framed by its Content-Length; empty when the connection ended first.
  std::string read_response() {
    for (;;) {
      const auto head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const auto cl = pending_.substr(0, head_end).find("Content-Length:");
        if (cl != std::string::npos) length = std::stoul(pending_.substr(cl + 15));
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

  // Whether the server has closed the connection (or sent something) within `wait`.
  bool closed_within(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

std::string post(std::string_view body, std::string_view authorization = {}, bool close = true) {
  std::string r = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!authorization.empty()) r += "Authorization: " + std::string(authorization) + "\r\n";
  if (close) r += "Connection: close\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }
std::string body_of(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// "add" sums a positional array of unsigned integers; "calls" reports how many "add" calls ran.
struct ToyMethods {
  std::shared_ptr<std::atomic<int>> adds = std::make_shared<std::atomic<int>>(0);

  CallHandler handler() const {
    return [adds = adds](const Call& call, std::size_t max) -> std::optional<std::string> {
      if (call.method == "calls") {
        const int n = adds->load();
        return write_response(call.id, ResultWriter([n](JsonWriter& w) {
                                w.uint(static_cast<std::uint64_t>(n));
                                return ResultWriteStatus{};
                              }),
                              max);
      }
      if (call.method != "add") return std::nullopt;
      adds->fetch_add(1);
      auto params = platform::json::parse_json(call.params.value_or("[]"));
      std::uint64_t sum = 0;
      if (!params.ok() || params->kind != JsonValue::Kind::Array)
        return write_error_response(call.id, ErrorObject::invalid_params("expected an array"));
      for (const auto& v : params->array) {
        if (v.kind != JsonValue::Kind::UInt)
          return write_error_response(call.id, ErrorObject::invalid_params("expected unsigned integers"));
        sum += v.uint;
      }
      return write_response(call.id, ResultWriter([sum](JsonWriter& w) {
                              w.uint(sum);
                              return ResultWriteStatus{};
                            }),
                            max);
    };
  }
};

struct ToyServer {
  ToyMethods methods;
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;

  explicit ToyServer(RpcAuth auth, HttpServerSettings settings = json_rpc_server_settings(Endpoint::loopback_v4(0))) {
    auto service = std::make_shared<const RpcHttpService>(std::move(auth), methods.handler(), EnvelopeLimits{});
    auto bound = bind_json_rpc_server(settings, std::move(service));
    EXPECT_TRUE(bound.ok()) << (bound.ok() ? "" : bound.error().message());
    server = std::move(bound).value();
    port = server->local_addr().port;
  }
  std::string exchange(std::string_view request) const {
    Client c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_all();
  }
  int adds() const { return methods.adds->load(); }
};

const std::string kBasic = "Basic " + platform::base64_encode(std::string_view("alice:s3cret"));

TEST(JsonRpcServer, ToyMethodOverLoopbackWithAuthorisationBatchesAndTheOnePointZeroShape) {
  ToyServer s(RpcAuth::static_digest(credentials_digest("alice", "s3cret")));
  ASSERT_NE(s.port, 0);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"add","params":[2,3]})";

  // Authorisation first: missing, wrong and well-formed-but-wrong credentials are one 401.
  const std::string wrong = "Basic " + platform::base64_encode(std::string_view("alice:nope"));
  for (const std::string& auth : {std::string(), wrong, std::string("Bearer x"), std::string("Basic !!!")}) {
    const auto r = s.exchange(post(call, auth));
    EXPECT_EQ(status_line(r), "HTTP/1.1 401 Unauthorized") << auth;
    EXPECT_NE(r.find("Basic realm=\"jsonrpc\""), std::string::npos);
    EXPECT_EQ(body_of(r), R"({"error":{"code":401,"message":"unauthenticated method"},"id":null,"jsonrpc":"2.0"})");
  }
  EXPECT_EQ(s.adds(), 0);

  auto r = s.exchange(post(call, kBasic));
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":1,"result":5})");

  // A batch: a call, a notification (no answer), an unknown method, a bad element.
  r = s.exchange(post(R"([{"jsonrpc":"2.0","id":"a","method":"add","params":[1]},)"
                      R"({"jsonrpc":"2.0","method":"add","params":[9]},)"
                      R"({"jsonrpc":"2.0","id":2,"method":"nope"},7])",
                      kBasic));
  EXPECT_EQ(body_of(r), R"([{"jsonrpc":"2.0","id":"a","result":1},)"
                        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}},)"
                        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}}])");

  // 1.0 and version-less calls come back in the 1.0 shape, on one kept-alive connection.
  Client c(s.port);
  c.send(post(R"({"jsonrpc":"1.0","id":"x","method":"add","params":[4,4]})", kBasic, false));
  EXPECT_EQ(body_of(c.read_response()), R"({"jsonrpc":"1.0","id":"x","result":8,"error":null})");
  c.send(post(R"({"id":3,"method":"add","params":[1,"z"]})", kBasic, false));
  EXPECT_EQ(body_of(c.read_response()),
            R"({"id":3,"result":null,"error":{"code":-32602,"data":"expected unsigned integers","message":"Invalid params"}})");
}

TEST(JsonRpcServer, OversizedBodiesGet413OnlyOnceAuthorised) {
  ToyServer s(RpcAuth::static_digest(credentials_digest("alice", "s3cret")));
  const std::string declared = std::to_string(MAX_REQUEST_BODY_BYTES + 1);
  const auto head = [&](std::string_view auth) {
    std::string r = "POST / HTTP/1.1\r\nContent-Type: application/json\r\n";
    if (!auth.empty()) r += "Authorization: " + std::string(auth) + "\r\n";
    return r + "Content-Length: " + declared + "\r\n\r\n{";
  };
  // Without credentials the size is never looked at.
  EXPECT_EQ(status_line(s.exchange(head(""))), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(status_line(s.exchange(head("Basic " + platform::base64_encode(std::string_view("alice:x"))))),
            "HTTP/1.1 401 Unauthorized");
  // With them, the declared length is refused before the body is read.
  const auto r = s.exchange(head(kBasic));
  EXPECT_EQ(status_line(r), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(r.find("jsonrpc"), std::string::npos);
  // A body of exactly the cap is read.
  std::string exact = R"({"jsonrpc":"2.0","id":1,"method":"add","params":[1]})";
  exact.resize(MAX_REQUEST_BODY_BYTES, ' ');
  EXPECT_EQ(body_of(s.exchange(post(exact, kBasic))), R"({"jsonrpc":"2.0","id":1,"result":1})");
}

TEST(JsonRpcServer, UnusableIdsAndMalformedRequestsAreAnsweredAsInvalidAndNeverRun) {
  ToyServer s(RpcAuth::disabled());
  const std::string invalid_null = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})";
  struct Case {
    const char* body;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":-1,"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":true,"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":[1],"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":{},"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"add","params":[1]})", invalid_null},
      {R"({"jsonrpc":"2.0","method":"add","params":[1],"params":[2]})", invalid_null},
      {R"({})", invalid_null},
      // The id is usable: it is echoed.
      {R"({"jsonrpc":"2.0","id":4,"method":"add","method":"add","params":[1]})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"add","params":"x"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"add","params":7})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid request"}})"},
      // An id of the right forms still works, and so do structured and null params.
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"calls","params":null})",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"result":0})"},
      {R"({"jsonrpc":"2.0","id":"q","method":"calls","params":{}})", R"({"jsonrpc":"2.0","id":"q","result":0})"},
  };
  for (const auto& c : cases) {
    const auto r = s.exchange(post(c.body));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK") << c.body;
    EXPECT_EQ(body_of(r), c.answer) << c.body;
  }
  // The same inside a batch: one answer per element, in order, none of them run.
  const auto r = s.exchange(post(R"([{"jsonrpc":"2.0","id":-1,"method":"add","params":[1]},)"
                                 R"({"jsonrpc":"2.0","id":true,"method":"add","params":[1]},)"
                                 R"({"jsonrpc":"2.0","id":1,"id":1,"method":"add","params":[1]},)"
                                 R"({"jsonrpc":"2.0","id":8,"method":"add","params":"x"},)"
                                 R"({"jsonrpc":"2.0","method":"add","params":"x"}])"));
  EXPECT_EQ(body_of(r), "[" + invalid_null + "," + invalid_null + "," + invalid_null + "," +
                            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Invalid request"}},)" +
                            invalid_null + "]");
  // A 1.0 call with an unusable id keeps its 1.0 shape.
  EXPECT_EQ(body_of(s.exchange(post(R"({"jsonrpc":"1.0","id":1.5,"method":"add","params":[1]})"))),
            R"({"jsonrpc":"1.0","id":null,"result":null,"error":{"code":-32600,"message":"Invalid request"}})");
  EXPECT_EQ(s.adds(), 0);
}

TEST(JsonRpcServer, HeadsMustArriveWithinTheHeadDeadlineWhateverTheIdleTime) {
  auto settings = json_rpc_server_settings(Endpoint::loopback_v4(0));
  settings.head_timeout = std::chrono::milliseconds(300);
  settings.idle_timeout = std::chrono::seconds(60);
  ToyServer s(RpcAuth::disabled(), settings);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"calls"})";

  // Silent, and trickling a head that never ends: both closed at the head deadline, not the idle time.
  for (const std::string& partial : {std::string(), std::string("POST / HTTP/1.1\r\nHost: x\r\nX-Slow: a"),
                                     std::string("P")}) {
    Client c(s.port, 20);
    ASSERT_TRUE(c.connected());
    if (!partial.empty()) c.send(partial);
    const auto started = Clock::now();
    EXPECT_EQ(c.read_all(), "") << partial;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << partial;
  }
  // An admitted connection may stay idle between requests for longer than a head deadline; its next
  // request's head again has the short deadline.
  Client kept(s.port);
  kept.send(post(call, {}, false));
  EXPECT_EQ(body_of(kept.read_response()), R"({"jsonrpc":"2.0","id":1,"result":0})");
  {
    // A silent connection closed at its head deadline: at least that long has passed since.
    Client silent(s.port, 20);
    EXPECT_EQ(silent.read_all(), "");
  }
  kept.send(post(call, {}, false));
  EXPECT_EQ(body_of(kept.read_response()), R"({"jsonrpc":"2.0","id":1,"result":0})");
}

TEST(JsonRpcServer, UnauthenticatedConnectionsCannotTakeTheSlotsOfAuthorisedClients) {
  auto settings = json_rpc_server_settings(Endpoint::loopback_v4(0));
  settings.max_connections = 4;
  settings.max_pending = 8;
  settings.head_timeout = std::chrono::seconds(60);  // only the pending cap can end a hostile connection here
  ToyServer s(RpcAuth::static_digest(credentials_digest("alice", "s3cret")), settings);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"calls"})";

  // Far more connections than slots: silent ones, ones stuck half-way through a head, ones that were
  // refused with 401 and keep the connection open.
  std::vector<std::unique_ptr<Client>> hostile;
  for (int i = 0; i < 12; ++i) {
    hostile.push_back(std::make_unique<Client>(s.port, 20));
    if (i % 3 == 1) hostile.back()->send("POST / HTTP/1.1\r\nHost: x\r\n");
    if (i % 3 == 2) {
      hostile.back()->send(post("", "Basic AAAA", false));
      EXPECT_EQ(status_line(hostile.back()->read_response()), "HTTP/1.1 401 Unauthorized");
    }
  }
  // Authorised clients still get every slot.
  std::vector<std::unique_ptr<Client>> friends;
  for (int i = 0; i < 4; ++i) {
    friends.push_back(std::make_unique<Client>(s.port));
    friends.back()->send(post(call, kBasic, false));
    EXPECT_EQ(status_line(friends.back()->read_response()), "HTTP/1.1 200 OK") << i;
  }
  // Only a fifth authorised connection is over the limit, and it is told when to come back.
  const auto busy = s.exchange(post(call, kBasic));
  EXPECT_EQ(status_line(busy), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy;
  // The pending connections beyond the cap were pushed out, oldest first, each with the answer that the
  // server is busy: the first hostile one is gone long before its head deadline.
  Client late(s.port);  // one more pending connection, so the cap has certainly been passed
  const auto started = Clock::now();
  const auto pushed = hostile.front()->read_all();
  EXPECT_EQ(status_line(pushed), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(pushed.find("\r\nRetry-After: 1\r\n"), std::string::npos) << pushed;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

// Authorised connections whose head is complete and whose body trickles.
std::string slow_head(std::size_t body_length) {
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nAuthorization: " + kBasic +
         "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body_length) + "\r\n\r\n";
}
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

TEST(JsonRpcServer, SlowBodiesCannotLockNewClientsOut) {
  auto settings = json_rpc_server_settings(Endpoint::loopback_v4(0));
  settings.body_timeout = std::chrono::seconds(60);  // only the slot rule can free a slot here
  ToyServer s(RpcAuth::static_digest(credentials_digest("alice", "s3cret")), settings);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"add","params":[2,3]})";

  // Every slot taken by a connection that is admitted (the 100 Continue says so) and sends one body byte.
  std::vector<std::unique_ptr<Client>> slow;
  for (std::size_t i = 0; i < settings.max_connections; ++i) {
    slow.push_back(std::make_unique<Client>(s.port, 20));
    ASSERT_TRUE(slow.back()->send(slow_head(1000)));
    ASSERT_EQ(slow.back()->read_some(kContinue.size()), kContinue) << i;
    ASSERT_TRUE(slow.back()->send("{"));
  }
  // New clients are served promptly, each one in the place of the oldest slow body; they stay connected,
  // so each takes a slot for good.
  std::vector<std::unique_ptr<Client>> fresh;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto started = Clock::now();
    fresh.push_back(std::make_unique<Client>(s.port));
    ASSERT_TRUE(fresh.back()->send(post(call, kBasic, false)));
    const auto r = fresh.back()->read_response();
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","id":1,"result":5})");
    // Far inside the 60 s body time-out, the only other way a slot could free (a loaded machine is slow).
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  }
  // Each was told the server is busy before the new client's request was handled: exactly five have
  // their answer now.
  EXPECT_EQ(status_line(slow.front()->read_all()), "HTTP/1.1 503 Service Unavailable");
  const auto gone = std::count_if(slow.begin(), slow.end(),
                                  [](const auto& c) { return c->closed_within(std::chrono::milliseconds(0)); });
  EXPECT_EQ(gone, 5);
  // The newer slow bodies are untouched: one of them still completes its call.
  Client& newest = *slow.back();
  ASSERT_TRUE(newest.send(call.substr(1) + std::string(1000 - call.size(), ' ')));
  EXPECT_EQ(body_of(newest.read_response()), R"({"jsonrpc":"2.0","id":1,"result":5})");
  EXPECT_EQ(s.adds(), 6);
}

// Bodies count against one total from their head to their answer: a request whose body would pass it is
// answered 503 before its body is read, and a client that sends its body anyway still reads that answer.
TEST(JsonRpcServer, BodiesHeldAtOnceStayWithinTheirTotal) {
  auto settings = json_rpc_server_settings(Endpoint::loopback_v4(0));
  settings.max_body_total = 1000;
  ToyServer s(RpcAuth::static_digest(credentials_digest("alice", "s3cret")), settings);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"add","params":[2,3]})";
  const auto padded = [&](std::size_t n) { return call + std::string(n - call.size(), ' '); };
  const auto answer_to = [&](std::size_t length) {
    Client c(s.port);
    c.send(slow_head(length));
    std::string r = c.read_some(kContinue.size());
    if (r == kContinue) {
      c.send(padded(length));
      return c.read_response();
    }
    // Refused before its body: the client sends it all the same, as one that does not wait would.
    c.send(padded(length));
    return r + c.read_all();
  };

  // One body of 800 bytes held: its head is in, the server waits for the body.
  Client holder(s.port, 20);
  ASSERT_TRUE(holder.send(slow_head(800)));
  ASSERT_EQ(holder.read_some(kContinue.size()), kContinue);

  const struct {
    std::size_t length;
    const char* status;
  } while_held[] = {
      {200, "HTTP/1.1 200 OK"},                   // 800 + 200 is the total exactly
      {201, "HTTP/1.1 503 Service Unavailable"},  // one byte over it
      {900, "HTTP/1.1 503 Service Unavailable"},
  };
  for (const auto& c : while_held) {
    const auto r = answer_to(c.length);
    EXPECT_EQ(status_line(r), c.status) << c.length;
    if (status_line(r) != "HTTP/1.1 200 OK") {
      EXPECT_NE(r.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r;
    }
  }
  // The held body completes its call and gives its bytes back; a lone body larger than the total is taken.
  ASSERT_TRUE(holder.send(padded(800)));
  EXPECT_EQ(body_of(holder.read_response()), R"({"jsonrpc":"2.0","id":1,"result":5})");
  EXPECT_EQ(status_line(answer_to(900)), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(answer_to(2000)), "HTTP/1.1 200 OK");
  EXPECT_EQ(s.adds(), 4);
}

// A client that writes its whole request before it reads, as most do, hears why it was turned away: what it
// still sends after the refusal is read and dropped, so its write completes and the answer is there to
// read. Closed with those bytes unread, the connection would be reset under the client's write. The body
// is far larger than the sockets' buffers, so the refusal comes while the client is still writing.
TEST(JsonRpcServer, AClientTurnedAwayReadsItsAnswerAfterWritingItsWholeBody) {
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"calls"})";
  const std::string large = post(call + std::string(48u << 20, ' '));
  const auto settings_with = [](std::size_t max_connections, std::size_t max_body_total) {
    auto settings = json_rpc_server_settings(Endpoint::loopback_v4(0));
    settings.max_connections = max_connections;
    settings.max_body = 64u << 20;  // the drain reads up to a largest request
    settings.max_body_total = max_body_total;
    settings.head_timeout = std::chrono::seconds(30);  // the drain's time, on a loaded machine
    return settings;
  };
  {
    // 429: the one slot is held by an admitted connection that idles.
    ToyServer s(RpcAuth::disabled(), settings_with(1, 64u << 20));
    Client holder(s.port, 20);
    ASSERT_TRUE(holder.send(post(call, {}, false)));
    ASSERT_EQ(status_line(holder.read_response()), "HTTP/1.1 200 OK");
    Client late(s.port, 20);
    EXPECT_TRUE(late.send(large));
    EXPECT_EQ(status_line(late.read_all()), "HTTP/1.1 429 Too Many Requests");
  }
  {
    // 503: the bodies held at once would pass their total.
    ToyServer s(RpcAuth::disabled(), settings_with(100, 1000));
    Client holder(s.port, 20);
    ASSERT_TRUE(holder.send(slow_head(800)));
    ASSERT_EQ(holder.read_some(kContinue.size()), kContinue);
    Client late(s.port, 20);
    EXPECT_TRUE(late.send(large));
    EXPECT_EQ(status_line(late.read_all()), "HTTP/1.1 503 Service Unavailable");
  }
}

TEST(JsonRpcServer, ABodyMustArriveWholeWithinTheBodyDeadline) {
  auto settings = json_rpc_server_settings(Endpoint::loopback_v4(0));
  settings.body_timeout = std::chrono::milliseconds(400);
  settings.idle_timeout = std::chrono::seconds(60);
  ToyServer s(RpcAuth::static_digest(credentials_digest("alice", "s3cret")), settings);
  // Idle after part of the body, and trickling a byte every 50 ms: both closed at the body deadline, long
  // before the idle time.
  for (const bool trickle : {false, true}) {
    Client c(s.port, 20);
    ASSERT_TRUE(c.send(slow_head(1000)));
    ASSERT_EQ(c.read_some(kContinue.size()), kContinue);
    const auto started = Clock::now();
    ASSERT_TRUE(c.send("{"));
    if (trickle) EXPECT_TRUE(c.trickle_until_closed(std::chrono::milliseconds(50), std::chrono::seconds(10)));
    else EXPECT_EQ(c.read_all(), "");
    const auto took = Clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(350)) << trickle;
    EXPECT_LT(took, std::chrono::seconds(5)) << trickle;
  }
  EXPECT_EQ(s.adds(), 0);
}

TEST(ErrorObjectRead, EachRefusalHasItsKindAndTheReadersText) {
  struct Case {
    const char* text;
    std::string_view kind;
    const char* message;
  };
  const Case cases[] = {
      {R"({"code":1,)", "NotJson", "EOF while parsing a value at line 1 column 10"},
      {R"([1])", "NotAnObject", "invalid type: sequence, expected struct ErrorObject"},
      {R"({"code":1,"message":"m","message":"n"})", "DuplicateField", "duplicate field `message`"},
      {R"({"code":1})", "MissingField", "missing field `message`"},
      {R"({"code":-2147483649,"message":"m"})", "InvalidCode", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"code":1,"message":7})", "InvalidMessage", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_error_object(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(JsonRpcServer, ABindThatFailsNamesItsStepWithTheSystemsText) {
  struct Nothing final : HttpHandler {
    HttpAnswer handle(const HttpRequest&) const override { return HttpAnswer{404u, "text/plain", "", {}, false}; }
  };
  HttpServerSettings settings;
  settings.listen_addr = Endpoint::loopback_v4(0);
  auto first = HttpServer::bind(settings, std::make_shared<const Nothing>());
  ASSERT_TRUE(first.ok()) << first.error().message();
  settings.listen_addr = Endpoint::loopback_v4(first.value()->local_addr().port);
  auto second = HttpServer::bind(settings, std::make_shared<const Nothing>());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().name(), "Bind");
  EXPECT_EQ(second.error().message(), std::system_category().message(EADDRINUSE));
  EXPECT_EQ(second.error().debug(), "Bind { code: " + std::to_string(EADDRINUSE) + " }");
}

TEST(JsonRpcServer, PlainHandlersShareTheTransport) {
  // A non-JSON-RPC handler (a probe page) on the same server: HEAD answers carry the length only.
  struct Probe final : HttpHandler {
    HttpAnswer handle(const HttpRequest& r) const override {
      return HttpAnswer{r.path() == "/ready" ? 200u : 404u, "text/plain; charset=utf-8", r.method + " " + r.path(), {}, false};
    }
  };
  HttpServerSettings settings;
  settings.listen_addr = Endpoint::loopback_v4(0);
  auto bound = HttpServer::bind(settings, std::make_shared<const Probe>());
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  const auto port = bound.value()->local_addr().port;
  {
    Client c(port);
    c.send("GET /ready?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto r = c.read_all();
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(r), "GET /ready");
  }
  {
    Client c(port);
    c.send("HEAD /ready HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto r = c.read_all();
    EXPECT_NE(r.find("Content-Length: 11"), std::string::npos) << r;  // "HEAD /ready"
    EXPECT_EQ(body_of(r), "");
  }
  EXPECT_EQ(bound.value()->served_connections(), 2u);
}

// A handler learns that its client left, from its request and from its thread's caller token, and only then:
// a client that waits for the answer, or pipelines its next request, is still there.
TEST(JsonRpcServer, AHandlerLearnsThatItsClientLeft) {
  // "/hold" waits up to `hold` for its client to leave and answers whether it saw that.
  struct Hold final : HttpHandler {
    std::chrono::milliseconds hold;
    mutable std::mutex m;
    mutable std::condition_variable_any cv;
    mutable std::size_t started = 0;
    mutable std::vector<bool> seen;  // per request handled: its client left
    explicit Hold(std::chrono::milliseconds h) : hold(h) {}
    HttpAnswer handle(const HttpRequest& r) const override {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      (void)cv.wait_for(lock, r.client_gone, hold, [] { return false; });
      const bool left = r.client_gone.stop_requested();
      // The same signal reaches code below the handler through the thread's caller token.
      seen.push_back(left && caller_stop_token().stop_requested());
      cv.notify_all();
      return HttpAnswer{200, "text/plain", left ? "left" : "stayed", {}, false};
    }
    // Waits (bounded) until `n` requests have started, or have been handled.
    void started_at_least(std::size_t n) const {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return started >= n; });
    }
    std::vector<bool> after(std::size_t n) const {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= n; });
      return seen;
    }
  };
  EXPECT_FALSE(caller_stop_token().stop_possible());  // no request on this thread
  struct Case {
    const char* what;
    bool close_early;  // the client closes its socket while the request runs
    bool pipelined;    // the client sends a second request right behind the first
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"a client that closes its connection", true, false, {true}},
      {"a client that waits for its answer", false, false, {false}},
      {"a client that pipelines its next request", false, true, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerSettings settings;
    settings.listen_addr = Endpoint::loopback_v4(0);
    // Long enough that a client who left is only seen by its leaving; short enough for the staying ones.
    auto handler = std::make_shared<const Hold>(c.close_early ? std::chrono::milliseconds(20'000) : std::chrono::milliseconds(300));
    auto bound = HttpServer::bind(settings, handler);
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    const auto start = Clock::now();
    {
      Client client(bound.value()->local_addr().port);
      const std::string get = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_TRUE(client.send(c.pipelined ? get + get : get));
      handler->started_at_least(1);
      if (!c.close_early) {
        EXPECT_NE(client.read_response().find("stayed"), std::string::npos);
        if (c.pipelined) {
          EXPECT_NE(client.read_response().find("stayed"), std::string::npos);
        }
      }
    }
    EXPECT_EQ(handler->after(c.expected.size()), c.expected);
    if (c.close_early) {
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
  }
}


// "/gate" waits for the test to open the gate, ignoring its request's token, and answers whether that token
// was asked to stop by then. Every other path answers at once.
struct Gate final : HttpHandler {
  mutable std::mutex m;
  mutable std::condition_variable cv;
  mutable std::size_t started = 0;
  mutable std::vector<bool> cut_off;  // per gated request answered: its token was asked to stop
  mutable bool opened = false;

  HttpAnswer handle(const HttpRequest& r) const override {
    if (r.path() != "/gate") return HttpAnswer{200, "text/plain", "quick", {}, false};
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return opened; });
    cut_off.push_back(r.client_gone.stop_requested() && caller_stop_token().stop_requested());
    cv.notify_all();
    return HttpAnswer{200, "text/plain", "through the gate", {}, false};
  }
  void open() const {
    {
      std::lock_guard lock(m);
      opened = true;
    }
    cv.notify_all();
  }
  bool started_within(std::size_t n, std::chrono::seconds wait) const {
    std::unique_lock lock(m);
    return cv.wait_for(lock, wait, [&] { return started >= n; });
  }
  std::vector<bool> answered(std::size_t n) const {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return cut_off.size() >= n; });
    return cut_off;
  }
};

// Opens the gate when the test leaves its scope, so a failing test ends instead of hanging in a stop.
struct OpenOnExit {
  const Gate& gate;
  ~OpenOnExit() { gate.open(); }
};

const std::string kGateRequest = "GET /gate HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kQuickRequest = "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n";

// A stop lets the request being handled finish and its answer be written, within the stop's time: it refuses
// new connections at once, closes the idle ones, and closes the busy one after its answer.
TEST(JsonRpcServer, AStopWritesTheAnswersOfRequestsInProgressAndRefusesNewConnections) {
  HttpServerSettings settings;
  settings.listen_addr = Endpoint::loopback_v4(0);
  settings.stop_timeout = std::chrono::seconds(60);  // the gate opens well before: nothing is cut off
  auto gate = std::make_shared<const Gate>();
  auto bound = HttpServer::bind(settings, gate);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  HttpServer& server = *bound.value();
  const auto port = server.local_addr().port;

  // A keep-alive connection that has been answered and now idles.
  Client idle(port);
  ASSERT_TRUE(idle.send(kQuickRequest));
  EXPECT_EQ(body_of(idle.read_response()), "quick");
  // A keep-alive connection whose request is with the handler.
  Client busy(port);
  ASSERT_TRUE(busy.send(kGateRequest));
  ASSERT_TRUE(gate->started_within(1, std::chrono::seconds(20)));

  auto stopping = std::async(std::launch::async, [&server] { server.stop(); });
  const OpenOnExit opener{*gate};
  // The idle connection is closed, and the listener with it, while the request still runs.
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(20)));
  EXPECT_EQ(idle.read_all(), "");
  EXPECT_FALSE(Client(port).connected());
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  gate->open();
  const std::string answer = busy.read_response();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(body_of(answer), "through the gate");
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_EQ(busy.read_all(), "");  // and then the close
  EXPECT_EQ(gate->answered(1), std::vector<bool>{false});
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // Stopped for good: waiting returns, another stop too, and nobody connects.
  std::stop_source never;
  server.wait(never.get_token());
  server.stop();
  EXPECT_FALSE(Client(port).connected());
}

// A request that outlasts the stop's time does not hold the stop: its client sees the close without an
// answer and its handler's token is asked to stop; the handler's thread is joined with the server.
TEST(JsonRpcServer, ARequestThatOutlastsTheStopTimeIsCutOff) {
  HttpServerSettings settings;
  settings.listen_addr = Endpoint::loopback_v4(0);
  settings.stop_timeout = std::chrono::milliseconds(100);
  auto gate = std::make_shared<const Gate>();
  auto bound = HttpServer::bind(settings, gate);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  auto server = std::move(bound).value();
  const auto port = server->local_addr().port;

  Client busy(port);
  ASSERT_TRUE(busy.send(kGateRequest));
  ASSERT_TRUE(gate->started_within(1, std::chrono::seconds(20)));
  auto stopping = std::async(std::launch::async, [&server] { server->stop(); });
  const OpenOnExit opener{*gate};
  // The gate opens only after the stop is done.
  const bool stopped = stopping.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(busy.read_all(), "");
  EXPECT_FALSE(Client(port).connected());
  gate->open();
  EXPECT_EQ(gate->answered(1), std::vector<bool>{true});
  server.reset();  // joins the handler's thread
}

}  // namespace
