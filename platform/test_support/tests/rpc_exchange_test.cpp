// How the suites' JSON-RPC client ends a call without an answer: a refused, closed or reset connection
// says so at once, only a silence of the whole bound is "no answer within" it, and a signal that
// interrupts the wait does not end the call.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace std::chrono_literals;

enum class Peer { Refuses, Closes, Resets, StaysSilent, Answers, AnswersThroughSignals };

constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

void on_signal(int) {}

// A loopback socket bound to a port of its own; listening unless it is to refuse.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  explicit Listener(bool listening) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd, 4), 0);
    }
  }
  ~Listener() { ::close(fd); }
};

// Takes one connection, reads the whole request and treats it as `peer` does.
void serve(const Listener& l, Peer peer, std::chrono::milliseconds silence, pthread_t caller,
           const std::atomic<bool>& caller_done) {
  const int c = ::accept(l.fd, nullptr, nullptr);
  if (c < 0) return;
  std::string request;
  char buf[4096];
  while (request.find("}") == std::string::npos) {
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  switch (peer) {
    case Peer::Refuses: break;
    case Peer::Closes: break;
    case Peer::Resets: {
      const linger abort{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
    case Peer::StaysSilent:
      // Until the caller has given up: an answer later than its bound must not count.
      caller_done.wait(false);
      break;
    case Peer::AnswersThroughSignals:
      for (const auto until = std::chrono::steady_clock::now() + silence; std::chrono::steady_clock::now() < until;) {
        ::pthread_kill(caller, SIGUSR1);
        std::this_thread::sleep_for(20ms);
      }
      [[fallthrough]];
    case Peer::Answers: ::send(c, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL); break;
  }
  ::close(c);
}

TEST(RpcExchange, ACallEndsWithTheAnswerOrSaysWhyNoneCame) {
  // A handler without SA_RESTART: the signal interrupts whatever call the client waits in.
  struct sigaction sa {};
  struct sigaction before {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &before), 0);

  struct Case {
    const char* name;
    Peer peer;
    std::chrono::milliseconds bound;
    const char* failure;  // what the failure says; empty: the answer came
  };
  const Case cases[] = {
      {"refused", Peer::Refuses, 60s, "Connection refused"},
      {"closed without an answer", Peer::Closes, 60s, "no answer: the peer closed the connection"},
      {"reset", Peer::Resets, 60s, "no answer: the connection failed: Connection reset by peer"},
      {"silent for the whole bound", Peer::StaysSilent, 400ms, "no answer within 400 ms"},
      {"answered", Peer::Answers, 60s, ""},
      {"answered while signals interrupt the wait", Peer::AnswersThroughSignals, 60s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(c.peer != Peer::Refuses);
    std::atomic<bool> caller_done{false};
    std::thread server;
    if (c.peer != Peer::Refuses)
      server = std::thread(serve, std::cref(listener), c.peer, 400ms, ::pthread_self(), std::cref(caller_done));
    const auto got = norlad_process::rpc_exchange(listener.port, "/nonexistent/.cookie", "getinfo", "[]", c.bound);
    caller_done = true;
    caller_done.notify_all();
    if (server.joinable()) server.join();
    if (*c.failure == '\0') {
      EXPECT_EQ(got.answer, kAnswer);
      EXPECT_EQ(got.failure, "");
      continue;
    }
    EXPECT_EQ(got.answer, "");
    EXPECT_NE(got.failure.find(c.failure), std::string::npos) << got.failure;
    // Only a silence waits for the bound; the others end as soon as the connection does.
    if (c.peer == Peer::StaysSilent) {
      EXPECT_GE(got.waited, c.bound);
    } else {
      EXPECT_LT(got.waited, c.bound / 2) << got.failure;
    }
  }
  ::sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
