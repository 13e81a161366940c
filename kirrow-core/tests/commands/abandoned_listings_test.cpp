// Listing calls whose clients left, or that ran past the wallet's time limit, stop their work: with the real
// programs (a regtest node and `kirrow start`) on a wallet file grown large enough that one listing takes
// seconds, and a limit of half that time, the wallet's CPU time stops growing and its memory comes back near
// its idle size within seconds, and meanwhile the other calls are answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "grown_wallet.hpp"

namespace abandoned_listings_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::RunningWallet;
using kirrow_test::Usage;
using kirrow_test::grow_wallet;
using kirrow_test::port_of;
using kirrow_test::usage_of;
using kirrow_test::cpu_rate;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 180s;        // a wallet scanning blocks on a loaded shared machine
constexpr std::int64_t kRows = 60'000;  // unspent transparent outputs to start with (doubled until a listing takes seconds)

// A call on a socket of its own that is closed after `stay` without reading the answer.
void call_and_leave(const RunningWallet& w, const std::string& method, std::chrono::milliseconds stay) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_of(w));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = kirrow_test::call_request(w, method);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The client waits a little for an answer that does not come, then gives up.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, static_cast<int>(stay.count())), 0) << "the listing answered within " << stay.count() << " ms";
  ::close(fd);
}

// The wallet's limit for every call, in whole seconds, in place of the one its configuration had.
void set_rpc_timeout(const RunningWallet& w, long seconds) {
  std::ifstream in(w.dir.path() / "kirrow.toml");
  std::string config((std::istreambuf_iterator<char>(in)), {});
  in.close();
  if (const auto old = config.find("\ntimeout = "); old != std::string::npos)
    config.erase(old + 1, config.find('\n', old + 1) - old);
  const auto at = config.find("[rpc]\n");
  ASSERT_NE(at, std::string::npos);
  config.insert(at + 6, "timeout = " + std::to_string(seconds) + "\n");
  std::ofstream(w.dir.path() / "kirrow.toml") << config;
}

TEST(AbandonedListings, StopTheirWorkWhileTheOtherCallsAreAnswered) {
  Node node{Node::Deferred{}};
  RunningWallet w;
  const std::string miner = w.create(node);
  set_rpc_timeout(w, 600);
  node.start(miner);
  w.start();
  node.generate(3);
  auto synced = [&] { return kirrow_test::serves_at_tip(w, node); };
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  ASSERT_EQ(w.stop(), 0) << w.last_output;
  grow_wallet(w.dir.path() / "wallet.db", kRows);

  // The limit is half of what one listing takes alone on this machine as it is loaded now: every listing
  // below outlasts it, and the status and balance calls, a small part of a listing's work, have time to
  // answer however busy the machine is. The limit is whole seconds, at least one, so on a machine where a
  // listing takes less than two, the wallet grows until it does.
  Clock::duration alone_took{};
  for (std::int64_t rows = kRows;; rows *= 2) {
    w.start();
    ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
    const auto listing_began = Clock::now();
    // Its answer is refused as too big for one response, after all its work: what counts here is the time.
    const auto alone = w.ask("z_listunspent");
    ASSERT_EQ(alone.raw.rfind("HTTP/1.1 200", 0), 0u) << alone.raw.substr(0, 400);
    alone_took = Clock::now() - listing_began;
    if (alone_took >= 3s || rows >= 16 * kRows) break;
    ASSERT_EQ(w.stop(), 0) << w.last_output;
    grow_wallet(w.dir.path() / "wallet.db", rows);  // doubles the outputs
  }
  const long limit = std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(alone_took).count() / 2);
  ASSERT_EQ(w.stop(), 0) << w.last_output;
  set_rpc_timeout(w, limit);
  w.start();
  ASSERT_TRUE(kirrow_test::poll_until(kSettle, synced, [&] { w.pace(); })) << w.log();
  const pid_t pid = w.process->pid();

  // Idle: nothing left to scan, next to no CPU.
  ASSERT_TRUE(kirrow_test::poll_until(60s, [&] { return cpu_rate(w, pid) < 0.1; }, [] {})) << "the wallet never went idle";
  const Usage idle = usage_of(pid);

  // Four listings past their limit and four whose clients leave.
  std::vector<std::future<kirrow_test::RpcAnswer>> timed_out;
  std::vector<std::thread> leaving;
  for (const char* method : {"z_listunspent", "z_listtransactions"}) {
    for (int i = 0; i < 2; ++i) {
      timed_out.push_back(std::async(std::launch::async, [&w, method] { return w.ask(method); }));
      leaving.emplace_back([&w, method] { call_and_leave(w, method, 300ms); });
    }
  }
  // Meanwhile the wallet answers its status and balance, each within the limit (past it, the answer is a 408).
  for (int i = 0; i < 5; ++i) {
    for (const auto& [method, params] : {std::pair{"getwalletstatus", "[]"}, std::pair{"z_gettotalbalance", "[1, true]"}}) {
      const auto a = w.ask(method, params);
      EXPECT_TRUE(a.ok()) << method << ": " << a.raw;
    }
  }
  for (auto& t : leaving) t.join();
  for (auto& f : timed_out) {
    const auto a = f.get();
    EXPECT_EQ(a.raw.rfind("HTTP/1.1 408", 0), 0u) << a.raw.substr(0, 300);
  }
  const Usage busy = usage_of(pid);

  // Within seconds of the last call's end the work is over and its memory given back. A listing's last
  // steps after its rows are read do not stop midway, so on a machine loaded enough that one listing takes
  // longer than a few seconds, the bound grows with it.
  const auto ended = Clock::now();
  const auto settle_bound = std::max<Clock::duration>(8s, 2 * alone_took);
  double rate = 0;
  Usage now;
  const std::size_t near_idle = idle.rss + std::max<std::size_t>(idle.rss / 2, 64u << 20);
  const bool settled = kirrow_test::poll_until(
      std::chrono::duration_cast<std::chrono::milliseconds>(settle_bound),
      [&] {
        rate = cpu_rate(w, pid);
        now = usage_of(pid);
        return rate < 0.1 && now.rss <= near_idle;
      },
      [] {});
  EXPECT_TRUE(settled) << "after " << std::chrono::duration<double>(Clock::now() - ended).count()
                       << " s the wallet still uses " << rate << " CPU s/s and " << (now.rss >> 20) << " MiB (idle "
                       << (idle.rss >> 20) << " MiB, " << (busy.rss >> 20) << " MiB when the calls ended)";
  // And the wallet serves on.
  EXPECT_TRUE(w.ask("getwalletstatus").ok());
}

}  // namespace abandoned_listings_test
