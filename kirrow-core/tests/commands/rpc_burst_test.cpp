// A burst of clients at once on the real programs (a regtest node and `kirrow start`, its wallet file grown
// so that a listing costs something), balance calls and listings mixed with a few calls of 9 MiB bodies:
// every connection hears an HTTP answer (its result, the time-out, or 429/503 with Retry-After when over
// the server's limits), never a bare close, and once the burst is over the wallet's memory comes back
// within twice its idle size.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <thread>
#include <vector>

#include "grown_wallet.hpp"
#include "platform/test_support/raw_http_client.hpp"

namespace rpc_burst_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::RunningWallet;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 180s;          // a wallet scanning blocks on a loaded shared machine
constexpr std::int64_t kRows = 8'000;   // unspent transparent outputs: a listing of a good part of a second
constexpr int kClients = 300;
constexpr int kRounds = 2;
constexpr int kLargeBodyEvery = 15;  // one client in 15 sends a body of 9 MiB

struct Heard {
  int status = 0;  // 0: no HTTP answer at all
  bool retry_after = false;
  bool balance = false;
  std::string method;
  std::string head;  // status line and headers, for the report
  double secs = 0;
};

// One call on a connection of its own. Every second client sends its head and its body in two writes, as
// many HTTP clients do, so the wallet sees the body arrive after the head.
Heard one_client(std::uint16_t port, const std::string& request, bool split, bool balance, std::string method) {
  Heard h;
  h.balance = balance;
  h.method = std::move(method);
  const auto began = Clock::now();
  norlad_test::RawConn c(port);
  if (!c.ok()) return h;
  const auto body_at = request.find("\r\n\r\n") + 4;
  if (split) {
    c.send(request.substr(0, body_at));
    c.send(request.substr(body_at));
  } else {
    c.send(request);
  }
  const std::string raw = c.read_response(120'000);
  h.secs = std::chrono::duration<double>(Clock::now() - began).count();
  const auto reply = norlad_test::parse_reply(raw);
  if (!reply) {
    h.head = raw.substr(0, 200);
    return h;
  }
  h.status = reply->status;
  h.head = reply->headers;
  std::string lower = reply->headers;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  h.retry_after = lower.find("\r\nretry-after: ") != std::string::npos;
  return h;
}

TEST(RpcBurst, EveryClientIsAnsweredAndTheMemoryComesBack) {
  Node node{Node::Deferred{}};
  RunningWallet w;
  const std::string miner = w.create(node);
  node.start(miner);
  w.start();
  node.generate(3);
  auto synced = [&] { return kirrow_test::serves_at_tip(w, node); };
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  ASSERT_EQ(w.stop(), 0) << w.last_output;
  kirrow_test::grow_wallet(w.dir.path() / "wallet.db", kRows);
  w.start();
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  const pid_t pid = w.process->pid();
  // One listing alone first: what idle means is the wallet that has served one of each.
  const auto alone = w.ask("z_listunspent");
  ASSERT_EQ(alone.raw.rfind("HTTP/1.1 200", 0), 0u) << alone.raw.substr(0, 400);
  const auto total = w.ask("z_gettotalbalance", "[1, true]");
  ASSERT_TRUE(total.ok()) << total.raw.substr(0, 400) << "\n" << [&] {
    const std::string log = w.log();
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }();
  ASSERT_TRUE(kirrow_test::poll_until(60s, [&] { return kirrow_test::cpu_rate(w, pid) < 0.1; }, [] {}))
      << "the wallet never went idle";
  const std::size_t idle = kirrow_test::vm_rss_of(pid);

  const std::uint16_t port = kirrow_test::port_of(w);
  const std::pair<const char*, const char*> calls[] = {{"z_gettotalbalance", "[1, true]"},
                                                       {"z_listunspent", "[]"},
                                                       {"z_getbalances", "[]"},
                                                       {"z_listtransactions", "[]"},
                                                       {"z_gettotalbalance", "[0]"}};
  std::size_t peak = idle;
  std::vector<Heard> heard(kClients);
  for (int round = 0; round < kRounds; ++round) {
    std::latch go(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      const auto& [method, params] = calls[static_cast<std::size_t>(i) % std::size(calls)];
      const bool large = i % kLargeBodyEvery == kLargeBodyEvery - 1;
      const bool balance = !large && std::string_view(method).find("list") == std::string_view::npos;
      // A large body is a balance call padded with white space: the client sends all of it before it reads.
      const std::string request =
          large ? kirrow_test::call_request(w, "z_gettotalbalance", "[1, true]" + std::string(9u << 20, ' '))
                : kirrow_test::call_request(w, method, params);
      clients.emplace_back([&, i, request, balance, large, method] {
        go.arrive_and_wait();
        heard[static_cast<std::size_t>(i)] =
            one_client(port, request, i % 2 == 1, balance, large ? "9 MiB body" : method);
      });
    }
    for (auto& t : clients) t.join();
    peak = std::max(peak, kirrow_test::vm_rss_of(pid));

    std::map<int, int> by_status;
    std::vector<double> balance_secs;
    for (const Heard& h : heard) {
      ++by_status[h.status];
      if (h.balance && h.status == 200) balance_secs.push_back(h.secs);
      EXPECT_TRUE(h.status == 200 || h.status == 408 || h.status == 429 || h.status == 503)
          << "round " << round << ", " << h.method << " after " << h.secs
          << " s: " << (h.status ? h.head : "no HTTP answer: " + h.head);
      if (h.status == 429 || h.status == 503) {
        EXPECT_TRUE(h.retry_after) << h.head;
      }
    }
    std::sort(balance_secs.begin(), balance_secs.end());
    std::string report;
    for (const auto& [status, n] : by_status) report += " " + std::to_string(status) + ":" + std::to_string(n);
    const double p99 = balance_secs.empty() ? 0 : balance_secs[balance_secs.size() * 99 / 100];
    std::printf("round %d: answers by status%s; answered balance calls %zu, p99 %.2f s\n", round, report.c_str(),
                balance_secs.size(), p99);
    EXPECT_FALSE(balance_secs.empty()) << "no balance call was answered in round " << round;
  }

  // The burst over, what it took goes back to the system.
  std::size_t now = 0;
  const bool settled = kirrow_test::poll_until(
      60s,
      [&] {
        now = kirrow_test::vm_rss_of(pid);
        return now <= 2 * idle;
      },
      [&] { w.pace(); });
  std::printf("wallet RSS: idle %zu MiB, after the rounds %zu MiB, settled %zu MiB\n", idle >> 20, peak >> 20,
              now >> 20);
  // Under AddressSanitizer the program runs on the sanitizer's allocator, which keeps what it freed in its
  // own caches and quarantine: whether memory goes back is the system allocator's behaviour, checked in the
  // normal build.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(settled) << "the wallet keeps " << (now >> 20) << " MiB, idle it had " << (idle >> 20) << " MiB";
#else
  (void)settled;
#endif
  EXPECT_TRUE(w.ask("z_gettotalbalance", "[1, true]").ok());
}

}  // namespace rpc_burst_test
